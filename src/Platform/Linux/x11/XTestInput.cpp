// Posting performs plain-value events with XTest on one connection, in posting order, and waits
// until the server has taken them (XSync) so that the application sees them before the driver's
// next read. Every exchange runs on the input's one helper thread (BoundedWorker), in posting
// order. Typed text is the exception to waiting (the driver pauses after each character
// anyway): a character whose keys are known is written on the caller's thread, one that needs
// the server's keyboard map or a spare keycode is handed to the helper; whatever is posted next
// waits for it.
//
// What does not carry over from CoreGraphics:
// - The click state is not sent: X has no such field; the server and the
//   toolkit count a double click from two presses close in time and place.
// - Tap locations and event sources make no difference: all fake input enters as the core
//   pointer and keyboard.
#include "x11/XTestInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Ownership.h"
#include "posix/LinuxTasks.h"
#include "rules/KeysymTable.h"
#include "x11/X11Connection.h"

namespace quillfen::platform::linux_desktop {
namespace {

class XEventSource final : public EventSource {};

int toPixel(double v) {
  if (!std::isfinite(v)) {
    return 0;
  }
  const double clamped = std::clamp(v, -1.0e9, 1.0e9);
  return static_cast<int>(std::lround(clamped));
}

// Keycodes with no keysym at all, borrowed to type characters the keymap lacks.
constexpr std::size_t kMaxSpareKeycodes = 8;

}  // namespace

struct XTestInput::Connection {
  std::unique_ptr<XConnection> x;

  struct Binding {
    KeyCode keycode;
    Keysym keysym;
  };
  bool sparesKnown = false;
  std::vector<KeyCode> spares;  // not yet bound
  std::list<Binding> bindings;  // bound spares, most recently used first
  int keysymsPerKeycode = 0;

  ::Display* display() const { return x->display(); }

  void findSpares() {
    sparesKnown = true;
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display(), &minKeycode, &maxKeycode);
    int perKeycode = 0;
    const XMemory<KeySym> map(XGetKeyboardMapping(display(), static_cast<KeyCode>(minKeycode),
                                                  maxKeycode - minKeycode + 1, &perKeycode));
    if (map == nullptr) {
      return;
    }
    keysymsPerKeycode = perKeycode;
    // From the top: low keycodes are the ones real keyboards send.
    for (int code = maxKeycode; code >= minKeycode && spares.size() < kMaxSpareKeycodes; --code) {
      const KeySym* syms = map.get() + (code - minKeycode) * perKeycode;
      if (std::all_of(syms, syms + perKeycode, [](KeySym s) { return s == NoSymbol; })) {
        spares.push_back(static_cast<KeyCode>(code));
      }
    }
  }

  void setMapping(KeyCode keycode, KeySym keysym) {
    std::vector<KeySym> syms(static_cast<std::size_t>(std::max(keysymsPerKeycode, 1)), keysym);
    XChangeKeyboardMapping(display(), keycode, static_cast<int>(syms.size()), syms.data(), 1);
  }

  // A spare keycode that types `keysym`. The binding is kept until the spare is needed for
  // another keysym (least recently used first) or the agent ends: clients read a changed
  // keymap lazily, when they translate the key, so restoring it right after the key press
  // would lose the character.
  std::optional<KeyCode> bind(Keysym keysym) {
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
      if (it->keysym == keysym) {
        bindings.splice(bindings.begin(), bindings, it);
        return it->keycode;
      }
    }
    if (!sparesKnown) {
      findSpares();
    }
    KeyCode keycode = 0;
    if (!spares.empty()) {
      keycode = spares.back();
      spares.pop_back();
    } else if (!bindings.empty()) {
      keycode = bindings.back().keycode;
      bindings.pop_back();
    } else {
      return std::nullopt;
    }
    setMapping(keycode, keysym);
    x->sync();  // the new mapping is in place before the key
    bindings.push_front({keycode, keysym});
    // Once the server's map holds the binding, the keycode may also have been found for the
    // keysym it had before.
    std::erase_if(known, [&](const auto& entry) { return entry.second.keycode == keycode; });
    return keycode;
  }

  // Gives the borrowed keycodes back in one change of the keymap. Sent a change per keycode,
  // gtk3-widget-factory lost a key combination typed by the next agent right after them (1 to
  // 44 times in 100, depending on the load); with one change, none in 460. The spares seldom
  // lie side by side, so the change spans the keycodes between them too: those are written
  // back as they are, from the keyboard extension's own map (a core mapping would derive their
  // key types again), read and written under a grab of the server so that no other client's
  // change in between is undone.
  void restoreBindings() {
    if (x == nullptr || x->lost() || bindings.empty()) {
      return;
    }
    const auto [lowest, highest] = std::ranges::minmax(bindings, {}, &Binding::keycode);
    XGrabServer(display());
    XkbDescPtr xkb = XkbGetMap(display(), XkbKeySymsMask, XkbUseCoreKbd);
    bool restored = false;
    if (xkb != nullptr && xkb->map != nullptr && xkb->map->key_sym_map != nullptr &&
        highest.keycode <= xkb->max_key_code) {
      for (const auto& binding : bindings) {
        XkbSymMapPtr symbols = &xkb->map->key_sym_map[binding.keycode];
        symbols->group_info = 0;  // no groups: no keysym
        std::fill(std::begin(symbols->kt_index), std::end(symbols->kt_index), XkbOneLevelIndex);
        symbols->width = 0;
        XkbResizeKeySyms(xkb, binding.keycode, 0);
      }
      XkbMapChangesRec changes{};
      changes.changed = XkbKeySymsMask;
      changes.first_key_sym = lowest.keycode;
      changes.num_key_syms = static_cast<unsigned char>(highest.keycode - lowest.keycode + 1);
      // A change the server refuses leaves the keycodes to be given back one by one.
      restored = XkbChangeMap(display(), xkb, &changes) != 0 && x->sync() == 0;
    }
    if (xkb != nullptr) {
      XkbFreeKeyboard(xkb, 0, True);
    }
    if (!restored) {
      for (const auto& binding : bindings) {
        setMapping(binding.keycode, NoSymbol);
      }
    }
    XUngrabServer(display());
    for (const auto& binding : bindings) {
      spares.push_back(binding.keycode);
    }
    bindings.clear();
    x->sync();
  }

  struct Key {
    KeyCode keycode = 0;
    KeyCode shift = 0;  // pressed around it for a keysym on the shifted level; 0: none
  };

  // Keys of the keyboard map as found so far, which the caller's thread may press without
  // asking the server anything. Written by the helper only; read by the caller only while
  // nothing handed to the helper is left (the hand-over's lock orders the two). Spare keycodes
  // are not kept here: their bindings change.
  std::unordered_map<Keysym, Key> known;

  std::optional<Key> keyFor(Keysym keysym) {
    const KeyCode keycode = XKeysymToKeycode(display(), keysym);
    if (keycode != 0) {
      std::optional<Key> found;
      if (XkbKeycodeToKeysym(display(), keycode, 0, 0) == keysym) {
        found = Key{keycode, 0};
      } else if (XkbKeycodeToKeysym(display(), keycode, 0, 1) == keysym) {
        found = Key{keycode, XKeysymToKeycode(display(), kKeysymShiftL)};
      }
      if (found) {
        const bool borrowed = std::ranges::any_of(
            bindings, [&](const Binding& binding) { return binding.keycode == keycode; });
        if (!borrowed) {
          known.insert_or_assign(keysym, *found);
        }
        return found;
      }
    }
    // Missing, or only on a level that needs AltGr and the like.
    if (const auto spare = bind(keysym)) {
      return Key{*spare, 0};
    }
    return std::nullopt;
  }

  void press(KeyCode keycode, bool down) { XTestFakeKeyEvent(display(), keycode, down, 0); }

  void press(const Key& key) {
    if (key.shift != 0) {
      press(key.shift, true);
    }
    press(key.keycode, true);
    press(key.keycode, false);
    if (key.shift != 0) {
      press(key.shift, false);
    }
  }

  void typeText(std::u16string_view text) {
    for (const Keysym keysym : keysymsForText(text)) {
      if (const auto key = keyFor(keysym)) {
        press(*key);
      }
    }
  }

  // Whether the connection's socket takes a few more requests without blocking: a server that
  // stopped reading fills it, and then the writing waits on the helper, bounded, instead of
  // blocking this thread for good (a Unix socket is writable while at most a quarter of its
  // buffer is in use).
  bool roomToWrite() const {
    pollfd fd{ConnectionNumber(display()), POLLOUT, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLOUT) != 0;
  }

  // The keys of `keysyms`, when every one is known.
  std::optional<std::vector<Key>> knownKeys(const std::vector<Keysym>& keysyms) const {
    std::vector<Key> keys;
    keys.reserve(keysyms.size());
    for (const Keysym keysym : keysyms) {
      const auto found = known.find(keysym);
      if (found == known.end()) {
        return std::nullopt;
      }
      keys.push_back(found->second);
    }
    return keys;
  }

  // The key with its modifiers: down presses the modifiers first, up releases them last.
  void pressVirtualKey(std::uint16_t virtualKey, std::uint64_t flags, bool down) {
    const auto keysym = keysymForVirtualKey(virtualKey);
    if (!keysym) {
      return;
    }
    const auto key = keyFor(*keysym);
    if (!key) {
      return;
    }
    std::vector<KeyCode> modifiers;
    for (const Keysym modifier : modifierKeysyms(flags)) {
      if (const KeyCode code = XKeysymToKeycode(display(), modifier); code != 0) {
        modifiers.push_back(code);
      }
    }
    if (down) {
      for (const KeyCode code : modifiers) {
        press(code, true);
      }
      press(key->keycode, true);
    } else {
      press(key->keycode, false);
      for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        press(*it, false);
      }
    }
  }
};

namespace {
// The input whose keymap borrowings are returned when the process ends normally (the host
// platform is never destroyed, so its destructor would not run).
XTestInput* liveInput = nullptr;
}  // namespace

XTestInput::XTestInput(PostClock& posts) : posts_(posts) {}

XTestInput::~XTestInput() {
  std::lock_guard lock(mutex_);
  if (liveInput == this) {
    liveInput = nullptr;
  }
  restoreKeymap();
}

void XTestInput::restoreKeymap() {
  if (connection_ == nullptr || unresponsive_) {
    return;
  }
  // On the helper, after every event handed to it; the connection goes with the helper, which
  // also closes it: closing waits on the server.
  worker_.run(kXReplyTimeout, [c = std::move(connection_)]() mutable {
    c->restoreBindings();
    c.reset();
  });
  connection_ = nullptr;
}

std::shared_ptr<XTestInput::Connection> XTestInput::connection() {
  if (unresponsive_) {
    return nullptr;
  }
  if (connection_ != nullptr && connection_->x->lost()) {
    // A server that went away leaves nothing to restore; a later call tries a new one.
    connection_ = nullptr;
  }
  if (connection_ == nullptr) {
    auto opened = std::make_shared<std::shared_ptr<Connection>>();
    const bool answered = worker_.run(kXReplyTimeout, [opened] {
      auto x = XConnection::open();
      if (x == nullptr) {
        return;
      }
      int eventBase = 0;
      int errorBase = 0;
      int major = 0;
      int minor = 0;
      if (!XTestQueryExtension(x->display(), &eventBase, &errorBase, &major, &minor)) {
        return;
      }
      auto c = std::make_shared<Connection>();
      c->x = std::move(x);
      *opened = std::move(c);
    });
    if (!answered) {
      unresponsive_ = true;
      return nullptr;
    }
    connection_ = std::move(*opened);
    if (connection_ == nullptr) {
      return nullptr;
    }
    if (liveInput == nullptr) {
      liveInput = this;
    }
    static std::once_flag registered;
    std::call_once(registered, [] {
      // The agent ends with quick_exit (main.cpp), a test with exit.
      static constexpr void (*restore)() = [] {
        if (liveInput != nullptr) {
          std::lock_guard exitLock(liveInput->mutex_);
          liveInput->restoreKeymap();
        }
      };
      std::atexit(restore);
      std::at_quick_exit(restore);
    });
  }
  return connection_;
}

void XTestInput::perform(std::function<void(Connection&)> work) {
  std::shared_ptr<Connection> c = connection();
  if (c == nullptr) {
    return;
  }
  if (!worker_.run(kXReplyTimeout, [c, task = std::move(work)] {
        task(*c);
        c->x->sync();
      })) {
    unresponsive_ = true;
    connection_ = nullptr;  // the helper keeps it while it waits
  }
}

void XTestInput::performLater(std::function<void(Connection&)> work) {
  std::shared_ptr<Connection> c = connection();
  if (c == nullptr) {
    return;
  }
  if (!worker_.post(kXReplyTimeout, [c, task = std::move(work)] {
        task(*c);
        c->x->sync();
      })) {
    unresponsive_ = true;
    connection_ = nullptr;
  }
}

void XTestInput::warpPointer(double x, double y) {
  std::lock_guard lock(mutex_);
  const int px = toPixel(x);
  const int py = toPixel(y);
  perform([px, py](Connection& c) { XTestFakeMotionEvent(c.display(), -1, px, py, 0); });
}

namespace {

// Whether the event is one this layer can make: of the mouse events presses and releases of
// the left and right buttons, and moves with or without the left button held.
bool makeable(const Event& event) {
  const auto* mouse = std::get_if<MouseEvent>(&event);
  return mouse == nullptr || mouse->type == kEventLeftMouseDown ||
         mouse->type == kEventLeftMouseUp || mouse->type == kEventRightMouseDown ||
         mouse->type == kEventRightMouseUp || mouse->type == kEventMouseMoved ||
         mouse->type == kEventLeftMouseDragged;
}

bool isMove(const MouseEvent& event) {
  return event.type == kEventMouseMoved || event.type == kEventLeftMouseDragged;
}

bool isPress(const MouseEvent& event) {
  return event.type == kEventLeftMouseDown || event.type == kEventRightMouseDown;
}

}  // namespace

namespace {

// This thread's processor time.
std::chrono::nanoseconds threadTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Writes what the caller's thread has queued on the connection. The write wakes the X server,
// which the kernel may run on this thread's processor before the write returns (more of each
// typed character than the write itself; docs/benchmarks-archive.md): the pause after the
// post counts from the end of the write's own work (noted on `posts`).
void flushAndNote(::Display* display, PostClock& posts) {
  const auto before = std::chrono::steady_clock::now();
  const auto work = threadTime();
  XFlush(display);
  posts.notePostEnded(before + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   threadTime() - work));
}

}  // namespace

std::unique_ptr<EventSource> XTestInput::makeEventSource(std::int32_t) {
  return std::make_unique<XEventSource>();
}

bool XTestInput::post(std::span<const Event> events) {
  if (!std::ranges::all_of(events, makeable)) {
    return false;
  }
  std::lock_guard lock(mutex_);
  if (connection() == nullptr) {
    return false;
  }
  for (const Event& event : events) {
    std::visit([this](const auto& e) { postOne(e); }, event);
  }
  return true;
}

void XTestInput::postOne(const MouseEvent& event) {
  // Mouse events are written at once, on this thread, without waiting for the server: the
  // presses of a double click must reach it as close together as a plain client sends them.
  // Waiting for the server after each event let about one double click in ten arrive as two
  // single clicks. Writing a few bytes does not wait on the server; the next exchange that
  // does (the warp before a click, any key or scroll) is bounded as usual.
  // Typed text handed to the helper goes first.
  if (!worker_.drain(kXReplyTimeout)) {
    unresponsive_ = true;
    connection_ = nullptr;
    return;
  }
  if (const auto c = connection()) {
    // CoreGraphics numbers buttons left 0, right 1, centre 2; X left 1, centre 2, right 3.
    const unsigned button = event.button == 1 ? 3u : event.button == 2 ? 2u : 1u;
    // A CoreGraphics mouse event happens at its own location. A move is the motion alone: X
    // reports it as a drag while the button pressed before it is still held.
    XTestFakeMotionEvent(c->display(), -1, toPixel(event.x), toPixel(event.y), 0);
    if (!isMove(event)) {
      XTestFakeButtonEvent(c->display(), button, isPress(event), 0);
    }
    flushAndNote(c->display(), posts_);
  }
}

void XTestInput::postOne(const KeyEvent& event) {
  if (event.unicode) {
    // The key-down types the string; its key-up has nothing to send.
    if (!event.keyDown) {
      return;
    }
    // Keys already found on the keyboard map are written at once, on this thread, when nothing
    // handed to the helper is left: writing a few bytes does not wait on the server (as for
    // mouse events), and the caller then neither hands over nor waits for the helper, which
    // on a busy machine may wait for a processor while holding its queue. What follows (a key,
    // a scroll, a warp) is ordered behind it on the same connection.
    const auto keysyms = keysymsForText(*event.unicode);
    if (const auto c = connection(); c != nullptr && worker_.idle() && c->roomToWrite()) {
      if (const auto keys = c->knownKeys(keysyms)) {
        for (const auto& key : *keys) {
          c->press(key);
        }
        flushAndNote(c->display(), posts_);
        return;
      }
    }
    // Otherwise handed to the helper without waiting for it, which finds the keys (asking the
    // server, binding a spare keycode) and types them. Whatever is posted next (a key, a
    // scroll, a warp, a click) waits for it, bounded as usual.
    performLater([text = *event.unicode](Connection& c) { c.typeText(text); });
    return;
  }
  perform([event](Connection& c) {
    c.pressVirtualKey(event.virtualKey, event.flags.value_or(0), event.keyDown);
  });
}

void XTestInput::postOne(const ScrollEvent& event) {
  // Line units are one click per line; pixel units go through the click ratio.
  const auto scale = [&](std::int32_t v) -> std::int32_t {
    if (event.units == kScrollUnitPixel) {
      return v;
    }
    const std::int64_t scaled = std::int64_t{v} * kPixelsPerWheelClick;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(scaled, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
  };
  const std::int32_t vertical = event.wheelCount >= 1 ? scale(event.wheel1) : 0;
  const std::int32_t horizontal = event.wheelCount >= 2 ? scale(event.wheel2) : 0;
  perform([vertical, horizontal](Connection& c) {
    for (const auto& clicks : wheelClicks(vertical, horizontal)) {
      for (unsigned i = 0; i < clicks.count; ++i) {
        XTestFakeButtonEvent(c.display(), clicks.button, True, 0);
        XTestFakeButtonEvent(c.display(), clicks.button, False, 0);
      }
    }
  });
}

}  // namespace quillfen::platform::linux_desktop
