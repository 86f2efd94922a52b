#include "rules/BusAddress.h"

namespace quillfen::platform::linux_desktop {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<std::string> unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out.push_back(value[i]);
      continue;
    }
    if (i + 2 >= value.size()) {
      return std::nullopt;
    }
    const int high = hexDigit(value[i + 1]);
    const int low = hexDigit(value[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // A socket name holds no NUL: it would name another socket than the one asked for.
  if (out.empty() || out.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<LocalSocket> localSocket(std::string_view address) {
  constexpr std::string_view kUnix = "unix:";
  if (!address.starts_with(kUnix) || address.find(';') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = address.substr(kUnix.size());
  std::optional<LocalSocket> socket;
  int sockets = 0;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || equals + 1 == pair.size()) {
      return std::nullopt;
    }
    const std::string_view key = pair.substr(0, equals);
    if (key == "path" || key == "abstract") {
      ++sockets;
      auto name = unescaped(pair.substr(equals + 1));
      if (!name) {
        return std::nullopt;
      }
      socket = LocalSocket{key == "abstract", std::move(*name)};
    } else if (key != "guid") {
      return std::nullopt;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    rest = rest.substr(comma + 1);
  }
  if (sockets != 1) {
    return std::nullopt;
  }
  return socket;
}

bool isLocalSocketAddress(std::string_view address) {
  return localSocket(address).has_value();
}

}  // namespace quillfen::platform::linux_desktop
