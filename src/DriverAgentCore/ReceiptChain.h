// The receipt chain: digests that let whoever stores a response prove that no receipt was
// altered, dropped or reordered (docs/extensions.md, "Receipt chain").
//
// Each receipt's `chainSha256` is the SHA-256 of the previous receipt's `chainSha256` (for the
// first receipt, the response's `requestSha256`), as its 64 lower-case hexadecimal digits,
// followed by the receipt's canonical form without the `chainSha256` key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Contract.h"
#include "Platform/Platform.h"

namespace quillfen {

// The canonical form of a JSON value: the document writer's rendering made compact (no
// whitespace at all), keys sorted in ascending byte order at every level, UTF-8, ill-formed
// UTF-8 replaced by U+FFFD as in every document. Numbers are rendered as the document writer
// renders them, so they read the same in the response as here.
std::string canonicalJson(const nlohmann::json& value);

// The bytes one link is the digest of: `previous` (64 hexadecimal digits) followed by the
// receipt's canonical form without `chainSha256`.
std::string chainInput(std::string_view previous, const ActionReceipt& receipt);

// A digest as lower-case hexadecimal digits, two per byte.
std::string hexDigits(std::span<const std::uint8_t> digest);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits, through the platform's digest.
std::string sha256Hex(platform::Files& files, std::span<const std::uint8_t> bytes);
std::string sha256Hex(platform::Files& files, std::string_view bytes);

// Sets `requestSha256` (the digest of the request's bytes as read) and every receipt's
// `chainSha256`, in receipt order. Every other field must be final before this is called.
void chainReceipts(DriverResponse& response, std::string_view requestBytes, platform::Files& files);

}  // namespace quillfen
