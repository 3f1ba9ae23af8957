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

/// The options of `nimbrook comments`.
struct CommentsOptions {
  std::optional<std::string> path;
  std::optional<std::string> status;
  std::optional<std::string> anchor;
  std::string destination = "all";
  bool includePending = false;
  bool pendingOnly = false;
  std::optional<std::string> deliveryStatus;
  std::optional<std::string> provider;
  bool failOnEmpty = false;
  bool noLinks = false;
  std::optional<std::string> project;
  std::optional<int64_t> limit;
  std::optional<int64_t> maxChars;
  CommonOptions options;
};

/// Declares `comments` on the root command; its callback runs `runComments`
/// inside the runtime (JSON errors when `--format` is "json").
void registerCommentsCommand(CLI::App& root);

/// The command's body: checks the options in order, reads the threads of a
/// file, a folder or a project (or the pending delivery operations) and
/// prints them. Throws `state::CommandError`.
void runComments(const CommentsOptions& options);

}  // namespace nimbrook::commands
