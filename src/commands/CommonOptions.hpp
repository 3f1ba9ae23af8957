// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// The options most commands share: `--workspace <workspace>`,
/// `--format <format>` (default "table") and the flag `--no-cache`. Values are
/// kept exactly as typed; `--format` is checked only when a body reads
/// `outputFormat()`.
struct CommonOptions {
  /// Workspace root path; absent means resolve from the current directory.
  std::optional<std::string> workspace;
  std::string format = "table";
  bool noCache = false;

  /// Declares the three options on `command`, among its own options.
  void addTo(CLI::App& command);

  /// The output format named by `format`, exact and case-sensitive. Throws
  /// `CommandError` (usage, exit 2): "Unknown format 'yaml'. Valid formats:
  /// table, paths, json, md."
  output::OutputFormat outputFormat() const;

  /// Whether failures print the JSON error envelope: `format` is exactly "json".
  bool jsonErrors() const { return format == "json"; }
};

}  // namespace nimbrook::commands
