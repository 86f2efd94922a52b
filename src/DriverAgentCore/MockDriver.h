// The in-memory driver: answers from a scripted snapshot held in public fields, writes down
// every operation it receives, and fails on demand. It touches no operating-system service.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "UIDriver.h"

namespace quillfen {

class MockDriver : public UIDriver {
 public:
  // One recorded operation: its name and its argument as text.
  struct Call {
    std::string op;
    std::string detail;
    friend bool operator==(const Call&, const Call&) = default;
  };

  MockDriver(std::optional<std::string> frontmostApp, std::vector<ElementInfo> snapshot,
             std::string digest);

  // Everything is the owner's to read and change between operations.
  std::optional<std::string> frontmost;
  std::vector<ElementInfo> elements;
  std::string sha;
  std::vector<Call> calls;
  // Operation names (the recorded `op`) that throw DriverError::osFailure(op) once recorded.
  std::set<std::string> failOn;
  bool focusSucceeds = true;
  bool screenshotShouldFail = false;
  // Operation names during which `takesFront` comes to the front: the operation is recorded,
  // `frontmost` becomes takesFront and the call throws DriverError::notFrontmost(target, it).
  std::set<std::string> frontLostOn;
  std::string takesFront = "com.other.app";
  // The answers of applicationIdentifiers by identifier; an identifier not listed names only
  // itself.
  std::map<std::string, std::vector<std::string>> identifiers;
  // Identifiers that applicationIdentifiers adds once the application has been launched or
  // focused (as a desktop learns them from a running instance).
  std::map<std::string, std::vector<std::string>> identifiersOnceRunning;
  // The deniedApps of the last screenshot call.
  std::vector<std::string> leftOut;
  // What windowFrame answers; none: elementNotFound("window of <bundle id>").
  std::optional<Rect> frontWindow;
  // The request's reading, as setTreeReading last set it.
  TreeReading reading;
  // How every tree read ends: whole (none), or cut for this reason. "unresponsive" makes query,
  // resolveClickPoint, press and setValue throw osFailure("<bundle id> stopped answering while
  // its accessibility tree was read") once recorded; structuralState reports it.
  std::optional<Truncation> truncation;
  // The displays; empty: unknown, no point is refused. A pointer operation at a point outside
  // all of them throws osFailure("<what> at x,y is not on any display") before it is recorded.
  std::vector<Rect> displays;

  // Record nothing and never fail.
  std::optional<std::string> frontmostBundleId() override;
  std::string binarySha256(const std::string& bundleId) override;
  std::vector<std::string> applicationIdentifiers(const std::string& bundleId) override;

  // "launch" / the bundle id. Does not change `frontmost`.
  void launch(const std::string& bundleId) override;
  // "focus" / the bundle id. Makes it frontmost when focusSucceeds; true when it is frontmost.
  bool focus(const std::string& bundleId) override;
  // "endLaunched" / the bundle id.
  void endLaunched(const std::string& bundleId) override;
  // "click" or "doubleClick" / "x,y" as formatted by formatCoordinate.
  void click(const std::string& bundleId, Point point, bool doubleClick) override;
  // "typeText" / the text.
  void typeText(const std::string& bundleId, const std::string& text) override;
  // "pressKeys" / the entries joined with "+".
  void pressKeys(const std::string& bundleId, const std::vector<std::string>& keys) override;
  // "scroll" / "dx,dy"; `at` is not recorded.
  void scroll(const std::string& bundleId, const ScrollSpec& scrollSpec) override;
  // "query" / "<all>" without a selector (then every element is returned as stored, values
  // included), else describe(selector) and the selection rule over the whole snapshot (with
  // `within`, over the elements from the first one it selects to the end: the snapshot is
  // flat). States as stored (sorted, none stored reads as none reported), removed unless
  // reading.includeStates.
  std::vector<ElementInfo> query(const std::string& bundleId,
                                 const std::optional<ElementSelector>& selector,
                                 bool includeValues) override;
  // "structuralState" / the bundle id. The current `frontmost`, whatever id was asked for.
  StructuralState structuralState(const std::string& bundleId) override;
  // "screenshot" / the path. Throws screenshotFailed("mock") when asked to; never writes a file.
  void screenshot(const std::string& bundleId, const std::string& path,
                  const std::vector<std::string>& deniedApps) override;

  // Extensions; the table of recorded forms is in docs/extensions.md.
  // "rightClick" / "x,y"; "hover" / "x,y"; "drag" / "x,y->x,y"; then as the input operations
  // (frontLostOn).
  void rightClick(const std::string& bundleId, Point point) override;
  void hover(const std::string& bundleId, Point point) override;
  void drag(const std::string& bundleId, Point from, Point to) override;
  // "press" / describe(selector). elementNotFound when the selection rule over the snapshot
  // selects nothing.
  void press(const std::string& bundleId, const ElementSelector& selector) override;
  // "setValue" / describe(selector), never the text. Then as press; the selected snapshot
  // element takes the text as its value.
  void setValue(const std::string& bundleId, const ElementSelector& selector,
                const std::string& text) override;
  // resolveFrame (so "query" / describe(selector)), then the selected snapshot element's stored
  // states: without "enabled" or "visible" (when it has states) the click is refused.
  Point resolveClickPoint(const std::string& bundleId, const ElementSelector& selector) override;
  void setTreeReading(const TreeReading& next) override { reading = next; }
  std::optional<Truncation> lastTruncation() const override { return truncation; }
  // "windowFrame" / the bundle id; answers frontWindow.
  Rect windowFrame(const std::string& bundleId) override;
  // "screenshotArea" / "x,y,width,height path". Keeps deniedApps in leftOut and fails like
  // screenshot; never writes a file.
  void screenshotArea(const std::string& bundleId, const std::string& path, const Rect& area,
                      const std::vector<std::string>& deniedApps) override;

  // The shortest decimal text that reads back as the same double, always with a fractional
  // part: 10 -> "10.0", 20.5 -> "20.5", -0.0 -> "-0.0". Magnitudes from 1e-4 up to 2^53 are
  // written positionally; outside that range in exponent form with the mantissa's fraction
  // kept: 1e20 -> "1.0e+20", 1.5e-7 -> "1.5e-07". Non-finite values read "inf", "-inf", "nan".
  static std::string formatCoordinate(double value);

 private:
  std::set<std::string> started_;  // launched or focused, for identifiersOnceRunning
  void record(std::string op, std::string detail);
  // record, then the target's loss of the front when asked for.
  void recordInput(const std::string& target, std::string op, std::string detail);
  static std::string formatPoint(Point point);
  // The position of the selected snapshot element; elementNotFound when there is none.
  std::size_t selected(const ElementSelector& selector) const;
  // The snapshot positions the selector selects, `within` applied.
  std::vector<std::size_t> positions(const ElementSelector& selector) const;
  void failIfUnresponsive(const std::string& bundleId) const;
  void confirmOnDisplay(const char* what, Point point) const;
};

}  // namespace quillfen
