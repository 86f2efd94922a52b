// Real applications of the desktop tests (Firefox, LibreOffice, a GTK 4 editor), started through
// tests/desktop/support/start-app with their profile, home, caches and temporary files under a
// directory of the test's own, and found over AT-SPI in whichever of their processes joins it
// (LibreOffice's soffice.bin runs below the oosplash that was started).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AtspiReader.h"
#include "Processes.h"

namespace quillfen::desktop_test {

inline constexpr const char* kStartApp = QF_START_APP_PATH;
inline constexpr const char* kFirefox = "/usr/lib/firefox-esr/firefox-esr";
inline constexpr const char* kSofficeBin = "/usr/lib/libreoffice/program/soffice.bin";
inline constexpr const char* kOosplash = "/usr/lib/libreoffice/program/oosplash";
inline constexpr const char* kTextEditor = "/usr/bin/gnome-text-editor";
inline constexpr const char* kFirefoxCrashHelper = "/usr/lib/firefox-esr/crashhelper";

// A file:// address of a page or document of tests/desktop/pages, and its path.
std::string pagePath(const std::string& name);
std::string pageAddress(const std::string& name);

// The processes below `pid` (its children, theirs, ...), read from /proc.
std::vector<pid_t> descendantsOf(pid_t pid);

// A real application: the process started (it leads a process group of its own, ended whole
// with the object), and the process of it that joined AT-SPI, with its application object and
// its first showing frame.
struct RealApp {
  std::unique_ptr<ChildApp> process;
  pid_t accessiblePid = -1;
  Accessible application;
  Accessible frame;
};

// Runs `start-app KIND DIR ARGUMENTS...` and waits until the started process or one of its
// descendants shows a frame over AT-SPI; throws when none does within `limit`.
RealApp startRealApp(const std::string& kind, const std::string& dir,
                     const std::vector<std::string>& arguments,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// Writes DATAHOME/applications/ID.desktop, whose Exec runs `start-app KIND DIR ARGUMENTS...`
// and whose Path is DIR, for the agent's `launch`; answers its path.
std::string writeRealAppEntry(const std::string& kind, const std::string& dir,
                              const std::string& dataHome, const std::string& id,
                              const std::vector<std::string>& arguments);

// The first AT-SPI application of `pid` or of one of its descendants, or nullopt.
std::optional<Accessible> applicationOfProcessTree(pid_t pid, pid_t* owner = nullptr);

// Ends every process of this desktop that a real application runs (what the agent launched
// is detached from the test and from the agent): Firefox and its helpers, LibreOffice, the
// editor.
void endRealApps();

}  // namespace quillfen::desktop_test
