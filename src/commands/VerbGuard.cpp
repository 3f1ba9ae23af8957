// SPDX-License-Identifier: MIT
#include "commands/VerbGuard.hpp"

#include "state/CommandError.hpp"

namespace nimbrook::commands::VerbGuard {

const std::set<std::string, std::less<>>& redundantListVerbs() {
  // A function-local static built on first use. std::less<> makes the set's lookups transparent.
  static const std::set<std::string, std::less<>> kVerbs{"list", "ls"};
  return kVerbs;
}

void checkListCommand(const std::optional<std::string>& verb, std::string_view command) {
  // Returns for an absent verb or an exact "list" or "ls". "LS", "show" and anything else reach
  // the throw.
  if (!verb || redundantListVerbs().count(*verb) != 0) {
    return;
  }
  throw state::CommandError(state::ExitCode::usage, "Unexpected argument '" + *verb + "'. `nimbrook " +
                                                        std::string(command) +
                                                        "` lists on its own; the only accepted verbs are: list, ls.");
}

// Any present verb throws, even "list", because brief has no listing form.
void rejectBriefVerb(const std::optional<std::string>& verb) {
  if (!verb) {
    return;
  }
  throw state::CommandError(state::ExitCode::usage,
                            "`nimbrook brief` renders a single Agent Brief; briefs are not stored, so there is no "
                            "`brief " +
                                *verb + "`. To list saved views, use `nimbrook views`.");
}

}  // namespace nimbrook::commands::VerbGuard
