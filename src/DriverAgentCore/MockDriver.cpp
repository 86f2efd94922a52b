#include "MockDriver.h"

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
  return known != identifiers.end() ? known->second : std::vector<std::string>{bundleId};
}

void MockDriver::launch(const std::string& bundleId) {
  record("launch", bundleId);
}

bool MockDriver::focus(const std::string& bundleId) {
  record("focus", bundleId);
  if (focusSucceeds) {
    frontmost = bundleId;
  }
  return frontmost == bundleId;
}

void MockDriver::click(const std::string& bundleId, Point point, bool doubleClick) {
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
  recordInput(bundleId, "scroll",
              std::to_string(scrollSpec.dx) + "," + std::to_string(scrollSpec.dy));
}

std::vector<ElementInfo> MockDriver::query(const std::string&,
                                           const std::optional<ElementSelector>& selector,
                                           bool includeValues) {
  record("query", selector ? describe(*selector) : "<all>");
  if (!selector) {
    return elements;
  }
  auto result = selectElements(elements, *selector);
  if (!includeValues) {
    removeValues(result);
  }
  return result;
}

StructuralState MockDriver::structuralState(const std::string& bundleId) {
  record("structuralState", bundleId);
  StructuralState state;
  state.frontmostBundleId = frontmost;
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
  recordInput(bundleId, "rightClick", formatPoint(point));
}

void MockDriver::hover(const std::string& bundleId, Point point) {
  recordInput(bundleId, "hover", formatPoint(point));
}

void MockDriver::drag(const std::string& bundleId, Point from, Point to) {
  recordInput(bundleId, "drag", formatPoint(from) + "->" + formatPoint(to));
}

std::size_t MockDriver::selected(const ElementSelector& selector) const {
  const auto positions = selectPositions(elements, selector);
  if (positions.empty()) {
    throw DriverError::elementNotFound(describe(selector));
  }
  return positions.front();
}

void MockDriver::press(const std::string&, const ElementSelector& selector) {
  record("press", describe(selector));
  selected(selector);
}

void MockDriver::setValue(const std::string&, const ElementSelector& selector,
                          const std::string& text) {
  record("setValue", describe(selector));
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
