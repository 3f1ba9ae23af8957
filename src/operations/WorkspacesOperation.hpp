// SPDX-License-Identifier: MIT
#pragma once

#include "records/CommandRecords.hpp"
#include "records/Diagnostics.hpp"
#include "state/Invocation.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

/// The registered workspaces (`workspaces`).
namespace nimbrook::operations {

/// The number of saved views of the workspace registered at `root`, read from
/// its state document in the data folder `base`; nothing when that document
/// cannot be read for any reason.
using ViewCountReader = std::function<std::optional<int64_t>(const std::string& base, const std::string& root)>;

/// Resolves the context from the current directory (no explicit workspace)
/// and lists the registry. Throws `state::CommandError` for a registry that
/// cannot be read. Adds nothing to `diagnostics` today.
records::WorkspacesAnswer workspaces(records::Diagnostics& diagnostics);

/// The answer for `context`: one row per registered workspace, in registry
/// order, with `viewCount` of each.
records::WorkspacesAnswer workspacesAnswer(const state::Invocation& context, const ViewCountReader& viewCount);

/// Saved views in the state document of the workspace `root`, hidden ones
/// included; nothing when the document cannot be read (missing, damaged,
/// another workspace's, unreadable).
std::optional<int64_t> savedViewCount(const std::string& base, const std::string& root);

}  // namespace nimbrook::operations
