// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/Protocol.hpp"
#include "state/Invocation.hpp"

#include <optional>
#include <string>

/// Steps that several tools share.
namespace nimbrook::mcp::ToolSupport {

/// The schema of the tools' own payloads.
inline constexpr std::string_view kSchema = "nimbrook.mcp/v1";

/// The `workspace` argument when it is a string; any other kind counts as
/// absent. A string holding a NUL character is refused as the string reader
/// refuses it.
std::optional<std::string> workspaceArgument(const JsonValue& arguments);

/// {name, root} of a registered workspace.
JsonValue workspaceObject(const state::ManagedWorkspace& workspace);

/// The standardized root folder of `workspace`.
std::string workspaceRoot(const state::ManagedWorkspace& workspace);

/// The parse-cache file of the workspace at `root` in the context's data
/// folder. The tools always use it, whatever NIMBROOK_NO_CACHE says.
std::string parseCacheFile(const state::Invocation& context, const std::string& root);

}  // namespace nimbrook::mcp::ToolSupport
