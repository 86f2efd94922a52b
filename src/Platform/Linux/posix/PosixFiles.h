// Files over POSIX: regular files read in pieces, whole-file writes by rename, and SHA-256 over
// OpenSSL's EVP interface.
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
  // The regular file at `path`, symbolic links followed, opened without blocking; anything
  // else is refused: FileError "cannot read PATH: not a regular file" (a directory: "Is a
  // directory"), or "cannot read PATH: reason".
  std::unique_ptr<FileReader> openRegularFile(const std::string& path) override;
  // Writes all of `bytes` to a new file in the directory of `path` (O_EXCL, O_NOFOLLOW) and
  // renames it to `path`, replacing whatever file or symbolic link is there: whole or not at
  // all. A failure leaves `path` as it was and no temporary file; creates no directory. Throws
  // FileError "cannot write PATH: reason".
  void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) override;
  // SHA-256 over OpenSSL's EVP interface, fed in pieces.
  std::unique_ptr<Sha256> startSha256() override;
};

}  // namespace quillfen::platform::linux_desktop
