// SPDX-License-Identifier: MIT
#include "mcp/ToolSupport.hpp"

#include "mcp/Arguments.hpp"
#include "metadata/ParseCache.hpp"
#include "platform/Paths.hpp"

namespace nimbrook::mcp::ToolSupport {

std::optional<std::string> workspaceArgument(const JsonValue& arguments) {
  const JsonValue* value = arguments.find("workspace");
  // A missing key and a value of any other JSON kind both come back as nullopt, so a number or
  // object given as workspace falls back to the launch workspace instead of failing.
  if (value == nullptr || !value->isString()) {
    return std::nullopt;
  }
  // Only a string value reaches the shared reader, which applies its own refusals to the text.
  return Arguments::string(value, "workspace", Arguments::Requirement::optional);
}

JsonValue workspaceObject(const state::ManagedWorkspace& workspace) {
  return JsonValue(JsonValue::Object{{"name", workspace.displayName}, {"root", workspace.standardizedPath}});
}

std::string workspaceRoot(const state::ManagedWorkspace& workspace) {
  // The stored path is passed through standardization again, so callers get the platform's current
  // form of it.
  return platform::standardizedPath(workspace.standardizedPath);
}

std::string parseCacheFile(const state::Invocation& context, const std::string& root) {
  // The root and the context's persistence base together pick the cache location.
  return metadata::ParseCache::cacheURL(root, context.persistenceBase);
}

}  // namespace nimbrook::mcp::ToolSupport
