// The script runner's one statement: what is written is read back as itself, and nothing else
// is read as an activation.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/ActivationScript.h"

namespace quillfen::platform {
namespace {

TEST(ActivationScript, ReadsBackEveryIdentifierItWrites) {
  for (const std::string id :
       {"gtk3-widget-factory", "org.gtk.WidgetFactory", "a\"b", "back\\slash", "\\\"", "\"",
        "ends with \\", "", "unicode é ✓", "x\" to activate\ntell application id \"y"}) {
    SCOPED_TRACE(id);
    const auto arguments = activationArguments(id);
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[1], activationStatement(id));
    EXPECT_EQ(parseActivationArguments(arguments), id);
  }
}

TEST(ActivationScript, RefusesEverythingElse) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"no arguments", {}},
      {"statement alone", {R"(tell application id "a" to activate)"}},
      {"another option", {"-l", R"(tell application id "a" to activate)"}},
      {"extra argument", {"-e", R"(tell application id "a" to activate)", "x"}},
      {"another command", {"-e", R"(tell application id "a" to quit)"}},
      {"trailing text", {"-e", R"(tell application id "a" to activate; do shell script "x")"}},
      {"second statement", {"-e", "tell application id \"a\" to activate\nbeep"}},
      {"by name", {"-e", R"(tell application "a" to activate)"}},
      {"leading space", {"-e", R"( tell application id "a" to activate)"}},
      {"unknown escape", {"-e", R"(tell application id "a\nb" to activate)"}},
      {"backslash at the end", {"-e", "tell application id \"a\\"}},
      {"literal never closed", {"-e", R"(tell application id "a to activate)"}},
      {"unescaped quote inside", {"-e", R"(tell application id "a"b" to activate)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseActivationArguments(c.arguments), std::nullopt);
  }
}

}  // namespace
}  // namespace quillfen::platform
