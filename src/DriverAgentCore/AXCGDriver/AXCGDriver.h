// The desktop driver: the eleven driver operations written once over the platform seam. Every
// budget, order of reads, event sequence, pause, deadline and fallback lives here; the platform
// layer below only answers primitive questions. All time goes through the platform's
// Tasks::now() and Tasks::sleep() and every wait through a platform semaphore, so the driver runs
// unchanged on a simulated desktop in virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Platform.h"
#include "UIDriver.h"

namespace quillfen {

class AXCGDriver : public UIDriver {
 public:
  // Over the given platform, whose services must outlive the driver and any capture or launch
  // it began. frontmostBundleId() answers in the vocabulary of `preferredId` (the request's
  // target) when the frontmost application answers to several identifiers; the other
  // operations answer in the vocabulary of the identifier they are given.
  AXCGDriver(const platform::Platform& platform, std::int64_t nodeBudget, double focusTimeout,
             std::string preferredId = {});

  // Lifecycle.
  std::optional<std::string> frontmostBundleId() override;
  void launch(const std::string& bundleId) override;
  bool focus(const std::string& bundleId) override;

  // Input.
  void click(Point point, bool doubleClick) override;
  void typeText(const std::string& text) override;
  void pressKeys(const std::vector<std::string>& keys) override;
  void scroll(const ScrollSpec& scrollSpec) override;

  // Accessibility tree.
  std::vector<ElementInfo> query(const std::string& bundleId,
                                 const std::optional<ElementSelector>& selector,
                                 bool includeValues) override;
  StructuralState structuralState(const std::string& bundleId) override;

  // Capture and digest.
  void screenshot(const std::string& bundleId, const std::string& path) override;
  std::string binarySha256(const std::string& bundleId) override;

  // The deepest depth the walk records; the root is depth 0.
  static constexpr int kMaxDepth = 60;

 private:
  platform::RunningApplication runningApp(const std::string& bundleId);
  bool waitFrontmost(const std::string& bundleId, double timeout);
  void forceActivate(const std::string& bundleId);

  void walk(const platform::ElementRef& element, int depth, std::vector<ElementInfo>& into,
            std::int64_t& budget);
  std::optional<std::string> stringAttr(const platform::ElementRef& element,
                                        std::string_view attribute);
  std::optional<Rect> frame(const platform::ElementRef& element);
  std::vector<platform::ElementRef> attributeElements(const platform::ElementRef& element,
                                                      std::string_view attribute);

  platform::Platform platform_;
  std::int64_t nodeBudget_;
  double focusTimeout_;
  std::string preferredId_;
};

}  // namespace quillfen
