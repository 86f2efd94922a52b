// Shared pieces of the router tests: a MockDriver with extra fault switches, action builders and
// the fixed clock every receipt is stamped with.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ActionRouter.h"
#include "Clock.h"
#include "MockDriver.h"

namespace quillfen {

namespace testing_support {

inline constexpr const char* kTarget = "com.example.target";
inline constexpr const char* kOther = "com.example.other";
inline constexpr const char* kFixedTs = "2024-03-05T14:07:09Z";

inline Clock::TimePoint fixedTime() {
  using namespace std::chrono;
  return sys_days{year{2024} / 3 / 5} + hours{14} + minutes{7} + seconds{9};
}

// The in-memory driver plus the faults it cannot script itself: observations that throw, a
// digest that throws, non-DriverError failures, and a hook run before every query.
class ScriptedDriver : public MockDriver {
 public:
  using MockDriver::MockDriver;

  bool frontmostThrows = false;
  bool shaThrows = false;
  int frontmostReads = 0;
  int shaReads = 0;
  // Thrown by typeText instead of typing, when set.
  std::function<void()> typeTextThrows;
  // Called with the 1-based number of the query before it is answered.
  std::function<void(int)> beforeQuery;
  int queries = 0;

  // The seat: with seatBusy it stays taken (holdSeat fails as the desktop driver's does once its
  // wait is over); with recordSeat, taking it and letting it go are recorded as calls.
  bool seatBusy = false;
  bool recordSeat = false;
  std::shared_ptr<void> holdSeat() override {
    if (seatBusy) {
      throw DriverError::osFailure("seat busy");
    }
    if (!recordSeat) {
      return nullptr;
    }
    calls.push_back({"holdSeat", ""});
    return std::shared_ptr<void>(nullptr, [this](void*) { calls.push_back({"releaseSeat", ""}); });
  }

  std::optional<std::string> frontmostBundleId() override {
    ++frontmostReads;
    if (frontmostThrows) {
      throw DriverError::osFailure("no workspace");
    }
    return MockDriver::frontmostBundleId();
  }
  std::string binarySha256(const std::string& bundleId) override {
    ++shaReads;
    if (shaThrows) {
      throw std::runtime_error("cannot read executable");
    }
    return MockDriver::binarySha256(bundleId);
  }
  void typeText(const std::string& bundleId, const std::string& text) override {
    MockDriver::typeText(bundleId, text);
    if (typeTextThrows) {
      typeTextThrows();
    }
  }
  std::vector<ElementInfo> query(const std::string& bundleId,
                                 const std::optional<ElementSelector>& selector,
                                 bool includeValues) override {
    ++queries;
    if (beforeQuery) {
      beforeQuery(queries);
    }
    return MockDriver::query(bundleId, selector, includeValues);
  }
};

inline ElementInfo element(std::string role, std::optional<std::string> title = {},
                           std::optional<std::string> value = {}, std::optional<Rect> frame = {}) {
  const bool hasValue = value.has_value();
  return ElementInfo{std::move(role), std::move(title), std::nullopt,
                     hasValue,        std::move(value), frame};
}

inline DriverAction action(ActionKind kind) {
  DriverAction a;
  a.kind = kind;
  return a;
}

inline DriverRequest request(std::vector<DriverAction> actions) {
  return DriverRequest::make("s1", "lease-1", kTarget, std::move(actions));
}

}  // namespace testing_support
}  // namespace quillfen
