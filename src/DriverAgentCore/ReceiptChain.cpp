#include "ReceiptChain.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace quillfen {

std::string canonicalJson(const nlohmann::json& value) {
  // Objects are std::map-backed: their keys come out sorted by their bytes, which for UTF-8 is
  // the order of their code points.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string chainInput(std::string_view previous, const ActionReceipt& receipt) {
  nlohmann::json form = toJson(receipt);
  form.erase("chainSha256");
  std::string bytes(previous);
  bytes += canonicalJson(form);
  return bytes;
}

std::string sha256Hex(platform::Files& files, std::span<const std::uint8_t> bytes) {
  const auto sha256 = files.startSha256();
  sha256->update(bytes);
  return hexDigits(sha256->finish());
}

std::string hexDigits(std::span<const std::uint8_t> digest) {
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(byte));
    hex += pair;
  }
  return hex;
}

std::string sha256Hex(platform::Files& files, std::string_view bytes) {
  return sha256Hex(files,
                   std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void chainReceipts(DriverResponse& response, std::string_view requestBytes,
                   platform::Files& files) {
  response.requestSha256 = sha256Hex(files, requestBytes);
  std::string previous = *response.requestSha256;
  for (auto& receipt : response.receipts) {
    receipt.chainSha256.reset();
    previous = sha256Hex(files, chainInput(previous, receipt));
    receipt.chainSha256 = previous;
  }
}

}  // namespace quillfen
