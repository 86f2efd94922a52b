// Watching the accessibility bus (as a bus monitor) for the method calls that reach one
// application, to show what the agent asks of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct DBusConnection DBusConnection;

namespace quillfen::desktop_test {

class Accessible;

// The accessibility bus address, from AT_SPI_BUS_ADDRESS or the session bus; empty when
// neither tells it.
std::string accessibilityBusAddress();

// The bus name of an object's application.
std::string busNameOf(const Accessible& object);

class BusWatch {
 public:
  // Watches the method calls to `destination` that also match `rule` (a D-Bus match rule,
  // e.g. "type='method_call',member='GetText'").
  BusWatch(const std::string& destination, const std::string& rule);
  ~BusWatch();
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;

  bool monitoring() const { return connection_ != nullptr; }

  // The calls seen so far from others than the test: a call of the test's own ends the count
  // (everything sent before it has been relayed by then); nullopt when it is not seen in time.
  std::optional<int> countSoFar();
  // The same calls' object paths, in the order seen.
  std::optional<std::vector<std::string>> pathsSoFar();

 private:
  std::string destination_;
  std::string address_;
  DBusConnection* connection_ = nullptr;
};

}  // namespace quillfen::desktop_test
