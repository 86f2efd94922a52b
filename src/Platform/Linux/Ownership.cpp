#include "Ownership.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <gio/gio.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcb.h>

namespace quillfen::platform::linux_desktop {

void GObjectUnref::operator()(void* object) const {
  g_object_unref(object);
}

void GFree::operator()(void* memory) const {
  g_free(memory);
}

void GStrvFree::operator()(char** strings) const {
  g_strfreev(strings);
}

void GKeyFileFree::operator()(GKeyFile* file) const {
  g_key_file_free(file);
}

void XFreeDeleter::operator()(void* memory) const {
  XFree(memory);
}

void XImageDestroy::operator()(XImage* image) const {
  XDestroyImage(image);
}

void XRRMonitorsFree::operator()(XRRMonitorInfo* monitors) const {
  XRRFreeMonitors(monitors);
}

void XcbDisconnect::operator()(xcb_connection_t* connection) const {
  xcb_disconnect(connection);
}

SharedMemorySegment::SharedMemorySegment(std::size_t bytes)
    : id_(shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600)) {}

SharedMemorySegment::~SharedMemorySegment() {
  markForRemoval();
}

void SharedMemorySegment::markForRemoval() {
  if (id_ >= 0 && !marked_) {
    shmctl(id_, IPC_RMID, nullptr);
    marked_ = true;
  }
}

SharedMemoryMapping::SharedMemoryMapping(int segmentId) {
  if (segmentId >= 0) {
    void* address = shmat(segmentId, nullptr, 0);
    if (address != reinterpret_cast<void*>(-1)) {
      address_ = static_cast<char*>(address);
    }
  }
}

SharedMemoryMapping::~SharedMemoryMapping() {
  if (address_ != nullptr) {
    shmdt(address_);
  }
}

void XShmImageDestroy::operator()(XImage* image) const {
  image->data = nullptr;  // the segment's
  XDestroyImage(image);
}

}  // namespace quillfen::platform::linux_desktop
