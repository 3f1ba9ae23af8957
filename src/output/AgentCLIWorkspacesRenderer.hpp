// SPDX-License-Identifier: MIT
#pragma once

#include "records/AgentCLIPayload.hpp"

#include <string>

/// The text form of the registered workspaces (`nimbrook workspaces`).
namespace nimbrook::output::AgentCLIWorkspacesRenderer {

/// Per row "name[ (N views)][  [active: source]]\n  root\n", the mark on
/// every row whose root is the resolved one; "No registered workspaces. Add
/// one in Nimbrook first.\n" without rows. Never fails.
std::string renderText(const records::AgentCLIPayload::WorkspacesAnswer& answer);

}  // namespace nimbrook::output::AgentCLIWorkspacesRenderer
