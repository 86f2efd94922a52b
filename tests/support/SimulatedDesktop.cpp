#include "SimulatedDesktop.h"

#include "Platform/ActivationScript.h"
#include "Platform/DisplayOrder.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <variant>

namespace quillfen::sim {

using platform::AttributeResult;
using platform::AttributeValue;

namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string hexFlags(std::uint64_t flags) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIx64, flags);
  return text;
}

std::string codeUnits(std::u16string_view units) {
  std::string text;
  for (const char16_t unit : units) {
    char one[16];
    std::snprintf(one, sizeof one, "%sU+%04X", text.empty() ? "" : ",",
                  static_cast<unsigned>(unit));
    text += one;
  }
  return text;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr std::chrono::seconds kStuckWork{30};

// Set on the threads that run runAsync tasks.
thread_local bool tInAsyncTask = false;

class SimSource : public platform::EventSource {
 public:
  explicit SimSource(int sourceNumber) : number(sourceNumber) {}
  int number;
};

// Only this desktop's own sources reach its events.
int sourceNumber(const platform::EventSource* source) {
  return source != nullptr ? static_cast<const SimSource*>(source)->number : 0;
}

class SimSha256 : public platform::Sha256 {
 public:
  SimSha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  ~SimSha256() override { EVP_MD_CTX_free(context_); }
  SimSha256(const SimSha256&) = delete;
  SimSha256& operator=(const SimSha256&) = delete;
  void update(std::span<const std::uint8_t> bytes) override {
    EVP_DigestUpdate(context_, bytes.data(), bytes.size());
  }
  std::array<std::uint8_t, 32> finish() override {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest.data(), &length);
    return digest;
  }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// SimElement

SimElement& SimElement::role(std::string role) {
  return set("AXRole", std::move(role));
}
SimElement& SimElement::title(std::string title) {
  return set("AXTitle", std::move(title));
}
SimElement& SimElement::identifier(std::string identifier) {
  return set("AXIdentifier", std::move(identifier));
}
SimElement& SimElement::value(AttributeValue value) {
  return set("AXValue", std::move(value));
}
SimElement& SimElement::position(double x, double y) {
  return set("AXPosition", platform::AXPointValue{x, y});
}
SimElement& SimElement::size(double width, double height) {
  return set("AXSize", platform::AXSizeValue{width, height});
}

SimElement& SimElement::set(const std::string& attribute, std::optional<AttributeValue> value) {
  attributes_[attribute] = AttributeResult{platform::kAXErrorSuccess, std::move(value)};
  return *this;
}

SimElement& SimElement::pressStatus(std::int32_t status) {
  pressStatus_ = status;
  return *this;
}

SimElement& SimElement::setValueStatus(std::int32_t status) {
  setValueStatus_ = status;
  return *this;
}

SimElement& SimElement::fail(const std::string& attribute, std::int32_t status) {
  attributes_[attribute] = AttributeResult{status, std::nullopt};
  return *this;
}

SimElement& SimElement::child(std::string label) {
  children_.push_back(std::make_shared<SimElement>(std::move(label)));
  return *children_.back();
}

SimElement& SimElement::window(SimElement& element) {
  windows_.push_back(element.ref());
  return *this;
}

AttributeResult SimElement::read(std::string_view attribute) const {
  if (const auto found = attributes_.find(attribute); found != attributes_.end()) {
    return found->second;
  }
  const auto list = [](const std::vector<std::shared_ptr<SimElement>>& elements) {
    return AttributeResult{platform::kAXErrorSuccess,
                           std::vector<platform::ElementRef>(elements.begin(), elements.end())};
  };
  if (attribute == "AXChildren") {
    return list(children_);
  }
  if (attribute == "AXWindows") {
    return list(windows_);
  }
  return AttributeResult{platform::kAXErrorAttributeUnsupported, std::nullopt};
}

// ---------------------------------------------------------------------------------------------
// Records

std::string PostedEvent::describe() const {
  const auto tapName = [](std::uint32_t tap) {
    return tap == platform::kHIDEventTap       ? std::string("hid")
           : tap == platform::kSessionEventTap ? std::string("session")
                                               : "tap" + std::to_string(tap);
  };
  struct Describe {
    decltype(tapName)& tap;
    std::string operator()(const platform::MouseEvent& e) const {
      const std::string type = e.type == platform::kEventLeftMouseDown    ? "mouseDown"
                               : e.type == platform::kEventLeftMouseUp    ? "mouseUp"
                               : e.type == platform::kEventRightMouseDown ? "rightMouseDown"
                               : e.type == platform::kEventRightMouseUp   ? "rightMouseUp"
                               : e.type == platform::kEventMouseMoved     ? "mouseMoved"
                               : e.type == platform::kEventLeftMouseDragged
                                   ? "mouseDragged"
                                   : "mouse type=" + number(e.type);
      return tap(e.tap) + " " + type + " " + number(e.x) + "," + number(e.y) +
             " button=" + number(e.button) + " clickState=" + std::to_string(e.clickState);
    }
    std::string operator()(const platform::KeyEvent& e) const {
      std::string text =
          tap(e.tap) + " key " + std::to_string(e.virtualKey) + (e.keyDown ? " down" : " up");
      if (const int source = sourceNumber(e.source); source != 0) {
        text += " source=" + std::to_string(source);
      }
      if (e.flags) {
        text += " flags=" + hexFlags(*e.flags);
      }
      if (e.unicode) {
        text += " text=" + codeUnits(*e.unicode);
      }
      return text;
    }
    std::string operator()(const platform::ScrollEvent& e) const {
      return tap(e.tap) + " scroll " +
             (e.units == platform::kScrollUnitPixel ? "pixel" : "units=" + number(e.units)) +
             " wheels=" + std::to_string(e.wheelCount) + " " + std::to_string(e.wheel1) + "," +
             std::to_string(e.wheel2) + "," + std::to_string(e.wheel3);
    }
  };
  return std::visit(Describe{tapName}, event);
}

CaptureScript::CaptureScript() {
  displays.push_back(platform::Display{1, 1440, 900});
}

// ---------------------------------------------------------------------------------------------
// Semaphores and child processes

class SimulatedDesktop::SimFileReader : public platform::FileReader {
 public:
  SimFileReader(SimulatedDesktop& desktop, std::string bytes)
      : desktop_(desktop), bytes_(std::move(bytes)) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    {
      std::lock_guard lock(desktop_.mutex_);
      const bool onPage = reinterpret_cast<std::uintptr_t>(into.data()) % 4096 == 0;
      desktop_.noteLocked("read " + std::to_string(into.size()) + (onPage ? "" : " off a page"));
      desktop_.clock_ += desktop_.fileReadTime;
    }
    const std::size_t n = std::min(into.size(), bytes_.size() - offset_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_), n, into.begin());
    offset_ += n;
    return n;
  }

 private:
  SimulatedDesktop& desktop_;
  std::string bytes_;
  std::size_t offset_ = 0;
};

class SimulatedDesktop::SimSemaphore : public platform::Semaphore {
 public:
  SimSemaphore(SimulatedDesktop& desktop, int number) : desktop_(desktop), number_(number) {}

  void signal() override {
    {
      std::lock_guard lock(desktop_.mutex_);
      ++count_;
      desktop_.noteLocked("signal " + std::to_string(number_));
    }
    desktop_.changed_.notify_all();
  }

  bool wait(platform::Seconds timeout) override {
    std::unique_lock lock(desktop_.mutex_);
    // Work in flight may still signal in time: wait for it for real. Otherwise nothing can
    // come before the deadline, so the deadline is reached at once in virtual time.
    // A real-time bound keeps a task that never ends from hanging the test run; the journal
    // then says so.
    const bool settled = desktop_.changed_.wait_for(
        lock, kStuckWork, [&] { return count_ > 0 || desktop_.inFlight_ == 0; });
    const std::string entry = "wait " + std::to_string(number_) + " " + number(timeout) +
                              (settled ? "" : " (work in flight never ended)");
    if (count_ > 0) {
      --count_;
      desktop_.noteLocked(entry + " signalled");
      return true;
    }
    desktop_.clock_ += std::max(timeout, 0.0);
    desktop_.noteLocked(entry + " timed out");
    return false;
  }

 private:
  SimulatedDesktop& desktop_;
  int number_;
  int count_ = 0;  // guarded by the desktop's mutex
};

class SimulatedDesktop::SimChild : public platform::ChildProcess {
 public:
  SimChild(SimulatedDesktop& desktop, std::vector<std::string> arguments)
      : desktop_(desktop), arguments_(std::move(arguments)) {}

  void waitUntilExit() override {
    if (exited_) {
      return;
    }
    exited_ = true;
    desktop_.note("waitUntilExit");
    {
      std::lock_guard lock(desktop_.mutex_);
      desktop_.clock_ += desktop_.childRunTime;
    }
    // The script has done its work by the time it has ended.
    if (!arguments_.empty() && arguments_[0] == platform::kScriptRunnerPath) {
      if (const auto id =
              platform::parseActivationArguments({arguments_.begin() + 1, arguments_.end()})) {
        desktop_.forcedActivation(*id);
      }
    }
  }

 private:
  SimulatedDesktop& desktop_;
  std::vector<std::string> arguments_;
  bool exited_ = false;
};

// ---------------------------------------------------------------------------------------------
// Scripting and observing

SimulatedDesktop::SimulatedDesktop() {
  directories_ = {"/", ".", "/Applications"};
}

SimulatedDesktop::~SimulatedDesktop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

SimApp& SimulatedDesktop::runApp(const std::string& id) {
  std::lock_guard lock(mutex_);
  return runAppLocked(id);
}

SimApp& SimulatedDesktop::runAppLocked(const std::string& id) {
  auto app = std::make_unique<SimApp>();
  app->id = id;
  app->processId = nextProcessId_++;
  app->bundleLocation = "/Applications/" + id + ".app";
  app->rootElement = std::make_shared<SimElement>(id);
  app->rootElement->role("AXApplication");
  if (!bundles_.contains(*app->bundleLocation)) {
    const std::string executable = *app->bundleLocation + "/Contents/MacOS/app";
    directories_.insert(*app->bundleLocation + "/Contents/MacOS");
    bundles_[*app->bundleLocation] = executable;
    files_[executable] = "binary of " + id;
  }
  running_.push_back(app.get());
  apps_.push_back(std::move(app));
  return *apps_.back();
}

void SimulatedDesktop::setPointer(double x, double y) {
  std::lock_guard lock(mutex_);
  pointer_ = platform::AXPointValue{x, y};
}

void SimulatedDesktop::takeFrontAt(const std::string& id, double time) {
  std::lock_guard lock(mutex_);
  comingForward_ = std::make_pair(id, time);
}

std::uint32_t SimulatedDesktop::placeWindow(const std::string& id, double x, double y, double width,
                                            double height, std::int32_t layer) {
  std::lock_guard lock(mutex_);
  std::int32_t owner = 0;
  for (const SimApp* app : running_) {
    if (app->id == id) {
      owner = app->processId;
    }
  }
  const std::uint32_t window = nextWindowId_++;
  windows_.insert(windows_.begin(),
                  platform::WindowInfo{window, owner, x, y, width, height, layer});
  return window;
}

void SimulatedDesktop::installApp(const std::string& id, const std::string& location,
                                  const std::string& executable, std::string bytes) {
  installed_[id] = location;
  bundles_[location] = executable;
  directories_.insert(parentOf(executable));
  files_[executable] = std::move(bytes);
}

void SimulatedDesktop::setFrontmost(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(id);
  comingForward_.reset();
}

void SimulatedDesktop::addDirectory(const std::string& path) {
  std::lock_guard lock(mutex_);
  directories_.insert(path);
}

void SimulatedDesktop::setFile(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  directories_.insert(parentOf(path));
  files_[path] = std::move(bytes);
}

void SimulatedDesktop::setSpecialFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  directories_.insert(parentOf(path));
  specialFiles_.insert(path);
}

void SimulatedDesktop::removeFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(path);
}

std::optional<std::string> SimulatedDesktop::file(const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (const auto found = files_.find(path); found != files_.end()) {
    return found->second;
  }
  return std::nullopt;
}

void SimulatedDesktop::deliverLate() {
  std::vector<std::function<void()>> late;
  {
    std::lock_guard lock(mutex_);
    late.swap(late_);
  }
  for (auto& deliver : late) {
    deliver();
  }
}

std::vector<std::string> SimulatedDesktop::journal(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> entries;
  for (const auto& entry : journal_) {
    if (entry.starts_with(prefix)) {
      entries.push_back(entry);
    }
  }
  return entries;
}

void SimulatedDesktop::setJournalEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  journalEnabled_ = enabled;
}

void SimulatedDesktop::clearJournal() {
  std::lock_guard lock(mutex_);
  journal_.clear();
  posted_.clear();
}

std::vector<PostedEvent> SimulatedDesktop::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<std::string> SimulatedDesktop::postedTexts() const {
  std::vector<std::string> texts;
  for (const auto& post : posted()) {
    texts.push_back(post.describe());
  }
  return texts;
}

std::optional<platform::AXPointValue> SimulatedDesktop::pointer() const {
  std::lock_guard lock(mutex_);
  return pointer_;
}

std::vector<std::vector<std::string>> SimulatedDesktop::childProcesses() const {
  std::lock_guard lock(mutex_);
  return children_;
}

bool SimulatedDesktop::captureAskedOutsideTask() const {
  std::lock_guard lock(mutex_);
  return captureOutsideTask_;
}

bool SimulatedDesktop::lastCaptureOfListedDisplay() const {
  std::lock_guard lock(mutex_);
  return lastCaptureOfListed_;
}

double SimulatedDesktop::clock() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

void SimulatedDesktop::note(std::string entry) {
  std::lock_guard lock(mutex_);
  noteLocked(std::move(entry));
}

void SimulatedDesktop::noteLocked(std::string entry) {
  if (journalEnabled_) {
    journal_.push_back(std::move(entry));
  }
}

void SimulatedDesktop::inFlight(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  ++inFlight_;
  threads_.emplace_back([this, work = std::move(work)] {
    work();
    {
      std::lock_guard done(mutex_);
      --inFlight_;
    }
    changed_.notify_all();
  });
}

void SimulatedDesktop::forcedActivation(std::string_view bundleId) {
  std::lock_guard lock(mutex_);
  for (const SimApp* app : running_) {
    if (app->id == bundleId && app->activation != Activation::refuses) {
      frontmost_ = app->id;
      comingForward_.reset();
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Accessibility

platform::ElementRef SimulatedDesktop::applicationElement(std::int32_t processId,
                                                          const platform::TreeReadPlan& plan) {
  note("applicationElement " + std::to_string(processId));
  lastPlan_ = plan;
  for (const SimApp* app : running_) {
    if (app->processId == processId) {
      return app->rootElement;
    }
  }
  // A process without accessibility: an element whose every read fails.
  return std::make_shared<SimElement>("pid" + std::to_string(processId));
}

platform::ElementRef SimulatedDesktop::subtreeElement(const platform::ElementRef& element,
                                                      const platform::TreeReadPlan& plan) {
  const auto* simElement = dynamic_cast<const SimElement*>(element.get());
  note("subtreeElement " + (simElement != nullptr ? simElement->label() : std::string("<null>")));
  lastPlan_ = plan;
  return element;
}

AttributeResult SimulatedDesktop::copyAttributeValue(const platform::ElementRef& element,
                                                     std::string_view attribute) {
  const auto* simElement = dynamic_cast<const SimElement*>(element.get());
  if (simElement == nullptr) {
    note("read <null> " + std::string(attribute));
    return AttributeResult{platform::kAXErrorFailure, std::nullopt};
  }
  note("read " + simElement->label() + " " + std::string(attribute));
  {
    std::lock_guard lock(mutex_);
    if (readsBeforeHang_) {
      if (*readsBeforeHang_ <= 0) {
        return AttributeResult{platform::kAXErrorUnresponsive, std::nullopt};
      }
      --*readsBeforeHang_;
    }
  }
  return simElement->read(attribute);
}

void SimulatedDesktop::hangAfterReads(std::int64_t reads) {
  std::lock_guard lock(mutex_);
  readsBeforeHang_ = reads;
}

void SimulatedDesktop::willRead(const std::vector<platform::ElementRef>& elements,
                                const std::vector<std::string>& attributes) {
  std::string entry = "willRead ";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto* simElement = dynamic_cast<const SimElement*>(elements[i].get());
    entry += i == 0 ? "" : ",";
    entry += simElement != nullptr ? simElement->label() : "<null>";
  }
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    entry += i == 0 ? " " : ",";
    entry += attributes[i];
  }
  note(entry);
}

std::int32_t SimulatedDesktop::performDefaultAction(const platform::ElementRef& element) {
  const auto* simElement = dynamic_cast<const SimElement*>(element.get());
  if (simElement == nullptr) {
    note("press <null>");
    return platform::kAXErrorFailure;
  }
  note("press " + simElement->label());
  return simElement->pressStatus();
}

std::int32_t SimulatedDesktop::setValue(const platform::ElementRef& element,
                                        const std::string& text) {
  // The desktop owns every element it hands out, so it may change the one it is given.
  const auto simElement =
      std::const_pointer_cast<SimElement>(std::dynamic_pointer_cast<const SimElement>(element));
  if (simElement == nullptr) {
    note("setValue <null>");
    return platform::kAXErrorFailure;
  }
  note("setValue " + simElement->label());
  const std::int32_t status = simElement->setValueStatus();
  if (status == platform::kAXErrorSuccess) {
    std::lock_guard lock(mutex_);
    simElement->value(text);
  }
  return status;
}

// ---------------------------------------------------------------------------------------------
// Input

void SimulatedDesktop::warpPointer(double x, double y) {
  std::lock_guard lock(mutex_);
  pointer_ = platform::AXPointValue{x, y};
  noteLocked("warp " + number(x) + "," + number(y));
}

std::unique_ptr<platform::EventSource> SimulatedDesktop::makeEventSource(std::int32_t stateId) {
  std::lock_guard lock(mutex_);
  noteLocked("eventSource " + std::to_string(stateId) + (failEventSource ? " failed" : ""));
  if (failEventSource) {
    return nullptr;
  }
  return std::make_unique<SimSource>(++eventSources_);
}

bool SimulatedDesktop::makeLocked(const platform::Event& event) {
  if (const auto* mouse = std::get_if<platform::MouseEvent>(&event)) {
    const bool fails = failMouseEventAt.contains(mouseEvents_++);
    noteLocked("mouseEvent " + number(mouse->type) + " " + number(mouse->x) + "," +
               number(mouse->y) + " button=" + number(mouse->button) + (fails ? " failed" : ""));
    return !fails;
  }
  if (const auto* key = std::get_if<platform::KeyEvent>(&event)) {
    const int source = sourceNumber(key->source);
    const bool fails = failKeyboardEventAt.contains(keyboardEvents_++);
    noteLocked("keyEvent " + std::to_string(key->virtualKey) + (key->keyDown ? " down" : " up") +
               (source ? " source=" + std::to_string(source) : "") + (fails ? " failed" : ""));
    return !fails;
  }
  const auto& scroll = std::get<platform::ScrollEvent>(event);
  noteLocked("scrollEvent " + number(scroll.units) + " " + number(scroll.wheelCount) + " " +
             std::to_string(scroll.wheel1) + "," + std::to_string(scroll.wheel2) + "," +
             std::to_string(scroll.wheel3) + (failScrollEvent ? " failed" : ""));
  return !failScrollEvent;
}

bool SimulatedDesktop::post(std::span<const platform::Event> events) {
  std::lock_guard lock(mutex_);
  for (const auto& event : events) {
    if (!makeLocked(event)) {
      return false;
    }
  }
  for (const auto& event : events) {
    PostedEvent post{event};
    noteLocked("post " + post.describe());
    posted_.push_back(std::move(post));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Workspace

const std::optional<std::string>& SimulatedDesktop::frontmostLocked() {
  if (comingForward_ && clock_ >= comingForward_->second) {
    frontmost_ = comingForward_->first;
    comingForward_.reset();
  }
  return frontmost_;
}

std::optional<std::string> SimulatedDesktop::frontmostApplicationId(std::string_view) {
  std::lock_guard lock(mutex_);
  noteLocked("frontmost");
  return frontmostLocked();
}

std::optional<std::int32_t> SimulatedDesktop::focusedProcessId() {
  std::lock_guard lock(mutex_);
  noteLocked("focused");
  if (withoutInputFocus) {
    return std::nullopt;
  }
  const auto& front = frontmostLocked();
  for (const SimApp* app : running_) {
    if (app->id == front) {
      return app->processId;
    }
  }
  return std::nullopt;
}

std::vector<platform::WindowInfo> SimulatedDesktop::windowsOnScreen() {
  std::lock_guard lock(mutex_);
  noteLocked("windows");
  return windows_;
}

std::optional<platform::AXPointValue> SimulatedDesktop::pointerLocation() {
  std::lock_guard lock(mutex_);
  noteLocked("pointer");
  return pointer_;
}

std::vector<std::string> SimulatedDesktop::applicationIdentifiers(std::string_view bundleId) {
  std::lock_guard lock(mutex_);
  noteLocked("identifiers " + std::string(bundleId));
  std::vector<std::string> identifiers{std::string(bundleId)};
  if (const auto others = otherIdentifiers.find(bundleId); others != otherIdentifiers.end()) {
    identifiers.insert(identifiers.end(), others->second.begin(), others->second.end());
  }
  const bool runs =
      std::ranges::any_of(running_, [&](const SimApp* app) { return app->id == bundleId; });
  if (const auto more = identifiersWhileRunning.find(bundleId);
      runs && more != identifiersWhileRunning.end()) {
    identifiers.insert(identifiers.end(), more->second.begin(), more->second.end());
  }
  return identifiers;
}

std::unique_ptr<platform::SeatHold> SimulatedDesktop::tryHoldSeat() {
  class Hold final : public platform::SeatHold {
   public:
    explicit Hold(SimulatedDesktop& desktop) : desktop_(desktop) {}
    ~Hold() override {
      std::lock_guard lock(desktop_.mutex_);
      desktop_.seatHeld_ = false;
    }

   private:
    SimulatedDesktop& desktop_;
  };
  std::lock_guard lock(mutex_);
  if (seatFault) {
    throw platform::FileError(*seatFault);
  }
  if (seatHeld_ || clock_ < seatTakenUntil) {
    return nullptr;
  }
  seatHeld_ = true;
  return std::make_unique<Hold>(*this);
}

bool SimulatedDesktop::seatHeld() const {
  std::lock_guard lock(mutex_);
  return seatHeld_;
}

std::vector<std::string> SimulatedDesktop::processApplicationNames(std::int32_t processId) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    noteLocked("names " + std::to_string(processId));
    for (const SimApp* app : running_) {
      if (app->processId == processId) {
        id = app->id;
      }
    }
  }
  if (id.empty()) {
    return {};
  }
  std::vector<std::string> names{id};
  if (const auto others = otherIdentifiers.find(id); others != otherIdentifiers.end()) {
    names.insert(names.end(), others->second.begin(), others->second.end());
  }
  return names;
}

std::vector<platform::RunningApplication> SimulatedDesktop::runningApplications(
    std::string_view bundleId) {
  std::lock_guard lock(mutex_);
  noteLocked("running " + std::string(bundleId));
  std::vector<platform::RunningApplication> found;
  for (const SimApp* app : running_) {
    if (app->id == bundleId) {
      found.push_back({app->processId, app->bundleLocation});
    }
  }
  return found;
}

void SimulatedDesktop::activate(const platform::RunningApplication& running) {
  std::lock_guard lock(mutex_);
  noteLocked("activate " + std::to_string(running.processId));
  for (const SimApp* app : running_) {
    if (app->processId == running.processId && app->activation == Activation::immediate) {
      if (app->activationDelay <= 0) {
        frontmost_ = app->id;
      } else {
        comingForward_ = std::make_pair(app->id, clock_ + app->activationDelay);
      }
    }
  }
}

void SimulatedDesktop::forceActivate(std::string_view bundleId) {
  {
    std::lock_guard lock(mutex_);
    noteLocked("forceActivate " + std::string(bundleId) + (forcedActivationActs ? "" : " idle"));
    if (!forcedActivationActs) {
      return;
    }
    clock_ += forcedActivationTime;
  }
  // It has done its work by the time it returns.
  forcedActivation(bundleId);
}

void SimulatedDesktop::terminate(const platform::RunningApplication& app) {
  std::lock_guard lock(mutex_);
  noteLocked("terminate " + std::to_string(app.processId));
  std::erase_if(running_,
                [&](const SimApp* running) { return running->processId == app.processId; });
  if (frontmost_ && std::ranges::none_of(running_, [&](const SimApp* running) {
        return running->id == *frontmost_;
      })) {
    frontmost_.reset();
  }
}

std::optional<std::string> SimulatedDesktop::bundleLocation(std::string_view bundleId) {
  std::lock_guard lock(mutex_);
  noteLocked("location " + std::string(bundleId));
  if (const auto found = installed_.find(bundleId); found != installed_.end()) {
    return found->second;
  }
  return std::nullopt;
}

void SimulatedDesktop::openApplication(const std::string& location, bool activates,
                                       platform::OpenCompletion completion) {
  note("open " + location + (activates ? " activates" : ""));
  const LaunchScript script = launchScript;
  const std::optional<std::string> error =
      script.errorDescription.empty() ? std::nullopt
                                      : std::optional<std::string>(script.errorDescription);
  switch (script.kind) {
    case LaunchScript::Kind::succeeds:
      if (script.starts) {
        std::lock_guard lock(mutex_);
        runAppLocked(*script.starts);
      }
      inFlight([completion] { completion(std::nullopt); });
      break;
    case LaunchScript::Kind::fails:
      inFlight([completion, description = script.errorDescription] { completion(description); });
      break;
    case LaunchScript::Kind::late: {
      std::lock_guard lock(mutex_);
      late_.push_back([completion, error] { completion(error); });
      break;
    }
    case LaunchScript::Kind::never:
      break;
  }
}

std::optional<std::string> SimulatedDesktop::bundleExecutable(const std::string& bundleLocation) {
  std::lock_guard lock(mutex_);
  noteLocked("bundleExecutable " + bundleLocation);
  if (const auto found = bundles_.find(bundleLocation); found != bundles_.end()) {
    return found->second;
  }
  return std::nullopt;
}

std::unique_ptr<platform::ChildProcess> SimulatedDesktop::startProcess(
    const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{executable};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string entry = "start " + executable;
  for (const auto& argument : arguments) {
    entry += " [" + argument + "]";
  }
  {
    std::lock_guard lock(mutex_);
    noteLocked(entry + (childProcessesStart ? "" : " failed"));
    children_.push_back(command);
  }
  if (!childProcessesStart) {
    return nullptr;
  }
  return std::make_unique<SimChild>(*this, std::move(command));
}

// ---------------------------------------------------------------------------------------------
// Concurrency and time

std::shared_ptr<platform::Semaphore> SimulatedDesktop::makeSemaphore() {
  std::lock_guard lock(mutex_);
  const int semaphoreNumber = ++semaphores_;
  noteLocked("semaphore " + std::to_string(semaphoreNumber));
  return std::make_shared<SimSemaphore>(*this, semaphoreNumber);
}

void SimulatedDesktop::runAsync(std::function<void()> task) {
  note("runAsync");
  inFlight([task = std::move(task)] {
    tInAsyncTask = true;
    task();
  });
}

platform::Seconds SimulatedDesktop::now() {
  std::lock_guard lock(mutex_);
  noteLocked("now");
  return clock_;
}

void SimulatedDesktop::sleep(platform::Seconds seconds) {
  std::lock_guard lock(mutex_);
  noteLocked("sleep " + number(seconds));
  clock_ += std::max(seconds, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Screen capture

void SimulatedDesktop::getShareableContent(platform::ShareableContentCompletion completion) {
  CaptureScript script;
  std::vector<platform::Display> listed;
  {
    std::lock_guard lock(mutex_);
    noteLocked("shareableContent");
    captureOutsideTask_ = captureOutsideTask_ || !tInAsyncTask;
    script = captureScript;
    listed = script.mainDisplayId
                 ? platform::mainDisplayFirst(script.displays, *script.mainDisplayId)
                 : script.displays;
    for (auto& display : listed) {
      display.handle = std::make_shared<const platform::DisplayHandle>();
      listedHandles_.push_back(display.handle);
    }
  }
  switch (script.content) {
    case CaptureScript::Content::delivers:
      completion(platform::ShareableContent{std::move(listed)}, std::nullopt);
      break;
    case CaptureScript::Content::fails:
      completion(std::nullopt, script.contentError);
      break;
    case CaptureScript::Content::never:
      break;
  }
}

void SimulatedDesktop::captureImage(const platform::Display& display, std::int64_t width,
                                    std::int64_t height, std::vector<platform::WindowInfo> excluded,
                                    platform::CaptureCompletion completion) {
  CaptureScript script;
  {
    std::lock_guard lock(mutex_);
    lastCaptureOfListed_ =
        display.handle != nullptr && std::ranges::any_of(listedHandles_, [&](const auto& handle) {
          return handle.lock() == display.handle;
        });
    std::string without;
    for (const auto& window : excluded) {
      without += (without.empty() ? " without " : ",") + std::to_string(window.windowId);
    }
    noteLocked("capture " + std::to_string(display.displayId) + " " + std::to_string(width) + "x" +
               std::to_string(height) + without);
    script = captureScript;
  }
  auto image = std::make_shared<SimImage>(width * script.pixelScale, height * script.pixelScale);
  switch (script.image) {
    case CaptureScript::Image::delivers:
      completion(image, std::nullopt);
      break;
    case CaptureScript::Image::nullImage:
      completion(nullptr, std::nullopt);
      break;
    case CaptureScript::Image::fails:
      completion(nullptr, script.imageError);
      break;
    case CaptureScript::Image::late: {
      std::lock_guard lock(mutex_);
      late_.push_back([completion, image] { completion(image, std::nullopt); });
      break;
    }
    case CaptureScript::Image::never:
      break;
  }
}

platform::ImageRef SimulatedDesktop::cropImage(const platform::Image& image, std::int64_t x,
                                               std::int64_t y, std::int64_t width,
                                               std::int64_t height) {
  note("crop " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
       std::to_string(height));
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > image.width() ||
      y + height > image.height()) {
    return nullptr;
  }
  return std::make_shared<SimImage>(width, height);
}

std::optional<std::vector<std::uint8_t>> SimulatedDesktop::encodePng(const platform::Image& image) {
  bool encodes = false;
  {
    std::lock_guard lock(mutex_);
    noteLocked("encodePng " + std::to_string(image.width()) + "x" + std::to_string(image.height()));
    encodes = captureScript.pngEncodes;
  }
  if (!encodes) {
    return std::nullopt;
  }
  const std::string bytes =
      "PNG " + std::to_string(image.width()) + "x" + std::to_string(image.height());
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------------------------
// Files and digest

std::unique_ptr<platform::FileReader> SimulatedDesktop::openRegularFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  noteLocked("openRegularFile " + path);
  if (specialFiles_.contains(path)) {
    throw platform::FileError("cannot read " + path + ": not a regular file");
  }
  const auto found = files_.find(path);
  if (found == files_.end()) {
    throw platform::FileError("cannot read " + path + ": No such file or directory");
  }
  return std::make_unique<SimFileReader>(*this, found->second);
}

void SimulatedDesktop::writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  noteLocked("writeFile " + path + " " + std::to_string(bytes.size()));
  if (!directories_.contains(parentOf(path))) {
    throw platform::FileError("cannot write " + path + ": No such file or directory");
  }
  if (writeFault) {
    throw platform::FileError("cannot write " + path + ": " + *writeFault);
  }
  files_[path] = std::string(bytes.begin(), bytes.end());
}

std::unique_ptr<platform::Sha256> SimulatedDesktop::startSha256() {
  note("startSha256");
  return std::make_unique<SimSha256>();
}

// ---------------------------------------------------------------------------------------------
// Permissions

bool SimulatedDesktop::accessibilityTrusted() {
  std::lock_guard lock(mutex_);
  noteLocked("accessibilityTrusted");
  return accessibilityGranted;
}

bool SimulatedDesktop::eventPostingGranted() {
  std::lock_guard lock(mutex_);
  noteLocked("eventPostingGranted");
  return eventPostingAllowed;
}

bool SimulatedDesktop::screenRecordingGranted() {
  std::lock_guard lock(mutex_);
  noteLocked("screenRecordingGranted");
  return screenRecordingAllowed;
}

std::vector<std::string> SimulatedDesktop::missingReasons() {
  std::lock_guard lock(mutex_);
  noteLocked("missingReasons");
  return missing;
}

bool SimulatedDesktop::requestScreenRecording() {
  std::lock_guard lock(mutex_);
  noteLocked("requestScreenRecording");
  if (grantOnRequest) {
    screenRecordingAllowed = true;
  }
  return screenRecordingAllowed;
}

}  // namespace quillfen::sim
