// The modes that need the agent's core and the desktop: self-check, register and run, which pick
// the host platform. On Linux they are a program of their own (ModesMain.cpp) that the entry
// point executes only for these modes, so that `version` starts without loading any platform
// library (ICU, libdbus, Xlib, GIO, OpenSSL, ISA-L).
#pragma once

// The modes program's file name.
#define QF_MODES_PROGRAM_NAME "QuillfenDriverAgentModes"

extern "C" {
// Answers `mode` ("self-check", "register" or "run") and returns the process's exit status.
int quillfenAgentMode(const char* mode);
// Serves the MCP mode over standard input and output with the session file at `sessionPath`
// (null when none was given) and returns the process's exit status.
int quillfenAgentMcp(const char* sessionPath);
}
