// The driver of a dry run: answers every read from the driver it wraps and performs no effect.
// Each operation that would change the desktop (launch, focus, the input operations, press,
// setValue, the screenshots, the seat) makes the checks the real one makes before its first
// effect, through reads only, and then stops: it never calls an effect of the wrapped driver,
// so a router over it cannot reach one. What a run would change is carried forward as a
// prediction: after a launch the target counts as running, after a focus (or an action that
// brings it to the front) as frontmost.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "UIDriver.h"

namespace quillfen {

class DryRunDriver final : public UIDriver {
 public:
  // `real` must outlive this driver; only its reads are ever called.
  explicit DryRunDriver(UIDriver& real) : real_(real) {}

  // What the current action resolved: the frame of the element its selector picked, and the
  // point a pointer action would use. Cleared by beginAction.
  void beginAction();
  const std::optional<Rect>& resolvedFrame() const { return frame_; }
  const std::optional<Point>& resolvedPoint() const { return point_; }

  // Reads, answered by the wrapped driver (the front as predicted).
  std::optional<std::string> frontmostBundleId() override;
  std::string binarySha256(const std::string& bundleId) override;
  std::vector<ElementInfo> query(const std::string& bundleId,
                                 const std::optional<ElementSelector>& selector,
                                 bool includeValues) override;
  StructuralState structuralState(const std::string& bundleId) override;
  std::vector<std::string> applicationIdentifiers(const std::string& bundleId) override;
  Rect windowFrame(const std::string& bundleId) override;
  Point resolveClickPoint(const std::string& bundleId, const ElementSelector& selector) override;
  Rect resolveFrame(const std::string& bundleId, const ElementSelector& selector) override;
  void setTreeReading(const TreeReading& reading) override;
  std::optional<Truncation> lastTruncation() const override;
  TargetState targetState(const std::string& bundleId) override;
  void checkPointer(const std::string& bundleId, const std::string& gesture,
                    std::optional<Point> point) override;
  void checkKeys(const std::vector<std::string>& keys) override;
  std::optional<Rect> checkElement(const std::string& bundleId,
                                   const ElementSelector& selector) override;

  // Effects: checked, never performed.
  void launch(const std::string& bundleId) override;
  bool focus(const std::string& bundleId) override;
  void click(const std::string& bundleId, Point point, bool doubleClick) override;
  void typeText(const std::string& bundleId, const std::string& text) override;
  void pressKeys(const std::string& bundleId, const std::vector<std::string>& keys) override;
  void scroll(const std::string& bundleId, const ScrollSpec& scrollSpec) override;
  void screenshot(const std::string& bundleId, const std::string& path,
                  const std::vector<std::string>& deniedApps) override;
  void screenshotArea(const std::string& bundleId, const std::string& path, const Rect& area,
                      const std::vector<std::string>& deniedApps) override;
  void rightClick(const std::string& bundleId, Point point) override;
  void hover(const std::string& bundleId, Point point) override;
  void drag(const std::string& bundleId, Point from, Point to) override;
  void press(const std::string& bundleId, const ElementSelector& selector) override;
  void setValue(const std::string& bundleId, const ElementSelector& selector,
                const std::string& text) override;
  // The seat is not taken: a dry run sends nothing that could interleave with another run.
  std::shared_ptr<void> holdSeat() override { return nullptr; }

 private:
  // Throws appNotRunning unless the target runs (or a launch before would have started it).
  void requireRunning(const std::string& bundleId);
  void pointerAt(const std::string& bundleId, const std::string& gesture, Point point);

  UIDriver& real_;
  bool launched_ = false;
  std::optional<std::string> front_;
  std::optional<Rect> frame_;
  std::optional<Point> point_;
};

}  // namespace quillfen
