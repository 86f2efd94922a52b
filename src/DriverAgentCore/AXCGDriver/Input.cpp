// Synthesised input: click, typeText, pressKeys, scroll, and the pointer extensions
// rightClick, hover, drag.

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>

#include "AXCGDriver/AXCGDriver.h"
#include "AXCGDriver/Box.h"
#include "AXCGDriver/KeyTables.h"
#include "Text.h"

namespace quillfen {

namespace {

// Pauses that let the target react before its state is read again.
constexpr double kClickPause = 0.4;
constexpr double kCharacterPause = 0.012;
constexpr double kTypingPause = 0.3;
constexpr double kKeysPause = 0.4;
// The longest typing taken at this pace; a longer text belongs to setValue.
constexpr double kLongestTyping = 600.0;
// A drag moves in steps with a pause between them, so that the target sees motion with the
// button held (toolkits start a drag only past a threshold, and read the pointer per event).
constexpr int kDragSteps = 12;
constexpr double kDragStepPause = 0.015;
// How long a pointer action waits for the list of displays before it goes on without it.
constexpr double kDisplaysDeadline = 2.0;

std::vector<std::string_view> splitOnPlus(std::string_view entry) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= entry.size()) {
    const std::size_t plus = entry.find('+', start);
    const std::size_t end = plus == std::string_view::npos ? entry.size() : plus;
    if (end > start) {
      pieces.push_back(entry.substr(start, end - start));
    }
    if (plus == std::string_view::npos) {
      break;
    }
    start = plus + 1;
  }
  return pieces;
}

bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

std::string coordinates(double x, double y) {
  char text[64];
  std::snprintf(text, sizeof text, "%g,%g", x, y);
  return text;
}

bool contains(const platform::WindowInfo& window, double x, double y) {
  return x >= window.x && x < window.x + window.width && y >= window.y &&
         y < window.y + window.height;
}

}  // namespace

AXCGDriver::InputTarget AXCGDriver::inputTarget(const std::string& bundleId) {
  InputTarget target{bundleId, {}};
  for (const auto& app : platform_.workspace.runningApplications(bundleId)) {
    target.processIds.push_back(app.processId);
  }
  if (target.processIds.empty()) {
    throw DriverError::appNotRunning(bundleId);
  }
  return target;
}

bool AXCGDriver::InputTarget::owns(std::optional<std::int32_t> processId) const {
  return processId && std::ranges::find(processIds, *processId) != processIds.end();
}

void AXCGDriver::confirmFocus(const InputTarget& target) {
  // Asked before every event: another window may take the focus at any moment, and whatever
  // follows would reach it.
  const auto focused = platform_.workspace.focusedProcessId();
  if (!target.owns(focused)) {
    auto frontmost = platform_.workspace.frontmostApplicationId(target.bundleId);
    // Without a window manager nothing gives a window the focus, while the frontmost answer
    // may still name the target: "expected X, got X" would say nothing.
    if (!focused && (!frontmost || *frontmost == target.bundleId)) {
      throw DriverError::noWindowFocused(target.bundleId);
    }
    throw DriverError::notFrontmost(target.bundleId, std::move(frontmost));
  }
}

void AXCGDriver::confirmOverTarget(const InputTarget& target, std::string_view what, double x,
                                   double y) {
  // The topmost ordinary window at the point decides. The Dock, the menu bar and the status
  // items own windows on higher layers, the Dock's as large as the display, which would put
  // every point over them.
  const auto windows = platform_.workspace.windowsOnScreen();
  const auto topmost = std::ranges::find_if(windows, [&](const platform::WindowInfo& window) {
    return window.layer == platform::kNormalWindowLayer && contains(window, x, y);
  });
  if (topmost == windows.end() || !target.owns(topmost->processId)) {
    throw DriverError::osFailure(std::string(what) + " at " + coordinates(x, y) +
                                 " is not over a window of " + target.bundleId);
  }
}

std::optional<std::vector<platform::Display>> AXCGDriver::displays() {
  // Asked as a capture asks (on a background task, the answer handed over in a box), so that
  // a completion that comes late or never costs the deadline and nothing more.
  const auto done = platform_.tasks.makeSemaphore();
  const auto listed = Box<std::optional<std::vector<platform::Display>>>::make();
  platform::Capture* const capture = &platform_.capture;
  platform_.tasks.runAsync([capture, done, listed] {
    capture->getShareableContent([done, listed](std::optional<platform::ShareableContent> content,
                                                std::optional<std::string> error) {
      if (!error && content) {
        listed->put(std::move(content->displays));
      }
      done->signal();
    });
  });
  const bool inTime = done->wait(kDisplaysDeadline);
  auto answer = listed->close();
  return inTime ? std::move(answer) : std::nullopt;
}

void AXCGDriver::confirmOnDisplay(std::string_view what, double x, double y) {
  const auto shown = displays();
  if (!shown || shown->empty()) {
    return;
  }
  const bool on = std::ranges::any_of(*shown, [&](const platform::Display& display) {
    return x >= static_cast<double>(display.x) &&
           x < static_cast<double>(display.x + display.width) &&
           y >= static_cast<double>(display.y) &&
           y < static_cast<double>(display.y + display.height);
  });
  if (!on) {
    throw DriverError::osFailure(std::string(what) + " at " + coordinates(x, y) +
                                 " is not on any display");
  }
}

void AXCGDriver::click(const std::string& bundleId, Point point, bool doubleClick) {
  const auto target = inputTarget(bundleId);
  confirmOnDisplay(doubleClick ? "double click" : "click", point.x, point.y);
  confirmOverTarget(target, doubleClick ? "double click" : "click", point.x, point.y);
  platform_.input.warpPointer(point.x, point.y);
  const int clicks = doubleClick ? 2 : 1;
  for (int clickState = 1; clickState <= clicks; ++clickState) {
    confirmFocus(target);
    for (const auto type : {platform::kEventLeftMouseDown, platform::kEventLeftMouseUp}) {
      // A click never fails; an event that cannot be made is skipped.
      const platform::Event event = platform::MouseEvent{
          platform::kHIDEventTap, type, point.x, point.y, platform::kMouseButtonLeft, clickState};
      platform_.input.post({&event, 1});
    }
  }
  platform_.tasks.sleep(kClickPause);
}

void AXCGDriver::rightClick(const std::string& bundleId, Point point) {
  const auto target = inputTarget(bundleId);
  confirmOnDisplay("right click", point.x, point.y);
  confirmOverTarget(target, "right click", point.x, point.y);
  std::vector<PointerStep> steps;
  for (const auto type : {platform::kEventRightMouseDown, platform::kEventRightMouseUp}) {
    steps.push_back({platform::MouseEvent{platform::kHIDEventTap, type, point.x, point.y,
                                          platform::kMouseButtonRight, 1},
                     0.0});
  }
  pointerGesture(target, point, steps);
}

void AXCGDriver::hover(const std::string& bundleId, Point point) {
  const auto target = inputTarget(bundleId);
  confirmOnDisplay("hover", point.x, point.y);
  confirmOverTarget(target, "hover", point.x, point.y);
  // The warp puts the pointer there; the moved event is what the application reads as motion.
  pointerGesture(target, point,
                 {{platform::MouseEvent{platform::kHIDEventTap, platform::kEventMouseMoved, point.x,
                                        point.y, platform::kMouseButtonLeft, 0},
                   0.0}});
}

void AXCGDriver::drag(const std::string& bundleId, Point from, Point to) {
  const auto target = inputTarget(bundleId);
  // Both ends, before any event: a drag that would end over another window is not begun.
  confirmOnDisplay("drag", from.x, from.y);
  confirmOnDisplay("drag end", to.x, to.y);
  confirmOverTarget(target, "drag", from.x, from.y);
  confirmOverTarget(target, "drag end", to.x, to.y);
  const auto at = [&](platform::MouseEvent event, Point p) {
    event.x = p.x;
    event.y = p.y;
    return event;
  };
  const platform::MouseEvent press{
      platform::kHIDEventTap, platform::kEventLeftMouseDown, 0, 0, platform::kMouseButtonLeft, 1};
  platform::MouseEvent moved = press;
  moved.type = platform::kEventLeftMouseDragged;
  platform::MouseEvent release = press;
  release.type = platform::kEventLeftMouseUp;

  std::vector<PointerStep> steps{{at(press, from), kDragStepPause}};
  for (int step = 1; step <= kDragSteps; ++step) {
    const double fraction = static_cast<double>(step) / kDragSteps;
    const Point p{from.x + (to.x - from.x) * fraction, from.y + (to.y - from.y) * fraction};
    steps.push_back({at(moved, p), kDragStepPause});
  }
  steps.push_back({at(release, to), 0.0});
  pointerGesture(target, from, steps);
}

void AXCGDriver::pointerGesture(const InputTarget& target, Point start,
                                const std::vector<PointerStep>& steps) {
  platform_.input.warpPointer(start.x, start.y);
  for (const auto& step : steps) {
    postPointerEvent(target, step.event);
    if (step.pauseAfter > 0) {
      platform_.tasks.sleep(step.pauseAfter);
    }
  }
  platform_.tasks.sleep(kClickPause);
}

void AXCGDriver::postPointerEvent(const InputTarget& target, const platform::MouseEvent& mouse) {
  // One event per post, the focus confirmed before each.
  confirmFocus(target);
  const platform::Event event = mouse;
  if (!platform_.input.post({&event, 1})) {
    // A gesture cut short (a press with no release) would leave the button held.
    throw DriverError::osFailure("cgevent mouse alloc");
  }
}

void AXCGDriver::typeText(const std::string& bundleId, const std::string& text) {
  // Refused before any input, as setValue refuses them: a NUL, which no text field keeps, and a
  // text that would type for longer than the bound.
  if (text.find('\0') != std::string::npos) {
    throw DriverError::osFailure("typeText failed: the text holds a NUL character (AXError " +
                                 std::to_string(platform::kAXErrorIllegalArgument) + ")");
  }
  const auto clusters = text::graphemeClustersUtf16(text);
  if (static_cast<double>(clusters.size()) * kCharacterPause + kTypingPause > kLongestTyping) {
    throw DriverError::osFailure(
        "typeText of " + std::to_string(clusters.size()) + " characters would take longer than " +
        std::to_string(static_cast<int>(kLongestTyping / 60)) + " minutes at " +
        std::to_string(static_cast<int>(kCharacterPause * 1000)) +
        " ms a character: use setValue for a long text");
  }
  const auto target = inputTarget(bundleId);
  // One source for the whole text; the events are made without one if none could be made.
  const auto source = platform_.input.makeEventSource(platform::kEventSourceStateCombinedSession);
  for (const auto& units : clusters) {
    // Key code 0 with the character as the event's Unicode string types any character, also
    // one that no key of the layout produces.
    const auto key = [&](bool keyDown) {
      return platform::KeyEvent{platform::kSessionEventTap, source.get(), 0, keyDown, units, {}};
    };
    const platform::Event pair[] = {key(true), key(false)};
    confirmFocus(target);
    if (!platform_.input.post(pair)) {
      throw DriverError::osFailure("cgevent keyboard alloc");
    }
    platform_.tasks.sleep(kCharacterPause);
  }
  platform_.tasks.sleep(kTypingPause);
}

void AXCGDriver::pressKeys(const std::string& bundleId, const std::vector<std::string>& entries) {
  const auto target = inputTarget(bundleId);
  for (const auto& entry : entries) {
    const std::string lowered = text::toLower(entry);
    const auto pieces = splitOnPlus(lowered);
    // The key is what follows the last "+": an empty one ("", "+", "ctrl+") is no key.
    if (pieces.empty() || lowered.ends_with('+')) {
      throw DriverError::osFailure("unknown key: ");
    }
    // Modifiers exist only as flags on the main key's events; pieces are not trimmed.
    std::uint64_t flags = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      flags |= keys::modifierFlag(pieces[i]);
    }
    const std::string_view key = pieces.back();
    const auto code = keys::keyCode(key);
    if (!code) {
      throw DriverError::osFailure("unknown key: " + std::string(key));
    }
    const auto event = [&](bool keyDown) {
      return platform::KeyEvent{platform::kHIDEventTap, nullptr, *code, keyDown, {}, flags};
    };
    const platform::Event pair[] = {event(true), event(false)};
    confirmFocus(target);
    if (!platform_.input.post(pair)) {
      throw DriverError::osFailure("cgevent key alloc");
    }
  }
  platform_.tasks.sleep(kKeysPause);
}

void AXCGDriver::scroll(const std::string& bundleId, const ScrollSpec& scrollSpec) {
  // A wheel carries a signed 32-bit amount; a larger one is refused before anything happens
  // rather than wrapped into a scroll the caller did not ask for.
  if (!fitsInt32(scrollSpec.dx) || !fitsInt32(scrollSpec.dy)) {
    std::string reason = "scroll amount out of range:";
    if (!fitsInt32(scrollSpec.dx)) {
      reason += " dx=" + std::to_string(scrollSpec.dx);
    }
    if (!fitsInt32(scrollSpec.dy)) {
      reason +=
          std::string(fitsInt32(scrollSpec.dx) ? "" : ",") + " dy=" + std::to_string(scrollSpec.dy);
    }
    throw DriverError::osFailure(reason);
  }
  const auto target = inputTarget(bundleId);
  // The wheel turns whatever lies under the pointer.
  if (scrollSpec.at) {
    confirmOnDisplay("scroll", scrollSpec.at->x, scrollSpec.at->y);
    confirmOverTarget(target, "scroll", scrollSpec.at->x, scrollSpec.at->y);
    platform_.input.warpPointer(scrollSpec.at->x, scrollSpec.at->y);
  } else {
    const auto pointer = platform_.workspace.pointerLocation();
    if (!pointer) {
      throw DriverError::osFailure("scroll without at: the pointer's place is unknown");
    }
    confirmOverTarget(target, "scroll", pointer->x, pointer->y);
  }
  const platform::Event event = platform::ScrollEvent{platform::kHIDEventTap,
                                                      platform::kScrollUnitPixel,
                                                      2,
                                                      static_cast<std::int32_t>(scrollSpec.dy),
                                                      static_cast<std::int32_t>(scrollSpec.dx),
                                                      0};
  confirmFocus(target);
  if (!platform_.input.post({&event, 1})) {
    throw DriverError::osFailure("cgevent scroll alloc");
  }
}

}  // namespace quillfen
