// The connection straight to an application's own D-Bus server: method calls written into one
// buffer (many go out in one write), replies parsed from what one read brought. libdbus's
// connection writes each message as it is sent and takes its locks for every step, which made
// the agent's processor time per message the bound of a large tree read. The messages' wire form
// (writing calls, parsing and reading what arrives) is rules/WireMessages.h, which makes no OS
// call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rules/BusAddress.h"
#include "rules/WireMessages.h"

namespace quillfen::platform::linux_desktop::dbus_wire {

// A connection straight to an application's own D-Bus server, authenticated as this user
// (EXTERNAL) with the handshake sent ahead of the first requests, so opening it costs no round
// trip of its own. Nothing here waits: the caller polls fd() and calls exchange().
class PeerConnection {
 public:
  // Connected to `socket` and served by process `processId` (the socket's own credentials,
  // SO_PEERCRED, before anything is sent); null otherwise.
  static std::unique_ptr<PeerConnection> open(const LocalSocket& socket, std::int32_t processId);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  int fd() const { return fd_; }
  // Queues the call; its serial.
  std::uint32_t send(const MethodCall& call);
  bool wantsToWrite() const { return written_ < out_.size(); }
  // Writes and reads what can be without waiting; false once the connection failed or closed.
  bool exchange();
  // The next whole message received, in order.
  std::optional<Message> next();
  bool usable() const { return !failed_; }

 private:
  explicit PeerConnection(int fd);

  int fd_;
  std::uint32_t serial_ = 0;
  std::string out_;
  std::size_t written_ = 0;
  std::unique_ptr<char[]> in_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;  // received bytes not yet taken: [start_, end_)
  std::size_t end_ = 0;
  bool authenticated_ = false;
  bool failed_ = false;
};

}  // namespace quillfen::platform::linux_desktop::dbus_wire
