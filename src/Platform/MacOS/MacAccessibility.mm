// Accessibility: the application element of a process and attribute reads, converted to the
// seam's typed values, and the seam's own states "QFEditable" and "QFShowing", answered from
// reads of other attributes. AX calls are synchronous requests to the target process, each
// bounded by the messaging time-out set on every element handed out or read through.
#include "MacPlatform.h"

#import <ApplicationServices/ApplicationServices.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "CFSupport.h"
#include "Platform/LayerStates.h"

namespace quillfen::platform::macos {
namespace {

// The seam's status codes and value kinds are the Accessibility API's own numbers.
static_assert(platform::kAXErrorSuccess == static_cast<std::int32_t>(::kAXErrorSuccess));
static_assert(platform::kAXErrorFailure == static_cast<std::int32_t>(::kAXErrorFailure));
static_assert(platform::kAXErrorIllegalArgument ==
              static_cast<std::int32_t>(::kAXErrorIllegalArgument));
static_assert(platform::kAXErrorCannotComplete ==
              static_cast<std::int32_t>(::kAXErrorCannotComplete));
static_assert(platform::kAXErrorAttributeUnsupported ==
              static_cast<std::int32_t>(::kAXErrorAttributeUnsupported));
static_assert(platform::kAXErrorNoValue == static_cast<std::int32_t>(::kAXErrorNoValue));
// kAXValueTypeCGPoint and kAXValueTypeCGSize are the current names of the type codes 1 and 2
// (the older kAXValueCGPointType and kAXValueCGSizeType are deprecated spellings).
static_assert(static_cast<std::uint32_t>(kAXValueTypeCGPoint) == 1);
static_assert(static_cast<std::uint32_t>(kAXValueTypeCGSize) == 2);

// How long one request to the target may take before it fails with kAXErrorCannotComplete:
// the seam's bound on a wait for another process, a third of the system's default (6 s), as a
// target that stopped answering would otherwise hold a walk for 6 s a request.
constexpr float kMessagingTimeout = 2.0f;

// The status of a read that started at `started`: kAXErrorCannotComplete once the messaging
// time-out has run out is the target not answering, which the seam tells apart (a walk it cuts
// must not pass for a whole one); sooner, it is a failure of that read alone.
std::int32_t readStatus(AXError status, std::chrono::steady_clock::time_point started) {
  if (status == ::kAXErrorCannotComplete) {
    const std::chrono::duration<float> took = std::chrono::steady_clock::now() - started;
    // The time-out as the system counts it, less what scheduling may shave off our count.
    if (took.count() >= kMessagingTimeout * 0.9f) {
      return platform::kAXErrorUnresponsive;
    }
  }
  return static_cast<std::int32_t>(status);
}

class MacElement final : public AXElement {
 public:
  explicit MacElement(CFRef<AXUIElementRef> element) : element_(std::move(element)) {}
  AXUIElementRef get() const { return element_.get(); }

 private:
  CFRef<AXUIElementRef> element_;
};

// The time-out belongs to the one AXUIElementRef it is set on, not to elements equal to it nor
// to those read through it, so every element is given it here. A local call (no request).
ElementRef wrap(CFRef<AXUIElementRef> element) {
  if (element) {
    AXUIElementSetMessagingTimeout(element.get(), kMessagingTimeout);
  }
  return std::make_shared<MacElement>(std::move(element));
}

// A CFArray is a list of elements only when every entry is an AXUIElement; any other array
// is a value the driver does not read.
AttributeValue convertArray(CFArrayRef array) {
  const CFIndex count = CFArrayGetCount(array);
  std::vector<ElementRef> elements;
  elements.reserve(static_cast<std::size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    const CFTypeRef entry = CFArrayGetValueAtIndex(array, i);  // Get rule: retained below
    if (entry == nullptr || CFGetTypeID(entry) != AXUIElementGetTypeID()) {
      return AttributeValue(std::in_place_type<OtherValue>);
    }
    elements.push_back(wrap(CFRef<AXUIElementRef>::retain(static_cast<AXUIElementRef>(entry))));
  }
  return AttributeValue(std::in_place_type<std::vector<ElementRef>>, std::move(elements));
}

// Tells the value's type by its CFTypeID, in the order the driver's reads care about.
AttributeValue convert(CFTypeRef value) {
  const CFTypeID type = CFGetTypeID(value);
  if (type == CFStringGetTypeID()) {
    return AttributeValue(std::in_place_type<std::string>, toUtf8(static_cast<CFStringRef>(value)));
  }
  if (type == AXValueGetTypeID()) {
    const auto axValue = static_cast<AXValueRef>(value);
    // The unpacking's own answer is not looked at: a part that cannot be unpacked stays zero.
    switch (AXValueGetType(axValue)) {
      case kAXValueTypeCGPoint: {
        CGPoint point = CGPointZero;
        AXValueGetValue(axValue, kAXValueTypeCGPoint, &point);
        return AttributeValue(
            std::in_place_type<AXPointValue>,
            AXPointValue{static_cast<double>(point.x), static_cast<double>(point.y)});
      }
      case kAXValueTypeCGSize: {
        CGSize size = CGSizeZero;
        AXValueGetValue(axValue, kAXValueTypeCGSize, &size);
        return AttributeValue(
            std::in_place_type<AXSizeValue>,
            AXSizeValue{static_cast<double>(size.width), static_cast<double>(size.height)});
      }
      default:
        return AttributeValue(std::in_place_type<OtherValue>);
    }
  }
  if (type == CFNumberGetTypeID()) {
    // Any CFNumber converts to double; a lossy conversion still gives the nearest value.
    double number = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number);
    return AttributeValue(std::in_place_type<double>, number);
  }
  if (type == CFBooleanGetTypeID()) {
    return AttributeValue(std::in_place_type<bool>,
                          CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0);
  }
  if (type == AXUIElementGetTypeID()) {
    return AttributeValue(std::in_place_type<ElementRef>,
                          wrap(CFRef<AXUIElementRef>::retain(static_cast<AXUIElementRef>(value))));
  }
  if (type == CFArrayGetTypeID()) {
    return convertArray(static_cast<CFArrayRef>(value));
  }
  return AttributeValue(std::in_place_type<OtherValue>);
}

// One attribute of the element, converted; elements in the value are given the time-out.
AttributeResult readAttribute(AXUIElementRef element, CFStringRef attribute) {
  CFTypeRef raw = nullptr;
  const auto started = std::chrono::steady_clock::now();
  const AXError status = AXUIElementCopyAttributeValue(element, attribute, &raw);
  const auto value = CFRef<CFTypeRef>::adopt(raw);  // Copy rule: released when we return
  AttributeResult result{readStatus(status, started), std::nullopt};
  if (status == ::kAXErrorSuccess && value) {
    result.value = convert(value.get());
  }
  return result;
}

// The answers of the layer's own states: a Boolean, or unreadable with the status of the read
// that failed (the driver then reports nothing and refuses nothing on its ground).
AttributeResult holds(bool flag) {
  return AttributeResult{platform::kAXErrorSuccess, AttributeValue(flag)};
}
AttributeResult unreadable(const AttributeResult& read) {
  // A read that succeeded with no value, or one of a kind the rule cannot use.
  const std::int32_t status = read.status != platform::kAXErrorSuccess ? read.status
                              : read.value                             ? platform::kAXErrorFailure
                                                                       : platform::kAXErrorNoValue;
  return AttributeResult{status, std::nullopt};
}

template <typename T>
const T* valueOf(const AttributeResult& read) {
  return read.status == platform::kAXErrorSuccess && read.value ? std::get_if<T>(&*read.value)
                                                                : nullptr;
}

// The element's "AXPosition" and "AXSize"; otherwise the read that failed.
struct FrameRead {
  std::optional<ScreenRect> frame;
  AttributeResult failed;
};
FrameRead readFrame(AXUIElementRef element) {
  const AttributeResult position = readAttribute(element, kAXPositionAttribute);
  const auto* point = valueOf<AXPointValue>(position);
  if (point == nullptr) {
    return {std::nullopt, position};
  }
  const AttributeResult size = readAttribute(element, kAXSizeAttribute);
  const auto* extent = valueOf<AXSizeValue>(size);
  if (extent == nullptr) {
    return {std::nullopt, size};
  }
  return {ScreenRect{point->x, point->y, extent->width, extent->height}, {}};
}

// The bounds of the displays active for drawing (global coordinates, as AXPosition), asked of
// the window server; nullopt when it does not answer.
std::optional<std::vector<ScreenRect>> activeDisplays() {
  uint32_t count = 0;
  if (CGGetActiveDisplayList(0, nullptr, &count) != kCGErrorSuccess) {
    return std::nullopt;
  }
  std::vector<CGDirectDisplayID> ids(count);
  if (count > 0 && CGGetActiveDisplayList(count, ids.data(), &count) != kCGErrorSuccess) {
    return std::nullopt;
  }
  ids.resize(count);
  std::vector<ScreenRect> bounds;
  bounds.reserve(ids.size());
  for (const CGDirectDisplayID id : ids) {
    const CGRect rect = CGDisplayBounds(id);
    bounds.push_back(
        ScreenRect{static_cast<double>(rect.origin.x), static_cast<double>(rect.origin.y),
                   static_cast<double>(rect.size.width), static_cast<double>(rect.size.height)});
  }
  return bounds;
}

// "QFEditable": a text role whose "AXValue" can be set. Another role answers false without a
// second request.
AttributeResult editable(AXUIElementRef element) {
  const AttributeResult role = readAttribute(element, kAXRoleAttribute);
  const auto* name = valueOf<std::string>(role);
  if (name == nullptr) {
    return unreadable(role);
  }
  if (!isTextRole(*name)) {
    return holds(false);
  }
  Boolean settable = false;
  const auto started = std::chrono::steady_clock::now();
  const AXError status = AXUIElementIsAttributeSettable(element, kAXValueAttribute, &settable);
  if (status != ::kAXErrorSuccess) {
    return AttributeResult{readStatus(status, started), std::nullopt};
  }
  return holds(settable != 0);
}

// "QFShowing": the element's window (a window element is its own) is not minimised and meets an
// active display, and the element's frame meets the window's. Reads stop at the first part that
// settles the answer or cannot be read.
AttributeResult showing(AXUIElementRef element) {
  const AttributeResult role = readAttribute(element, kAXRoleAttribute);
  const auto* name = valueOf<std::string>(role);
  if (name == nullptr) {
    return unreadable(role);
  }
  AXUIElementRef window = element;
  AttributeResult windowRead;  // holds the window's handle (and its time-out) while it is read
  if (*name != "AXWindow") {
    windowRead = readAttribute(element, kAXWindowAttribute);
    const auto* handle = valueOf<ElementRef>(windowRead);
    const auto* mac = handle != nullptr ? handleCast<MacElement>(*handle) : nullptr;
    if (mac == nullptr || mac->get() == nullptr) {
      return unreadable(windowRead);
    }
    window = mac->get();
  }
  const AttributeResult minimisedRead = readAttribute(window, kAXMinimizedAttribute);
  const std::optional<bool> minimised = minimisedFrom(minimisedRead);
  if (!minimised) {
    return unreadable(minimisedRead);
  }
  if (*minimised) {
    return holds(false);
  }
  const FrameRead windowFrame = readFrame(window);
  if (!windowFrame.frame) {
    return unreadable(windowFrame.failed);
  }
  FrameRead elementFrame = windowFrame;
  if (window != element) {
    elementFrame = readFrame(element);
    if (!elementFrame.frame) {
      return unreadable(elementFrame.failed);
    }
  }
  const auto displays = activeDisplays();
  if (!displays) {
    return AttributeResult{platform::kAXErrorFailure, std::nullopt};
  }
  return holds(isShowing(*elementFrame.frame, *windowFrame.frame, *minimised, *displays));
}

}  // namespace

// Nothing is read ahead: each read is one AXUIElementCopyAttributeValue, so `plan` is not
// needed.
ElementRef MacPlatform::applicationElement(std::int32_t processId, const TreeReadPlan&) {
  // Create rule: the new element is ours. It is made even for a process that has no user
  // interface; reads of it then fail.
  return wrap(CFRef<AXUIElementRef>::adopt(AXUIElementCreateApplication(processId)));
}

AttributeResult MacPlatform::copyAttributeValue(const ElementRef& element,
                                                std::string_view attribute) {
  const auto* mac = handleCast<MacElement>(element);
  if (mac == nullptr || mac->get() == nullptr) {
    return AttributeResult{platform::kAXErrorFailure, std::nullopt};
  }
  if (attribute == platform::kAttributeEditable) {
    return editable(mac->get());
  }
  if (attribute == platform::kAttributeShowing) {
    return showing(mac->get());
  }
  const CFRef<CFStringRef> name = makeCFString(attribute);
  if (!name) {
    return AttributeResult{platform::kAXErrorFailure, std::nullopt};
  }
  return readAttribute(mac->get(), name.get());
}

std::int32_t MacPlatform::performDefaultAction(const ElementRef& element) {
  const auto* mac = handleCast<MacElement>(element);
  if (mac == nullptr || mac->get() == nullptr) {
    return platform::kAXErrorFailure;
  }
  // The element acts as if clicked, in its own process: no event is posted, nothing activated.
  return static_cast<std::int32_t>(AXUIElementPerformAction(mac->get(), kAXPressAction));
}

std::int32_t MacPlatform::setValue(const ElementRef& element, const std::string& text) {
  const auto* mac = handleCast<MacElement>(element);
  if (mac == nullptr || mac->get() == nullptr) {
    return platform::kAXErrorFailure;
  }
  const CFRef<CFStringRef> value = makeCFString(text);
  if (!value) {
    return platform::kAXErrorIllegalArgument;
  }
  // A secure text field accepts its value this way too; it is never read back.
  return static_cast<std::int32_t>(
      AXUIElementSetAttributeValue(mac->get(), kAXValueAttribute, value.get()));
}

}  // namespace quillfen::platform::macos
