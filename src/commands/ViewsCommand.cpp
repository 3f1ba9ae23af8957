// SPDX-License-Identifier: MIT
#include "commands/ViewsCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "commands/Runtime.hpp"
#include "commands/VerbGuard.hpp"
#include "operations/ViewsOperation.hpp"
#include "output/ViewsRenderer.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

// Wires up the `views` subcommand. Registration binds the parsed arguments into one shared options
// object, and the callback runs `runViews` under `Runtime::run`, telling it whether errors go out
// as JSON. `runViews` checks the verb and asks `operations::views` for the chosen workspace's
// listing while collecting diagnostics. It then writes either the encoded record or the rendered
// text.
void registerViewsCommand(CLI::App& root) {
  // Shared because the callback runs after this function returns, and both lambdas need the fields
  // CLI11 writes into.
  auto options = std::make_shared<ViewsOptions>();
  CLI::App* command = root.add_subcommand("views", "List saved smart views in the current workspace.");
  command->add_option("verb", options->verb, "Accepted for convenience: list, ls.")->group("");
  options->options.addTo(*command);
  command->callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runViews(*options); }); });
}

void runViews(const ViewsOptions& options) {
  VerbGuard::checkListCommand(options.verb, "views");
  operations::ViewsRequest request;
  request.workspace = options.options.workspace;
  const records::Views listing =
      withDiagnostics([&](records::Diagnostics& diagnostics) { return operations::views(request, diagnostics); });
  const bool json = options.options.jsonErrors();
  // Both forms get a trailing newline, and the writer receives the same JSON flag used for errors.
  writeStandardOutput((json ? records::encodeToString(listing) : output::ViewsRenderer::renderText(listing)) + '\n',
                      json);
}

}  // namespace nimbrook::commands
