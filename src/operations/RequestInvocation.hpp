// SPDX-License-Identifier: MIT
#pragma once

#include "state/Invocation.hpp"

#include <optional>
#include <string>

/// How an operation reaches the workspace its request names.
namespace nimbrook::operations {

/// `given` when the front end resolved the context itself, else the context
/// of this process with `workspace` as the explicit path
/// (`state::WorkspaceAccess::resolve`).
state::Invocation invocationOf(const std::optional<state::Invocation>& given,
                               const std::optional<std::string>& workspace);

/// The parse-cache file an operation reads and writes: none with `noCache`;
/// the workspace's cache file whatever NIMBROOK_NO_CACHE says with
/// `ignoreNoCacheVariable`; else `state::WorkspaceAccess::cacheLocation`.
std::optional<std::string> parseCache(const state::Invocation& context, const state::ManagedWorkspace& workspace,
                                      bool noCache, bool ignoreNoCacheVariable);

}  // namespace nimbrook::operations
