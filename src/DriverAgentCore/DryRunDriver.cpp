#include "DryRunDriver.h"

namespace quillfen {

void DryRunDriver::beginAction() {
  frame_.reset();
  point_.reset();
}

std::optional<std::string> DryRunDriver::frontmostBundleId() {
  return front_ ? front_ : real_.frontmostBundleId();
}

std::string DryRunDriver::binarySha256(const std::string& bundleId) {
  return real_.binarySha256(bundleId);
}

std::vector<ElementInfo> DryRunDriver::query(const std::string& bundleId,
                                             const std::optional<ElementSelector>& selector,
                                             bool includeValues) {
  return real_.query(bundleId, selector, includeValues);
}

StructuralState DryRunDriver::structuralState(const std::string& bundleId) {
  return real_.structuralState(bundleId);
}

std::vector<std::string> DryRunDriver::applicationIdentifiers(const std::string& bundleId) {
  return real_.applicationIdentifiers(bundleId);
}

Rect DryRunDriver::windowFrame(const std::string& bundleId) {
  frame_ = real_.windowFrame(bundleId);
  return *frame_;
}

Point DryRunDriver::resolveClickPoint(const std::string& bundleId,
                                      const ElementSelector& selector) {
  const Point at = real_.resolveClickPoint(bundleId, selector);
  frame_ = real_.resolveFrame(bundleId, selector);
  return at;
}

Rect DryRunDriver::resolveFrame(const std::string& bundleId, const ElementSelector& selector) {
  frame_ = real_.resolveFrame(bundleId, selector);
  return *frame_;
}

void DryRunDriver::setTreeReading(const TreeReading& reading) {
  real_.setTreeReading(reading);
}

std::optional<Truncation> DryRunDriver::lastTruncation() const {
  return real_.lastTruncation();
}

UIDriver::TargetState DryRunDriver::targetState(const std::string& bundleId) {
  TargetState state = real_.targetState(bundleId);
  state.running = state.running || launched_;
  return state;
}

void DryRunDriver::checkPointer(const std::string& bundleId, const std::string& gesture,
                                std::optional<Point> point) {
  real_.checkPointer(bundleId, gesture, point);
}

void DryRunDriver::checkKeys(const std::vector<std::string>& keys) {
  real_.checkKeys(keys);
}

std::optional<Rect> DryRunDriver::checkElement(const std::string& bundleId,
                                               const ElementSelector& selector) {
  return real_.checkElement(bundleId, selector);
}

void DryRunDriver::requireRunning(const std::string& bundleId) {
  if (!targetState(bundleId).running) {
    throw DriverError::appNotRunning(bundleId);
  }
}

void DryRunDriver::pointerAt(const std::string& bundleId, const std::string& gesture, Point point) {
  point_ = point;
  checkPointer(bundleId, gesture, point);
}

void DryRunDriver::launch(const std::string& bundleId) {
  // A launch needs the application installed, as the real one finds its bundle.
  const TargetState state = targetState(bundleId);
  if (!state.installed && !state.running) {
    throw DriverError::appNotRunning(bundleId);
  }
  launched_ = true;
}

bool DryRunDriver::focus(const std::string& bundleId) {
  requireRunning(bundleId);
  front_ = bundleId;
  return true;
}

void DryRunDriver::click(const std::string& bundleId, Point point, bool doubleClick) {
  pointerAt(bundleId, doubleClick ? "double click" : "click", point);
}

void DryRunDriver::typeText(const std::string& bundleId, const std::string& /*text*/) {
  requireRunning(bundleId);
}

void DryRunDriver::pressKeys(const std::string& bundleId, const std::vector<std::string>& keys) {
  requireRunning(bundleId);
  real_.checkKeys(keys);
}

void DryRunDriver::scroll(const std::string& bundleId, const ScrollSpec& scrollSpec) {
  point_ = scrollSpec.at;
  checkPointer(bundleId, "scroll", scrollSpec.at);
}

void DryRunDriver::screenshot(const std::string& bundleId, const std::string& /*path*/,
                              const std::vector<std::string>& /*deniedApps*/) {
  requireRunning(bundleId);
}

void DryRunDriver::screenshotArea(const std::string& bundleId, const std::string& /*path*/,
                                  const Rect& area,
                                  const std::vector<std::string>& /*deniedApps*/) {
  frame_ = area;
  requireRunning(bundleId);
}

void DryRunDriver::rightClick(const std::string& bundleId, Point point) {
  pointerAt(bundleId, "right click", point);
}

void DryRunDriver::hover(const std::string& bundleId, Point point) {
  pointerAt(bundleId, "hover", point);
}

void DryRunDriver::drag(const std::string& bundleId, Point from, Point to) {
  pointerAt(bundleId, "drag", from);
  checkPointer(bundleId, "drag end", to);
}

void DryRunDriver::press(const std::string& bundleId, const ElementSelector& selector) {
  frame_ = real_.checkElement(bundleId, selector);
}

void DryRunDriver::setValue(const std::string& bundleId, const ElementSelector& selector,
                            const std::string& /*text*/) {
  press(bundleId, selector);
}

}  // namespace quillfen
