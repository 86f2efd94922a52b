// The modes that need the agent's core and the desktop: self-check, register and run, which pick
// the host platform. On Linux they live in a module that the entry point loads only for these
// modes, so that `version` starts without loading any platform library (ICU, libdbus, Xlib,
// GIO, OpenSSL, ISA-L).
#pragma once

// The module's file name and the symbol the entry point looks up in it.
#define QF_MODES_MODULE_NAME "QuillfenDriverAgentModes.so"
#define QF_MODES_ENTRY_NAME "quillfenAgentMode"

extern "C" {
// Answers `mode` ("self-check", "register" or "run") and returns the process's exit status.
int quillfenAgentMode(const char* mode);
using QuillfenAgentModeFunction = int (*)(const char* mode);
}
