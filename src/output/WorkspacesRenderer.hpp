// SPDX-License-Identifier: MIT
#pragma once

#include "records/CommandRecords.hpp"

#include <string>

/// The text form of the registered workspaces (`nimbrook workspaces`).
namespace nimbrook::output::WorkspacesRenderer {

/// Per row "name[ (N views)][  [active: source]]\n  root\n", the mark on
/// every row whose root is the resolved one; "No registered workspaces. Add
/// one in Nimbrook first.\n" without rows. Never fails.
std::string renderText(const records::WorkspacesAnswer& answer);

}  // namespace nimbrook::output::WorkspacesRenderer
