// SPDX-License-Identifier: MIT
#pragma once

#include "state/Invocation.hpp"
#include "state/ManagedWorkspace.hpp"
#include "state/ProcessEnvironment.hpp"

#include <optional>
#include <string>
#include <string_view>

/// How every front end reaches a workspace: which one an invocation means,
/// where its parse cache lives and the root folder the engines walk.
namespace nimbrook::state::WorkspaceAccess {

/// The invocation context of this process: resolves from the current
/// directory with `workspace` (the `--workspace` value) as the explicit path,
/// no explicit ID, the home folder and the process environment. Throws
/// `CommandError` (see `InvocationResolver::resolve`).
Invocation resolve(const std::optional<std::string>& workspace);

/// Whether NIMBROOK_NO_CACHE is exactly "1" in `environment`.
bool noCacheEnabled(const ProcessEnvironment& environment);

/// The parse-cache file of `workspace`: `cacheFile` of its registered root in
/// the context's data folder; nothing when
/// `noCacheEnabled(environment)`. A `--no-cache` flag is the caller's to
/// apply: it passes no cache location when it is set.
std::optional<std::string> cacheLocation(const Invocation& context, const ManagedWorkspace& workspace,
                                         const ProcessEnvironment& environment = processEnvironment());

/// The parse-cache file of the workspace at `workspaceRoot` under the data
/// folder `base`: `base`/cli-cache/<workspace key of the standardized
/// root>.json.
std::string cacheFile(std::string_view workspaceRoot, std::string_view base);

/// The root folder of `workspace` as the engines walk it: its registered
/// path, standardized.
std::string rootPath(const ManagedWorkspace& workspace);

}  // namespace nimbrook::state::WorkspaceAccess
