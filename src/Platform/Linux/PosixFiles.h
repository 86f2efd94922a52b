// Whole-file reads by mmap, whole-file writes by rename and SHA-256 over OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Platform/Platform.h"

namespace quillfen::platform::linux_desktop {

class PosixFiles final : public Files {
 public:
  // The file mapped read-only (a private copy of nothing: pages come from the page cache). An
  // empty file gives an empty span without a mapping. Throws FileError "cannot read PATH:
  // reason".
  std::unique_ptr<FileContents> readFile(const std::string& path) override;
  // Writes all of `bytes` to a new file in the directory of `path` (O_EXCL, O_NOFOLLOW) and
  // renames it to `path`, replacing whatever file or symbolic link is there: whole or not at
  // all. A failure leaves `path` as it was and no temporary file; creates no directory. Throws
  // FileError "cannot write PATH: reason".
  void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) override;
  std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) override;
};

}  // namespace quillfen::platform::linux_desktop
