// Feeds arbitrary bytes to the request reader. A request that reads must survive writing and
// reading back unchanged, and the text scanner must find it whole; a request that does not
// read must still give a printable answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Contract.h"
#include "JsonScanner.h"
#include "JsonWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillfen;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const DriverRequest request = decodeRequest(bytes);
    // The scanner that decides when standard input may stop being read agrees with the
    // parser: a text that read ends its value and holds nothing that could not be a document.
    strictjson::TextScanner scanner;
    scanner.feed(bytes);
    if (!scanner.valueEnded() || scanner.hopeless()) {
      std::abort();
    }
    const std::optional<std::string> text = renderDocument(toJson(request));
    if (!text) {
      std::abort();  // a request that read has only finite numbers
    }
    const DriverRequest again = decodeRequest(*text);
    if (toJson(again) != toJson(request)) {
      std::abort();
    }
  } catch (const DecodeError& error) {
    const DriverResponse fallback =
        DriverResponse::make("unknown", false, {}, "decode: " + std::string(error.what()));
    if (!renderDocument(toJson(fallback))) {
      std::abort();
    }
  }
  return 0;
}
