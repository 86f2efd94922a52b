// Screen capture with its deadline and failures, and the executable digest.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AXCGDriver/AXCGDriver.h"
#include "DriverTesting.h"
#include "Platform/DisplayOrder.h"
#include "SimulatedDesktop.h"

namespace quillfen {
namespace {

using ::testing::ElementsAre;
using testing::failureOf;
using ::testing::IsEmpty;

constexpr const char* kApp = "com.example.notes";
constexpr const char* kShot = "/tmp/shots/a.png";

class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest() {
    sim.addDirectory("/tmp/shots");
    sim.runApp(kApp);
  }

  sim::SimulatedDesktop sim;
  AXCGDriver driver{sim, 3000, 1.5};
};

TEST_F(CaptureTest, WritesThePngOfTheFirstDisplay) {
  sim.captureScript.displays = {{7, 1280, 800}, {8, 3840, 2160}};
  EXPECT_EQ(failureOf([&] { driver.screenshot(kApp, kShot, {}); }), "");
  EXPECT_EQ(sim.file(kShot), "PNG 1280x800");
  EXPECT_THAT(sim.journal("capture"), ElementsAre("capture 7 1280x800"));
  EXPECT_FALSE(sim.captureAskedOutsideTask());
  EXPECT_DOUBLE_EQ(sim.clock(), 0);  // delivered in time: no waiting on the deadline
  EXPECT_THAT(sim.journal("sleep"), IsEmpty());
}

TEST(DisplayOrder, TheMainDisplayComesFirstTheOthersKeepTheirOrder) {
  const auto ids = [](const std::vector<platform::Display>& displays) {
    std::vector<std::uint32_t> out;
    for (const auto& display : displays) {
      out.push_back(display.displayId);
    }
    return out;
  };
  struct Case {
    std::vector<std::uint32_t> listed;
    std::uint32_t main;
    std::vector<std::uint32_t> ordered;
  };
  const Case cases[] = {
      {{1, 2, 3}, 1, {1, 2, 3}},
      {{3, 1, 2}, 1, {1, 3, 2}},
      {{2, 3, 1}, 1, {1, 2, 3}},
      {{2, 3}, 1, {2, 3}},
      {{}, 1, {}},
  };
  for (const auto& c : cases) {
    std::vector<platform::Display> displays;
    for (const auto id : c.listed) {
      displays.push_back({id, 100, 100});
    }
    EXPECT_EQ(ids(platform::mainDisplayFirst(displays, c.main)), c.ordered) << c.main;
  }
}

// The system lists a display left of the main one first; the main one is captured, and areas
// count from the captured display's own origin.
TEST_F(CaptureTest, TheMainDisplayIsCapturedAndAreasCountFromItsOrigin) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> main;
    Rect area;
    std::string capture;
    std::string crop;
  };
  const Case cases[] = {
      {"the main display, listed second",
       8,
       {10, 20, 300, 200},
       "capture 8 1440x900",
       "crop 10,20 300x200"},
      {"no main display known: the first listed, left of the origin",
       std::nullopt,
       {-1270, 20, 300, 200},
       "capture 7 1280x800",
       "crop 10,20 300x200"},
  };
  for (const auto& c : cases) {
    sim.clearJournal();
    sim.captureScript.displays = {{7, 1280, 800, -1280, 0}, {8, 1440, 900, 0, 0}};
    sim.captureScript.mainDisplayId = c.main;
    EXPECT_EQ(failureOf([&] { driver.screenshotArea(kApp, kShot, c.area, {}); }), "") << c.name;
    EXPECT_THAT(sim.journal("capture"), ElementsAre(c.capture)) << c.name;
    EXPECT_THAT(sim.journal("crop"), ElementsAre(c.crop)) << c.name;
    // Listed once per screenshot: the capture is handed the display as listed, with the handle
    // by which a layer captures it without listing again.
    EXPECT_THAT(sim.journal("shareableContent"), ElementsAre("shareableContent")) << c.name;
    EXPECT_TRUE(sim.lastCaptureOfListedDisplay()) << c.name;
  }
}

TEST_F(CaptureTest, AnAreaIsCroppedFromTheDisplayAndClippedToIt) {
  struct Case {
    const char* name;
    Rect area;
    std::int64_t scale;
    std::string crop;  // the journal's entry, "" for none
    std::string failure;
    std::optional<std::string> png;
  };
  const Case cases[] = {
      {"inside", {10, 20, 300, 200}, 1, "crop 10,20 300x200", "", "PNG 300x200"},
      {"fractional edges round",
       {10.4, 19.6, 99.2, 50.5},
       1,
       "crop 10,20 100x50",
       "",
       "PNG 100x50"},
      {"clipped at the far edges",
       {1400, 850, 100, 100},
       1,
       "crop 1400,850 40x50",
       "",
       "PNG 40x50"},
      {"clipped at the near edges", {-50, -10, 100, 30}, 1, "crop 0,0 50x20", "", "PNG 50x20"},
      {"at twice the pixels", {10, 20, 30, 40}, 2, "crop 20,40 60x80", "", "PNG 60x80"},
      {"outside",
       {2000, 10, 50, 50},
       1,
       "",
       "screenshot failed: area outside the display",
       std::nullopt},
      {"empty",
       {10, 10, 0, 50},
       1,
       "",
       "screenshot failed: area outside the display",
       std::nullopt},
  };
  for (const auto& c : cases) {
    sim.clearJournal();
    sim.removeFile(kShot);
    sim.captureScript.pixelScale = c.scale;
    EXPECT_EQ(failureOf([&] { driver.screenshotArea(kApp, kShot, c.area, {}); }), c.failure)
        << c.name;
    EXPECT_EQ(sim.journal("crop"),
              c.crop.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.crop})
        << c.name;
    EXPECT_EQ(sim.file(kShot), c.png) << c.name;
  }
}

TEST_F(CaptureTest, WindowFrameIsTheFirstWindowWithAFrame) {
  auto& app = sim.runApp("com.example.windows");
  auto& hidden = app.root().child("hidden").role("AXWindow");
  auto& main = app.root().child("main").role("AXWindow").position(30, 40).size(640, 480);
  auto& later = app.root().child("later").role("AXWindow").position(0, 0).size(10, 10);
  app.root().window(hidden).window(main).window(later);
  EXPECT_EQ(driver.windowFrame("com.example.windows"), (Rect{30, 40, 640, 480}));

  auto& bare = sim.runApp("com.example.bare");
  bare.root().window(bare.root().child("w").role("AXWindow"));
  EXPECT_EQ(failureOf([&] { driver.windowFrame("com.example.bare"); }),
            "element not found: window of com.example.bare");
}

// The accessibility list's order is the toolkit's; what is in front is the window system's.
TEST_F(CaptureTest, WindowFrameIsTheTargetsTopmostWindow) {
  auto& app = sim.runApp("com.example.stacked");
  auto& first = app.root().child("first").role("AXWindow").position(30, 40).size(640, 480);
  auto& second = app.root().child("second").role("AXWindow").position(700, 40).size(300, 200);
  app.root().window(first).window(second);
  sim.runApp("com.example.other");

  // Nothing placed: the first frame.
  EXPECT_EQ(driver.windowFrame("com.example.stacked"), (Rect{30, 40, 640, 480}));
  // The second window above the first, another application's window above both.
  sim.placeWindow("com.example.stacked", 30, 40, 640, 480);
  sim.placeWindow("com.example.stacked", 695, 35, 310, 210);
  sim.placeWindow("com.example.other", 0, 0, 1200, 800);
  EXPECT_EQ(driver.windowFrame("com.example.stacked"), (Rect{700, 40, 300, 200}));
  // The first raised again.
  sim.placeWindow("com.example.stacked", 30, 40, 640, 480);
  EXPECT_EQ(driver.windowFrame("com.example.stacked"), (Rect{30, 40, 640, 480}));
}

// A dialog in front of its main window holds the main window's centre as well as its own.
TEST_F(CaptureTest, WindowFrameIsTheDialogInFrontOfItsMainWindow) {
  auto& app = sim.runApp("com.example.dialog");
  auto& main = app.root().child("main").role("AXWindow").position(205, 155).size(690, 510);
  auto& dialog = app.root().child("save").role("AXGroup").position(1, 208).size(1232, 419);
  app.root().window(main).window(dialog);
  sim.placeWindow("com.example.dialog", 200, 150, 700, 520);
  sim.placeWindow("com.example.dialog", 1, 208, 1232, 419);
  EXPECT_EQ(driver.windowFrame("com.example.dialog"), (Rect{1, 208, 1232, 419}));
  // The main window raised again: the dialog's centre is not in it.
  sim.placeWindow("com.example.dialog", 200, 150, 700, 520);
  EXPECT_EQ(driver.windowFrame("com.example.dialog"), (Rect{205, 155, 690, 510}));
}

TEST_F(CaptureTest, ReplacesAnExistingFile) {
  sim.setFile(kShot, "an older picture, longer than the new one");
  driver.screenshot(kApp, kShot, {});
  EXPECT_EQ(sim.file(kShot), "PNG 1440x900");
}

TEST_F(CaptureTest, Failures) {
  using Content = sim::CaptureScript::Content;
  using Image = sim::CaptureScript::Image;
  struct Case {
    const char* name;
    sim::CaptureScript script;
    std::string failure;
    double seconds;
  };
  const auto script = [](Content content, Image image) {
    sim::CaptureScript s;
    s.content = content;
    s.contentError = "The user declined TCCs for application, window, display capture";
    s.image = image;
    s.imageError = "Failed to start stream due to audio/video capture failure";
    return s;
  };
  auto noDisplay = script(Content::delivers, Image::delivers);
  noDisplay.displays.clear();
  auto noPng = script(Content::delivers, Image::delivers);
  noPng.pngEncodes = false;
  const Case cases[] = {
      {"shareable content fails", script(Content::fails, Image::delivers),
       "screenshot failed: The user declined TCCs for application, window, display capture", 0},
      {"no display", noDisplay, "screenshot failed: screenshot failed: no display", 0},
      {"capture fails", script(Content::delivers, Image::fails),
       "screenshot failed: Failed to start stream due to audio/video capture failure", 0},
      {"capture gives no image", script(Content::delivers, Image::nullImage),
       "screenshot failed: nil image", 0},
      {"png encoding gives nothing", noPng, "screenshot failed: png encode", 0},
      {"content never comes", script(Content::never, Image::delivers),
       "screenshot failed: nil image", 8},
      {"image never comes", script(Content::delivers, Image::never), "screenshot failed: nil image",
       8},
      {"image comes after the deadline", script(Content::delivers, Image::late),
       "screenshot failed: nil image", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    desktop.addDirectory("/tmp/shots");
    desktop.runApp(kApp);
    desktop.captureScript = c.script;
    AXCGDriver capturing(desktop, 3000, 1.5);
    EXPECT_EQ(failureOf([&] { capturing.screenshot(kApp, kShot, {}); }), c.failure);
    EXPECT_DOUBLE_EQ(desktop.clock(), c.seconds);
    EXPECT_THAT(desktop.journal("wait"), ElementsAre(::testing::StartsWith("wait 1 8 ")));
    // Whatever still arrives is discarded: no file, now or later.
    desktop.deliverLate();
    EXPECT_EQ(desktop.file(kShot), std::nullopt);
    EXPECT_THAT(desktop.journal("writeFile"), IsEmpty());
  }
}

TEST_F(CaptureTest, WriteFailurePassesOnUnchanged) {
  EXPECT_EQ(failureOf([&] { driver.screenshot(kApp, "/tmp/missing/a.png", {}); }),
            "file error: cannot write /tmp/missing/a.png: No such file or directory");
  EXPECT_EQ(sim.file("/tmp/missing/a.png"), std::nullopt);
}

TEST_F(CaptureTest, AFailedWriteLeavesTheOlderFile) {
  sim.setFile(kShot, "an older picture");
  sim.writeFault = "No space left on device";
  EXPECT_EQ(failureOf([&] { driver.screenshot(kApp, kShot, {}); }),
            "file error: cannot write /tmp/shots/a.png: No space left on device");
  EXPECT_EQ(sim.file(kShot), "an older picture");
}

TEST(Digest, OfTheExecutableFoundForTheIdentifier) {
  struct Case {
    const char* name;
    std::function<void(sim::SimulatedDesktop&)> setup;
    std::string result;  // the digest, or the failure
  };
  const Case cases[] = {
      {"running instance",
       [](auto& d) {
         d.runApp(kApp);
         d.setFile("/Applications/com.example.notes.app/Contents/MacOS/app", "abc");
       },
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"installed, not running, empty executable",
       [](auto& d) { d.installApp(kApp, "/opt/Notes.app", "/opt/Notes.app/notes", ""); },
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"running without a bundle location: the installed one",
       [](auto& d) {
         d.runApp(kApp).bundleLocation.reset();
         d.installApp(kApp, "/opt/Notes.app", "/opt/Notes.app/notes", "abc");
       },
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"running from a bundle without an executable: the installed one",
       [](auto& d) {
         d.runApp(kApp).bundleLocation = "/Volumes/gone.app";
         d.installApp(kApp, "/opt/Notes.app", "/opt/Notes.app/notes", "");
       },
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"two instances: the first decides",
       [](auto& d) {
         d.installApp(kApp, "/opt/Old.app", "/opt/Old.app/notes", "abc");
         d.runApp(kApp).bundleLocation = "/opt/Old.app";
         d.runApp(kApp);
       },
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"default executable of a running app", [](auto& d) { d.runApp(kApp); },
       "4d66e7f48e89dc2eaae331670df605279efdf974b909db8c1ad24f8c9f144875"},
      {"neither running nor installed", [](auto&) {}, "app not running: com.example.notes"},
      {"installed, executable missing",
       [](auto& d) {
         d.installApp(kApp, "/opt/Notes.app", "/opt/Notes.app/notes", "");
         d.removeFile("/opt/Notes.app/notes");
       },
       "file error: cannot read /opt/Notes.app/notes: No such file or directory"},
      {"executable that is not a regular file (a FIFO)",
       [](auto& d) {
         d.installApp(kApp, "/opt/Notes.app", "/opt/Notes.app/notes", "");
         d.setSpecialFile("/opt/Notes.app/notes");
       },
       "file error: cannot read /opt/Notes.app/notes: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    c.setup(desktop);
    AXCGDriver hashing(desktop, 3000, 1.5);
    std::string digest;
    const std::string failure = failureOf([&] { digest = hashing.binarySha256(kApp); });
    EXPECT_EQ(failure.empty() ? digest : failure, c.result);
  }
}

TEST(Digest, ReadsInSmallPiecesWithinADeadline) {
  // Three and a half pieces of 256 KiB: the digest is of all of them, read into one buffer of
  // one piece, however large the file, that starts on a page.
  const std::size_t piece = 256 * 1024;
  const std::string executable(3 * piece + piece / 2, 'a');
  struct Case {
    const char* name;
    double secondsPerRead;
    std::string result;
    std::size_t reads;  // the last one, in time, finds the end
  };
  const Case cases[] = {
      {"in time", 2.0, "790610101a1d19c01270018dff9d2cdb25774fc5c3a780e25e904790806713b7", 5},
      // The deadline is looked at between pieces: the third read ends past 10 s.
      {"too slow", 4.0, "os failure: digest of /opt/Notes.app/notes not done within 10 s", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    desktop.installApp(kApp, "/opt/Notes.app", "/opt/Notes.app/notes", executable);
    desktop.fileReadTime = c.secondsPerRead;
    AXCGDriver hashing(desktop, 3000, 1.5);
    std::string digest;
    const std::string failure = failureOf([&] { digest = hashing.binarySha256(kApp); });
    EXPECT_EQ(failure.empty() ? digest : failure, c.result);
    EXPECT_EQ(desktop.journal("read ").size(), c.reads);
    for (const auto& read : desktop.journal("read ")) {
      EXPECT_EQ(read, "read " + std::to_string(piece));
    }
  }
}

}  // namespace
}  // namespace quillfen
