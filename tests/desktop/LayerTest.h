// The fixture of the tests that call the Linux layer's accessibility directly: its own layer
// over its own X connection and bus link, every request through the bus, where a bus monitor
// sees it.
#pragma once

#include <cstdlib>
#include <memory>

#include "DesktopTest.h"
#include "atspi/AccessibilityBus.h"
#include "atspi/AtspiAccessibility.h"
#include "x11/X11Windows.h"

namespace quillfen::desktop_test {

class LayerTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    ::setenv("QUILLFEN_ATSPI_BUS_ONLY", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLFEN_ATSPI_BUS_ONLY");
    DesktopTest::TearDown();
  }

  std::shared_ptr<platform::linux_desktop::XcbLink> display_ =
      std::make_shared<platform::linux_desktop::XcbLink>();
  platform::linux_desktop::AccessibilityBusLink bus_{display_};
  platform::linux_desktop::AtspiAccessibility layer{bus_, display_};
};

}  // namespace quillfen::desktop_test
