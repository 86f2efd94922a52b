// Launched by the agent through test desktop entries: records its process id and argument
// vector (NUL-separated) in the file named by QUILLFEN_ARGV_RECORD, and its working directory in
// the file named by QUILLFEN_CWD_RECORD when that is set, then shows a small window so that the
// launch completes, and stays until it is ended (at most a minute).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Written whole under a temporary name, so a reader never sees half a record.
bool writeWhole(const std::string& path, const std::string& contents) {
  const std::string partial = path + ".partial";
  FILE* out = std::fopen(partial.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  std::fwrite(contents.data(), 1, contents.size(), out);
  std::fclose(out);
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("QUILLFEN_ARGV_RECORD");
  if (record == nullptr) {
    return 2;
  }
  std::string contents = std::to_string(getpid());
  contents.push_back('\0');
  for (int i = 0; i < argc; ++i) {
    contents += argv[i];
    contents.push_back('\0');
  }
  if (!writeWhole(record, contents)) {
    return 3;
  }
  if (const char* cwdRecord = std::getenv("QUILLFEN_CWD_RECORD")) {
    char directory[4096];
    if (getcwd(directory, sizeof directory) == nullptr || !writeWhole(cwdRecord, directory)) {
      return 4;
    }
  }

  alarm(60);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    pause();
    return 0;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 120, 80, 0,
                                            0, WhitePixel(display, DefaultScreen(display)));
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XClassHint hint{const_cast<char*>("qf_argv_recorder"), const_cast<char*>("QfArgvRecorder")};
  XSetClassHint(display, window, &hint);
  XMapWindow(display, window);
  XFlush(display);
  pause();
  return 0;
}
