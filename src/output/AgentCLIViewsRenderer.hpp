// SPDX-License-Identifier: MIT
#pragma once

#include "output/AgentCLIPayloadResults.hpp"
#include "state/SmartView.hpp"

#include <string>
#include <vector>

namespace nimbrook::output {

/// The listing of a workspace's saved views (`nimbrook views`).
namespace AgentCLIViewsRenderer {

/// The row of one saved view: id, name, emoji as icon, layout name, the
/// one-line filter summary and its own pinned flag.
AgentCLIPayload::ViewRow row(const state::SmartView& view);

/// The listing record: `schema` "nimbrook.cli/v1", `workspace`, and one row
/// per saved view whose hidden flag is off, in stored order.
AgentCLIPayload::Views listing(const AgentCLIPayload::WorkspaceRef& workspace,
                               const std::vector<state::SmartView>& savedViews);

/// The text listing, without a final line feed: three lines per view (icon,
/// space, name, " [pinned]" when pinned, " — ", layout; two spaces and the
/// filter summary; "  id: " and the id), no blank lines between views; with
/// no views the sentence "No saved views in this workspace yet. Create one
/// with `nimbrook view create`.". Never fails.
std::string renderText(const AgentCLIPayload::Views& views);

}  // namespace AgentCLIViewsRenderer

}  // namespace nimbrook::output
