// AT-SPI2 is spoken directly over D-Bus (libdbus on the bus, the layer's own messages on a
// connection straight to the application: DBusWire.h) rather than through libatspi. libatspi
// dispatches incoming events while it waits for a reply, and its event handlers make calls of
// their own: with its caches off (needed to read afresh in each operation) that nests message
// dispatching and deadlocks. Direct calls also bound every wait, read a child list in one call
// (GetChildren), and keep nothing beyond one operation.
//
// The tree is read ahead of the driver under the seam's rule (TreeReadPlan): each arriving
// child list queues its children's requests for the attributes the walk will read, they go out
// nearest-first in the walk's pre-order with a bounded number in flight, and every answer is
// kept on its element handle for the driver's reads. A round trip through the bus and the
// application's main loop costs far more than the application's work, so keeping the pipe full
// replaces several sequential round trips per element.
#include "atspi/AtspiAccessibility.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "atspi/AccessibilityBus.h"
#include "atspi/AtspiProtocol.h"
#include "atspi/DBusWire.h"
#include "posix/Bounded.h"
#include "rules/BusAddress.h"
#include "rules/RoleTable.h"
#include "rules/WindowOrigin.h"
#include "x11/X11Windows.h"

namespace quillfen::platform::linux_desktop {

using namespace atspi;
using dbus_wire::Reader;

namespace {

// An application that answers nothing for this long, in milliseconds, is unresponsive.
constexpr int kCallTimeoutMs = inMilliseconds(kBusCallTimeout);

// --- Requests and replies ----------------------------------------------------------------------
//
// Requests go out with dbus_connection_send (or, straight to the application, written together
// at the next exchange) and their replies are read off the connection here, matched to the
// request by serial in a hash table: libdbus's pending calls find a reply by
// scanning the queue of received messages, which made a pipelined tree read quadratic in the
// number of requests in flight. At most kMaxInFlight requests are outstanding; the others wait
// in the walk's pre-order, nearest to the driver first.

constexpr std::size_t kMaxInFlight = 512;
// Connections opened straight to an application that offers its own address. Its bridge
// dispatches one message per connection in each turn of its main loop, and a turn costs its
// checks of every source (the X connection among them): with several connections a turn
// answers one request on each.
constexpr std::size_t kPeerConnections = 6;
// While at least kNapAbove requests are outstanding, replies are collected every kNap instead
// of as each arrives (Context::pump).
constexpr std::size_t kNapAbove = 64;
constexpr timespec kNap{0, 400'000};

struct Context;
class AtspiElement;

// The requests the driver's reads of an element need: one per slot.
enum Slot : std::uint8_t {
  roleSlot,
  nameSlot,
  identifierSlot,
  // Name and identifier in one request (Properties.GetAll), when the walk reads both.
  namesSlot,
  extentsSlot,
  childrenSlot,
  // By the role's value kind (valueRequest); asked only once the role is known, so a password
  // field's text is never requested.
  valueSlot,
  slotCount
};

// What an element's read-ahead may ask for before its role is known (the value waits for it).
constexpr std::array<Slot, 6> kAheadSlots{roleSlot,  nameSlot,    identifierSlot,
                                          namesSlot, extentsSlot, childrenSlot};

constexpr unsigned bit(Slot slot) {
  return 1u << slot;
}

// Guards the connections' tables: the elements' handles may be dropped on any thread.
std::recursive_mutex& engineMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// One connection (to the accessibility bus through libdbus, or straight to an application
// through the layer's own handling of messages) and the requests outstanding on it.
struct Connection {
  // The process's accessibility bus (AccessibilityBus.h), which closes it.
  explicit Connection(DBusConnection* c) : bus(dbus_connection_ref(c)) {}
  explicit Connection(std::unique_ptr<dbus_wire::PeerConnection> p) : peer(std::move(p)) {}
  ~Connection() {
    if (bus != nullptr) {
      dbus_connection_unref(bus);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool open() const {
    return bus != nullptr ? dbus_connection_get_is_connected(bus) != 0 : peer->usable();
  }
  int fd() const {
    int fd = -1;
    if (bus != nullptr) {
      return dbus_connection_get_unix_fd(bus, &fd) ? fd : -1;
    }
    return peer->fd();
  }
  bool wantsToWrite() const {
    return bus != nullptr ? dbus_connection_has_messages_to_send(bus) != 0 : peer->wantsToWrite();
  }

  struct Waiting {
    Context* context;
    AtspiElement* element;  // null for a request of no element (plain)
    std::uint32_t slot;     // the element's slot, or the index of a plain request
  };
  DBusConnection* bus = nullptr;
  std::unique_ptr<dbus_wire::PeerConnection> peer;
  std::unordered_map<std::uint32_t, Waiting> inFlight;
};

// The position of an element in the walk's pre-order: the child indices from the application
// element. Comparing two lexicographically compares their places in the walk.
using TreePosition = std::vector<std::uint32_t>;
using KnownPositions =
    __gnu_pbds::tree<TreePosition, __gnu_pbds::null_type, std::less<TreePosition>,
                     __gnu_pbds::rb_tree_tag, __gnu_pbds::tree_order_statistics_node_update>;

// An AT-SPI object as one operation sees it: each attribute is read from the application once
// (the seam's read-ahead rule), when the driver asks or earlier.
class AtspiElement final : public AXElement {
 public:
  AtspiElement(Context& owner, std::string busName, std::string objectPath, TreePosition place,
               bool application)
      : bus(std::move(busName)),
        path(std::move(objectPath)),
        position(std::move(place)),
        isApplication(application),
        context(owner) {}

  const std::string bus;
  const std::string path;
  const TreePosition position;
  const bool isApplication;
  Context& context;

  enum class Asked : std::uint8_t { no, queued, sent, answered };
  std::array<Asked, slotCount> asked{};
  // Slots the driver said it will read (willRead): sent whatever the budget's rule says.
  unsigned wanted = 0;

  // The answers, each valid once its slot is answered.
  std::optional<std::uint32_t> role;
  ValueKind valueKind = ValueKind::none;
  AttributeResult title, identifier, value;
  std::optional<Extents> extents;
  std::optional<std::vector<AtspiElement*>> children;

  int depth() const { return static_cast<int>(position.size()); }

  // `windowRelative`: the toolkit places elements relative to their top-level window;
  // `textToEnd`: it reads a text to an end beyond it (Context).
  Request request(Slot slot, bool windowRelative, bool textToEnd) const {
    switch (slot) {
      case roleSlot:
        return Request(bus, path, kAccessible, "GetRole");
      case nameSlot:
        return property(bus, path, kAccessible, "Name");
      case identifierSlot:
        return property(bus, path, kAccessible, "AccessibleId");
      case namesSlot:
        return Request(bus, path, kProperties, "GetAll").string(kAccessible);
      case extentsSlot:
        return Request(bus, path, kComponent, "GetExtents")
            .uint32(windowRelative ? kCoordTypeWindow : kCoordTypeScreen);
      case childrenSlot:
        return Request(bus, path, kAccessible, "GetChildren");
      case valueSlot:
      case slotCount:
        break;
    }
    return valueRequest(valueKind, bus, path, textToEnd);
  }
};

// What one application element and the elements read from it share: their requests, the plan
// of what to read ahead, and, once the application has failed to answer in time (or has gone),
// that every further read fails at once instead of waiting for the time-out again.
struct Context {
  Context(std::shared_ptr<Connection> c, const TreeReadPlan& plan)
      : connection(std::move(c)), elementLimit(plan.elements), depthLimit(plan.maxDepth) {
    for (const auto& attribute : plan.attributes) {
      if (attribute == "AXRole") {
        readAhead |= bit(roleSlot);
      } else if (attribute == "AXTitle") {
        readAhead |= bit(nameSlot);
      } else if (attribute == "AXIdentifier") {
        readAhead |= bit(identifierSlot);
      } else if (attribute == "AXValue") {
        readAhead |= bit(roleSlot) | bit(valueSlot);
      } else if (attribute == "AXPosition" || attribute == "AXSize") {
        readAhead |= bit(extentsSlot);
      } else if (attribute == "AXChildren" || attribute == "AXWindows") {
        readAhead |= bit(childrenSlot);
      }
    }
    const unsigned names = bit(nameSlot) | bit(identifierSlot);
    // One GetAll answers both: fewer messages cost the application and the agent less.
    if ((readAhead & names) == names) {
      readAhead = (readAhead & ~names) | bit(namesSlot);
    }
  }
  ~Context() {
    std::lock_guard lock(engineMutex());
    forgetRequests();
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::shared_ptr<Connection> connection;
  // Connections straight to the application (AT-SPI's peer-to-peer address), for the objects
  // of its own bus name, taken in turn; none when it offers none.
  std::vector<std::shared_ptr<Connection>> direct;
  std::size_t nextDirect = 0;
  std::string directName;
  unsigned readAhead = 0;
  std::int64_t elementLimit;
  int depthLimit;
  bool unresponsive = false;
  // Every element made in the operation (stable addresses), with their places in the walk.
  std::deque<AtspiElement> elements;
  std::int32_t pid = 0;
  // GTK 4 places its elements relative to their top-level window whatever coordinates are
  // asked for (4.8 answers screen requests so; later versions answer (0, 0) to them), so its
  // window coordinates are asked for and the window's place on screen is added.
  bool windowRelative = false;
  // GTK 4 answers an empty text to the usual (0, -1) and reads to the text's end for an end
  // beyond it: its texts are asked so (valueRequest). The toolkit is known before any text is
  // asked.
  bool textToEnd = false;
  // Where each top-level window's window-relative origin lies on screen, by its index among
  // the application's children; found once per operation, on the first frame read below it.
  std::map<std::uint32_t, std::optional<ScreenOffset>> origins;
  KnownPositions known;
  // Requests read ahead and not yet sent, in the walk's pre-order.
  struct Queued {
    AtspiElement* element;
    Slot slot;
    bool operator<(const Queued& other) const {
      if (element != other.element) {
        return element->position < other.element->position;
      }
      return slot < other.slot;
    }
  };
  std::set<Queued> queue;
  std::size_t inFlightHere = 0;
  // Replies to plain requests, by index.
  std::vector<Reply> plainReplies;
  std::vector<bool> plainDone;

  AtspiElement& makeElement(std::string bus, std::string path, TreePosition position,
                            bool isApplication) {
    known.insert(position);
    return elements.emplace_back(*this, std::move(bus), std::move(path), std::move(position),
                                 isApplication);
  }

  // The application's bus name, and whether its toolkit (ToolkitName, Version) has been asked.
  // Only frames, GetAll and texts depend on it: a read of roles and children never asks.
  std::string applicationName;
  bool toolkitKnown = false;
  // Whether the toolkit answers Properties.GetAll (learnToolkit).
  bool answersGetAll = true;
  // Asks the toolkit once, before the first request that depends on it.
  void learnToolkit();

  // Name and identifier by a request each, for a toolkit that cannot answer GetAll.
  void askNamesApart() {
    if ((readAhead & bit(namesSlot)) != 0) {
      readAhead = (readAhead & ~bit(namesSlot)) | bit(nameSlot) | bit(identifierSlot);
    }
  }

  // --- Reading ahead

  // Queues the requests an element's read-ahead starts with. Straight to the application, with
  // GetAll planned, its child list waits for the child count that GetAll answers: there a
  // request costs its work, and most elements are leaves. Through the bus the wait for each
  // turn of the application dominates (GTK 4), and the extra turn per level costs more.
  void queueFirstAhead(AtspiElement& element) {
    const bool childrenAfterCount = !direct.empty() && (readAhead & bit(namesSlot)) != 0;
    for (const Slot ahead : kAheadSlots) {
      if (ahead != childrenSlot || !childrenAfterCount) {
        queueAhead(element, ahead);
      }
    }
  }

  void queueAhead(AtspiElement& element, Slot slot) {
    if ((readAhead & bit(slot)) == 0 || element.asked[slot] != AtspiElement::Asked::no) {
      return;
    }
    // A depth the walk visits; children only of elements whose children it visits.
    const int depth = element.depth();
    if (depth > depthLimit || (slot == childrenSlot && depth >= depthLimit)) {
      return;
    }
    element.asked[slot] = AtspiElement::Asked::queued;
    queue.insert({&element, slot});
  }

  // Queues a slot the driver said it will read next, of an element the walk has visited.
  void queueWanted(AtspiElement& element, Slot slot) {
    if (element.asked[slot] != AtspiElement::Asked::no) {
      return;
    }
    element.wanted |= bit(slot);
    element.asked[slot] = AtspiElement::Asked::queued;
    queue.insert({&element, slot});
  }

  // Whether the walk can still reach this request: fewer known elements precede the element in
  // pre-order than the budget allows (for its children, than the budget less one).
  bool withinBudget(const Queued& entry) const {
    const auto before = static_cast<std::int64_t>(known.order_of_key(entry.element->position));
    return before + (entry.slot == childrenSlot ? 1 : 0) < elementLimit;
  }

  // Sends queued requests while the connection has room.
  void fill() {
    while (!unresponsive && !queue.empty() && inFlightHere < kMaxInFlight) {
      const Queued entry = *queue.begin();
      queue.erase(queue.begin());
      entry.element->asked[entry.slot] = AtspiElement::Asked::no;
      if ((entry.element->wanted & bit(entry.slot)) != 0 || withinBudget(entry)) {
        send(*entry.element, entry.slot);
      }
    }
  }

  // --- Sending

  // The slot that answers the name or the identifier under this plan.
  Slot namesSlotFor(Slot slot) const {
    return (readAhead & bit(namesSlot)) != 0 ? namesSlot : slot;
  }
  // The slot that answers an element's name (or identifier): its GetAll when that has been
  // asked (planned, or wanted by willRead), else as the plan says.
  Slot slotOfTitle(const AtspiElement& element) const {
    return element.asked[namesSlot] != AtspiElement::Asked::no ? namesSlot : namesSlotFor(nameSlot);
  }
  Slot slotOfIdentifier(const AtspiElement& element) const {
    return element.asked[namesSlot] != AtspiElement::Asked::no ? namesSlot
                                                               : namesSlotFor(identifierSlot);
  }

  Connection& connectionFor(const AtspiElement* element) {
    if (direct.empty() || element == nullptr || element->bus != directName) {
      return *connection;
    }
    return *direct[nextDirect++ % direct.size()];
  }

  bool sendMessage(const Request& request, AtspiElement* element, std::uint32_t slot) {
    if (unresponsive) {
      return false;
    }
    Connection& via = connectionFor(element);
    std::uint32_t serial = 0;
    if (via.peer != nullptr) {
      // Written together with the others at the next exchange.
      serial = via.peer->send(request.call());
    } else {
      DBusMessage* message = request.toLibdbus();
      if (message == nullptr) {
        return false;
      }
      const bool sent = dbus_connection_send(via.bus, message, &serial) != 0;
      dbus_message_unref(message);
      if (!sent) {
        becomeUnresponsive();
        return false;
      }
    }
    via.inFlight[serial] = {this, element, slot};
    ++inFlightHere;
    return true;
  }

  void send(AtspiElement& element, Slot slot) {
    const bool toEnd = slot == valueSlot && textToEnd;
    if (sendMessage(element.request(slot, windowRelative, toEnd), &element, slot)) {
      element.asked[slot] = AtspiElement::Asked::sent;
    }
  }

  std::uint32_t sendPlain(const Request& request) {
    const auto index = static_cast<std::uint32_t>(plainReplies.size());
    plainReplies.emplace_back();
    plainDone.push_back(false);
    if (!sendMessage(request, nullptr, index)) {
      plainDone[index] = true;
    }
    return index;
  }

  // --- Receiving

  // The operation's connections (the bus, then those straight to the application), null
  // where there are fewer.
  using Connections = std::array<Connection*, 1 + kPeerConnections>;
  Connections allConnections() const {
    Connections all{};
    std::size_t count = 0;
    if (connection != nullptr) {
      all[count++] = connection.get();
    }
    for (const auto& peer : direct) {
      if (count < all.size()) {
        all[count++] = peer.get();
      }
    }
    return all;
  }

  void forgetRequests() {
    for (Connection* via : allConnections()) {
      if (via == nullptr) {
        continue;
      }
      for (auto it = via->inFlight.begin(); it != via->inFlight.end();) {
        it = it->second.context == this ? via->inFlight.erase(it) : std::next(it);
      }
    }
    inFlightHere = 0;
  }

  void becomeUnresponsive() {
    unresponsive = true;
    forgetRequests();
    queue.clear();
  }

  // Takes one received message: a reply to a request of some context, or anything else (the
  // bus's own messages), dropped. True when it answered a request of this context.
  bool deliver(Connection& via, Reply message) {
    if (!message) {
      return false;
    }
    const dbus_wire::MessageType type = message.message().type;
    if (type != dbus_wire::MessageType::methodReturn && type != dbus_wire::MessageType::error) {
      return false;
    }
    const auto found = via.inFlight.find(message.message().replySerial);
    if (found == via.inFlight.end()) {
      return false;
    }
    const Connection::Waiting waiting = found->second;
    via.inFlight.erase(found);
    --waiting.context->inFlightHere;
    if (type == dbus_wire::MessageType::error) {
      // Plain requests ask about several applications: one that is gone ends no other.
      if (waiting.element != nullptr && meansUnresponsive(message.message().errorName.c_str())) {
        waiting.context->becomeUnresponsive();
      }
      message = Reply();
    }
    waiting.context->answer(waiting, std::move(message));
    return waiting.context == this;
  }

  void answer(const Connection::Waiting& waiting, Reply reply) {
    if (waiting.element == nullptr) {
      plainReplies[waiting.slot] = std::move(reply);
      plainDone[waiting.slot] = true;
      return;
    }
    answer(*waiting.element, static_cast<Slot>(waiting.slot), reply);
  }

  // Records an element's answer (an empty reply: the request failed), and queues what it lets
  // the walk read next.
  void answer(AtspiElement& element, Slot slot, const Reply& reply) {
    element.asked[slot] = AtspiElement::Asked::answered;
    switch (slot) {
      case roleSlot:
        if (reply) {
          element.role = readerOf(reply).basic<std::uint32_t>(DBUS_TYPE_UINT32);
        }
        if (!element.role) {
          element.value = fails();
          element.asked[valueSlot] = AtspiElement::Asked::answered;
          break;
        }
        element.valueKind = roleMapping(static_cast<int>(*element.role)).value;
        if (!valueNeedsRequest(element.valueKind)) {
          element.value = valueAttribute(element.valueKind, Reply());
          element.asked[valueSlot] = AtspiElement::Asked::answered;
        } else {
          queueAhead(element, valueSlot);
        }
        break;
      case nameSlot:
        element.title = stringProperty(reply);
        break;
      case identifierSlot:
        element.identifier = stringProperty(reply);
        break;
      case namesSlot: {
        Names names = readNames(reply);
        element.title = std::move(names.title);
        element.identifier = std::move(names.identifier);
        const auto childCount = names.childCount;
        element.asked[nameSlot] = AtspiElement::Asked::answered;
        element.asked[identifierSlot] = AtspiElement::Asked::answered;
        // An element without children needs no GetChildren: most are leaves.
        if (childCount == 0 && element.asked[childrenSlot] == AtspiElement::Asked::no) {
          element.children.emplace();
          element.asked[childrenSlot] = AtspiElement::Asked::answered;
        } else {
          queueAhead(element, childrenSlot);
        }
        break;
      }
      case extentsSlot:
        element.extents = readFrame(reply);
        break;
      case valueSlot:
        element.value = valueAttribute(element.valueKind, reply);
        break;
      case childrenSlot:
        if (const auto objects = objectList(reply)) {
          std::vector<AtspiElement*> children;
          children.reserve(objects->size());
          std::uint32_t index = 0;
          for (const auto& [bus, path] : *objects) {
            TreePosition position = element.position;
            position.push_back(index++);
            children.push_back(&makeElement(bus, path, std::move(position), false));
          }
          for (AtspiElement* child : children) {
            queueFirstAhead(*child);
          }
          element.children = std::move(children);
        }
        break;
      case slotCount:
        break;
    }
  }

  // Reads replies until `done()`; false when the application answered nothing for the time-out
  // (it is then unresponsive) or the connection closed. A long batch that keeps being answered
  // is waited for, however long it takes in all.
  template <typename Done>
  bool pump(Done done) {
    auto lastAnswer = std::chrono::steady_clock::now();
    while (!done()) {
      if (unresponsive) {
        return false;
      }
      fill();
      if (inFlightHere == 0) {
        return done();
      }
      // What has arrived (or can be written) without waiting, then a wait on the sockets.
      // A connection with nothing outstanding is left alone: no reply can come on it.
      Connections vias = allConnections();
      for (Connection*& via : vias) {
        if (via != nullptr && via->inFlight.empty() && !via->wantsToWrite()) {
          via = nullptr;
        }
      }
      bool answered = false;
      for (Connection* via : vias) {
        if (via == nullptr) {
          continue;
        }
        if (via->peer != nullptr) {
          if (!via->peer->exchange()) {
            becomeUnresponsive();
            return false;
          }
          while (auto message = via->peer->next()) {
            answered = deliver(*via, Reply(std::move(*message))) || answered;
          }
          if (!via->peer->usable()) {
            becomeUnresponsive();
            return false;
          }
          continue;
        }
        if (!dbus_connection_read_write(via->bus, 0)) {
          becomeUnresponsive();
          return false;
        }
        while (DBusMessage* message = dbus_connection_pop_message(via->bus)) {
          answered = deliver(*via, Reply::fromLibdbus(message)) || answered;
        }
      }
      if (answered) {
        lastAnswer = std::chrono::steady_clock::now();
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          lastAnswer + std::chrono::milliseconds(kCallTimeoutMs) -
          std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        becomeUnresponsive();
        return false;
      }
      // With a backlog in flight the application has work for a while: a short sleep lets
      // its replies gather, where a wait on the socket would be woken by each one, and the
      // application pays for every such wake-up in its reply's send. The requests that follow
      // go out together.
      if (inFlightHere >= kNapAbove) {
        ::nanosleep(&kNap, nullptr);
        continue;
      }
      std::array<pollfd, std::tuple_size_v<Connections>> fds{};
      nfds_t count = 0;
      for (Connection* via : vias) {
        const int fd = via != nullptr ? via->fd() : -1;
        if (fd >= 0) {
          fds[count++] = {fd, static_cast<short>(POLLIN | (via->wantsToWrite() ? POLLOUT : 0)), 0};
        }
      }
      if (count == 0) {
        becomeUnresponsive();
        return false;
      }
      ::poll(fds.data(), count, static_cast<int>(left.count()) + 1);
    }
    return true;
  }

  // The element's slot answered: from what was read ahead, else by a request sent now (ahead
  // of the queue). False when it cannot be.
  bool need(AtspiElement& element, Slot slot) {
    std::lock_guard lock(engineMutex());
    if (element.asked[slot] == AtspiElement::Asked::answered) {
      return true;
    }
    if (unresponsive) {
      return false;
    }
    if (element.asked[slot] == AtspiElement::Asked::queued) {
      queue.erase({&element, slot});
      element.asked[slot] = AtspiElement::Asked::no;
    }
    if (element.asked[slot] == AtspiElement::Asked::no) {
      send(element, slot);
      if (element.asked[slot] != AtspiElement::Asked::sent) {
        return false;
      }
    }
    return pump([&] { return element.asked[slot] == AtspiElement::Asked::answered; });
  }

  // Requests of no element, sent together and waited for; an empty reply for each that failed.
  std::vector<Reply> call(const std::vector<Request>& requests) {
    std::lock_guard lock(engineMutex());
    std::vector<std::uint32_t> indices;
    for (const auto& request : requests) {
      indices.push_back(sendPlain(request));
    }
    pump([&] { return std::ranges::all_of(indices, [&](auto i) { return plainDone[i]; }); });
    std::vector<Reply> replies;
    for (const auto i : indices) {
      replies.push_back(std::move(plainReplies[i]));
    }
    return replies;
  }
};

class UnreadableElement final : public AXElement {};

AttributeResult roleAttribute(AtspiElement& element) {
  if (!element.context.need(element, roleSlot) || !element.role) {
    return fails();
  }
  return success(std::string(roleMapping(static_cast<int>(*element.role)).macRole));
}

AttributeResult readValue(AtspiElement& element) {
  if (!element.context.need(element, roleSlot)) {
    return fails();
  }
  // A text is asked as its toolkit reads one whole.
  if (element.valueKind == ValueKind::text) {
    element.context.learnToolkit();
  }
  if (!element.context.need(element, valueSlot)) {
    return fails();
  }
  return element.value;
}

// What the application's toolkit (its ToolkitName and Version) asks of the requests.
struct ToolkitTraits {
  // GTK 4 and later place elements relative to their window (GTK 3 names itself "gtk", GTK 4
  // "GTK").
  bool windowRelative = false;
  // GTK 4 reads a text to its end for an end beyond it, and answers (0, -1) with nothing.
  bool textToEnd = false;
  // Qt's bridge takes a property's name from the second argument of every Properties call,
  // and GetAll has none: Qt 5 ends the application on it.
  bool answersGetAll = true;
};

// From the replies to the application's ToolkitName and Version.
ToolkitTraits toolkitTraits(const Reply& name, const Reply& version) {
  const auto toolkit = propertyValue<std::string>(name, DBUS_TYPE_STRING);
  const auto numbers = propertyValue<std::string>(version, DBUS_TYPE_STRING);
  ToolkitTraits traits;
  if (!toolkit) {
    return traits;
  }
  traits.answersGetAll = strcasecmp(toolkit->c_str(), "Qt") != 0;
  traits.windowRelative =
      strcasecmp(toolkit->c_str(), "GTK") == 0 && numbers && std::atoi(numbers->c_str()) >= 4;
  traits.textToEnd = traits.windowRelative;
  return traits;
}

void Context::learnToolkit() {
  if (toolkitKnown) {
    return;
  }
  toolkitKnown = true;
  std::vector<Request> toolkit;
  toolkit.push_back(property(applicationName, kRootPath, kApplication, "ToolkitName"));
  toolkit.push_back(property(applicationName, kRootPath, kApplication, "Version"));
  const auto named = call(toolkit);
  const ToolkitTraits traits = toolkitTraits(named[0], named[1]);
  windowRelative = traits.windowRelative;
  textToEnd = traits.textToEnd;
  answersGetAll = traits.answersGetAll;
  if (!traits.answersGetAll) {
    askNamesApart();
  }
}

// Where the window-relative origin of the element's top-level window lies on screen: the
// X window of the application's process that shows that top-level (WindowOrigin.h).
std::optional<ScreenOffset> windowOrigin(AtspiElement& element) {
  Context& context = element.context;
  if (element.position.empty() || context.elements.empty()) {
    return std::nullopt;
  }
  const std::uint32_t index = element.position.front();
  if (const auto known = context.origins.find(index); known != context.origins.end()) {
    return known->second;
  }
  auto& origin = context.origins[index];
  const AtspiElement& root = context.elements.front();
  if (!root.children || index >= root.children->size()) {
    return std::nullopt;
  }
  const AtspiElement& topLevel = *(*root.children)[index];
  std::vector<Request> ask;
  ask.push_back(property(topLevel.bus, topLevel.path, kAccessible, "Name"));
  ask.push_back(
      Request(topLevel.bus, topLevel.path, kComponent, "GetExtents").uint32(kCoordTypeWindow));
  const auto replies = context.call(ask);
  const auto title = propertyValue<std::string>(replies[0], DBUS_TYPE_STRING);
  const auto frame = readExtents(replies[1]);
  if (!title || !frame) {
    return std::nullopt;
  }
  const auto content = contentOrigin(X11Windows().placedWindowsOf(context.pid), context.pid, *title,
                                     frame->width, frame->height);
  if (content) {
    origin = ScreenOffset{content->x - frame->x, content->y - frame->y};
  }
  return origin;
}

AttributeResult childrenAttribute(const ElementRef& handle, AtspiElement& element) {
  if (!element.context.need(element, childrenSlot) || !element.children) {
    return fails();
  }
  // Each child's handle shares the ownership of the operation's elements.
  std::vector<ElementRef> children;
  children.reserve(element.children->size());
  for (AtspiElement* child : *element.children) {
    children.emplace_back(handle, child);
  }
  return success(std::move(children));
}

}  // namespace

struct AtspiAccessibility::State {
  std::mutex mutex;
  std::shared_ptr<Connection> bus;
  struct Peer {
    std::vector<std::shared_ptr<Connection>> connections;
    std::int32_t processId = 0;  // the process its credentials named
  };
  std::map<std::string, Peer> peers;

  State() { dbus_threads_init_default(); }

  // The accessibility bus, as AccessibilityBus keeps it: joined on first use and again after it
  // closed.
  std::shared_ptr<Connection> connection() {
    DBusConnection* current = accessibilityBus();
    if (current == nullptr) {
      bus = nullptr;
    } else if (bus == nullptr || bus->bus != current) {
      bus = std::make_shared<Connection>(current);
    }
    return bus;
  }

  // The connections straight to the application of `processId` at the address it offered
  // (kPeerConnections), opened once and kept while they all stay open; none when the
  // address is not one local socket or the peer behind it is another process (the address is
  // the application's own answer, so it is never dialled or trusted as it stands).
  std::vector<std::shared_ptr<Connection>> peer(const std::string& address,
                                                std::int32_t processId) {
    const auto socket = localSocket(address);
    if (!socket) {
      return {};
    }
    auto& known = peers[address];
    if (!known.connections.empty() &&
        (known.processId != processId ||
         !std::ranges::all_of(known.connections, [](const auto& c) { return c->open(); }))) {
      known = {};
    }
    while (known.connections.size() < kPeerConnections) {
      auto opened = dbus_wire::PeerConnection::open(*socket, processId);
      if (opened == nullptr) {
        break;
      }
      known.connections.push_back(std::make_shared<Connection>(std::move(opened)));
    }
    known.processId = processId;
    if (known.connections.empty()) {
      peers.erase(address);
      return {};
    }
    return known.connections;
  }

  // The root of the process's AT-SPI application: the registry lists every application root,
  // and the bus tells each one's process id (all asked at once).
  static std::optional<std::string> applicationBusName(Context& lookup, std::int32_t processId) {
    std::vector<Request> list;
    list.push_back(Request(kRegistry, kRootPath, kAccessible, "GetChildren"));
    const auto roots = objectList(lookup.call(list)[0]);
    if (!roots) {
      return std::nullopt;
    }
    std::vector<Request> asks;
    for (const auto& [name, path] : *roots) {
      asks.push_back(Request(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                             "GetConnectionUnixProcessID")
                         .string(name.c_str()));
    }
    const auto replies = lookup.call(asks);
    for (std::size_t i = 0; i < roots->size(); ++i) {
      const auto pid =
          replies[i] ? readerOf(replies[i]).basic<std::uint32_t>(DBUS_TYPE_UINT32) : std::nullopt;
      if (pid && static_cast<std::int32_t>(*pid) == processId) {
        return (*roots)[i].first;
      }
    }
    return std::nullopt;
  }
};

AtspiAccessibility::AtspiAccessibility() : state_(std::make_unique<State>()) {}
AtspiAccessibility::~AtspiAccessibility() = default;

ElementRef AtspiAccessibility::applicationElement(std::int32_t processId,
                                                  const TreeReadPlan& plan) {
  std::lock_guard lock(state_->mutex);
  const auto bus = state_->connection();
  if (bus == nullptr) {
    return std::make_shared<UnreadableElement>();
  }
  std::optional<std::string> name;
  {
    Context lookup(bus, TreeReadPlan{});
    name = State::applicationBusName(lookup, processId);
  }
  if (!name) {
    return std::make_shared<UnreadableElement>();
  }
  auto context = std::make_shared<Context>(bus, plan);
  // Straight to the application when it offers that (GTK 3's bridge does): the bus daemon
  // relays every message otherwise, and was the busiest process of a read.
  // QUILLFEN_ATSPI_BUS_ONLY=1 keeps every request on the bus, where a bus monitor sees it.
  const char* busOnly = std::getenv("QUILLFEN_ATSPI_BUS_ONLY");
  // The toolkit is asked only once this is answered: a stopped application is asked one
  // request per operation, and gives itself away by that one.
  std::vector<Request> ask;
  ask.push_back(Request(*name, kRootPath, kApplication, "GetApplicationBusAddress"));
  const auto replies = context->call(ask);
  const auto address = propertyString(replies[0]);
  if (address && !address->empty() && !(busOnly != nullptr && std::strcmp(busOnly, "1") == 0)) {
    context->direct = state_->peer(*address, processId);
    context->directName = *name;
  }
  context->pid = processId;
  context->applicationName = *name;
  if ((context->readAhead & (bit(namesSlot) | bit(extentsSlot) | bit(valueSlot))) != 0) {
    context->learnToolkit();
  }
  AtspiElement& root = context->makeElement(*name, kRootPath, {}, true);
  {
    std::lock_guard busLock(engineMutex());
    context->queueFirstAhead(root);
  }
  // The handle owns the operation's elements.
  return ElementRef(context, &root);
}

AttributeResult AtspiAccessibility::copyAttributeValue(const ElementRef& element,
                                                       std::string_view attribute) {
  std::lock_guard lock(state_->mutex);
  const auto* found = dynamic_cast<const AtspiElement*>(element.get());
  if (found == nullptr) {
    return fails();
  }
  // The handles are const for the driver; the element's answers fill in as they are read.
  auto& atspi = const_cast<AtspiElement&>(*found);
  Context& context = atspi.context;
  if (attribute == "AXRole") {
    return roleAttribute(atspi);
  }
  if (attribute == "AXTitle") {
    return context.need(atspi, context.slotOfTitle(atspi)) ? atspi.title : fails();
  }
  if (attribute == "AXIdentifier") {
    return context.need(atspi, context.slotOfIdentifier(atspi)) ? atspi.identifier : fails();
  }
  if (attribute == "AXValue") {
    return readValue(atspi);
  }
  if (attribute == "AXPosition" || attribute == "AXSize") {
    context.learnToolkit();
    // One request answers both halves of a frame, from the same moment.
    if (!context.need(atspi, extentsSlot) || !atspi.extents) {
      return fails();
    }
    Extents frame = *atspi.extents;
    if (context.windowRelative) {
      const auto origin = windowOrigin(atspi);
      if (!origin) {
        return fails();
      }
      frame.x += origin->x;
      frame.y += origin->y;
    }
    if (attribute == "AXPosition") {
      return success(AXPointValue{static_cast<double>(frame.x), static_cast<double>(frame.y)});
    }
    return success(
        AXSizeValue{static_cast<double>(frame.width), static_cast<double>(frame.height)});
  }
  if (attribute == "AXChildren") {
    return childrenAttribute(element, atspi);
  }
  if (attribute == "AXWindows") {
    // An AT-SPI application's children are its top-level windows: the same handles.
    if (!atspi.isApplication) {
      return {kAXErrorAttributeUnsupported, std::nullopt};
    }
    return childrenAttribute(element, atspi);
  }
  return {kAXErrorAttributeUnsupported, std::nullopt};
}

void AtspiAccessibility::willRead(const std::vector<ElementRef>& elements,
                                  const std::vector<std::string>& attributes) {
  const auto named = [&](std::string_view attribute) {
    return std::ranges::find(attributes, attribute) != attributes.end();
  };
  const bool title = named("AXTitle");
  const bool identifier = named("AXIdentifier");
  const bool value = named("AXValue");
  const bool frame = named("AXPosition") || named("AXSize");
  if (!title && !identifier && !value && !frame) {
    return;
  }
  std::lock_guard lock(state_->mutex);
  Context* context = nullptr;
  for (const auto& handle : elements) {
    const auto* found = dynamic_cast<const AtspiElement*>(handle.get());
    if (found == nullptr) {
      continue;
    }
    auto& atspi = const_cast<AtspiElement&>(*found);
    if (context != &atspi.context) {
      context = &atspi.context;
      // Frames, GetAll and texts depend on the toolkit.
      context->learnToolkit();
    }
    std::lock_guard busLock(engineMutex());
    if (title && identifier && context->answersGetAll) {
      context->queueWanted(atspi, namesSlot);
    } else {
      if (title) {
        context->queueWanted(atspi, context->slotOfTitle(atspi));
      }
      if (identifier) {
        context->queueWanted(atspi, context->slotOfIdentifier(atspi));
      }
    }
    // A value is asked by its role's kind: only of an element whose role is known.
    if (value && atspi.asked[roleSlot] == AtspiElement::Asked::answered && atspi.role) {
      context->queueWanted(atspi, valueSlot);
    }
    if (frame) {
      context->queueWanted(atspi, extentsSlot);
    }
  }
  if (context != nullptr) {
    std::lock_guard busLock(engineMutex());
    context->fill();
  }
}

// Acting on an element: one bounded request each, answered by a boolean. Both act on the
// element of the walk that found it; an application that stopped answering fails them at once.

std::int32_t AtspiAccessibility::performDefaultAction(const ElementRef& element) {
  std::lock_guard lock(state_->mutex);
  const auto* atspi = dynamic_cast<const AtspiElement*>(element.get());
  if (atspi == nullptr || atspi->context.unresponsive) {
    return kAXErrorCannotComplete;
  }
  std::vector<Request> action;
  action.push_back(Request(atspi->bus, atspi->path, kAction, "DoAction").int32(0));
  return booleanStatus(atspi->context.call(action)[0]);
}

std::int32_t AtspiAccessibility::setValue(const ElementRef& element, const std::string& text) {
  std::lock_guard lock(state_->mutex);
  const auto* atspi = dynamic_cast<const AtspiElement*>(element.get());
  if (atspi == nullptr || atspi->context.unresponsive) {
    return kAXErrorCannotComplete;
  }
  // A D-Bus string holds no NUL and only UTF-8 (libdbus aborts on anything else): such a text
  // is refused whole rather than cut short.
  if (text.find('\0') != std::string::npos || !dbus_validate_utf8(text.c_str(), nullptr)) {
    return kAXErrorIllegalArgument;
  }
  std::vector<Request> set;
  set.push_back(
      Request(atspi->bus, atspi->path, kEditableText, "SetTextContents").string(text.c_str()));
  return booleanStatus(atspi->context.call(set)[0]);
}

}  // namespace quillfen::platform::linux_desktop
