// Workspace services and child processes: NSWorkspace, NSRunningApplication, NSBundle and
// NSTask, which also runs the script runner of the forced activation. Bundle locations cross
// the seam as POSIX paths of the bundles' file URLs.
#include "MacPlatform.h"

#import <AppKit/AppKit.h>

#include <memory>
#include <utility>

#include "CFSupport.h"
#include "Platform/ActivationScript.h"

namespace quillfen::platform::macos {
namespace {

NSString* toNSString(std::string_view text) {
  if (text.empty()) {
    return @"";
  }
  // nil when the bytes are not UTF-8; callers treat that as "no such application".
  return [[NSString alloc] initWithBytes:text.data()
                                  length:text.size()
                                encoding:NSUTF8StringEncoding];
}

std::optional<std::string> pathOf(NSURL* url) { return filePath((__bridge CFURLRef)url); }

// NSWorkspace's frontmostApplication and running-application lists, like NSRunningApplication's
// properties, change only while the main run loop runs in a common mode. This agent never runs
// it, so a loop of looks would keep seeing the answer of the first one. On the main thread,
// handle whatever the run loop has pending before asking, without waiting: a zero-second pass
// fires at most one ready source, so passes repeat while they handle one (bounded, in case a
// source stays ready).
void refreshWorkspaceState() {
  if (![NSThread isMainThread]) {
    return;
  }
  constexpr int kMostPasses = 64;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) != kCFRunLoopRunHandledSource) {
      break;
    }
  }
}

class MacChildProcess final : public ChildProcess {
 public:
  explicit MacChildProcess(NSTask* task) : task_(task) {}
  void waitUntilExit() override {
    @autoreleasepool {
      [task_ waitUntilExit];
    }
  }

 private:
  NSTask* task_;  // strong (ARC)
};

}  // namespace

std::optional<std::string> MacPlatform::frontmostApplicationId(std::string_view /*preferredId*/) {
  @autoreleasepool {
    refreshWorkspaceState();
    NSString* identifier = NSWorkspace.sharedWorkspace.frontmostApplication.bundleIdentifier;
    if (identifier == nil) {
      return std::nullopt;
    }
    return toUtf8((__bridge CFStringRef)identifier);
  }
}

std::vector<RunningApplication> MacPlatform::runningApplications(std::string_view bundleId) {
  @autoreleasepool {
    NSString* identifier = toNSString(bundleId);
    if (identifier == nil) {
      return {};
    }
    refreshWorkspaceState();
    std::vector<RunningApplication> found;
    for (NSRunningApplication* app in
         [NSRunningApplication runningApplicationsWithBundleIdentifier:identifier]) {
      found.push_back(RunningApplication{static_cast<std::int32_t>(app.processIdentifier),
                                         pathOf(app.bundleURL)});
    }
    return found;
  }
}

void MacPlatform::activate(const RunningApplication& app) {
  @autoreleasepool {
    // The instance is found again by its process id; nil (the process has ended) does nothing.
    NSRunningApplication* running =
        [NSRunningApplication runningApplicationWithProcessIdentifier:app.processId];
    if (running == nil) {
      return;
    }
    constexpr auto kNoOptions = static_cast<NSApplicationActivationOptions>(0);
    // Since macOS 14 activation is cooperative: a request names the application whose active
    // status the target takes over, and the system grants it or not, and may ignore the plain
    // request of a background process. The agent has no status of its own to yield (it is
    // no NSApplication), so the request names the frontmost application. Refused, the plain
    // request is still made; the driver's forced path (the script runner) follows a refusal.
    NSRunningApplication* front = NSWorkspace.sharedWorkspace.frontmostApplication;
    if (front == nil || ![running activateFromApplication:front options:kNoOptions]) {
      [running activateWithOptions:kNoOptions];
    }
  }
}

void MacPlatform::forceActivate(std::string_view bundleId) {
  // Started directly, never through a shell; the identifier is confined to a string literal.
  // Whether the runner started, and how it ended, is not looked at: the driver looks at the
  // frontmost application afterwards.
  const auto child = startProcess(std::string(kScriptRunnerPath), activationArguments(bundleId));
  if (child) {
    child->waitUntilExit();
  }
}

void MacPlatform::terminate(const RunningApplication& app) {
  @autoreleasepool {
    // Found again by its process id; nil (the process has ended) does nothing. terminate is
    // the request a user's Quit makes; its answer (whether the request was sent) is not read.
    NSRunningApplication* running =
        [NSRunningApplication runningApplicationWithProcessIdentifier:app.processId];
    if (running != nil) {
      [running terminate];
    }
  }
}

std::optional<std::string> MacPlatform::bundleLocation(std::string_view bundleId) {
  @autoreleasepool {
    NSString* identifier = toNSString(bundleId);
    if (identifier == nil) {
      return std::nullopt;
    }
    return pathOf([NSWorkspace.sharedWorkspace URLForApplicationWithBundleIdentifier:identifier]);
  }
}

void MacPlatform::openApplication(const std::string& location, bool activates,
                                  OpenCompletion completion) {
  const CFRef<CFURLRef> url = makeFileURL(location);
  if (!url) {
    completion("cannot open an application at \"" + location + "\"");
    return;
  }
  @autoreleasepool {
    NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
    configuration.activates = activates ? YES : NO;
    // The block keeps its own copy of the completion; AppKit runs it once, on a concurrent
    // queue of its own, and releases it afterwards.
    OpenCompletion handler = std::move(completion);
    [NSWorkspace.sharedWorkspace
        openApplicationAtURL:(__bridge NSURL*)url.get()
               configuration:configuration
           completionHandler:^(NSRunningApplication* opened, NSError* error) {
             (void)opened;  // only the error is reported
             @autoreleasepool {
               if (error != nil) {
                 handler(describeError((__bridge CFErrorRef)error));
               } else {
                 handler(std::nullopt);
               }
             }
           }];
  }
}

std::optional<std::string> MacPlatform::bundleExecutable(const std::string& bundleLocation) {
  const CFRef<CFURLRef> url = makeFileURL(bundleLocation);
  if (!url) {
    return std::nullopt;
  }
  @autoreleasepool {
    NSBundle* bundle = [[NSBundle alloc] initWithURL:(__bridge NSURL*)url.get()];
    return pathOf(bundle.executableURL);
  }
}

std::unique_ptr<ChildProcess> MacPlatform::startProcess(const std::string& executable,
                                                        const std::vector<std::string>& arguments) {
  const CFRef<CFURLRef> url = makeFileURL(executable);
  if (!url) {
    return nullptr;
  }
  @autoreleasepool {
    NSMutableArray<NSString*>* taskArguments = [NSMutableArray arrayWithCapacity:arguments.size()];
    for (const std::string& argument : arguments) {
      NSString* text = toNSString(argument);
      if (text == nil) {
        return nullptr;
      }
      [taskArguments addObject:text];
    }
    // Standard input, output and error are left unset: the child inherits the agent's.
    NSTask* task = [[NSTask alloc] init];
    task.executableURL = (__bridge NSURL*)url.get();
    task.arguments = taskArguments;
    NSError* error = nil;
    if (![task launchAndReturnError:&error]) {
      return nullptr;
    }
    return std::make_unique<MacChildProcess>(task);
  }
}

}  // namespace quillfen::platform::macos

namespace quillfen::platform::macos {

std::optional<std::int32_t> MacPlatform::focusedProcessId() {
  @autoreleasepool {
    refreshWorkspaceState();
    NSRunningApplication* front = NSWorkspace.sharedWorkspace.frontmostApplication;
    if (front == nil) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(front.processIdentifier);
  }
}

std::vector<WindowInfo> MacPlatform::windowsOnScreen() {
  // The seam's normal layer is kCGNormalWindowLevel.
  static_assert(kCGNormalWindowLevel == kNormalWindowLayer);
  std::vector<WindowInfo> windows;
  @autoreleasepool {
    // Front to back; owner and bounds need no screen recording grant.
    const auto list = CFRef<CFArrayRef>::adopt(CGWindowListCopyWindowInfo(
        kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID));
    if (!list) {
      return windows;
    }
    for (NSDictionary* info in (__bridge NSArray*)list.get()) {
      NSNumber* number = info[(__bridge NSString*)kCGWindowNumber];
      NSNumber* owner = info[(__bridge NSString*)kCGWindowOwnerPID];
      NSNumber* alpha = info[(__bridge NSString*)kCGWindowAlpha];
      NSNumber* layer = info[(__bridge NSString*)kCGWindowLayer];
      NSDictionary* bounds = info[(__bridge NSString*)kCGWindowBounds];
      CGRect frame = CGRectZero;
      if (number == nil || bounds == nil ||
          !CGRectMakeWithDictionaryRepresentation((__bridge CFDictionaryRef)bounds, &frame)) {
        continue;
      }
      if (alpha != nil && alpha.doubleValue <= 0) {
        continue;  // shows nothing
      }
      // Every layer is listed (a denied application's panel is left out of captures too); the
      // driver tells ordinary windows by the layer. kCGWindowLayer is a required key; were it
      // missing, the window would count as ordinary, so that it can still cover the target.
      windows.push_back(WindowInfo{static_cast<std::uint32_t>(number.unsignedIntValue),
                                   owner != nil ? owner.intValue : 0, frame.origin.x,
                                   frame.origin.y, frame.size.width, frame.size.height,
                                   layer != nil ? layer.intValue : kNormalWindowLayer});
    }
  }
  return windows;
}

std::optional<AXPointValue> MacPlatform::pointerLocation() {
  const auto event = CFRef<CGEventRef>::adopt(CGEventCreate(nullptr));
  if (!event) {
    return std::nullopt;
  }
  const CGPoint location = CGEventGetLocation(event.get());
  return AXPointValue{location.x, location.y};
}

std::vector<std::string> MacPlatform::applicationIdentifiers(std::string_view bundleId) {
  return {std::string(bundleId)};
}

std::vector<std::string> MacPlatform::processApplicationNames(std::int32_t processId) {
  std::vector<std::string> names;
  @autoreleasepool {
    NSRunningApplication* app =
        [NSRunningApplication runningApplicationWithProcessIdentifier:processId];
    if (app.bundleIdentifier != nil) {
      names.push_back(toUtf8((__bridge CFStringRef)app.bundleIdentifier));
    }
    if (app.localizedName != nil) {
      names.push_back(toUtf8((__bridge CFStringRef)app.localizedName));
    }
  }
  return names;
}

}  // namespace quillfen::platform::macos
