// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

/// Lets listing commands accept a redundant verb (`nimbrook workspaces list`)
/// and rejects any other word with a usage error that says what to do.
/// Commands run these checks first, before resolving a workspace.
namespace nimbrook::commands::VerbGuard {

/// The accepted list verbs: "list" and "ls".
const std::set<std::string, std::less<>>& redundantListVerbs();

/// Passes an absent verb, "list" and "ls" (exact case). Throws `CommandError`
/// (usage, exit 2) for anything else: "Unexpected argument 'show'. `nimbrook
/// workspaces` lists on its own; the only accepted verbs are: list, ls."
void checkListCommand(const std::optional<std::string>& verb, std::string_view command);

/// Passes an absent verb; throws `CommandError` (usage, exit 2) for any verb,
/// "list" included, saying that briefs are not stored.
void rejectBriefVerb(const std::optional<std::string>& verb);

}  // namespace nimbrook::commands::VerbGuard
