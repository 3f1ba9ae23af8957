// SPDX-License-Identifier: MIT
#pragma once

#include "records/ResultRecords.hpp"
#include "state/SmartView.hpp"

#include <string>
#include <vector>

namespace nimbrook::output {

/// The listing of a workspace's saved views (`nimbrook views`).
namespace ViewsRenderer {

/// The text listing, without a final line feed: three lines per view (icon,
/// space, name, " [pinned]" when pinned, " — ", layout; two spaces and the
/// filter summary; "  id: " and the id), no blank lines between views; with
/// no views the sentence "No saved views in this workspace yet. Create one
/// with `nimbrook view create`.". Never fails.
std::string renderText(const records::Views& views);

}  // namespace ViewsRenderer

}  // namespace nimbrook::output
