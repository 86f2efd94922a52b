#include "McpTools.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "JsonReader.h"

namespace quillfen::mcp {

using nlohmann::json;

namespace {

// The schemas of the action's fields, as the request reader reads them. Every object takes
// only its own keys: the reader ignores unknown keys, so a misspelt criterion ("name" for
// "title") would otherwise widen a selector to every element.
json stringSchema(const char* description) {
  return json{{"type", "string"}, {"description", description}};
}

json pointSchema(const char* description) {
  return json{{"type", "object"},
              {"description", description},
              {"properties",
               {{"x", {{"type", "number"}, {"description", "Horizontal screen coordinate."}}},
                {"y", {{"type", "number"}, {"description", "Vertical screen coordinate."}}}}},
              {"required", {"x", "y"}},
              {"additionalProperties", false}};
}

json selectorSchema() {
  return json{
      {"type", "object"},
      {"description",
       "Which element of the target's accessibility tree. Every criterion given must hold; an "
       "empty selector matches every element. Use query first to learn roles and titles."},
      {"properties",
       {{"role", stringSchema("Accessibility role, exactly: AXButton, AXTextField, AXCheckBox, "
                              "AXMenuItem, AXStaticText, AXWindow, ...")},
        {"title", stringSchema("Text to find in the element's title (its label).")},
        {"identifier", stringSchema("The element's accessibility identifier, exactly.")},
        {"valueContains", stringSchema("Text to find in the element's value.")},
        {"index",
         {{"type", "integer"},
          {"description", "Zero-based position of the one match to keep, in tree order."}}}}},
      {"additionalProperties", false}};
}

json scrollSchema() {
  return json{{"type", "object"},
              {"description",
               "How far to scroll, in pixels (10 px make one wheel click); positive dy "
               "scrolls up, positive dx left."},
              {"properties",
               {{"dx", {{"type", "integer"}, {"description", "Horizontal amount."}}},
                {"dy", {{"type", "integer"}, {"description", "Vertical amount."}}},
                {"at", pointSchema("Where to put the pointer before scrolling.")}}},
              {"required", {"dx", "dy"}},
              {"additionalProperties", false}};
}

json expectSchema() {
  return json{
      {"type", "object"},
      {"description",
       "What must hold of the selected elements; without one, that at least one exists."},
      {"properties",
       {{"exists",
         {{"type", "boolean"}, {"description", "Whether at least one element must match."}}},
        {"valueEquals", stringSchema("A value that some selected element must have exactly.")},
        {"valueContains",
         stringSchema("Text that some selected element's value must contain (any case).")},
        {"minCount",
         {{"type", "integer"}, {"description", "The least number of selected elements."}}}}},
      {"additionalProperties", false}};
}

json fieldSchema(std::string_view field) {
  if (field == "selector") {
    return selectorSchema();
  }
  if (field == "point") {
    return pointSchema("A screen point; used instead of the selector when both are given.");
  }
  if (field == "to") {
    return pointSchema("The screen point where the drag ends.");
  }
  if (field == "text") {
    return stringSchema("The text.");
  }
  if (field == "keys") {
    return json{{"type", "array"},
                {"description",
                 "Key combinations pressed one after another, each keys joined by \"+\": "
                 "\"cmd+a\", \"shift+tab\", \"return\", \"escape\"."},
                {"items", {{"type", "string"}}},
                {"minItems", 1}};
  }
  if (field == "scroll") {
    return scrollSchema();
  }
  if (field == "expect") {
    return expectSchema();
  }
  if (field == "scope") {
    return json{{"type", "string"},
                {"enum", {"display", "window", "element"}},
                {"description",
                 "What the picture holds: the whole display (the default), the target's front "
                 "window, or the element the selector picks."}};
  }
  return stringSchema("A label of your choosing, carried into the receipt.");  // label
}

struct Tool {
  ActionKind kind;
  const char* title;
  const char* description;
  std::vector<const char*> fields;    // the fields the kind reads, label always last
  std::vector<const char*> required;  // those without which the call makes no sense
};

const std::vector<Tool>& tools() {
  static const std::vector<Tool> all = {
      {ActionKind::launch,
       "Launch the application",
       "Start the session's application, or bring it up if it is already running. Call this "
       "first when the application may not be running yet.",
       {"label"},
       {}},
      {ActionKind::focus,
       "Bring the application to the front",
       "Make the session's application the frontmost one, so that input reaches it.",
       {"label"},
       {}},
      {ActionKind::click,
       "Click",
       "Click with the primary button at a screen point, or at the centre of the element a "
       "selector picks (give one of the two). The application is brought to the front first.",
       {"selector", "point", "label"},
       {}},
      {ActionKind::doubleClick,
       "Double-click",
       "Double-click with the primary button at a screen point, or on the element a selector "
       "picks (give one of the two).",
       {"selector", "point", "label"},
       {}},
      {ActionKind::typeText,
       "Type text",
       "Type the text as keystrokes into whatever has the keyboard focus in the application; "
       "click or press a text field first to focus it.",
       {"text", "label"},
       {"text"}},
      {ActionKind::keyPress,
       "Press keys",
       "Press key combinations, one after another, in the application: shortcuts such as "
       "\"cmd+a\" (cmd is Control on Linux), or single keys such as \"return\".",
       {"keys", "label"},
       {"keys"}},
      {ActionKind::scroll,
       "Scroll",
       "Scroll the application by dx, dy pixels, optionally with the pointer first put at a point.",
       {"scroll", "label"},
       {"scroll"}},
      {ActionKind::query,
       "Find elements",
       "List the elements of the application's accessibility tree that the selector picks: "
       "role, title, identifier and frame of each. Changes nothing. Use it to learn what is on "
       "screen before acting.",
       {"selector", "label"},
       {}},
      {ActionKind::assert,
       "Check elements",
       "Check that the elements the selector picks satisfy the expectation (retried briefly "
       "while the interface settles). Fails the call when it does not hold. Changes nothing.",
       {"selector", "expect", "label"},
       {}},
      {ActionKind::screenshot,
       "Take a screenshot",
       "Capture a PNG picture of the display, of the application's front window or of one "
       "element; it comes back as an image.",
       {"scope", "selector", "label"},
       {}},
      {ActionKind::frontmost,
       "Is the application in front",
       "Report whether the application is frontmost, and a summary of its accessibility tree. "
       "Changes nothing.",
       {"label"},
       {}},
      {ActionKind::healthTick,
       "Health check",
       "Do nothing but report the application's state (a receipt). Changes nothing.",
       {"label"},
       {}},
      {ActionKind::rightClick,
       "Right-click",
       "Click with the secondary button at a screen point, or on the element a selector picks, "
       "to open a context menu.",
       {"selector", "point", "label"},
       {}},
      {ActionKind::hover,
       "Hover",
       "Move the pointer to a screen point, or over the element a selector picks, without a "
       "click (to show a tooltip or a hover state).",
       {"selector", "point", "label"},
       {}},
      {ActionKind::drag,
       "Drag",
       "Press the primary button at a point (or on the element a selector picks), move to the "
       "point `to` with the button held, and release it there.",
       {"selector", "point", "to", "label"},
       {"to"}},
      {ActionKind::press,
       "Press an element",
       "Perform the default accessibility action of the element the selector picks (a button's "
       "press, a check box's toggle) without moving the pointer or sending input.",
       {"selector", "label"},
       {"selector"}},
      {ActionKind::setValue,
       "Set an element's value",
       "Replace the value of the text element the selector picks with the text, without "
       "typing. The text is never echoed back.",
       {"selector", "text", "label"},
       {"selector", "text"}},
  };
  return all;
}

const Tool* toolOf(ActionKind kind) {
  const auto& all = tools();
  const auto found =
      std::find_if(all.begin(), all.end(), [kind](const Tool& tool) { return tool.kind == kind; });
  return found == all.end() ? nullptr : &*found;
}

std::string joined(const json& properties) {
  std::string out;
  for (const auto& item : properties.items()) {
    out += (out.empty() ? "" : ", ") + item.key();
  }
  return out;
}

// Only the schema's keys, at every level, and its required ones present (a null counts as
// absent, as for the reader). Types are the reader's to judge.
void checkKeys(const json& value, const json& schema, const std::string& path,
               std::string_view toolName) {
  if (!value.is_object() || !schema.contains("properties")) {
    return;
  }
  const json& properties = schema.at("properties");
  for (const auto& item : value.items()) {
    const std::string childPath = strictjson::childPath(path, item.key());
    if (!properties.contains(item.key())) {
      const std::string takes =
          properties.empty() ? "it takes no arguments" : "it takes " + joined(properties);
      throw InvalidArguments(childPath + ": not an argument of " + std::string(toolName) + "; " +
                             takes);
    }
    checkKeys(item.value(), properties.at(item.key()), childPath, toolName);
  }
  if (schema.contains("required")) {
    for (const auto& key : schema.at("required")) {
      const std::string name = key.get<std::string>();
      if (!value.contains(name) || value.at(name).is_null()) {
        throw InvalidArguments(strictjson::childPath(path, name) + ": required by " +
                               std::string(toolName));
      }
    }
  }
}

// The request's own keys, and the action's kind: what the operator fixed when starting the
// server (the application, what is approved and denied, consent), which no call may restate.
bool isSessionKey(std::string_view key) {
  static constexpr std::array<std::string_view, 12> kSessionKeys = {
      "protocolVersion", "sessionId",     "seatLease",       "targetBundleId",
      "targetAppName",   "approvedApps",  "deniedApps",      "actions",
      "consent",         "screenshotDir", "reportDurations", "kind"};
  return std::find(kSessionKeys.begin(), kSessionKeys.end(), key) != kSessionKeys.end();
}

json definitionOf(const Tool& tool) {
  json properties = json::object();
  for (const char* field : tool.fields) {
    properties[field] = fieldSchema(field);
  }
  json schema{
      {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!tool.required.empty()) {
    schema["required"] = tool.required;
  }
  const bool readOnly =
      !isWrite(tool.kind) && tool.kind != ActionKind::launch && tool.kind != ActionKind::focus;
  return json{{"name", std::string(rawValue(tool.kind))},
              {"title", tool.title},
              {"description", tool.description},
              {"inputSchema", std::move(schema)},
              {"annotations",
               {{"title", tool.title},
                {"readOnlyHint", readOnly},
                // Input reaches whatever the application does with it: a key may delete.
                {"destructiveHint", isWrite(tool.kind)},
                {"openWorldHint", false}}}};
}

}  // namespace

const json& toolDefinitions() {
  static const json definitions = [] {
    json out = json::array();
    for (const Tool& tool : tools()) {
      out.push_back(definitionOf(tool));
    }
    return out;
  }();
  return definitions;
}

std::optional<ActionKind> toolKind(std::string_view name) {
  const std::optional<ActionKind> kind = actionKindFromRaw(name);
  if (!kind || toolOf(*kind) == nullptr) {
    return std::nullopt;
  }
  return kind;
}

json actionForCall(ActionKind kind, const json* arguments) {
  const std::string name(rawValue(kind));
  const json& definition =
      *std::find_if(toolDefinitions().begin(), toolDefinitions().end(),
                    [&](const json& candidate) { return candidate.at("name") == name; });
  json action = json::object();
  if (arguments != nullptr && !arguments->is_null()) {
    if (!arguments->is_object()) {
      throw InvalidArguments("arguments: expected an object, got " +
                             std::string(strictjson::typeName(*arguments)));
    }
    action = *arguments;
  }
  for (const auto& item : action.items()) {
    if (isSessionKey(item.key())) {
      throw InvalidArguments(strictjson::childPath("arguments", item.key()) +
                             ": fixed by the session for the server's life; a call names only "
                             "the action's own fields");
    }
  }
  checkKeys(action, definition.at("inputSchema"), "arguments", name);
  action["kind"] = name;
  try {
    (void)fromJson<DriverAction>(action, "arguments");
  } catch (const DecodeError& error) {
    throw InvalidArguments(error.what());
  }
  return action;
}

}  // namespace quillfen::mcp
