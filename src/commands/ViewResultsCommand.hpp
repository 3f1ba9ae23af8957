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

/// Arguments of `nimbrook view results <name-or-id>`, in declaration order.
struct ViewResultsOptions {
  /// The saved view, by id or name.
  std::string nameOrID;
  /// `--limit`: maximum number of rows.
  std::optional<int64_t> limit;
  /// `--body-contains`, repeatable.
  std::vector<std::string> bodyContains;
  /// `--body-matches`, repeatable.
  std::vector<std::string> bodyMatches;
  /// `--any`: one body phrase or pattern suffices.
  bool anyCombination = false;
  /// `--exact`: no case and accent folding in body search.
  bool exact = false;
  /// `--snippet`: context lines around matching lines.
  std::optional<int64_t> snippet;
  /// `--fields`: comma-separated projection.
  std::optional<std::string> fields;
  /// `--no-links`.
  bool noLinks = false;
  /// `--count`.
  bool count = false;
  /// `--workspace`, `--format`, `--no-cache`.
  CommonOptions options;
};

/// Declares `results` on the `view` group; its callback runs `runViewResults`
/// inside the runtime (JSON errors when `--format` is exactly "json").
void registerViewResultsCommand(CLI::App& viewGroup);

/// The command's body: checks the flag combinations and the format before
/// anything is read, resolves the workspace, reads its state and finds the
/// view (hidden views included), evaluates it over the live snapshot, narrows
/// by body text, and prints rows (projected with `--fields`) or the count.
/// Never fails on an empty result. Throws `state::AgentCLIError`: usage (2)
/// for refused combinations, an unknown format or a bad pattern; noWorkspace
/// (3); notFound (4) for a missing state document, an unknown or ambiguous
/// view, or an unknown `--fields` name; the store's other read failures (6).
void runViewResults(const ViewResultsOptions& options);

}  // namespace nimbrook::commands
