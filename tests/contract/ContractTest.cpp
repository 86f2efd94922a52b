#include "Contract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillfen {
namespace {

TEST(DriverErrorTest, DescriptionIsPrefixThenPayloadUnchanged) {
  struct Case {
    DriverError error;
    std::string description;
  };
  const std::vector<Case> cases = {
      {DriverError::unsupportedProtocol("brimlet.driver_broker.v0"),
       "unsupported protocol: brimlet.driver_broker.v0"},
      {DriverError::consentDenied("com.apple.Terminal"),
       "consent denied for app: com.apple.Terminal"},
      {DriverError::appNotRunning(""), "app not running: "},
      {DriverError::notFrontmost("com.a", std::nullopt),
       "target not frontmost: expected com.a, got none"},
      {DriverError::notFrontmost("com.a", "com.b"),
       "target not frontmost: expected com.a, got com.b"},
      {DriverError::notFrontmost("com.a", ""), "target not frontmost: expected com.a, got "},
      {DriverError::elementNotFound("role=AXButton"), "element not found: role=AXButton"},
      {DriverError::screenshotFailed("timeout"), "screenshot failed: timeout"},
      {DriverError::osFailure("typeText requires text"), "os failure: typeText requires text"},
      {DriverError::osFailure("  \"quoted\"\n"), "os failure:   \"quoted\"\n"},
      {DriverError::missingLease(), "missing GUI-seat lease (RequiresLease)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.description(), c.description);
    EXPECT_STREQ(c.error.what(), c.description.c_str());
  }
}

TEST(DriverErrorTest, EqualityComparesCaseAndPayloads) {
  EXPECT_EQ(DriverError::osFailure("x"), DriverError::osFailure("x"));
  EXPECT_FALSE(DriverError::osFailure("x") == DriverError::screenshotFailed("x"));
  EXPECT_FALSE(DriverError::osFailure("x") == DriverError::osFailure("y"));
  EXPECT_EQ(DriverError::notFrontmost("a", std::nullopt),
            DriverError::notFrontmost("a", std::nullopt));
  EXPECT_FALSE(DriverError::notFrontmost("a", std::nullopt) == DriverError::notFrontmost("a", ""));
  EXPECT_FALSE(DriverError::notFrontmost("a", "b") == DriverError::notFrontmost("a", "c"));
  EXPECT_EQ(DriverError::missingLease(), DriverError::missingLease());
}

TEST(ActionKindTest, RawValuesRoundTripAndWriteKinds) {
  struct Case {
    ActionKind kind;
    const char* raw;
    bool write;
  };
  const std::vector<Case> cases = {
      {ActionKind::launch, "launch", false},       {ActionKind::focus, "focus", false},
      {ActionKind::click, "click", true},          {ActionKind::doubleClick, "doubleClick", true},
      {ActionKind::typeText, "typeText", true},    {ActionKind::keyPress, "keyPress", true},
      {ActionKind::scroll, "scroll", true},        {ActionKind::query, "query", false},
      {ActionKind::assert, "assert", false},       {ActionKind::screenshot, "screenshot", false},
      {ActionKind::frontmost, "frontmost", false}, {ActionKind::healthTick, "healthTick", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.kind), c.raw);
    EXPECT_EQ(actionKindFromRaw(c.raw), c.kind) << c.raw;
    EXPECT_EQ(isWrite(c.kind), c.write) << c.raw;
    EXPECT_EQ(needsFront(c.kind), c.write) << c.raw;
  }
}

TEST(ActionKindTest, ExtensionKindsAreWritesAndOnlyPointerOnesNeedTheFront) {
  struct Case {
    ActionKind kind;
    const char* raw;
    bool front;
  };
  const std::vector<Case> cases = {
      {ActionKind::rightClick, "rightClick", true},
      {ActionKind::hover, "hover", true},
      {ActionKind::drag, "drag", true},
      {ActionKind::press, "press", false},
      {ActionKind::setValue, "setValue", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.kind), c.raw);
    EXPECT_EQ(actionKindFromRaw(c.raw), c.kind) << c.raw;
    EXPECT_TRUE(isWrite(c.kind)) << c.raw;
    EXPECT_EQ(needsFront(c.kind), c.front) << c.raw;
  }
}

TEST(ActionKindTest, FromRawIsExact) {
  for (const char* raw : {"Click", "CLICK", "click ", " click", "doubleclick", "", "assert\n",
                          "rightclick", "RightClick", "set_value", "Press", "hover "}) {
    EXPECT_EQ(actionKindFromRaw(raw), std::nullopt) << raw;
  }
}

TEST(ScreenshotScopeTest, RawValuesAreExact) {
  for (const auto scope :
       {ScreenshotScope::display, ScreenshotScope::window, ScreenshotScope::element}) {
    EXPECT_EQ(screenshotScopeFromRaw(rawValue(scope)), scope) << rawValue(scope);
  }
  EXPECT_EQ(rawValue(ScreenshotScope::display), "display");
  EXPECT_EQ(rawValue(ScreenshotScope::window), "window");
  EXPECT_EQ(rawValue(ScreenshotScope::element), "element");
  for (const char* raw : {"Display", "screen", "", "window ", "ELEMENT"}) {
    EXPECT_EQ(screenshotScopeFromRaw(raw), std::nullopt) << raw;
  }
}

TEST(DriverRequestTest, MakeDefaultsApprovedAppsToTarget) {
  const DriverRequest defaulted = DriverRequest::make("s", "lease", "com.t", {});
  EXPECT_EQ(defaulted.approvedApps, std::vector<std::string>{"com.t"});
  EXPECT_EQ(defaulted.targetBundleId, "com.t");
  EXPECT_EQ(defaulted.protocolVersion, kDriverBrokerProtocol);
  EXPECT_TRUE(defaulted.deniedApps.empty());

  const DriverRequest empty =
      DriverRequest::make("s", "lease", "com.t", {}, "T", std::vector<std::string>{}, {"com.d"},
                          ConsentScope{false, true}, "/tmp", "other");
  EXPECT_TRUE(empty.approvedApps.empty());
  EXPECT_EQ(empty.targetAppName, "T");
  EXPECT_EQ(empty.deniedApps, std::vector<std::string>{"com.d"});
  EXPECT_EQ(empty.consent, (ConsentScope{false, true}));
  EXPECT_EQ(empty.screenshotDir, "/tmp");
  EXPECT_EQ(empty.protocolVersion, "other");
}

TEST(DriverResponseTest, MakeStoresArgumentsInConstructorOrder) {
  const DriverResponse response = DriverResponse::make("sess", true, {}, "why", "proto");
  EXPECT_EQ(response.sessionId, "sess");
  EXPECT_TRUE(response.ok);
  EXPECT_TRUE(response.receipts.empty());
  EXPECT_EQ(response.error, "why");
  EXPECT_EQ(response.protocolVersion, "proto");
}

TEST(RectTest, Center) {
  EXPECT_EQ((Rect{10, 20, 100, 40}.center()), (Point{60, 40}));
  EXPECT_EQ((Rect{-5, 7, 0, 0}.center()), (Point{-5, 7}));
}

}  // namespace
}  // namespace quillfen
