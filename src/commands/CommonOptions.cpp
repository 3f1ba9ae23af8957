// SPDX-License-Identifier: MIT
#include "commands/CommonOptions.hpp"

#include "state/CommandError.hpp"

#include <CLI/CLI.hpp>

namespace nimbrook::commands {

// CLI11 binds each option to a field of this struct and writes into it while parsing, so the
// struct must stay alive until the command's callback has run.
void CommonOptions::addTo(CLI::App& command) {
  command.add_option("--workspace", workspace, "Workspace root path (default: resolve from the current directory).")
      ->type_name("<workspace>");
  command.add_option("--format", format, "Output format: table, paths, json, or md.")->type_name("<format>");
  command.add_flag("--no-cache", noCache, "Disable the parse cache and rebuild from disk.");
}

output::OutputFormat CommonOptions::outputFormat() const {
  if (const auto parsed = output::outputFormatFromRawValue(format)) {
    return *parsed;
  }
  // Only reached for an unknown name: lists every format in `kAllOutputFormats` order, and the
  // empty check keeps a separator off the front, giving "table, paths, json, md".
  std::string valid;
  for (const output::OutputFormat candidate : output::kAllOutputFormats) {
    valid += valid.empty() ? "" : ", ";
    valid += output::rawValue(candidate);
  }
  // Thrown before any workspace is read, so a bad `--format` fails with the usage exit code 2.
  throw state::CommandError(state::ExitCode::usage, "Unknown format '" + format + "'. Valid formats: " + valid + ".");
}

}  // namespace nimbrook::commands
