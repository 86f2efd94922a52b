// Which D-Bus addresses the layer dials when an application offers one of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfen::platform::linux_desktop {

// True only for one local socket: "unix:path=…" or "unix:abstract=…" (a "guid" may follow).
// An address is the application's own answer, so anything that could do more than connect to
// a socket (unixexec: runs a program, tcp: leaves the machine, autolaunch: starts a bus,
// several addresses) is refused.
bool isLocalSocketAddress(std::string_view address);

// The socket such an address names, its value unescaped (%XX); nullopt for any other address
// or a bad escape.
struct LocalSocket {
  bool abstract = false;
  std::string name;
};
std::optional<LocalSocket> localSocket(std::string_view address);

}  // namespace quillfen::platform::linux_desktop
