// Every environment variable the Linux layer reads is read here (docs/linux-layer.md lists them
// with their defaults), each at the moment its answer is needed: a later call sees a change,
// as a test that sets one between calls, or an application launched after it, expects. X
// libraries read DISPLAY and XAUTHORITY on their own when they connect (xcb_connect and
// XOpenDisplay with no name).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillfen::platform::linux_desktop::environment {

// Each: the variable's value, or nullptr when it is unset (an empty value is returned as it
// is; every reader treats it as unset).
const char* display();                // DISPLAY
const char* xdgRuntimeDir();          // XDG_RUNTIME_DIR
const char* dbusSessionBusAddress();  // DBUS_SESSION_BUS_ADDRESS
const char* atSpiBusAddress();        // AT_SPI_BUS_ADDRESS

// QUILLFEN_ATSPI_BUS_ONLY=1: every AT-SPI request goes through the bus, where a bus monitor
// sees it, never straight to the application.
bool atspiBusOnly();
// QUILLFEN_ATSPI_DIRECT=1: connections straight to an application that offers its own address
// (and QUILLFEN_ATSPI_BUS_ONLY is not 1). An application keeps every connection it ever
// accepted until it exits, so this suits a process that reads many times.
bool atspiDirect();

// The variables handed to a launched application, those of them that are set: DISPLAY,
// DBUS_SESSION_BUS_ADDRESS and XAUTHORITY.
std::vector<std::pair<const char*, std::string>> launchVariables();

}  // namespace quillfen::platform::linux_desktop::environment
