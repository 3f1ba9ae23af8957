// SPDX-License-Identifier: MIT
#include "commands/MCPCommand.hpp"

#include "commands/Runtime.hpp"
#include "mcp/Server.hpp"
#include "mcp/StdioTransport.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "platform/Memory.hpp"
#include "platform/Paths.hpp"
#include "search/WarmCache.hpp"
#include "state/ProcessEnvironment.hpp"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <csignal>
#include <memory>

namespace nimbrook::commands {

void registerMCPCommand(CLI::App& root) {
  auto options = std::make_shared<MCPOptions>();
  CLI::App* command = root.add_subcommand("mcp", "Serve Nimbrook's read-only agent tools over MCP stdio.");
  command->add_option("--workspace", options->workspace, "Registered workspace root (overrides NIMBROOK_WORKSPACE).")
      ->type_name("<workspace>");
  command->callback([options] { Runtime::run(false, [options] { runMCP(*options); }); });
}

void runMCP(const MCPOptions& options) {
  mcp::WorkspaceResolver resolver(options.workspace, state::processEnvironment(), platform::currentDirectory(),
                                  platform::homeDirectory());
  mcp::Server server(resolver);
  // Calls follow one another for as long as the client stays: a heap per
  // core, and large blocks given back when a call frees them, so that the
  // server settles at what its calls need.
  platform::tuneAllocatorForServer();
  // Calls that find the workspace and its parse cache as an earlier call left
  // them reuse that call's snapshot instead of reading the cache again.
  metadata::LiveSnapshot::keepSnapshotsWarm(true);
  // Likewise, a search that finds its cache file as an earlier search left it
  // takes the cache that search loaded instead of loading the file again.
  search::WarmCache::keep(true);
  // A client that goes away while an answer is written makes the write fail
  // (and the server end with a message) rather than killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  mcp::DescriptorStream input(STDIN_FILENO);
  mcp::DescriptorStream output(STDOUT_FILENO);
  mcp::DescriptorStream diagnostics(STDERR_FILENO);
  mcp::StdioTransport::run(server, input, output, diagnostics);
}

}  // namespace nimbrook::commands
