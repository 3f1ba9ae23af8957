// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook open`, in declaration order.
struct OpenOptions {
  /// Workspace-relative (or absolute) file path.
  std::string path;
  std::optional<int64_t> line;
  std::optional<int64_t> column;
  /// `--print`: print the URL instead of launching the application.
  bool printURL = false;
  /// `--workspace`, `--format` (ignored), `--no-cache` (ignored).
  CommonOptions options;
};

/// Declares `open` on the root command; its callback runs `runOpen` inside
/// the runtime, never with JSON errors.
void registerOpenCommand(CLI::App& root);

/// The command's body: builds the file's deep link (`operations::deepLink`,
/// labelled by the file name) and prints its URL (`--print`) or hands it to
/// the desktop application (`operations::NimbrookAppLauncher::open`),
/// printing nothing on success. Throws what those throw.
void runOpen(const OpenOptions& options);

}  // namespace nimbrook::commands
