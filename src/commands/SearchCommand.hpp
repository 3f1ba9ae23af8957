// SPDX-License-Identifier: MIT
#pragma once

#include "commands/WorkspaceSelection.hpp"
#include "search/Request.hpp"
#include "state/CommandError.hpp"
#include "state/ProcessEnvironment.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook search`, in declaration order.
struct SearchOptions {
  /// The search as given; its cache switch and format are set from the
  /// options below when the command runs.
  search::Request::Arguments arguments;
  WorkspaceSelection selection;
  std::optional<std::string> scopeFile;
  bool noCache = false;
  std::string format = "json";
  std::string presentation = "full";
};

/// Declares `search` on the root command; its callback runs `runSearch` in
/// the command runtime.
void registerSearchCommand(CLI::App& root);

/// The command's body: checks the options in order, resolves the workspace,
/// binds the scope file, runs the search and writes its body to `out`. Any
/// failure is thrown as a `Runtime::PresentedFailure` holding the error
/// envelope (never a partial result): the runtime writes it to standard
/// output, nothing to standard error, and ends with its status.
void runSearch(const SearchOptions& options, std::ostream& out, const state::ProcessEnvironment& environment,
               const std::string& workingDirectory, const std::string& homeDirectory);

/// The error envelope: {"error":{"action","code","message"},"schema":"nimbrook.cli/v1"}
/// in compact JSON with sorted keys, or the fixed fallback text when it
/// cannot be written; no final line feed.
std::string searchErrorEnvelope(std::string_view code, std::string_view message, std::string_view action);

}  // namespace nimbrook::commands
