// Screen capture with ScreenCaptureKit (single images need SCScreenshotManager, macOS 14) and
// PNG encoding with NSBitmapImageRep. The completions run on ScreenCaptureKit's own queues,
// never on the caller's thread, so a caller blocked on a semaphore cannot stall them.
#include "MacPlatform.h"

#import <AppKit/AppKit.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "CFSupport.h"
#include "Platform/DisplayOrder.h"

namespace quillfen::platform::macos {
namespace {

static_assert(static_cast<NSUInteger>(NSBitmapImageFileTypePNG) == 4);

class MacImage final : public Image {
 public:
  explicit MacImage(CFRef<CGImageRef> image) : image_(std::move(image)) {}
  std::int64_t width() const override {
    return static_cast<std::int64_t>(CGImageGetWidth(image_.get()));
  }
  std::int64_t height() const override {
    return static_cast<std::int64_t>(CGImageGetHeight(image_.get()));
  }
  CGImageRef get() const { return image_.get(); }

 private:
  CFRef<CGImageRef> image_;
};

// A command-line process has no window-server connection until it asks CoreGraphics for
// something, and parts of ScreenCaptureKit assert that one exists (CGS_REQUIRE_INIT). Asking
// for the main display's id once makes the connection.
void connectToWindowServer() {
  static std::once_flag once;
  std::call_once(once, [] { (void)CGMainDisplayID(); });
}

std::optional<std::string> describe(NSError* error) {
  if (error == nil) {
    return std::nullopt;
  }
  return describeError((__bridge CFErrorRef)error);
}

std::size_t dimension(std::int64_t value) {
  return value > 0 ? static_cast<std::size_t>(value) : 0;
}

// A listed display's SCDisplay with the content it came from (whose windows a capture may
// exclude), so that capturing it lists nothing again. Strong references (ARC); released on
// whichever thread drops the last copy of the Display.
class MacDisplayHandle final : public DisplayHandle {
 public:
  MacDisplayHandle(SCDisplay* display, SCShareableContent* content)
      : display_(display), content_(content) {}
  SCDisplay* display() const { return display_; }
  SCShareableContent* content() const { return content_; }

 private:
  SCDisplay* display_;
  SCShareableContent* content_;
};

// The seam's displays of the content: each with its origin (SCDisplay.frame is in global display
// coordinates, as events use), and the main display first, as the seam promises;
// ScreenCaptureKit does not document its order.
ShareableContent convert(SCShareableContent* content) {
  ShareableContent converted;
  for (SCDisplay* display in content.displays) {
    const CGRect frame = display.frame;
    converted.displays.push_back(Display{
        static_cast<std::uint32_t>(display.displayID), static_cast<std::int64_t>(display.width),
        static_cast<std::int64_t>(display.height), std::llround(frame.origin.x),
        std::llround(frame.origin.y), std::make_shared<MacDisplayHandle>(display, content)});
  }
  converted.displays = mainDisplayFirst(std::move(converted.displays), CGMainDisplayID());
  return converted;
}

// Captures `display` of `content` without the windows whose numbers are in `excludedIds`. The
// completion is taken by value: the block keeps its own copy (a block holds a captured
// reference as a reference).
void capture(SCDisplay* display, SCShareableContent* content, NSSet<NSNumber*>* excludedIds,
             std::size_t pixelsWide, std::size_t pixelsHigh, CaptureCompletion handler) {
  NSMutableArray<SCWindow*>* leftOut = [NSMutableArray array];
  for (SCWindow* window in content.windows) {
    if ([excludedIds containsObject:@(window.windowID)]) {
      [leftOut addObject:window];
    }
  }
  SCContentFilter* filter = [[SCContentFilter alloc] initWithDisplay:display
                                                    excludingWindows:leftOut];
  SCStreamConfiguration* configuration = [[SCStreamConfiguration alloc] init];
  configuration.width = pixelsWide;
  configuration.height = pixelsHigh;
  // The pointer is not part of what the application shows (its default is to draw it).
  configuration.showsCursor = NO;
  [SCScreenshotManager captureImageWithFilter:filter
                                configuration:configuration
                            completionHandler:^(CGImageRef image, NSError* captureError) {
                              @autoreleasepool {
                                // The image belongs to ScreenCaptureKit (Get rule): retained to
                                // keep it.
                                ImageRef delivered;
                                if (image != nullptr) {
                                  delivered =
                                      std::make_shared<MacImage>(CFRef<CGImageRef>::retain(image));
                                }
                                handler(std::move(delivered), describe(captureError));
                              }
                            }];
}

}  // namespace

void MacPlatform::getShareableContent(ShareableContentCompletion completion) {
  connectToWindowServer();
  ShareableContentCompletion handler = std::move(completion);
  @autoreleasepool {
    [SCShareableContent
        getShareableContentWithCompletionHandler:^(SCShareableContent* content, NSError* error) {
          @autoreleasepool {
            std::optional<ShareableContent> delivered;
            if (content != nil) {
              delivered = convert(content);
            }
            handler(std::move(delivered), describe(error));
          }
        }];
  }
}

void MacPlatform::captureImage(const Display& display, std::int64_t width, std::int64_t height,
                               std::vector<WindowInfo> excluded, CaptureCompletion completion) {
  connectToWindowServer();
  const CGDirectDisplayID wanted = display.displayId;
  const std::size_t pixelsWide = dimension(width);
  const std::size_t pixelsHigh = dimension(height);
  CaptureCompletion handler = std::move(completion);
  // Every object made here is released by this pool: the caller's thread may have none.
  @autoreleasepool {
    // The window numbers to leave out, found again among the content's SCWindow objects.
    NSMutableSet<NSNumber*>* excludedIds = [NSMutableSet setWithCapacity:excluded.size()];
    for (const auto& window : excluded) {
      [excludedIds addObject:@(window.windowId)];
    }
    // A display listed by getShareableContent carries its SCDisplay and content: the capture
    // uses them, so that one screenshot lists the shareable content once.
    if (const auto* listed = dynamic_cast<const MacDisplayHandle*>(display.handle.get())) {
      capture(listed->display(), listed->content(), excludedIds, pixelsWide, pixelsHigh, handler);
      return;
    }
    // Any other Display: found again, by its id, in fresh content.
    [SCShareableContent getShareableContentWithCompletionHandler:^(SCShareableContent* content,
                                                                   NSError* contentError) {
      @autoreleasepool {
        SCDisplay* match = nil;
        for (SCDisplay* candidate in content.displays) {
          if (candidate.displayID == wanted) {
            match = candidate;
            break;
          }
        }
        if (match == nil) {
          handler(nullptr, contentError != nil
                               ? *describe(contentError)
                               : "display " + std::to_string(wanted) + " is not available");
          return;
        }
        capture(match, content, excludedIds, pixelsWide, pixelsHigh, handler);
      }
    }];
  }
}

std::optional<std::vector<std::uint8_t>> MacPlatform::encodePng(const Image& image) {
  const MacImage& mac = handleCast<MacImage>(image);
  if (mac.get() == nullptr) {
    return std::nullopt;
  }
  @autoreleasepool {
    NSBitmapImageRep* representation = [[NSBitmapImageRep alloc] initWithCGImage:mac.get()];
    NSData* png = [representation representationUsingType:NSBitmapImageFileTypePNG properties:@{}];
    if (png == nil || png.length == 0) {
      return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(png.bytes);
    return std::vector<std::uint8_t>(bytes, bytes + png.length);
  }
}

// Cropping is its own step after the capture, so that whatever the capture's filter left out of
// the display stays left out of the part. The rectangle is in the image's pixels, top-left
// origin, as CGImage's own.
ImageRef MacPlatform::cropImage(const Image& image, std::int64_t x, std::int64_t y,
                                std::int64_t width, std::int64_t height) {
  const MacImage& mac = handleCast<MacImage>(image);
  if (mac.get() == nullptr || width <= 0 || height <= 0) {
    return nullptr;
  }
  // Create rule: the new image is ours; null when the rectangle misses the image.
  CGImageRef cropped = CGImageCreateWithImageInRect(
      mac.get(), CGRectMake(static_cast<CGFloat>(x), static_cast<CGFloat>(y),
                            static_cast<CGFloat>(width), static_cast<CGFloat>(height)));
  if (cropped == nullptr) {
    return nullptr;
  }
  return std::make_shared<MacImage>(CFRef<CGImageRef>::adopt(cropped));
}

}  // namespace quillfen::platform::macos
