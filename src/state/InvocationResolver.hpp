// SPDX-License-Identifier: MIT
#pragma once

#include "state/Invocation.hpp"
#include "state/ManagedWorkspace.hpp"
#include "state/ProcessEnvironment.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Decides, once per invocation, which data folder and which registered
/// workspace an invocation works on.
namespace nimbrook::state::InvocationResolver {

/// Resolves the invocation context:
/// 1. the data folder: NIMBROOK_CLI_BASE_OVERRIDE when present (even empty;
///    a relative value counts from the current directory; never probed),
///    else the first candidate under `homeDirectory` whose registry exists
///    or fails to read for a reason other than not existing;
/// 2. the registry of that folder;
/// 3. the workspace: `explicitWorkspacePath`, else `explicitWorkspaceID`
///    (never both), else NIMBROOK_WORKSPACE when not empty, else the deepest
///    registered root containing `workingDirectory` (none is not an error).
/// Throws `CommandError`: noWorkspace (3) without any data folder or for an
/// unregistered path, ID or NIMBROOK_WORKSPACE; usage (2) for both a path and
/// an ID; the registry read's own failures (3 or 6).
Invocation resolve(const std::string& workingDirectory, const std::optional<std::string>& explicitWorkspacePath,
                   const std::optional<std::string>& explicitWorkspaceID, const std::string& homeDirectory,
                   const ProcessEnvironment& environment);

/// Among `workspaces` (registry order), the one whose `standardizedPath`
/// equals `path` or contains it (is a prefix of it followed by "/"), the
/// longest in user-perceived characters winning, the earliest among equals.
/// `path` must be standardized. Nothing when no root contains it.
std::optional<ManagedWorkspace> deepestMatch(std::string_view path, const std::vector<ManagedWorkspace>& workspaces);

/// The current user's handle for saved-view rules: USER when present (even
/// empty), else the system's user name; trimmed and lowercased.
std::string userHandle(const ProcessEnvironment& environment);

}  // namespace nimbrook::state::InvocationResolver
