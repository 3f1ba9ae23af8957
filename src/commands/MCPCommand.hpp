// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook mcp`.
struct MCPOptions {
  /// `--workspace <path>`: the launch workspace, over NIMBROOK_WORKSPACE.
  std::optional<std::string> workspace;
};

/// Declares `mcp` on the root command; its callback runs `runMCP` inside the
/// runtime with JSON errors off.
void registerMCPCommand(CLI::App& root);

/// The command's body: resolves the launch workspace (failing before any
/// input is read), then serves one MCP client on standard input and output,
/// diagnostics on standard error, until standard input ends. Throws
/// `state::CommandError` for a resolution failure, an oversize message or
/// an invalid "content-length:" header, and the streams' errors.
void runMCP(const MCPOptions& options);

}  // namespace nimbrook::commands
