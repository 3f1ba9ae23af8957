// SPDX-License-Identifier: MIT
#pragma once

#include "context/AgentCLIContextCompact.hpp"
#include "context/AgentCLIContextErrors.hpp"
#include "context/AgentCLIContextOutput.hpp"
#include "context/AgentCLIContextPath.hpp"
#include "context/AgentCLIContextReadEngine.hpp"
#include "context/AgentCLIContextRequest.hpp"
#include "platform/Dates.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::context {

/// What one successful run did: fresh parses, the larger of the bytes of the
/// page read and of the relation scan, and whether the relations listed are
/// complete (coverage and scan both).
struct AgentCLIContextOperationMetrics {
  int64_t parseCount = 0;
  int64_t bytesRead = 0;
  bool complete = false;
  friend bool operator==(const AgentCLIContextOperationMetrics&, const AgentCLIContextOperationMetrics&) = default;
};

}  // namespace nimbrook::context

/// One context read end to end: from a validated request to a fitted output
/// in the chosen presentation, or a coded `AgentCLIContextError`. The
/// `context` command, the MCP context tool and the batch read all go through
/// here; nothing is printed.
namespace nimbrook::context::AgentCLIContextOperation {

/// Where and how one read runs.
struct Run {
  std::string workspaceRoot;
  /// The parse-cache file; absent means no cache.
  std::optional<std::string> cacheURL;
  /// Neither load nor save the cache; repeated in every continuation.
  bool noCache = false;
  AgentCLIContextOutputFormat format = AgentCLIContextOutputFormat::json;
  /// Carried into continuations as "workspace_id".
  std::optional<std::string> registeredWorkspaceID;
  /// Told once per run that returns an output (an unavailable source
  /// reports no bytes and no completeness).
  std::function<void(const AgentCLIContextOperationMetrics&)> onMetrics;
  /// When set, the run's own reader, with the parse cache it holds, is
  /// handed to it at the end instead of being destroyed record by record: a
  /// process that ends after the run leaves it to the system.
  std::function<void(std::shared_ptr<void>)> keepReader;
};

/// The full presentation (json, markdown or mcp). `reader`, when given, is
/// used instead of a reader of the run's own (the batch read shares one).
/// Throws `AgentCLIContextError` only; a missing or unreadable source is a
/// result with that status.
AgentCLIContextFittedOutput execute(const AgentCLIContextRequest& request, const Run& run,
                                    AgentCLIContextReadEngine* reader = nullptr);

/// The compact presentation (json or markdown). Throws `AgentCLIContextError`.
AgentCLIContextCompactFittedOutput executeCompact(const AgentCLIContextRequest& request, const Run& run);

/// `path` made workspace-relative when it is absolute (under the workspace
/// root as given, its symbolic-link-free form, or the registered path; the
/// root itself gives ""); any other path unchanged. Throws
/// `outside_workspace` for an absolute path outside every root.
std::string normalizePath(const std::string& path, const std::string& workspaceRoot,
                          const std::optional<std::string>& registeredWorkspacePath);

/// The coded error of a validation failure.
AgentCLIContextError mapped(const AgentCLIContextValidationError& error);
/// The coded error of a confined-access failure.
AgentCLIContextError mapped(const AgentCLIContextPathError& error);

/// The result that stands for a missing or unreadable source; throws the
/// coded error of every other read failure. An `input_limit` error asks for
/// `sourceSize` bytes (the size of the refused file, when known), and for no
/// limit at all when that is beyond the cap.
AgentCLIContextResult unavailableDomainResult(AgentCLIContextReadFailure failure, const AgentCLIContextRequest& request,
                                              platform::Date now, std::optional<int64_t> sourceSize = std::nullopt);

/// The observation of a read: now, the file's modification time and the
/// requested frontmatter fields in request order.
AgentCLIContextObservation makeObservation(const AgentCLIContextReadSnapshot& read,
                                           const std::vector<std::string>& fields, platform::Date now);

/// The coverage limits of `request` (`invalidCoverage` beyond the caps).
AgentCLIContextLimits limits(const AgentCLIContextRequest& request);

}  // namespace nimbrook::context::AgentCLIContextOperation
