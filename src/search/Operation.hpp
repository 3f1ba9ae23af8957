// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "search/CompactOutput.hpp"
#include "search/FullFitter.hpp"
#include "search/Ranker.hpp"
#include "search/Request.hpp"
#include "state/ProcessEnvironment.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/// One passage search from a validated request to a fitted output: the
/// corpus (a confined walk, or the sources of a frozen scope), bounded reads,
/// the search cache, where rules, ranking, result records, fitting, proof that
/// every emitted source is unchanged, and only then the cache written back.
/// The one operation behind the search command and the search tool; it
/// prints nothing.
namespace nimbrook::search::Operation {

/// The deep link that opens `filePath` (absolute, under `root`) at a line and
/// column in the companion application. May throw; the search then fails.
using DeepLinkBuilder =
    std::function<std::string(const std::string& root, const std::string& filePath, int64_t line, int64_t column)>;

/// Optional observers, all called on the calling thread.
struct Hooks {
  /// Before each emitted source is re-verified (relative path).
  std::function<void(const std::string&)> beforeOutput;
  /// Just before fitting (base payload, result records).
  std::function<void(const Payload&, const std::vector<Payload::Result>&)> beforeFitting;
};

/// The fitted output of either presentation.
struct Output {
  std::variant<FullFitter::FittedOutput, CompactFitter::FittedOutput> fitted;

  /// The rendered text, ending with a line feed.
  const std::string& body() const;
  /// The fitted payload as a JSON value, made from the record (the same
  /// document as a JSON body, without reading the text back).
  platform::JsonValue value() const;
  /// The source path of every emitted result, in result order, repeats kept.
  std::vector<std::string> emittedResultPaths() const;
};

/// Everything a search needs beside the request.
struct Environment {
  /// The registered workspace root.
  std::string workspaceRoot;
  /// The registered workspace's id.
  std::string workspaceID;
  /// The cache file; none: nothing is read or written.
  std::optional<std::string> cacheURL;
  /// Start of the observation, build time of the where-rule snapshot and
  /// "now" of relative date rules.
  platform::Date now;
  /// The user handle of "mentions me" style rules.
  std::string userHandle;
  DeepLinkBuilder deepLink;
  Hooks hooks;

  /// The environment of `request` over `workspace`, resolved in `context`
  /// now: its root, its id, its cache file (none when the request skips the
  /// cache), the user handle of `process` and `deepLink`. What the command
  /// and the tool both run with.
  static Environment of(const Request& request, const state::Invocation& context,
                        const state::ManagedWorkspace& workspace, const state::ProcessEnvironment& process,
                        DeepLinkBuilder deepLink);
};

/// Runs one search. Throws `state::CommandError` (usage for a scope with
/// folders, an excluded root, refused where rules; the scope errors
/// invalid_scope, scope_unverified, scope_changed; noWorkspace, and
/// `state::WorkspaceUnavailableError` when the root cannot be opened),
/// `Failure` (budgetTooSmall, sourceChanged),
/// `Ranker::RankFailure`, and what the deep-link builder throws.
/// Per-file problems are exclusions counted by reason, not failures.
Output executePresented(const Request& request, Presentation presentation, const Environment& environment);

/// The result record of one ranked hit: revision, excerpt, deep link and
/// the continuation command of a context read at the passage.
Payload::Result makeResult(const Ranker::Hit& hit, const std::string& root, const std::string& workspaceID,
                           const std::string& digest, const DeepLinkBuilder& deepLink);

}  // namespace nimbrook::search::Operation
