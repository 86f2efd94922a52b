#include "posix/LinuxEnvironment.h"

#include <cstdlib>
#include <string_view>

namespace quillfen::platform::linux_desktop::environment {

const char* display() {
  return std::getenv("DISPLAY");
}

const char* xdgRuntimeDir() {
  return std::getenv("XDG_RUNTIME_DIR");
}

const char* dbusSessionBusAddress() {
  return std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

const char* atSpiBusAddress() {
  return std::getenv("AT_SPI_BUS_ADDRESS");
}

bool atspiBusOnly() {
  const char* value = std::getenv("QUILLFEN_ATSPI_BUS_ONLY");
  return value != nullptr && std::string_view(value) == "1";
}

bool atspiDirect() {
  const char* value = std::getenv("QUILLFEN_ATSPI_DIRECT");
  return value != nullptr && std::string_view(value) == "1" && !atspiBusOnly();
}

std::vector<std::pair<const char*, std::string>> launchVariables() {
  std::vector<std::pair<const char*, std::string>> set;
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name)) {
      set.emplace_back(name, value);
    }
  }
  return set;
}

}  // namespace quillfen::platform::linux_desktop::environment
