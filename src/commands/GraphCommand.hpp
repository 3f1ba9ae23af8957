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

/// Arguments of `nimbrook graph export`, in declaration order. `options`
/// holds its own `--workspace`, `--format` (default "json") and `--no-cache`.
struct GraphExportOptions {
  CommonOptions options{std::nullopt, "json", false};
  std::optional<std::string> view;
  std::vector<std::string> whereRules;
  std::optional<std::string> edgeTypes;
  std::vector<std::string> edgeType;
  bool includeTagEdges = false;
};

/// Arguments of `nimbrook graph report`, in declaration order (`--format`
/// defaults to "md").
struct GraphReportOptions {
  CommonOptions options{std::nullopt, "md", false};
  int64_t top = 10;
  std::vector<std::string> ignoreFields;
  std::optional<std::string> edgeTypes;
  std::vector<std::string> edgeType;
};

/// Declares the `graph` group with `export` (also what `graph` alone runs)
/// and `report`.
void registerGraphCommand(CLI::App& root);

/// Prints the typed graph, scoped by `--view` or `--where`, filtered by
/// `--edge-type`; writes one warning line on standard error when the filter
/// leaves nothing. Throws `state::CommandError`: usage (2) for an unknown
/// format, `--view` with `--where`, an unknown edge kind, a bad rule, and
/// (after the build) table or paths; noWorkspace (3); notFound (4) for a bad
/// `--edge-type` pattern or an unknown view.
void runGraphExport(const GraphExportOptions& options);

/// Prints the graph report. Throws `state::CommandError`: usage (2) for an
/// unknown format, `--top` below 1, an unknown edge kind, and table or paths;
/// noWorkspace (3); notFound (4) for a bad `--edge-type` pattern.
void runGraphReport(const GraphReportOptions& options);

}  // namespace nimbrook::commands
