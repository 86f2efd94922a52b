// Screenshots (PNG of the whole display, consent, a missing directory), the shared memory they
// are read through, and the executable's digest in every receipt.
#include <fcntl.h>
#include <openssl/evp.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "DesktopTest.h"
#include "image/PngStream.h"
#include "x11/X11Capture.h"

namespace quillfen::desktop_test {
namespace {

using CaptureAndDigestTest = DesktopTest;

std::uint32_t bigEndian32(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  }
  return value;
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

TEST_F(CaptureAndDigestTest, ScreenshotIsAPngOfTheWholeDisplay) {
  const auto [width, height] = screenSize();
  const ShownApp factory = startApp(kWidgetFactory);

  const TempDir shots;
  json request = makeRequest("gtk3-widget-factory", json::array({action("screenshot")}));
  request["screenshotDir"] = shots.path();
  const AgentRun run = runAgent(request);
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const std::string path = run.receipt(0).at("screenshotPath");
  EXPECT_EQ(std::filesystem::path(path).parent_path(), shots.path());
  EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("desktop-test-"));

  const std::string png = readFile(path);
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(bigEndian32(png, 16), static_cast<std::uint32_t>(width));
  EXPECT_EQ(bigEndian32(png, 20), static_cast<std::uint32_t>(height));
}

TEST_F(CaptureAndDigestTest, ScreenshotDecodesToTheScreensPixels) {
  const auto [width, height] = screenSize();
  // A screenshot needs its target running; the squares stay above its window.
  const ShownApp factory = startApp(kWidgetFactory);
  const ColourSquares squares;

  const TempDir shots;
  json request = makeRequest("gtk3-widget-factory", json::array({action("screenshot")}));
  request["screenshotDir"] = shots.path();
  const AgentRun run = runAgent(request);
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const std::string png = readFile(run.receipt(0).at("screenshotPath"));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  ASSERT_EQ(image.width, static_cast<png_uint_32>(width));
  ASSERT_EQ(image.height, static_cast<png_uint_32>(height));

  const auto rgbAt = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 3;
    return static_cast<unsigned long>(pixels[at]) << 16 |
           static_cast<unsigned long>(pixels[at + 1]) << 8 | pixels[at + 2];
  };
  constexpr int kSide = ColourSquares::kSide;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "square " << i);
    // Every pixel of the square, corners included: a shifted row or column shows there.
    for (int y = 0; y < kSide; ++y) {
      for (int x = i * kSide; x < (i + 1) * kSide; ++x) {
        ASSERT_EQ(rgbAt(x, y), ColourSquares::kColours[i]) << "at " << x << "," << y;
      }
    }
  }
}

// The SysV segments this process made (/proc/sysvipc/shm), each with whether it is marked for
// removal (SHM_DEST, 01000 in its mode).
std::vector<bool> ownSegmentsMarked() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the header
  std::vector<bool> marked;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key = 0;
    long id = 0;
    std::string perms;
    long size = 0;
    long creator = 0;
    fields >> key >> id >> perms >> size >> creator;
    if (creator == ::getpid()) {
      marked.push_back((std::stoul(perms, nullptr, 8) & 01000) != 0);
    }
  }
  return marked;
}

// The segment a screenshot reads through must not outlive the process, however it ends: it is
// marked for removal before the server attaches it, and it is gone once the server has let go
// of it, the encoding done and the image still held.
TEST_F(CaptureAndDigestTest, CaptureSegmentIsGoneOnceTheImageIsEncoded) {
  ASSERT_TRUE(ownSegmentsMarked().empty());
  platform::linux_desktop::x11_capture::ScreenReader reader;
  platform::ImageRef image;
  reader.captureImage(platform::Display{0, 64, 32}, 64, 32,
                      [&](platform::ImageRef captured, std::optional<std::string> error) {
                        image = std::move(captured);
                        EXPECT_EQ(error, std::nullopt);
                      });
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(reader.encodePng(*image).has_value());
  for (const bool marked : ownSegmentsMarked()) {
    EXPECT_TRUE(marked) << "a segment left without its mark for removal";
  }
  // The server detaches in its own time; the segment goes then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ownSegmentsMarked().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ownSegmentsMarked().empty());
  EXPECT_EQ(image->width(), 64);
}

// The screen is read a band of rows at a time: every row, the last band's included, lands where
// it belongs, for the whole display, a smaller size asked for and a part cut from the capture
// (window and element screenshots), whether the bands go straight into the encoder or into
// memory first.
TEST_F(CaptureAndDigestTest, CapturedRowsAreTheScreensRowForRow) {
  const auto [width, height] = screenSize();
  const PatternColumn column;
  namespace capture = platform::linux_desktop::x11_capture;
  capture::ScreenReader reader;
  struct Crop {
    int x = 0;
    int y = 0;
    int width = 0;  // 0: no crop
    int height = 0;
  };
  struct Case {
    int width;
    int height;
    bool inMemory;
    Crop crop;
  };
  const int columnEnd = PatternColumn::kLeft + PatternColumn::kWidth;
  const Crop part{PatternColumn::kLeft - 5, 123, PatternColumn::kWidth + 10, height - 200};
  const Case cases[] = {
      {width, height, false, {}},
      {columnEnd + 3, height - 5, false, {}},
      {width, height, false, part},
      {width, height, true, {}},
      {columnEnd + 3, height - 5, true, {}},
      {width, height, true, part},
  };
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height
                 << (c.inMemory ? " read into memory" : " encoded straight") << " crop " << c.crop.x
                 << "," << c.crop.y << " " << c.crop.width << "x" << c.crop.height);
    platform::ImageRef image;
    reader.captureImage(platform::Display{0, width, height}, c.width, c.height,
                        [&](platform::ImageRef captured, std::optional<std::string> error) {
                          image = std::move(captured);
                          EXPECT_EQ(error, std::nullopt);
                        });
    ASSERT_NE(image, nullptr);
    int shownWidth = c.width;
    int shownHeight = c.height;
    std::optional<std::vector<std::uint8_t>> png;
    if (c.inMemory) {
      // Read whole first, then cut and encoded without the server.
      auto pixels = reader.readPixels(*image);
      ASSERT_NE(pixels, nullptr);
      if (c.crop.width > 0) {
        pixels = pixels->part(c.crop.x, c.crop.y, c.crop.width, c.crop.height);
        shownWidth = c.crop.width;
        shownHeight = c.crop.height;
      }
      png = platform::linux_desktop::encodePixelsAsPng(
          *pixels, platform::linux_desktop::kPngCompressionLevel);
    } else {
      if (c.crop.width > 0) {
        image = capture::cropImage(*image, c.crop.x, c.crop.y, c.crop.width, c.crop.height);
        ASSERT_NE(image, nullptr);
        shownWidth = c.crop.width;
        shownHeight = c.crop.height;
      }
      png = reader.encodePng(*image);
    }
    ASSERT_TRUE(png.has_value());

    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, png->data(), png->size()))
        << decoded.message;
    decoded.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr))
        << decoded.message;
    ASSERT_EQ(decoded.width, static_cast<png_uint_32>(shownWidth));
    ASSERT_EQ(decoded.height, static_cast<png_uint_32>(shownHeight));
    std::size_t wrong = 0;
    for (int y = 0; y < shownHeight; ++y) {
      for (int x = 0; x < shownWidth; ++x) {
        // In screen coordinates: the column's pixels are known, the rest is whatever is there.
        const int screenX = x + c.crop.x;
        const int screenY = y + c.crop.y;
        if (screenX < PatternColumn::kLeft || screenX >= columnEnd) {
          continue;
        }
        const std::size_t at = (static_cast<std::size_t>(y) * decoded.width + x) * 3;
        const unsigned long rgb = static_cast<unsigned long>(pixels[at]) << 16 |
                                  static_cast<unsigned long>(pixels[at + 1]) << 8 | pixels[at + 2];
        if (rgb != PatternColumn::colourAt(screenX, screenY) && wrong++ == 0) {
          ADD_FAILURE() << "first wrong pixel at " << screenX << "," << screenY;
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(CaptureAndDigestTest, RefusedAndFailedScreenshotsSayWhyAndLeaveNoFile) {
  const ShownApp factory = startApp(kWidgetFactory);
  const TempDir shots;
  const std::string missing = shots.path() + "/no/such/directory";
  struct Case {
    const char* name;
    json consent;
    std::string directory;
    std::string messageStart;
    std::string target = "gtk3-widget-factory";
  };
  const std::vector<Case> cases = {
      {"consent",
       {{"allowScreenshots", false}},
       shots.path(),
       "consent denied for app: screenshots not permitted by consent scope"},
      {"missing directory", nullptr, missing, ""},
      // Nothing of a target that does not run is on the screen to photograph.
      {"target not running", nullptr, shots.path(), "app not running: gtk3-demo", "gtk3-demo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json request = makeRequest(c.target, json::array({action("screenshot")}));
    request["screenshotDir"] = c.directory;
    if (!c.consent.is_null()) {
      request["consent"] = c.consent;
    }
    const AgentRun run = runAgent(request);
    ASSERT_EQ(run.process.exitStatus, 2) << run.transcript();
    const json& receipt = run.receipt(0);
    EXPECT_FALSE(receipt.at("succeeded").get<bool>());
    EXPECT_FALSE(receipt.contains("screenshotPath"));
    const std::string message = receipt.value("errorMessage", "");
    if (!c.messageStart.empty()) {
      EXPECT_EQ(message, c.messageStart);
    } else {
      // The file system's own failure, naming the path it could not write.
      EXPECT_NE(message.find(missing), std::string::npos) << message;
    }
    EXPECT_TRUE(std::filesystem::is_empty(shots.path()));
  }
}

TEST_F(CaptureAndDigestTest, ReceiptsCarryTheDigestOfTheApplicationsExecutable) {
  const std::string expected = sha256Hex(readFile(kWidgetFactory));
  ASSERT_EQ(expected.size(), 64u);
  const auto digestFor = [&](const char* id) {
    const AgentRun run = runAgent(makeRequest(id, json::array({action("healthTick")})));
    EXPECT_EQ(run.process.exitStatus, 0) << run.transcript();
    return run.receipt(0).at("binarySha256").get<std::string>();
  };
  // Installed but not running: the desktop entry's executable.
  EXPECT_EQ(digestFor("gtk3-widget-factory"), expected);
  // Running: the instance's executable, under either of its IDs.
  const ShownApp factory = startApp(kWidgetFactory);
  EXPECT_EQ(digestFor("gtk3-widget-factory"), expected);
  EXPECT_EQ(digestFor("org.gtk.WidgetFactory"), expected);
}

TEST_F(CaptureAndDigestTest, AnExecutableThatIsNotARegularFileHasNoDigest) {
  const TempDir dataHome;
  const TempDir programs;
  const std::string fifo = programs.path() + "/qf-fifo-program";
  const std::string fedFifo = programs.path() + "/qf-fed-fifo-program";
  const std::string directory = programs.path() + "/qf-directory-program";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(fedFifo.c_str(), 0755), 0);
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
  // A writer that has filled what the FIFO holds and stays for the whole run.
  const int writer = ::open(fedFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string block(4096, 'x');
  while (::write(writer, block.data(), block.size()) > 0) {
  }
  const struct {
    const char* id;
    std::string executable;
  } cases[] = {
      {"qf-fifo-program", fifo},
      {"qf-fed-fifo-program", fedFifo},
      {"qf-directory-program", directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    writeDesktopEntry(dataHome.path(), c.id, "Name=Not a program\nExec=" + c.executable + "\n");
    const AgentRun run = runAgent(makeRequest(c.id, json::array({action("healthTick")})),
                                  EnvironmentChange().set("XDG_DATA_HOME", dataHome.path()));
    ASSERT_FALSE(run.process.timedOut) << run.transcript();
    EXPECT_EQ(run.process.exitStatus, 0) << run.transcript();
    EXPECT_EQ(run.receipt(0).at("binarySha256"), "unavailable");
  }
  ::close(writer);
}

}  // namespace
}  // namespace quillfen::desktop_test
