// SPDX-License-Identifier: MIT
#pragma once

#include "records/AgentCLIPayloadResults.hpp"
#include "state/SmartView.hpp"

#include <string>
#include <vector>

namespace nimbrook::output {

/// The listing of a workspace's saved views (`nimbrook views`).
namespace AgentCLIViewsRenderer {

/// The text listing, without a final line feed: three lines per view (icon,
/// space, name, " [pinned]" when pinned, " — ", layout; two spaces and the
/// filter summary; "  id: " and the id), no blank lines between views; with
/// no views the sentence "No saved views in this workspace yet. Create one
/// with `nimbrook view create`.". Never fails.
std::string renderText(const records::AgentCLIPayload::Views& views);

}  // namespace AgentCLIViewsRenderer

}  // namespace nimbrook::output
