// The desktop driver: the twelve driver operations written once over the platform seam. Every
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
  // Input reaches the target only: a point must be over one of its windows (else osFailure,
  // before any event), and the focused window must be one of its processes' before every event
  // (else notFrontmost, nothing more posted).
  void click(const std::string& bundleId, Point point, bool doubleClick) override;
  void typeText(const std::string& bundleId, const std::string& text) override;
  void pressKeys(const std::string& bundleId, const std::vector<std::string>& keys) override;
  void scroll(const std::string& bundleId, const ScrollSpec& scrollSpec) override;

  // Accessibility tree.
  std::vector<ElementInfo> query(const std::string& bundleId,
                                 const std::optional<ElementSelector>& selector,
                                 bool includeValues) override;
  StructuralState structuralState(const std::string& bundleId) override;

  // Capture and digest.
  void screenshot(const std::string& bundleId, const std::string& path,
                  const std::vector<std::string>& deniedApps) override;
  std::string binarySha256(const std::string& bundleId) override;
  std::vector<std::string> applicationIdentifiers(const std::string& bundleId) override;
  // The digest text of the regular file at `path`, as binarySha256 makes it of the executable.
  std::string fileDigest(const std::string& path);

  // The deepest depth the walk records; the root is depth 0.
  static constexpr int kMaxDepth = 60;

 private:
  platform::RunningApplication runningApp(const std::string& bundleId);

  // The input target's processes, resolved once per operation so that the check before each
  // event compares process ids only.
  struct InputTarget {
    std::string bundleId;
    std::vector<std::int32_t> processIds;
    bool owns(std::optional<std::int32_t> processId) const;
  };
  InputTarget inputTarget(const std::string& bundleId);
  void confirmFocus(const InputTarget& target);
  void confirmOverTarget(const InputTarget& target, std::string_view what, double x, double y);
  std::vector<platform::WindowInfo> deniedWindows(const std::vector<std::string>& deniedApps);
  bool waitFrontmost(const std::string& bundleId, double timeout);
  void forceActivate(const std::string& bundleId);

  // What one walk reads of each element: everything, or (for structuralState) only what it
  // reports, the role and the children.
  enum class Reads { all, rolesOnly };
  std::vector<ElementInfo> readTree(const std::string& bundleId, Reads reads);
  void walk(const platform::ElementRef& element, int depth, Reads reads,
            std::vector<ElementInfo>& into, std::int64_t& budget);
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
