#include "BusAddress.h"

namespace quillfen::platform::linux_desktop {

bool isLocalSocketAddress(std::string_view address) {
  constexpr std::string_view kUnix = "unix:";
  if (!address.starts_with(kUnix) || address.find(';') != std::string_view::npos) {
    return false;
  }
  std::string_view rest = address.substr(kUnix.size());
  int sockets = 0;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || equals + 1 == pair.size()) {
      return false;
    }
    const std::string_view key = pair.substr(0, equals);
    if (key == "path" || key == "abstract") {
      ++sockets;
    } else if (key != "guid") {
      return false;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest = rest.substr(comma + 1);
  }
  return sockets == 1;
}

}  // namespace quillfen::platform::linux_desktop
