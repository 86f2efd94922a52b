// AT-SPI2 is spoken directly over D-Bus (libdbus on the bus, the layer's own messages on a
// connection straight to the application: DBusWire.h) rather than through libatspi. libatspi
// dispatches incoming events while it waits for a reply, and its event handlers make calls of
// their own: with its caches off (needed to read afresh in each operation) that nests message
// dispatching and deadlocks. Direct calls also bound every wait, read a child list in one call
// (GetChildren), and keep nothing beyond one operation.
//
// The rooms of the layer: what is asked and how replies read (AtspiProtocol.h), the requests
// in flight (RequestPipeline.h), what is read ahead of the driver (ReadAhead.h), the toolkit's
// traits (ToolkitTraits.h), the elements (AtspiElement.h), one operation's read
// (TreeRead.h), and here the seam: the attribute names, and finding the application.
#include "atspi/AtspiAccessibility.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atspi/AtspiElement.h"
#include "atspi/AtspiProtocol.h"
#include "atspi/RequestPipeline.h"
#include "atspi/ToolkitTraits.h"
#include "atspi/TreeRead.h"
#include "posix/Bounded.h"
#include "posix/LinuxEnvironment.h"
#include "posix/LinuxTasks.h"
#include "rules/ActionWait.h"

namespace quillfen::platform::linux_desktop {

using namespace atspi;

namespace {

// The bus name of the process's AT-SPI application: the registry lists every application
// root, and the bus tells each one's process id (all asked at once).
std::optional<std::string> applicationBusName(RequestPipeline& lookup, std::int32_t processId) {
  std::vector<Request> list;
  list.push_back(Request(kRegistry, kRootPath, kAccessible, "GetChildren"));
  const auto roots = objectList(lookup.call(list)[0]);
  if (!roots) {
    return std::nullopt;
  }
  std::vector<Request> asks;
  for (const auto& [name, path] : *roots) {
    asks.push_back(Request(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                           "GetConnectionUnixProcessID")
                       .string(name.c_str()));
  }
  const auto replies = lookup.call(asks);
  for (std::size_t i = 0; i < roots->size(); ++i) {
    const auto pid =
        replies[i] ? readerOf(replies[i]).basic<std::uint32_t>(DBUS_TYPE_UINT32) : std::nullopt;
    if (pid && static_cast<std::int32_t>(*pid) == processId) {
      return (*roots)[i].first;
    }
  }
  return std::nullopt;
}

// Each child's handle shares the ownership of the operation's elements.
AttributeResult childrenAttribute(const ElementRef& handle, TreeRead& read, AtspiElement& element) {
  const auto* children = read.children(element);
  if (children == nullptr) {
    return read.failureOf(element, childrenSlot);
  }
  std::vector<ElementRef> handles;
  handles.reserve(children->size());
  for (AtspiElement* child : *children) {
    handles.emplace_back(handle, child);
  }
  return success(std::move(handles));
}

// A status of a read that decides whether to act: the read's own failure status.
std::int32_t statusOf(const AttributeResult& result) {
  return result.status == kAXErrorSuccess ? kAXErrorCannotComplete : result.status;
}

// Whether the element may be acted on: its states read, and enabled (and, to take a text,
// editable). kAXErrorSuccess when it may; nothing is sent to it otherwise.
std::int32_t actionable(TreeRead& read, AtspiElement& element, bool takesText) {
  const auto states = read.states(element);
  if (!states) {
    return statusOf(read.failureOf(element, statesSlot));
  }
  if (hasState(*states, kStateDefunct) || !isEnabled(*states) ||
      (takesText && !hasState(*states, kStateEditable))) {
    return kAXErrorFailure;
  }
  return kAXErrorSuccess;
}

// The status of an action's reply: a failure because the application stopped answering (or
// went away) says so.
std::int32_t actionStatus(const TreeRead& read, const Reply& reply) {
  if (!reply && (read.unresponsive() || meansUnresponsive(reply.errorName().c_str()))) {
    return kAXErrorUnresponsive;
  }
  return booleanStatus(reply);
}

// For a layer made without the platform's tasks (a test's own): the steady clock and plain
// sleeps, with a post clock of its own that no input notes on.
Tasks& steadyTime() {
  static PostClock posts;
  static LinuxTasks tasks(posts);
  return tasks;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(AccessibilityBusLink& bus, std::shared_ptr<XcbLink> display)
    : AtspiAccessibility(bus, std::move(display), steadyTime()) {}
AtspiAccessibility::AtspiAccessibility(AccessibilityBusLink& bus, std::shared_ptr<XcbLink> display,
                                       Tasks& time)
    : display_(std::move(display)),
      connections_(std::make_unique<KeptConnections>(bus)),
      time_(&time) {}
AtspiAccessibility::~AtspiAccessibility() = default;

ElementRef AtspiAccessibility::applicationElement(std::int32_t processId,
                                                  const TreeReadPlan& plan) {
  std::lock_guard lock(layerLock_);
  const auto bus = connections_->bus();
  if (bus == nullptr) {
    return std::make_shared<UnreadableElement>();
  }
  std::optional<std::string> name;
  {
    RequestPipeline lookup(bus, {}, {}, nullptr, false, layerLock_);
    name = applicationBusName(lookup, processId);
  }
  if (!name) {
    return std::make_shared<UnreadableElement>();
  }
  // The application is asked its address first, alone: a stopped application is asked one
  // request per operation, and gives itself away by that one (every later request of the
  // operation then fails at once). A running one still building its accessible objects is
  // given longer for that first answer.
  RequestPipeline asking(bus, {}, {}, nullptr, false, layerLock_);
  if (connections_->waitsForFirstAnswer(processId)) {
    asking.awaitFirstAnswerOf(processId);
  }
  std::vector<Request> ask;
  ask.push_back(Request(*name, kRootPath, kApplication, "GetApplicationBusAddress"));
  const auto address = propertyString(asking.call(ask)[0]);
  connections_->noteFirstAnswer(processId, !asking.unresponsive());
  // Straight to the application only when QUILLFEN_ATSPI_DIRECT=1 asks for it and the
  // application offers that (GTK 3's bridge does): faster for a large read, as the bus daemon
  // relays every message otherwise. But the bridge keeps every connection it accepted, closed
  // or not, until the application exits, and its main loop checks each one in every turn: an
  // agent started once per request would leave the application a little bigger and slower
  // with each one.
  std::vector<std::shared_ptr<Connection>> direct;
  if (address && !address->empty() && environment::atspiDirect()) {
    direct = connections_->peer(*address, processId);
  }
  const ToolkitTraits toolkit = learnToolkit(asking, *name);
  auto read = std::make_shared<TreeRead>(bus, std::move(direct), *name, processId, plan, toolkit,
                                         asking.unresponsive(), layerLock_, display_);
  // The handle owns the operation's elements.
  return ElementRef(read, &read->root());
}

ElementRef AtspiAccessibility::subtreeElement(const ElementRef& element, const TreeReadPlan& plan) {
  std::lock_guard lock(layerLock_);
  AtspiElement* atspi = atspiElementOf(element);
  if (atspi == nullptr) {
    return element;  // every read of it fails: nothing to read ahead
  }
  auto read = std::make_shared<TreeRead>(element, *atspi, plan);
  return ElementRef(read, &read->root());
}

AttributeResult AtspiAccessibility::copyAttributeValue(const ElementRef& element,
                                                       std::string_view attribute) {
  std::lock_guard lock(layerLock_);
  AtspiElement* atspi = atspiElementOf(element);
  if (atspi == nullptr) {
    return fails();
  }
  TreeRead& read = atspi->read;
  if (isStateAttribute(attribute)) {
    return read.state(*atspi, attribute);
  }
  if (attribute == "AXRole") {
    return read.role(*atspi);
  }
  if (attribute == "AXTitle") {
    return read.title(*atspi);
  }
  if (attribute == "AXIdentifier") {
    return read.identifier(*atspi);
  }
  if (attribute == "AXValue") {
    return read.value(*atspi);
  }
  if (attribute == "AXPosition" || attribute == "AXSize") {
    const auto frame = read.frame(*atspi);
    if (!frame) {
      return read.unresponsive() ? AttributeResult{kAXErrorUnresponsive, std::nullopt}
                                 : read.failureOf(*atspi, extentsSlot);
    }
    if (attribute == "AXPosition") {
      return success(AXPointValue{static_cast<double>(frame->x), static_cast<double>(frame->y)});
    }
    return success(
        AXSizeValue{static_cast<double>(frame->width), static_cast<double>(frame->height)});
  }
  if (attribute == "AXChildren") {
    return childrenAttribute(element, read, *atspi);
  }
  if (attribute == "AXWindows") {
    // An AT-SPI application's children are its top-level windows: the same handles.
    if (!atspi->isApplication) {
      return {kAXErrorAttributeUnsupported, std::nullopt};
    }
    return childrenAttribute(element, read, *atspi);
  }
  return {kAXErrorAttributeUnsupported, std::nullopt};
}

void AtspiAccessibility::willRead(const std::vector<ElementRef>& elements,
                                  const std::vector<std::string>& attributes) {
  const auto named = [&](std::string_view attribute) {
    return std::ranges::find(attributes, attribute) != attributes.end();
  };
  TreeRead::Wanted wanted;
  wanted.title = named("AXTitle");
  wanted.identifier = named("AXIdentifier");
  wanted.value = named("AXValue");
  wanted.frame = named("AXPosition") || named("AXSize");
  wanted.states = std::ranges::any_of(attributes, isStateAttribute);
  if (!wanted.title && !wanted.identifier && !wanted.value && !wanted.frame && !wanted.states) {
    return;
  }
  std::lock_guard lock(layerLock_);
  TreeRead* read = nullptr;
  for (const auto& handle : elements) {
    AtspiElement* atspi = atspiElementOf(handle);
    if (atspi == nullptr) {
      continue;
    }
    read = &atspi->read;
    read->willRead(*atspi, wanted);
  }
  if (read != nullptr) {
    read->sendQueued();
  }
}

// Acting on an element: its states first (an insensitive GTK widget answers true to an action
// and does nothing, and takes a text it could not be given by hand), then one bounded request
// answered by a boolean. Both act on the element of the walk that found it; an application that
// stopped answering fails them at once.

std::int32_t AtspiAccessibility::performDefaultAction(const ElementRef& element) {
  std::lock_guard lock(layerLock_);
  AtspiElement* atspi = atspiElementOf(element);
  if (atspi == nullptr) {
    return kAXErrorCannotComplete;
  }
  TreeRead& read = atspi->read;
  if (read.unresponsive()) {
    return kAXErrorUnresponsive;
  }
  if (const std::int32_t status = actionable(read, *atspi, false); status != kAXErrorSuccess) {
    return status;
  }
  // The first question is what makes Gecko load the actions; a DoAction before they are loaded
  // is dropped.
  bool gone = false;
  const auto count = awaitActions(
      [&]() -> std::optional<std::int32_t> {
        std::vector<Request> ask;
        ask.push_back(property(atspi->bus, atspi->path, kAction, "NActions"));
        const Reply reply = std::move(read.call(ask)[0]);
        gone = actionStatus(read, reply) == kAXErrorUnresponsive;
        return propertyValue<std::int32_t>(reply, DBUS_TYPE_INT32);
      },
      ActionWaitClock{[this] { return time_->now(); },
                      [this](double seconds) { time_->sleep(seconds); }},
      kActionsAskInterval, kActionsLoadWait);
  if (gone) {
    return kAXErrorUnresponsive;
  }
  if (!count || *count <= 0) {
    // No action to perform (or no Action interface at all): nothing is sent.
    return kAXErrorFailure;
  }
  std::vector<Request> action;
  action.push_back(Request(atspi->bus, atspi->path, kAction, "DoAction").int32(0));
  return actionStatus(read, read.call(action)[0]);
}

std::int32_t AtspiAccessibility::setValue(const ElementRef& element, const std::string& text) {
  std::lock_guard lock(layerLock_);
  AtspiElement* atspi = atspiElementOf(element);
  if (atspi == nullptr) {
    return kAXErrorCannotComplete;
  }
  TreeRead& read = atspi->read;
  if (read.unresponsive()) {
    return kAXErrorUnresponsive;
  }
  // A D-Bus string holds no NUL and only UTF-8 (libdbus aborts on anything else): such a text
  // is refused whole rather than cut short.
  if (text.find('\0') != std::string::npos || !dbus_validate_utf8(text.c_str(), nullptr)) {
    return kAXErrorIllegalArgument;
  }
  if (const std::int32_t status = actionable(read, *atspi, true); status != kAXErrorSuccess) {
    return status;
  }
  std::vector<Request> set;
  set.push_back(
      Request(atspi->bus, atspi->path, kEditableText, "SetTextContents").string(text.c_str()));
  return actionStatus(read, read.call(set)[0]);
}

}  // namespace quillfen::platform::linux_desktop
