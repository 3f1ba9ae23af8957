// SPDX-License-Identifier: MIT
#pragma once

#include "context/Compact.hpp"
#include "context/ConfinedReader.hpp"
#include "context/Errors.hpp"
#include "context/Output.hpp"
#include "context/ReadEngine.hpp"
#include "context/Request.hpp"
#include "platform/Dates.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::state {
struct Invocation;
struct ManagedWorkspace;
}  // namespace nimbrook::state

namespace nimbrook::context {

/// What one successful run did: fresh parses, the larger of the bytes of the
/// page read and of the relation scan, and whether the relations listed are
/// complete (coverage and scan both).
struct OperationMetrics {
  int64_t parseCount = 0;
  int64_t bytesRead = 0;
  bool complete = false;
  friend bool operator==(const OperationMetrics&, const OperationMetrics&) = default;
};

}  // namespace nimbrook::context

/// One context read end to end: from a validated request to a fitted output
/// in the chosen presentation, or a coded `Error`. The
/// `context` command, the MCP context tool and the batch read all go through
/// here; nothing is printed.
namespace nimbrook::context::Operation {

/// Where and how one read runs.
struct Run {
  std::string workspaceRoot;
  /// The parse-cache file; absent means no cache.
  std::optional<std::string> cacheURL;
  /// Neither load nor save the cache; repeated in every continuation.
  bool noCache = false;
  OutputFormat format = OutputFormat::json;
  /// Carried into continuations as "workspace_id".
  std::optional<std::string> registeredWorkspaceID;
  /// Told once per run that returns an output (an unavailable source
  /// reports no bytes and no completeness).
  std::function<void(const OperationMetrics&)> onMetrics;
  /// When set, the run's own reader, with the parse cache it holds, is
  /// handed to it at the end instead of being destroyed record by record: a
  /// process that ends after the run leaves it to the system.
  std::function<void(std::shared_ptr<void>)> keepReader;
};

/// The full presentation (json, markdown or mcp). `reader`, when given, is
/// used instead of a reader of the run's own (the batch read shares one).
/// Throws `Error` only; a missing or unreadable source is a
/// result with that status.
FittedOutput execute(const Request& request, const Run& run, ReadEngine* reader = nullptr);

/// The compact presentation (json or markdown). Throws `Error`.
CompactFittedOutput executeCompact(const Request& request, const Run& run);

/// `path` made workspace-relative when it is absolute (under the workspace
/// root as given, its symbolic-link-free form, or the registered path; the
/// root itself gives ""); any other path unchanged. Throws
/// `outside_workspace` for an absolute path outside every root.
std::string normalizePath(const std::string& path, const std::string& workspaceRoot,
                          const std::optional<std::string>& registeredWorkspacePath);

/// The resolved workspace of `invocation`, whose folder must be there
/// (`state::Invocation::requireWorkspace`); a folder that is gone is the
/// coded error of an unavailable root (workspace_not_resolved), as the
/// reader would find it.
const state::ManagedWorkspace& workspaceOf(const state::Invocation& invocation);

/// The coded error of a validation failure.
Error mapped(const ValidationError& error);
/// The coded error of a confined-access failure.
Error mapped(const ConfinedReadError& error);

/// The result that stands for a missing or unreadable source; throws the
/// coded error of every other read failure. An `input_limit` error asks for
/// `sourceSize` bytes (the size of the refused file, when known), and for no
/// limit at all when that is beyond the cap.
Result unavailableDomainResult(ReadFailure failure, const Request& request, platform::Date now,
                               std::optional<int64_t> sourceSize = std::nullopt);

/// The observation of a read: now, the file's modification time and the
/// requested frontmatter fields in request order.
Observation makeObservation(const ReadSnapshot& read, const std::vector<std::string>& fields, platform::Date now);

/// The coverage limits of `request` (`invalidCoverage` beyond the caps).
Limits limits(const Request& request);

}  // namespace nimbrook::context::Operation
