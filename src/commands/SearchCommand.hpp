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

/// Declares `search` on the root command; its callback runs `runSearch` and
/// ends the process with the status it returns.
void registerSearchCommand(CLI::App& root);

/// The command's body: checks the options in order, resolves the workspace,
/// binds the scope file, runs the search, writes its body to `out` and
/// returns 0. Any failure ends the process through
/// `SearchCommand::writeError` instead (never a partial result). Never
/// writes to standard error.
int runSearch(const SearchOptions& options, std::ostream& out, const state::ProcessEnvironment& environment,
              const std::string& workingDirectory, const std::string& homeDirectory);

namespace SearchCommand {

/// Writes the search error envelope and a line feed to standard output and
/// ends the process with `exitCode`'s status, so nothing can follow it.
/// Nothing is written to standard error.
[[noreturn]] void writeError(std::string_view code, std::string_view message, std::string_view action,
                             state::ExitCode exitCode);

}  // namespace SearchCommand

/// The error envelope: {"error":{"action","code","message"},"schema":"nimbrook.cli/v1"}
/// in compact JSON with sorted keys, or the fixed fallback text when it
/// cannot be written; no final line feed.
std::string searchErrorEnvelope(std::string_view code, std::string_view message, std::string_view action);

}  // namespace nimbrook::commands
