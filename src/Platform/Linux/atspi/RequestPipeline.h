// The layer's requests in flight. Requests go out with dbus_connection_send (or, straight to
// the application, written together at the next exchange) and their replies are read off the
// connection here, matched to the request by serial in a hash table: libdbus's pending calls
// find a reply by scanning the queue of received messages, which made a pipelined tree read
// quadratic in the number of requests in flight. At most kMaxInFlight requests of a pipeline
// are outstanding; what waits to be sent is its sink's (the tree read's queue, ReadAhead.h).
#pragma once

#include <dbus/dbus.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "atspi/AccessibilityBus.h"
#include "atspi/AtspiProtocol.h"
#include "atspi/DBusWire.h"

namespace quillfen::platform::linux_desktop::atspi {

inline constexpr std::size_t kMaxInFlight = 512;
// Connections opened straight to an application that offers its own address. Its bridge
// dispatches one message per connection in each turn of its main loop, and a turn costs its
// checks of every source (the X connection among them): with several connections a turn
// answers one request on each.
inline constexpr std::size_t kPeerConnections = 6;
// While at least kNapAbove requests are outstanding, replies are collected every kNap instead
// of as each arrives (RequestPipeline::pump).
inline constexpr std::size_t kNapAbove = 64;
inline constexpr timespec kNap{0, 400'000};

// The layer's one lock (AtspiAccessibility's), over every connection, table of requests in
// flight and tree read: the seam's calls take it, and so does the end of a tree read, which
// comes on whatever thread drops its last handle (also inside a call, for the lookups a call
// makes itself).
using LayerLock = std::recursive_mutex;

class AtspiElement;
class RequestPipeline;

// Who is told of the answers to the requests of elements, and asked for more to send.
class ReplySink {
 public:
  // Records the answer to `slot` of `element` (an empty reply: the request failed).
  virtual void answer(AtspiElement& element, std::uint32_t slot, const Reply& reply) = 0;
  // Sends what waits, while the pipeline has room.
  virtual void sendQueued() = 0;
  // The application stopped answering: nothing that waits will be sent.
  virtual void dropQueued() = 0;

 protected:
  ~ReplySink() = default;
};

// One connection (to the accessibility bus through libdbus, or straight to an application
// through the layer's own handling of messages) and the requests outstanding on it, of every
// pipeline that uses it.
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
  int fd() const;
  bool wantsToWrite() const {
    return bus != nullptr ? dbus_connection_has_messages_to_send(bus) != 0 : peer->wantsToWrite();
  }

  struct Waiting {
    RequestPipeline* pipeline;
    AtspiElement* element;  // null for a request of no element (plain)
    std::uint32_t slot;     // the element's slot, or the index of a plain request
  };
  DBusConnection* bus = nullptr;
  std::unique_ptr<dbus_wire::PeerConnection> peer;
  std::unordered_map<std::uint32_t, Waiting> inFlight;
};

// The connections kept from one operation to the next: the accessibility bus, and those
// straight to each application that offered its own address.
class KeptConnections {
 public:
  // The accessibility bus is the one `bus` keeps.
  explicit KeptConnections(AccessibilityBusLink& bus);
  // The accessibility bus, as AccessibilityBusLink keeps it: joined on first use and again
  // after it closed; null when there is none.
  std::shared_ptr<Connection> bus();
  // The connections straight to the application of `processId` at the address it offered
  // (kPeerConnections), opened once and kept while they all stay open; none when the
  // address is not one local socket or the peer behind it is another process (the address is
  // the application's own answer, so it is never dialled or trusted as it stands).
  std::vector<std::shared_ptr<Connection>> peer(const std::string& address, std::int32_t processId);
  // Whether the first answer of the application of `processId` is worth a longer wait: not
  // once a whole such wait has passed unanswered in an earlier operation (a hung application
  // costs that wait once, not in every operation), until it answers a first request again.
  bool waitsForFirstAnswer(std::int32_t processId) const {
    return !firstAnswerMissed_.contains(processId);
  }
  void noteFirstAnswer(std::int32_t processId, bool answered) {
    if (answered) {
      firstAnswerMissed_.erase(processId);
    } else {
      firstAnswerMissed_.insert(processId);
    }
  }

 private:
  AccessibilityBusLink& link_;
  std::set<std::int32_t> firstAnswerMissed_;
  std::shared_ptr<Connection> bus_;
  struct Peer {
    std::vector<std::shared_ptr<Connection>> connections;
    std::int32_t processId = 0;  // the process its credentials named
  };
  std::map<std::string, Peer> peers_;
};

// The requests of one operation: sent on its connections, their replies delivered, and, once
// the application has failed to answer in time (or has gone), every further request failed at
// once instead of waiting for the time-out again. Used with the layer's lock held.
class RequestPipeline {
 public:
  // `direct`: connections straight to the application, for the requests to `directName`,
  // taken in turn; `sink`: told of the answers to requests of elements (null when there are
  // none); `unresponsive`: the application has already failed to answer; `layerLock`: taken
  // as the pipeline ends.
  RequestPipeline(std::shared_ptr<Connection> bus, std::vector<std::shared_ptr<Connection>> direct,
                  std::string directName, ReplySink* sink, bool unresponsive, LayerLock& layerLock);
  ~RequestPipeline();
  RequestPipeline(const RequestPipeline&) = delete;
  RequestPipeline& operator=(const RequestPipeline&) = delete;

  bool unresponsive() const { return unresponsive_; }
  // The application of `processId` has not answered anything yet in this operation: until it
  // answers, its process running is given kFirstAnswerTimeout for its first answer
  // (posix/Bounded.h), checked every kFirstAnswerStateInterval past kBusCallTimeout.
  void awaitFirstAnswerOf(std::int32_t processId) { firstAnswerOf_ = processId; }
  bool hasRoom() const { return !unresponsive_ && inFlight_ < kMaxInFlight; }
  bool direct() const { return !direct_.empty(); }
  // What it was made with, for another pipeline of the same application.
  const std::shared_ptr<Connection>& busConnection() const { return bus_; }
  const std::vector<std::shared_ptr<Connection>>& directConnections() const { return direct_; }
  const std::string& directName() const { return directName_; }
  LayerLock& layerLock() const { return layerLock_; }

  // Sends the request of `slot` of `element`, answered to the sink; false when it cannot be.
  bool send(const Request& request, AtspiElement& element, std::uint32_t slot);
  // Requests of no element, sent together and waited for; an empty reply for each that failed.
  std::vector<Reply> call(const std::vector<Request>& requests);
  // Reads replies until `done()`; false when the application answered nothing for the
  // time-out (it is then unresponsive) or the connection closed. A long batch that keeps being
  // answered is waited for, however long it takes in all.
  bool pump(const std::function<bool()>& done);

 private:
  // The operation's connections (the bus, then those straight to the application), null
  // where there are fewer.
  using Connections = std::array<Connection*, 1 + kPeerConnections>;
  Connections allConnections() const;
  Connection& connectionFor(const Request& request, bool ofElement);
  bool sendMessage(const Request& request, AtspiElement* element, std::uint32_t slot);
  void forgetRequests();
  void becomeUnresponsive();
  // Takes one received message: a reply to a request of some pipeline, or anything else (the
  // bus's own messages), dropped. True when it answered a request of this pipeline.
  bool deliver(Connection& via, Reply message);
  void answer(const Connection::Waiting& waiting, Reply reply);

  LayerLock& layerLock_;
  std::shared_ptr<Connection> bus_;
  std::vector<std::shared_ptr<Connection>> direct_;
  std::size_t nextDirect_ = 0;
  std::string directName_;
  ReplySink* sink_;
  bool unresponsive_;
  // The process whose first answer is awaited (awaitFirstAnswerOf); 0 once it answered, or
  // when it is not running.
  std::int32_t firstAnswerOf_ = 0;
  std::size_t inFlight_ = 0;
  // Replies to plain requests, by index.
  std::vector<Reply> plainReplies_;
  std::vector<bool> plainDone_;
};

}  // namespace quillfen::platform::linux_desktop::atspi
