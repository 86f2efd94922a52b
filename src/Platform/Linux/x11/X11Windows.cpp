#include "x11/X11Windows.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "Ownership.h"
#include "posix/Bounded.h"

namespace quillfen::platform::linux_desktop {

namespace {

using Clock = std::chrono::steady_clock;
// The longest property value read, in 32-bit units.
constexpr std::uint32_t kPropertyLength = 16384;

enum Atom : std::size_t {
  kNetActiveWindow,
  kNetClientList,
  kNetClientListStacking,
  kNetWmPid,
  kGtkApplicationId,
  kUtf8String,
  kNetWmName,
  kGtkFrameExtents,
  kAtSpiBus,
  kAtomCount
};
constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST",    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_PID",        "_GTK_APPLICATION_ID", "UTF8_STRING",
    "_NET_WM_NAME",       "_GTK_FRAME_EXTENTS",  "AT_SPI_BUS"};

// xcb_connect blocks until the server answers the set-up; a hung server would block forever,
// so the connection is made on a helper thread that is abandoned after the deadline (the
// helper then disconnects what it gets).
XcbConnection connectWithDeadline(int* screenNumber) {
  struct Connected {
    XcbConnection connection;
    int screen = 0;
  };
  auto connected = std::make_shared<Connected>();
  if (!runWithin(kXReplyTimeout, [connected] {
        connected->connection.reset(xcb_connect(nullptr, &connected->screen));
      })) {
    return nullptr;
  }
  if (xcb_connection_has_error(connected->connection.get()) != 0) {
    return nullptr;
  }
  *screenNumber = connected->screen;
  return std::move(connected->connection);
}

}  // namespace

// A connection XcbLink keeps, with what was learnt on it.
struct KeptXcb {
  XcbConnection owned;
  xcb_connection_t* c = nullptr;  // owned's
  int screen = 0;
  std::atomic<bool> broken = false;
  std::mutex mutex;                            // guards `atoms`
  std::array<xcb_atom_t, kAtomCount> atoms{};  // XCB_ATOM_NONE: not known yet
};

XcbLink::XcbLink() = default;
XcbLink::~XcbLink() = default;

std::shared_ptr<KeptXcb> XcbLink::current() {
  std::lock_guard lock(mutex_);
  if (kept_ != nullptr && !kept_->broken && xcb_connection_has_error(kept_->c) == 0) {
    return kept_;
  }
  kept_ = nullptr;
  int screenNumber = 0;
  XcbConnection c = connectWithDeadline(&screenNumber);
  if (c == nullptr) {
    return nullptr;
  }
  auto made = std::make_shared<KeptXcb>();
  made->c = c.get();
  made->owned = std::move(c);
  made->screen = screenNumber;
  kept_ = made;
  return made;
}

struct X11Windows::Connection {
  std::shared_ptr<KeptXcb> shared;
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  std::array<xcb_atom_t, kAtomCount> atoms{};
  bool broken = false;

  void giveUp() {
    broken = true;
    shared->broken = true;
  }

  // The reply to request `sequence`, or null on an X error, a lost connection or a late reply.
  // After a late reply the connection is given up: XCB cannot abandon one request safely.
  void* await(unsigned int sequence) {
    if (broken || shared->broken) {
      broken = true;
      return nullptr;
    }
    if (xcb_flush(c) <= 0) {
      giveUp();
      return nullptr;
    }
    const auto deadline = Clock::now() + kXReplyTimeout;
    for (;;) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(c, sequence, &reply, &error) != 0) {
        const XcbReply<xcb_generic_error_t> ignored(error);
        return reply;
      }
      if (xcb_connection_has_error(c) != 0) {
        giveUp();
        return nullptr;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        giveUp();
        return nullptr;
      }
      pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
  }

  template <class T>
  XcbReply<T> awaitReply(unsigned int sequence) {
    return XcbReply<T>(static_cast<T*>(await(sequence)));
  }

  unsigned int askProperty(xcb_window_t window, xcb_atom_t property) {
    return xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kPropertyLength)
        .sequence;
  }

  static std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != 32) {
      return {};
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    return {values, values + count};
  }

  // A _NET_WM_PID value; none when absent or 0.
  static std::optional<std::int32_t> processId(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != 32 || xcb_get_property_value_length(reply) < 4) {
      return std::nullopt;
    }
    const auto pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return pid != 0 ? std::optional(static_cast<std::int32_t>(pid)) : std::nullopt;
  }

  static std::optional<std::string> text(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != 8 || reply->type == XCB_ATOM_NONE) {
      return std::nullopt;
    }
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    std::string value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    while (!value.empty() && value.back() == '\0') {
      value.pop_back();
    }
    return value;
  }

  // Waits until the server has handled every request sent so far.
  void sync() { awaitReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c).sequence); }

  // A child of the root window as the server has it now.
  struct TopLevel {
    xcb_window_t window = XCB_WINDOW_NONE;
    XcbReply<xcb_get_window_attributes_reply_t> attributes;  // null: gone meanwhile
    XcbReply<xcb_get_geometry_reply_t> geometry;             // null: gone meanwhile
    std::optional<std::int32_t> pid;                         // its _NET_WM_PID
  };
  // The root's children, bottom of the stack first, their attributes, geometries and
  // _NET_WM_PIDs asked together; empty when a reply is late.
  std::vector<TopLevel> topLevels() {
    auto tree = awaitReply<xcb_query_tree_reply_t>(xcb_query_tree(c, root).sequence);
    if (!tree) {
      return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    struct Asked {
      unsigned int attributes;
      unsigned int geometry;
      unsigned int pid;
    };
    std::vector<Asked> asked;
    asked.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      asked.push_back(
          {xcb_get_window_attributes(c, children[i]).sequence,
           xcb_get_geometry(c, children[i]).sequence,
           atoms[kNetWmPid] != XCB_ATOM_NONE ? askProperty(children[i], atoms[kNetWmPid]) : 0});
    }
    std::vector<TopLevel> windows;
    windows.reserve(asked.size());
    for (int i = 0; i < count; ++i) {
      TopLevel window;
      window.window = children[i];
      window.attributes = awaitReply<xcb_get_window_attributes_reply_t>(asked[i].attributes);
      window.geometry = awaitReply<xcb_get_geometry_reply_t>(asked[i].geometry);
      if (asked[i].pid != 0) {
        window.pid = processId(awaitReply<xcb_get_property_reply_t>(asked[i].pid).get());
      }
      if (broken) {
        return {};
      }
      windows.push_back(std::move(window));
    }
    return windows;
  }

  // The managed windows, bottom to top when the window manager keeps a stacking list.
  std::vector<std::uint32_t> clientList() {
    std::vector<std::uint32_t> windows;
    for (const Atom list : {kNetClientListStacking, kNetClientList}) {
      if (atoms[list] == XCB_ATOM_NONE) {
        continue;
      }
      auto reply = awaitReply<xcb_get_property_reply_t>(askProperty(root, atoms[list]));
      windows = cardinals(reply.get());
      if (!windows.empty()) {
        break;
      }
    }
    return windows;
  }

  // The requests for a window's facts; 0 for a property the server has no atom for.
  struct AskedFacts {
    unsigned int pid = 0;
    unsigned int applicationId = 0;
    unsigned int wmClass = 0;
  };

  AskedFacts askFacts(std::uint32_t window) {
    return {atoms[kNetWmPid] != XCB_ATOM_NONE ? askProperty(window, atoms[kNetWmPid]) : 0,
            atoms[kGtkApplicationId] != XCB_ATOM_NONE
                ? askProperty(window, atoms[kGtkApplicationId])
                : 0,
            askProperty(window, XCB_ATOM_WM_CLASS)};
  }

  ClientWindow readFacts(std::uint32_t id, const AskedFacts& asked) {
    ClientWindow window;
    window.facts.window = id;
    if (asked.pid != 0) {
      auto reply = awaitReply<xcb_get_property_reply_t>(asked.pid);
      const auto pids = cardinals(reply.get());
      if (!pids.empty() && pids.front() != 0) {
        window.pid = static_cast<std::int32_t>(pids.front());
      }
    }
    if (asked.applicationId != 0) {
      auto reply = awaitReply<xcb_get_property_reply_t>(asked.applicationId);
      window.facts.applicationId = text(reply.get());
    }
    auto reply = awaitReply<xcb_get_property_reply_t>(asked.wmClass);
    if (const auto both = text(reply.get())) {
      // WM_CLASS holds two NUL-terminated strings: instance, then class.
      const auto nul = both->find('\0');
      window.facts.wmInstance = both->substr(0, nul);
      if (nul != std::string::npos) {
        window.facts.wmClass = both->substr(nul + 1);
      }
    }
    return window;
  }

  // The focus watch: the window that had the input focus at the last full check, with its
  // owner, and this client's FocusChange and StructureNotify selected on it. As long as no
  // event has arrived since, the focus is still there: the server sends FocusOut to it the
  // moment the focus leaves it, and flushes events to this client as promptly as replies.
  xcb_window_t watched = XCB_WINDOW_NONE;
  std::int32_t watchedPid = 0;

  // The owner of `window` or of its nearest ancestor that names one (a toolkit's focus window
  // inside a client).
  std::optional<std::int32_t> ownerOf(xcb_window_t window) {
    for (int depth = 0; depth < 8 && window != root && window != XCB_WINDOW_NONE; ++depth) {
      const unsigned int asked = askProperty(window, atoms[kNetWmPid]);
      const unsigned int up = xcb_query_tree(c, window).sequence;
      auto reply = awaitReply<xcb_get_property_reply_t>(asked);
      auto tree = awaitReply<xcb_query_tree_reply_t>(up);
      if (const auto pid = processId(reply.get())) {
        return pid;
      }
      if (!tree) {
        return std::nullopt;
      }
      window = tree->parent;
    }
    return std::nullopt;
  }

  void unwatch(xcb_window_t window) {
    // Its events would only end the next watch early.
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &none);
  }

  // The full check: the server's input focus and its owner, asked afresh; the watch moves to
  // the focus window once the focus is seen there after the events were selected on it. A
  // focus that keeps moving meanwhile is answered as none.
  std::optional<std::int32_t> armFocusWatch() {
    if (watched != XCB_WINDOW_NONE) {
      unwatch(watched);
      watched = XCB_WINDOW_NONE;
    }
    // The server's own input focus, where key events go now; the window manager's
    // _NET_ACTIVE_WINDOW follows it only after a moment.
    auto focus = awaitReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c).sequence);
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!focus || focus->focus == XCB_WINDOW_NONE ||
          focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        return std::nullopt;
      }
      const xcb_window_t window = focus->focus;
      // Selected first, then the focus asked again: a change after that answer is sent as an
      // event. An error (the window just destroyed) arrives as an event too and ends the watch.
      const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
      const unsigned int again = xcb_get_input_focus(c).sequence;
      const auto owner = ownerOf(window);
      focus = awaitReply<xcb_get_input_focus_reply_t>(again);
      if (focus && focus->focus == window) {
        if (owner) {
          watched = window;
          watchedPid = *owner;
        } else {
          unwatch(window);
        }
        return owner;
      }
      unwatch(window);
    }
    return std::nullopt;
  }
};

X11Windows::X11Windows(XcbLink& link) {
  auto shared = link.current();
  if (shared == nullptr) {
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->shared = shared;
  connection->c = shared->c;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(shared->c));
  for (int i = 0; i < shared->screen && screens.rem > 0; ++i) {
    xcb_screen_next(&screens);
  }
  if (screens.rem == 0) {
    return;
  }
  connection->root = screens.data->root;
  {
    std::lock_guard lock(shared->mutex);
    connection->atoms = shared->atoms;
  }
  // Atoms not known yet are asked for again each time: only_if_exists answers none for an atom
  // nobody has made (a property no window has yet), and an application started later makes it.
  std::array<std::optional<unsigned int>, kAtomCount> asked{};
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    if (connection->atoms[i] == XCB_ATOM_NONE) {
      asked[i] =
          xcb_intern_atom(shared->c, 1, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])),
                          kAtomNames[i])
              .sequence;
    }
  }
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    if (asked[i]) {
      auto reply = connection->awaitReply<xcb_intern_atom_reply_t>(*asked[i]);
      connection->atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
  }
  if (connection->broken) {
    return;
  }
  {
    std::lock_guard lock(shared->mutex);
    shared->atoms = connection->atoms;
  }
  connection_ = std::move(connection);
}

X11Windows::~X11Windows() = default;

bool X11Windows::usable() const {
  return connection_ && !connection_->broken;
}

std::optional<std::uint32_t> X11Windows::activeWindow() {
  if (!usable() || connection_->atoms[kNetActiveWindow] == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  auto& x = *connection_;
  auto reply =
      x.awaitReply<xcb_get_property_reply_t>(x.askProperty(x.root, x.atoms[kNetActiveWindow]));
  const auto windows = Connection::cardinals(reply.get());
  if (windows.empty() || windows.front() == XCB_WINDOW_NONE) {
    return std::nullopt;
  }
  return windows.front();
}

std::optional<std::string> X11Windows::rootAccessibilityBus() {
  if (!usable() || connection_->atoms[kAtSpiBus] == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  auto& x = *connection_;
  auto reply = x.awaitReply<xcb_get_property_reply_t>(x.askProperty(x.root, x.atoms[kAtSpiBus]));
  auto address = Connection::text(reply.get());
  if (!address || address->empty()) {
    return std::nullopt;
  }
  return address;
}

std::vector<ClientWindow> X11Windows::clientWindows() {
  if (!usable()) {
    return {};
  }
  auto& x = *connection_;
  const auto windows = x.clientList();
  // All properties of all windows are asked for before the first reply is read: one round
  // trip instead of three per window.
  std::vector<Connection::AskedFacts> asked;
  asked.reserve(windows.size());
  for (const auto w : windows) {
    asked.push_back(x.askFacts(w));
  }
  std::vector<ClientWindow> result;
  result.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    result.push_back(x.readFacts(windows[i], asked[i]));
    if (x.broken) {
      return {};
    }
  }
  return result;
}

std::optional<std::int32_t> X11Windows::focusedWindowPid() {
  if (!usable() || connection_->atoms[kNetWmPid] == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  auto& x = *connection_;
  // Whatever came since the watch was armed (a focus change, the window unmapped, reparented
  // or destroyed, an error) ends it; reading what has arrived costs no round trip.
  bool disturbed = false;
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(x.c)}) {
    disturbed = true;
  }
  if (xcb_connection_has_error(x.c) != 0) {
    x.giveUp();
    return std::nullopt;
  }
  if (x.watched != XCB_WINDOW_NONE && !disturbed) {
    return x.watchedPid;
  }
  return x.armFocusWatch();
}

std::vector<ScreenWindow> X11Windows::screenWindows() {
  if (!usable()) {
    return {};
  }
  auto& x = *connection_;
  const auto topLevels = x.topLevels();
  if (topLevels.empty()) {
    return {};
  }
  // Each managed client's top-level ancestor (its frame) carries the client's owner.
  std::vector<std::pair<std::uint32_t, std::int32_t>> frameOwners;
  for (const auto& client : clientWindows()) {
    if (!client.pid) {
      continue;
    }
    xcb_window_t window = client.facts.window;
    for (int depth = 0; depth < 8; ++depth) {
      auto up = x.awaitReply<xcb_query_tree_reply_t>(xcb_query_tree(x.c, window).sequence);
      if (!up || up->parent == x.root || up->parent == XCB_WINDOW_NONE) {
        break;
      }
      window = up->parent;
    }
    frameOwners.emplace_back(window, *client.pid);
  }
  std::vector<ScreenWindow> windows;
  for (const auto& top : topLevels) {
    const auto& attributes = top.attributes;
    const auto& geometry = top.geometry;
    // Unmapped windows and input-only ones show nothing and take no click.
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
      continue;
    }
    std::optional<std::int32_t> pid = top.pid;
    for (const auto& [frame, owner] : frameOwners) {
      if (frame == top.window) {
        pid = owner;
      }
    }
    const int border = geometry->border_width;
    windows.push_back({top.window, pid, geometry->x, geometry->y, geometry->width + 2 * border,
                       geometry->height + 2 * border});
  }
  return windows;
}

std::optional<std::pair<int, int>> X11Windows::pointer() {
  if (!usable()) {
    return std::nullopt;
  }
  auto& x = *connection_;
  auto reply = x.awaitReply<xcb_query_pointer_reply_t>(xcb_query_pointer(x.c, x.root).sequence);
  if (!reply || reply->same_screen == 0) {
    return std::nullopt;
  }
  return std::pair<int, int>{reply->root_x, reply->root_y};
}

std::vector<PlacedWindow> X11Windows::placedWindowsOf(std::int32_t pid) {
  if (!usable() || connection_->atoms[kNetWmPid] == XCB_ATOM_NONE) {
    return {};
  }
  auto& x = *connection_;
  const std::vector<std::uint32_t> windows = x.clientList();
  std::vector<unsigned int> pids;
  pids.reserve(windows.size());
  for (const auto w : windows) {
    pids.push_back(x.askProperty(w, x.atoms[kNetWmPid]));
  }
  std::vector<std::uint32_t> owned;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto reply = x.awaitReply<xcb_get_property_reply_t>(pids[i]);
    const auto values = Connection::cardinals(reply.get());
    if (!values.empty() && static_cast<std::int32_t>(values.front()) == pid) {
      owned.push_back(windows[i]);
    }
  }
  struct Asked {
    unsigned int netName = 0;
    unsigned int name = 0;
    unsigned int extents = 0;
    unsigned int geometry = 0;
    unsigned int origin = 0;
  };
  std::vector<Asked> asked;
  asked.reserve(owned.size());
  for (const auto w : owned) {
    asked.push_back(
        {x.atoms[kNetWmName] != XCB_ATOM_NONE ? x.askProperty(w, x.atoms[kNetWmName]) : 0,
         x.askProperty(w, XCB_ATOM_WM_NAME),
         x.atoms[kGtkFrameExtents] != XCB_ATOM_NONE ? x.askProperty(w, x.atoms[kGtkFrameExtents])
                                                    : 0,
         xcb_get_geometry(x.c, w).sequence,
         xcb_translate_coordinates(x.c, w, x.root, 0, 0).sequence});
  }
  std::vector<PlacedWindow> result;
  for (std::size_t i = 0; i < owned.size(); ++i) {
    PlacedWindow window;
    window.window = owned[i];
    window.pid = pid;
    if (asked[i].netName != 0) {
      auto reply = x.awaitReply<xcb_get_property_reply_t>(asked[i].netName);
      window.title = Connection::text(reply.get()).value_or("");
    }
    auto name = x.awaitReply<xcb_get_property_reply_t>(asked[i].name);
    if (window.title.empty()) {
      window.title = Connection::text(name.get()).value_or("");
    }
    if (asked[i].extents != 0) {
      auto reply = x.awaitReply<xcb_get_property_reply_t>(asked[i].extents);
      const auto values = Connection::cardinals(reply.get());
      if (values.size() == 4) {
        window.frameExtents = std::array{values[0], values[1], values[2], values[3]};
      }
    }
    auto geometry = x.awaitReply<xcb_get_geometry_reply_t>(asked[i].geometry);
    auto origin = x.awaitReply<xcb_translate_coordinates_reply_t>(asked[i].origin);
    if (x.broken) {
      return {};
    }
    if (!geometry || !origin) {
      continue;  // the window went away meanwhile
    }
    window.x = origin->dst_x;
    window.y = origin->dst_y;
    window.width = geometry->width;
    window.height = geometry->height;
    result.push_back(std::move(window));
  }
  return result;
}

std::vector<PlacedWindow> X11Windows::popupWindowsOf(std::int32_t pid) {
  if (!usable() || connection_->atoms[kNetWmPid] == XCB_ATOM_NONE) {
    return {};
  }
  std::vector<PlacedWindow> result;
  for (const auto& top : connection_->topLevels()) {
    const auto& attributes = top.attributes;
    const auto& geometry = top.geometry;
    // A closed popover keeps its window, unmapped: only a shown one places anything.
    if (!attributes || !geometry || attributes->override_redirect == 0 ||
        attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY || top.pid != pid) {
      continue;
    }
    PlacedWindow window;
    window.window = top.window;
    window.pid = pid;
    // A child of the root: its position is in root coordinates, inside its border.
    window.x = geometry->x + geometry->border_width;
    window.y = geometry->y + geometry->border_width;
    window.width = geometry->width;
    window.height = geometry->height;
    result.push_back(std::move(window));
  }
  return result;
}

void X11Windows::requestActivation(std::uint32_t window, ActivationSource source) {
  if (!usable() || connection_->atoms[kNetActiveWindow] == XCB_ATOM_NONE) {
    return;
  }
  auto& x = *connection_;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = x.atoms[kNetActiveWindow];
  event.data.data32[0] = static_cast<std::uint32_t>(source);
  event.data.data32[1] = XCB_CURRENT_TIME;
  event.data.data32[2] = XCB_WINDOW_NONE;
  xcb_send_event(x.c, 0, x.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  x.sync();
}

void X11Windows::raiseAndFocus(std::uint32_t window) {
  if (!usable()) {
    return;
  }
  auto& x = *connection_;
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(x.c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // A window that is not viewable answers BadMatch, which arrives as an event nobody reads.
  xcb_set_input_focus(x.c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  x.sync();
}

}  // namespace quillfen::platform::linux_desktop
