#include "MockDriver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace quillfen {

MockDriver::MockDriver(std::optional<std::string> frontmostApp, std::vector<ElementInfo> snapshot,
                       std::string digest)
    : frontmost(std::move(frontmostApp)), elements(std::move(snapshot)), sha(std::move(digest)) {}

void MockDriver::record(std::string op, std::string detail) {
  calls.push_back(Call{op, std::move(detail)});
  if (failOn.contains(op)) {
    throw DriverError::osFailure(std::move(op));
  }
}

void MockDriver::recordInput(const std::string& target, std::string op, std::string detail) {
  const bool losesFront = frontLostOn.contains(op);
  record(std::move(op), std::move(detail));
  if (losesFront) {
    frontmost = takesFront;
    throw DriverError::notFrontmost(target, frontmost);
  }
}

std::optional<std::string> MockDriver::frontmostBundleId() {
  return frontmost;
}

std::string MockDriver::binarySha256(const std::string&) {
  return sha;
}

std::vector<std::string> MockDriver::applicationIdentifiers(const std::string& bundleId) {
  const auto known = identifiers.find(bundleId);
  auto names = known != identifiers.end() ? known->second : std::vector<std::string>{bundleId};
  if (const auto more = identifiersOnceRunning.find(bundleId);
      more != identifiersOnceRunning.end() && started_.contains(bundleId)) {
    names.insert(names.end(), more->second.begin(), more->second.end());
  }
  return names;
}

void MockDriver::launch(const std::string& bundleId) {
  record("launch", bundleId);
  started_.insert(bundleId);
}

void MockDriver::endLaunched(const std::string& bundleId) {
  record("endLaunched", bundleId);
  started_.erase(bundleId);
}

bool MockDriver::focus(const std::string& bundleId) {
  record("focus", bundleId);
  started_.insert(bundleId);
  if (focusSucceeds) {
    frontmost = bundleId;
  }
  return frontmost == bundleId;
}

void MockDriver::failIfUnresponsive(const std::string& bundleId) const {
  if (truncation == Truncation::unresponsive) {
    throw DriverError::osFailure(bundleId +
                                 " stopped answering while its accessibility tree was read");
  }
}

void MockDriver::confirmOnDisplay(const char* what, Point point) const {
  if (displays.empty()) {
    return;
  }
  for (const auto& display : displays) {
    if (point.x >= display.x && point.x < display.x + display.width && point.y >= display.y &&
        point.y < display.y + display.height) {
      return;
    }
  }
  throw DriverError::osFailure(std::string(what) + " at " + formatPoint(point) +
                               " is not on any display");
}

std::vector<std::size_t> MockDriver::positions(const ElementSelector& selector) const {
  if (!selector.within) {
    return selectPositions(elements, selector);
  }
  const auto scope = positions(*selector.within);
  if (scope.empty()) {
    throw DriverError::elementNotFound(describe(*selector.within));
  }
  const std::vector<ElementInfo> rest(elements.begin() + static_cast<std::ptrdiff_t>(scope.front()),
                                      elements.end());
  auto found = selectPositions(rest, selector);
  for (auto& position : found) {
    position += scope.front();
  }
  return found;
}

Point MockDriver::resolveClickPoint(const std::string& bundleId, const ElementSelector& selector) {
  const Rect frame = resolveFrame(bundleId, selector);
  const auto& first = elements[positions(selector).front()];
  if (first.states && !hasState(first.states, ElementState::enabled)) {
    throw notEnabled(selector);
  }
  if (first.states && !hasState(first.states, ElementState::visible)) {
    throw notShowing(selector);
  }
  return frame.center();
}

void MockDriver::click(const std::string& bundleId, Point point, bool doubleClick) {
  confirmOnDisplay(doubleClick ? "double click" : "click", point);
  recordInput(bundleId, doubleClick ? "doubleClick" : "click", formatPoint(point));
}

void MockDriver::typeText(const std::string& bundleId, const std::string& text) {
  recordInput(bundleId, "typeText", text);
}

void MockDriver::pressKeys(const std::string& bundleId, const std::vector<std::string>& keys) {
  std::string joined;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) {
      joined += '+';
    }
    joined += keys[i];
  }
  recordInput(bundleId, "pressKeys", std::move(joined));
}

void MockDriver::scroll(const std::string& bundleId, const ScrollSpec& scrollSpec) {
  if (scrollSpec.at) {
    confirmOnDisplay("scroll", *scrollSpec.at);
  }
  recordInput(bundleId, "scroll",
              std::to_string(scrollSpec.dx) + "," + std::to_string(scrollSpec.dy));
}

std::vector<ElementInfo> MockDriver::query(const std::string& bundleId,
                                           const std::optional<ElementSelector>& selector,
                                           bool includeValues) {
  record("query", selector ? describe(*selector) : "<all>");
  failIfUnresponsive(bundleId);
  std::vector<ElementInfo> result;
  if (!selector) {
    result = elements;
  } else {
    for (const std::size_t position : positions(*selector)) {
      result.push_back(elements[position]);
    }
    if (!includeValues) {
      removeValues(result);
    }
  }
  if (!reading.includeStates) {
    removeStates(result);
  } else {
    for (auto& element : result) {
      auto& states = element.states.emplace(element.states.value_or(std::vector<ElementState>{}));
      std::ranges::sort(states);
    }
  }
  return result;
}

StructuralState MockDriver::structuralState(const std::string& bundleId) {
  record("structuralState", bundleId);
  StructuralState state;
  state.frontmostBundleId = frontmost;
  state.truncated = truncation;
  state.elementCount = static_cast<std::int64_t>(elements.size());
  for (const auto& element : elements) {
    ++state.roleHistogram[element.role];
  }
  return state;
}

void MockDriver::screenshot(const std::string&, const std::string& path,
                            const std::vector<std::string>& deniedApps) {
  leftOut = deniedApps;
  record("screenshot", path);
  if (screenshotShouldFail) {
    throw DriverError::screenshotFailed("mock");
  }
}

std::string MockDriver::formatPoint(Point point) {
  return formatCoordinate(point.x) + "," + formatCoordinate(point.y);
}

void MockDriver::rightClick(const std::string& bundleId, Point point) {
  confirmOnDisplay("right click", point);
  recordInput(bundleId, "rightClick", formatPoint(point));
}

void MockDriver::hover(const std::string& bundleId, Point point) {
  confirmOnDisplay("hover", point);
  recordInput(bundleId, "hover", formatPoint(point));
}

void MockDriver::drag(const std::string& bundleId, Point from, Point to) {
  confirmOnDisplay("drag", from);
  confirmOnDisplay("drag end", to);
  recordInput(bundleId, "drag", formatPoint(from) + "->" + formatPoint(to));
}

std::size_t MockDriver::selected(const ElementSelector& selector) const {
  const auto found = positions(selector);
  if (found.empty()) {
    throw DriverError::elementNotFound(describe(selector));
  }
  const auto& first = elements[found.front()];
  if (first.states && !hasState(first.states, ElementState::enabled)) {
    throw notEnabled(selector);
  }
  return found.front();
}

void MockDriver::press(const std::string& bundleId, const ElementSelector& selector) {
  record("press", describe(selector));
  failIfUnresponsive(bundleId);
  selected(selector);
}

void MockDriver::setValue(const std::string& bundleId, const ElementSelector& selector,
                          const std::string& text) {
  record("setValue", describe(selector));
  failIfUnresponsive(bundleId);
  auto& element = elements[selected(selector)];
  element.valuePresent = true;
  element.value = text;
}

Rect MockDriver::windowFrame(const std::string& bundleId) {
  record("windowFrame", bundleId);
  if (!frontWindow) {
    throw DriverError::elementNotFound("window of " + bundleId);
  }
  return *frontWindow;
}

void MockDriver::screenshotArea(const std::string&, const std::string& path, const Rect& area,
                                const std::vector<std::string>& deniedApps) {
  leftOut = deniedApps;
  record("screenshotArea", formatCoordinate(area.x) + "," + formatCoordinate(area.y) + "," +
                               formatCoordinate(area.width) + "," + formatCoordinate(area.height) +
                               " " + path);
  if (screenshotShouldFail) {
    throw DriverError::screenshotFailed("mock");
  }
}

std::string MockDriver::formatCoordinate(double value) {
  const double magnitude = std::fabs(value);
  const bool positional =
      !std::isfinite(value) || magnitude == 0 || (magnitude >= 1e-4 && magnitude < 0x1p53);
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    positional ? std::chars_format::fixed : std::chars_format::scientific);
  std::string out(buffer, error == std::errc{} ? end : buffer);
  if (!std::isfinite(value)) {
    return out;
  }
  if (out.find('.') == std::string::npos) {
    const auto exponent = out.find('e');
    out.insert(exponent == std::string::npos ? out.size() : exponent, ".0");
  }
  return out;
}

}  // namespace quillfen
