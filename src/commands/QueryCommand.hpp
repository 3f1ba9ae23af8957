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

/// The options of `nimbrook query`, in declaration order.
struct QueryOptions {
  /// `--where`, repeatable: "<field> <op> [value]" rules.
  std::vector<std::string> whereRules;
  /// `--any`: rules and body phrases combine with any.
  bool anyCombination = false;
  /// `--all`: the default, stated.
  bool allCombination = false;
  /// `--sort`: "field[:asc|desc]".
  std::string sort = "updated:desc";
  /// `--limit`: maximum number of rows (or buckets).
  std::optional<int64_t> limit;
  /// `--body-contains`, repeatable.
  std::vector<std::string> bodyContains;
  /// `--body-matches`, repeatable.
  std::vector<std::string> bodyMatches;
  /// `--exact`: no case and accent folding in body search.
  bool exact = false;
  /// `--snippet`: context lines around matching lines.
  std::optional<int64_t> snippet;
  /// `--include-ext`, repeatable: extra file extensions for body search.
  std::vector<std::string> includeExt;
  /// `--fields`: comma-separated projection.
  std::optional<std::string> fields;
  /// `--no-links`.
  bool noLinks = false;
  /// `--group-by`: a field id or "inline-hashtags".
  std::optional<std::string> groupBy;
  /// `--count`.
  bool count = false;
  /// `--fail-on-empty`.
  bool failOnEmpty = false;
  /// `--project`: a committed project's UUID; the query runs over its members.
  std::optional<std::string> project;
  /// `--workspace`, `--format`, `--no-cache`.
  CommonOptions options;
};

/// Declares `query` with its options on the root command; its callback runs
/// `runQuery` inside the runtime (JSON errors when `--format` is "json").
void registerQueryCommand(CLI::App& root);

/// The command's body: checks the option combinations before anything is
/// read, resolves the workspace, evaluates the ad hoc view over the live
/// snapshot, filters by body text, sorts, and prints rows, a count or
/// group-by buckets in the chosen format on standard output. An empty result
/// of a query with `--where` rules writes a hint on standard error. Throws
/// `state::AgentCLIError`: usage (2) for refused combinations and bad rules,
/// noWorkspace (3), notFound (4) for unknown fields, noResults (8) with
/// `--fail-on-empty`, and the project scope's errors with `--project`.
void runQuery(const QueryOptions& options);

}  // namespace nimbrook::commands
