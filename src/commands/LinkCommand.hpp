// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook link`, in declaration order. It has its own
/// `--workspace` and `--format` and no `--no-cache`.
struct LinkOptions {
  /// Workspace-relative (or absolute) file path.
  std::string path;
  std::optional<int64_t> line;
  std::optional<int64_t> column;
  std::optional<std::string> label;
  /// osc8, url, md or json (exact).
  std::string format = "osc8";
  std::optional<std::string> workspace;
};

/// Declares `link` on the root command; its callback runs `runLink` inside
/// the runtime (JSON errors when `--format` is exactly "json").
void registerLinkCommand(CLI::App& root);

/// The command's body: checks the format, builds the file's deep link
/// (`operations::deepLink`) and prints it as a terminal hyperlink, the bare
/// URL, a Markdown link or the JSON record {markdown, osc8, plainLabel, url}.
/// Throws `state::CommandError`: usage (2) "Unknown link format '<w>'.
/// Valid: osc8, url, md, json.", and the errors of `operations::deepLink`.
void runLink(const LinkOptions& options);

}  // namespace nimbrook::commands
