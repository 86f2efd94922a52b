#include "atspi/RequestPipeline.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

#include "atspi/AccessibilityBus.h"
#include "posix/Bounded.h"
#include "rules/BusAddress.h"
#include "workspace/ProcFacts.h"

namespace quillfen::platform::linux_desktop::atspi {

int Connection::fd() const {
  int fd = -1;
  if (bus != nullptr) {
    return dbus_connection_get_unix_fd(bus, &fd) ? fd : -1;
  }
  return peer->fd();
}

KeptConnections::KeptConnections(AccessibilityBusLink& bus) : link_(bus) {
  dbus_threads_init_default();
}

std::shared_ptr<Connection> KeptConnections::bus() {
  DBusConnection* current = link_.connection();
  if (current == nullptr) {
    bus_ = nullptr;
  } else if (bus_ == nullptr || bus_->bus != current) {
    bus_ = std::make_shared<Connection>(current);
  }
  return bus_;
}

std::vector<std::shared_ptr<Connection>> KeptConnections::peer(const std::string& address,
                                                               std::int32_t processId) {
  const auto socket = localSocket(address);
  if (!socket) {
    return {};
  }
  auto& known = peers_[address];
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
    peers_.erase(address);
    return {};
  }
  return known.connections;
}

RequestPipeline::RequestPipeline(std::shared_ptr<Connection> bus,
                                 std::vector<std::shared_ptr<Connection>> direct,
                                 std::string directName, ReplySink* sink, bool unresponsive,
                                 LayerLock& layerLock)
    : layerLock_(layerLock),
      bus_(std::move(bus)),
      direct_(std::move(direct)),
      directName_(std::move(directName)),
      sink_(sink),
      unresponsive_(unresponsive) {}

RequestPipeline::~RequestPipeline() {
  std::lock_guard lock(layerLock_);
  forgetRequests();
}

RequestPipeline::Connections RequestPipeline::allConnections() const {
  Connections all{};
  std::size_t count = 0;
  if (bus_ != nullptr) {
    all[count++] = bus_.get();
  }
  for (const auto& peer : direct_) {
    if (count < all.size()) {
      all[count++] = peer.get();
    }
  }
  return all;
}

Connection& RequestPipeline::connectionFor(const Request& request, bool ofElement) {
  if (direct_.empty() || !ofElement || request.call().destination != directName_) {
    return *bus_;
  }
  return *direct_[nextDirect_++ % direct_.size()];
}

bool RequestPipeline::sendMessage(const Request& request, AtspiElement* element,
                                  std::uint32_t slot) {
  if (unresponsive_) {
    return false;
  }
  Connection& via = connectionFor(request, element != nullptr);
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
  ++inFlight_;
  return true;
}

bool RequestPipeline::send(const Request& request, AtspiElement& element, std::uint32_t slot) {
  return sendMessage(request, &element, slot);
}

std::vector<Reply> RequestPipeline::call(const std::vector<Request>& requests) {
  std::vector<std::uint32_t> indices;
  for (const auto& request : requests) {
    const auto index = static_cast<std::uint32_t>(plainReplies_.size());
    plainReplies_.emplace_back();
    plainDone_.push_back(false);
    if (!sendMessage(request, nullptr, index)) {
      plainDone_[index] = true;
    }
    indices.push_back(index);
  }
  pump([&] { return std::ranges::all_of(indices, [&](auto i) { return plainDone_[i]; }); });
  std::vector<Reply> replies;
  for (const auto i : indices) {
    replies.push_back(std::move(plainReplies_[i]));
  }
  return replies;
}

void RequestPipeline::forgetRequests() {
  if (inFlight_ == 0) {
    return;
  }
  for (Connection* via : allConnections()) {
    if (via == nullptr) {
      continue;
    }
    for (auto it = via->inFlight.begin(); it != via->inFlight.end();) {
      it = it->second.pipeline == this ? via->inFlight.erase(it) : std::next(it);
    }
  }
  inFlight_ = 0;
}

void RequestPipeline::becomeUnresponsive() {
  unresponsive_ = true;
  forgetRequests();
  if (sink_ != nullptr) {
    sink_->dropQueued();
  }
}

bool RequestPipeline::deliver(Connection& via, Reply message) {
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
  --waiting.pipeline->inFlight_;
  if (type == dbus_wire::MessageType::error) {
    // Plain requests ask about several applications: one that is gone ends no other.
    if (waiting.element != nullptr && meansUnresponsive(message.message().errorName.c_str())) {
      waiting.pipeline->becomeUnresponsive();
    }
    message = Reply::failed(message.message().errorName);
  }
  waiting.pipeline->answer(waiting, std::move(message));
  return waiting.pipeline == this;
}

void RequestPipeline::answer(const Connection::Waiting& waiting, Reply reply) {
  if (waiting.element == nullptr) {
    plainReplies_[waiting.slot] = std::move(reply);
    plainDone_[waiting.slot] = true;
    return;
  }
  sink_->answer(*waiting.element, waiting.slot, reply);
}

bool RequestPipeline::pump(const std::function<bool()>& done) {
  auto lastAnswer = std::chrono::steady_clock::now();
  while (!done()) {
    if (unresponsive_) {
      return false;
    }
    if (sink_ != nullptr) {
      sink_->sendQueued();
    }
    if (inFlight_ == 0) {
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
      firstAnswerOf_ = 0;
      continue;
    }
    // An application that answers nothing for kBusCallTimeout is unresponsive, unless its
    // first answer is awaited and its process runs.
    const auto now = std::chrono::steady_clock::now();
    std::chrono::milliseconds limit = kBusCallTimeout;
    if (firstAnswerOf_ != 0 && now - lastAnswer >= kBusCallTimeout) {
      if (processRuns(firstAnswerOf_)) {
        limit = kFirstAnswerTimeout;
      } else {
        firstAnswerOf_ = 0;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastAnswer + limit - now);
    if (left.count() <= 0) {
      becomeUnresponsive();
      return false;
    }
    if (limit != kBusCallTimeout) {
      left = std::min(left, kFirstAnswerStateInterval);
    }
    // With a backlog in flight the application has work for a while: a short sleep lets
    // its replies gather, where a wait on the socket would be woken by each one, and the
    // application pays for every such wake-up in its reply's send. The requests that follow
    // go out together.
    if (inFlight_ >= kNapAbove) {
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

}  // namespace quillfen::platform::linux_desktop::atspi
