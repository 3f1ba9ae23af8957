// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook refs`, in declaration order.
struct RefsOptions {
  /// The target file, workspace-relative or absolute.
  std::string path;
  /// `--depth`: reverse hops to follow.
  int64_t depth = 1;
  CommonOptions options;
};

/// Declares `refs` on the root command.
void registerRefsCommand(CLI::App& root);

/// Lists the documents whose frontmatter refers to the target, up to
/// `--depth` reverse hops. Throws `state::CommandError`: usage (2) for an
/// unknown format, a depth below 1 or a target outside the workspace or
/// missing; noWorkspace (3).
void runRefs(const RefsOptions& options);

}  // namespace nimbrook::commands
