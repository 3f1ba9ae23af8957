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

/// Arguments of `nimbrook view update <name-or-id>`. Every option is a
/// patch; an absent one leaves that property as it was.
struct ViewUpdateOptions {
  operations::ViewUpdateRequest request;
  /// `--workspace`, `--format`, `--no-cache`.
  CommonOptions options;
};

/// Declares `update` on the `view` group; its callback runs `runViewUpdate`
/// inside the runtime (JSON errors when `--format` is exactly "json").
void registerViewUpdateCommand(CLI::App& viewGroup);

/// The command's body: builds the request, runs `operations::updateView` and
/// prints the one-line receipt when `--format` is exactly "json", else one
/// confirmation line. Throws as the operation does.
void runViewUpdate(const ViewUpdateOptions& options);

}  // namespace nimbrook::commands
