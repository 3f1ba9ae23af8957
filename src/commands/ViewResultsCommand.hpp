// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"
#include "operations/ViewResultsOperation.hpp"

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook view results <name-or-id>`: the request they
/// fill, and the shared options (`--workspace`, `--format`, `--no-cache`).
struct ViewResultsOptions {
  operations::ViewResultsRequest request;
  CommonOptions options;
};

/// Declares `results` on the `view` group; its callback runs `runViewResults`
/// inside the runtime (JSON errors when `--format` is exactly "json").
void registerViewResultsCommand(CLI::App& viewGroup);

/// The command's body: the request's refusals, then the format, then
/// `operations::viewResults`; prints its rows (projected with `--fields`) or
/// count in the chosen format. Throws `state::CommandError` as the
/// operation does, and usage (2) for an unknown format.
void runViewResults(const ViewResultsOptions& options);

}  // namespace nimbrook::commands
