// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook brief`, in declaration order.
struct BriefOptions {
  /// A word after `brief`; always refused (briefs are not stored).
  std::optional<std::string> verb;
  std::optional<std::string> viewNameOrID;
  std::vector<std::string> queryRules;
  std::vector<std::string> files;
  std::optional<std::string> goal;
  std::optional<std::string> out;
  /// Reserved; refused whenever given.
  std::optional<std::string> profile;
  std::optional<int64_t> limit;
  std::optional<int64_t> maxChars;
  std::vector<std::string> bodyContains;
  /// `--workspace`, `--format` (no effect), `--no-cache`.
  CommonOptions options;
};

/// Declares `brief` on the root command; its callback runs `runBrief` inside
/// the runtime, never with JSON errors.
void registerBriefCommand(CLI::App& root);

/// The command's body: the verb, `--profile`, source, `--limit` and
/// `--max-chars` checks, then `brief::brief` over the resolved workspace;
/// each warning on standard error ("nimbrook: warning: <sentence>"), then the
/// brief on standard output or, with `--out`, written atomically to that file
/// and "Wrote brief to <absolute path>." printed. Throws
/// `state::CommandError`: usage (2) for the checks and a failed write,
/// noWorkspace (3), and the errors of `brief::brief`.
void runBrief(const BriefOptions& options);

}  // namespace nimbrook::commands
