// Ownership of the C objects the Linux layer gets from GLib, X11 and the kernel, as CFRef is for
// CoreFoundation on macOS: each owner frees its object exactly once, on every way out of the
// scope, an exception included. Take what a call hands over into an owner at once, on the line
// that receives it.
//
// The deleters are defined in Ownership.cpp, so this header pulls in neither GLib nor Xlib
// (whose macros, None, Bool, Status and the like, clash with ordinary names).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

typedef struct _GKeyFile GKeyFile;
typedef struct _XImage XImage;
typedef struct _XRRMonitorInfo XRRMonitorInfo;
typedef struct xcb_connection_t xcb_connection_t;

namespace quillfen::platform::linux_desktop {

// --- GLib -----------------------------------------------------------------------------------

// A reference to any GObject (GDesktopAppInfo, GAppLaunchContext, GCancellable,
// GDBusConnection...): g_object_unref.
struct GObjectUnref {
  void operator()(void* object) const;
};
template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

// Memory that GLib hands over (gchar* results): g_free.
struct GFree {
  void operator()(void* memory) const;
};
template <typename T>
using GMemory = std::unique_ptr<T, GFree>;

// A NULL-terminated array of strings that GLib hands over (g_shell_parse_argv): g_strfreev.
struct GStrvFree {
  void operator()(char** strings) const;
};
using GStringArray = std::unique_ptr<char*, GStrvFree>;

struct GKeyFileFree {
  void operator()(GKeyFile* file) const;
};
using GKeyFileRef = std::unique_ptr<GKeyFile, GKeyFileFree>;

// --- X11 ------------------------------------------------------------------------------------

// Memory that Xlib hands over (XGetKeyboardMapping and the like): XFree.
struct XFreeDeleter {
  void operator()(void* memory) const;
};
template <typename T>
using XMemory = std::unique_ptr<T, XFreeDeleter>;

// An image that Xlib made (XGetImage), with its pixels: XDestroyImage.
struct XImageDestroy {
  void operator()(XImage* image) const;
};
using XImageRef = std::unique_ptr<XImage, XImageDestroy>;

// XRRGetMonitors' array: XRRFreeMonitors.
struct XRRMonitorsFree {
  void operator()(XRRMonitorInfo* monitors) const;
};
using XRRMonitors = std::unique_ptr<XRRMonitorInfo, XRRMonitorsFree>;

// An XCB connection: xcb_disconnect (also for one that failed, as XCB asks).
struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const;
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// An XCB reply or error, which XCB allocates with malloc.
struct CFree {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, CFree>;

// --- Shared memory (MIT-SHM) ---------------------------------------------------------------

// A SysV shared memory segment of `bytes`, private to this process (IPC_PRIVATE, mode 0600).
// markForRemoval (IPC_RMID) belongs right after every party has attached it: the kernel then
// frees it with the last detachment, however the process ends. Until then, and on every way
// out before it, the owner removes it itself.
class SharedMemorySegment {
 public:
  explicit SharedMemorySegment(std::size_t bytes);
  ~SharedMemorySegment();
  SharedMemorySegment(const SharedMemorySegment&) = delete;
  SharedMemorySegment& operator=(const SharedMemorySegment&) = delete;

  // -1 when the kernel gives no segment of that size.
  int id() const { return id_; }
  void markForRemoval();

 private:
  int id_;
  bool marked_ = false;
};

// This process's attachment of a segment (shmat), detached (shmdt) by the destructor. It may
// outlive the segment's owner, as pixels read through it do.
class SharedMemoryMapping {
 public:
  // address() is null when the segment cannot be attached.
  explicit SharedMemoryMapping(int segmentId);
  ~SharedMemoryMapping();
  SharedMemoryMapping(const SharedMemoryMapping&) = delete;
  SharedMemoryMapping& operator=(const SharedMemoryMapping&) = delete;

  char* address() const { return address_; }

 private:
  char* address_ = nullptr;
};

// An image made by XShmCreateImage: its pixels are a segment's, never freed with the image.
struct XShmImageDestroy {
  void operator()(XImage* image) const;
};
using XShmImageRef = std::unique_ptr<XImage, XShmImageDestroy>;

}  // namespace quillfen::platform::linux_desktop
