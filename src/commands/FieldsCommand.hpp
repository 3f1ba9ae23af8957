// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook fields`, in declaration order.
struct FieldsOptions {
  /// `--explain <field>`: explain one field instead of listing them all.
  std::optional<std::string> explain;
  /// `--workspace`, `--format`, `--no-cache`.
  CommonOptions options;
};

/// Declares `fields` on the root command; its callback runs `runFields`
/// inside the runtime (JSON errors when `--format` is exactly "json").
void registerFieldsCommand(CLI::App& root);

/// The command's body: checks the format, then `operations::fields` builds
/// the field catalogue, or with `--explain` (any value, the empty text
/// included) that field's value kinds; prints it in the chosen format. Throws
/// `state::CommandError`: usage (2) for an unknown format, noWorkspace (3),
/// notFound (4) for a field the workspace does not have.
void runFields(const FieldsOptions& options);

}  // namespace nimbrook::commands
