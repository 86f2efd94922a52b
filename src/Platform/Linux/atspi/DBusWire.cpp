#include "atspi/DBusWire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace quillfen::platform::linux_desktop::dbus_wire {
namespace {

// One read takes at most this much; a whole reply of a large child list fits.
constexpr std::size_t kReadChunk = std::size_t{64} << 10;
// What one exchange reads before the caller gets a turn with the other connection.
constexpr std::size_t kReadPerExchange = std::size_t{1} << 20;
// The server's answer to the handshake is one short line.
constexpr std::size_t kMaxAuthLine = 512;

}  // namespace

PeerConnection::PeerConnection(int fd) : fd_(fd) {}

PeerConnection::~PeerConnection() {
  ::close(fd_);
}

std::unique_ptr<PeerConnection> PeerConnection::open(const LocalSocket& socket,
                                                     std::int32_t processId) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path needs its NUL, an abstract name its leading one.
  if (socket.name.empty() || socket.name.size() >= sizeof address.sun_path) {
    return nullptr;
  }
  std::memcpy(address.sun_path + (socket.abstract ? 1 : 0), socket.name.data(), socket.name.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (socket.abstract ? 1 : 0) +
                             socket.name.size() + (socket.abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return nullptr;
  }
  std::unique_ptr<PeerConnection> connection(new PeerConnection(fd));
  // A local stream socket connects at once or not at all (a full backlog answers EAGAIN).
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return nullptr;
  }
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials || credentials.pid != processId) {
    return nullptr;
  }
  // EXTERNAL names this process's user, hex-encoded; BEGIN follows at once, and the requests
  // after it (the server keeps what follows BEGIN for the connection).
  static constexpr char kHex[] = "0123456789abcdef";
  std::string user;
  for (const char c : std::to_string(::getuid())) {
    user.push_back(kHex[(c >> 4) & 0xf]);
    user.push_back(kHex[c & 0xf]);
  }
  connection->out_.push_back('\0');
  connection->out_ += "AUTH EXTERNAL " + user + "\r\nBEGIN\r\n";
  return connection;
}

std::uint32_t PeerConnection::send(const MethodCall& call) {
  if (++serial_ == 0) {
    serial_ = 1;
  }
  appendMethodCall(out_, call, serial_);
  return serial_;
}

bool PeerConnection::exchange() {
  if (failed_) {
    return false;
  }
  while (written_ < out_.size()) {
    const ssize_t sent =
        ::send(fd_, out_.data() + written_, out_.size() - written_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      }
      failed_ = true;
      return false;
    }
    written_ += static_cast<std::size_t>(sent);
  }
  if (written_ == out_.size()) {
    out_.clear();
    written_ = 0;
  }
  std::size_t taken = 0;
  while (taken < kReadPerExchange) {
    if (start_ == end_) {
      start_ = end_ = 0;
    }
    if (capacity_ - end_ < kReadChunk) {
      // Move what is left to the front, or grow for a message larger than the room.
      const std::size_t left = end_ - start_;
      const std::size_t wanted = std::max(capacity_, left + kReadChunk);
      if (wanted > capacity_) {
        auto grown = std::make_unique<char[]>(wanted);
        if (left > 0) {
          std::memcpy(grown.get(), in_.get() + start_, left);
        }
        in_ = std::move(grown);
        capacity_ = wanted;
      } else if (left > 0) {
        std::memmove(in_.get(), in_.get() + start_, left);
      }
      start_ = 0;
      end_ = left;
    }
    const ssize_t got = ::recv(fd_, in_.get() + end_, capacity_ - end_, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      }
      failed_ = true;
      return false;
    }
    if (got == 0) {
      failed_ = true;
      return false;
    }
    const bool drained = static_cast<std::size_t>(got) < capacity_ - end_;
    end_ += static_cast<std::size_t>(got);
    taken += static_cast<std::size_t>(got);
    // A short read took everything there was: asking again would only answer EAGAIN.
    if (drained) {
      break;
    }
  }
  return true;
}

std::optional<Message> PeerConnection::next() {
  if (failed_ || in_ == nullptr) {
    return std::nullopt;
  }
  const std::string_view received(in_.get() + start_, end_ - start_);
  if (!authenticated_) {
    const std::size_t line = received.find("\r\n");
    if (line == std::string_view::npos) {
      failed_ = received.size() > kMaxAuthLine;
      return std::nullopt;
    }
    if (!received.starts_with("OK ")) {
      failed_ = true;
      return std::nullopt;
    }
    authenticated_ = true;
    start_ += line + 2;
    return next();
  }
  const auto length = frameLength(received);
  if (!length) {
    failed_ = true;
    return std::nullopt;
  }
  if (*length == 0 || *length > received.size()) {
    return std::nullopt;
  }
  auto message = parse(std::string(received.substr(0, *length)));
  if (!message) {
    failed_ = true;
    return std::nullopt;
  }
  start_ += *length;
  return message;
}

}  // namespace quillfen::platform::linux_desktop::dbus_wire
