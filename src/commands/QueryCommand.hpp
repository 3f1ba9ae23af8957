// SPDX-License-Identifier: MIT
#pragma once

#include "commands/CommonOptions.hpp"
#include "operations/QueryOperation.hpp"

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// The options of `nimbrook query`: the request they fill, and the shared
/// options (`--workspace`, `--format`, `--no-cache`).
struct QueryOptions {
  operations::QueryRequest request;
  CommonOptions options;
};

/// Declares `query` with its options on the root command; its callback runs
/// `runQuery` inside the runtime (JSON errors when `--format` is "json").
void registerQueryCommand(CLI::App& root);

/// The command's body: the request's refusals, then the format, then
/// `operations::query`; prints its rows, count or group-by buckets in the
/// chosen format on standard output and its hints on standard error. Throws
/// `state::CommandError` as the operation does, and usage (2) for an
/// unknown format.
void runQuery(const QueryOptions& options);

}  // namespace nimbrook::commands
