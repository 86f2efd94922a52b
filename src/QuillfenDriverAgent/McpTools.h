// The tools of the MCP mode: one per action kind, named as the kind, whose arguments are the
// fields of the action that the kind reads. Pure: schemas, descriptions, and the mapping of a
// call's arguments to the one action of a request.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Contract.h"

namespace quillfen::mcp {

// A call whose arguments do not fit its tool: answered as a JSON-RPC error (invalid params)
// with this message.
class InvalidArguments : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The tool definitions of tools/list, in the order of ActionKind: name, title, description,
// inputSchema (JSON Schema 2020-12).
const nlohmann::json& toolDefinitions();

// The kind a tool name stands for; nullopt for a name that is no tool.
std::optional<ActionKind> toolKind(std::string_view name);

// The action's JSON form for a call of tool `kind` with `arguments` (an object; absent means
// none): the arguments checked against the tool's schema (only its own keys, at every level;
// its required keys present), then read as the request reader reads an action, and "kind" added.
// Throws InvalidArguments naming the argument that was wrong ("arguments.selector.name: not an
// argument of query; it takes role, title, identifier, valueContains, index").
nlohmann::json actionForCall(ActionKind kind, const nlohmann::json* arguments);

}  // namespace quillfen::mcp
