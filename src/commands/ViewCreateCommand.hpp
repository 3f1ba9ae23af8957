// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"
#include "operations/ViewWriteOperation.hpp"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook view create <name>`.
struct ViewCreateOptions {
  operations::ViewCreateRequest request;
  /// `--workspace`, `--format`, `--no-cache`.
  CommonOptions options;
};

/// Declares `create` on the `view` group; its callback runs `runViewCreate`
/// inside the runtime (JSON errors when `--format` is exactly "json").
void registerViewCreateCommand(CLI::App& viewGroup);

/// The command's body: builds the request, runs `operations::createView`
/// and prints the `CreateResult` when `--format` is exactly "json", else one
/// confirmation line. Throws as the operation does.
void runViewCreate(const ViewCreateOptions& options);

}  // namespace nimbrook::commands
