// SPDX-License-Identifier: MIT
#pragma once

#include "projects/ProjectScope.hpp"
#include "records/Diagnostics.hpp"
#include "records/ResultRecords.hpp"
#include "records/RowProjection.hpp"
#include "state/FilterRule.hpp"
#include "state/Invocation.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

/// The ad hoc query: frontmatter rules, body search, sorting, and rows, a
/// count or group-by buckets over the live snapshot of one workspace.
namespace nimbrook::query {
struct FilterFieldCatalogue;
}

namespace nimbrook::operations {

/// What each row carries and how many rows come back.
struct RowChoice {
  records::RowProjection projection;
  std::optional<int64_t> limit;
};

/// How a front end with its own list and defaults (the MCP tools') names the
/// row contents and the row limit: given the workspace's field catalogue, it
/// answers or throws `state::CommandError` (a name the catalogue lacks, a
/// bad limit). It is asked once the rules, the sort and the body search have
/// been read, so that its failures come after theirs.
using RowsChoice = std::function<RowChoice(const query::FilterFieldCatalogue&)>;

/// The rules a front end builds itself, once the catalogue is known (the MCP
/// tools': their filters are values, typed by the fields they name), with the
/// combination and the sort it reads after them.
struct RuleChoice {
  std::vector<state::FilterRule> rules;
  bool anyCombination = false;
  std::string sort = "updated:desc";
};

/// A query as a front end asks it (the `query` options, or a tool's arguments).
struct QueryRequest {
  /// The workspace root path; absent: resolved from the current directory.
  std::optional<std::string> workspace;
  /// The invocation context when the front end resolved it itself (the MCP
  /// server, through its selection cache); `workspace` is then not read.
  std::optional<state::Invocation> context;
  /// Build the snapshot without the parse cache.
  bool noCache = false;
  /// Use the parse cache whatever NIMBROOK_NO_CACHE says (the MCP tools do).
  bool ignoreNoCacheVariable = false;
  /// "<field> <op> [value]" rules.
  std::vector<std::string> whereRules;
  /// Rules and body phrases combine with any (else all).
  bool anyCombination = false;
  /// All, stated (refused together with `anyCombination`).
  bool allCombination = false;
  /// "field[:asc|desc]".
  std::string sort = "updated:desc";
  /// Maximum number of rows (or buckets).
  std::optional<int64_t> limit;
  std::vector<std::string> bodyContains;
  std::vector<std::string> bodyMatches;
  /// Body phrases and patterns combine with any (else all); unset: as the
  /// rules do (`anyCombination`).
  std::optional<bool> anyBody;
  /// No case and accent folding in body search.
  bool exact = false;
  /// Context lines around matching lines.
  std::optional<int64_t> snippet;
  /// Extra file extensions for body search.
  std::vector<std::string> includeExt;
  /// Comma-separated projection.
  std::optional<std::string> fields;
  bool noLinks = false;
  /// Replaces `fields`, `noLinks` and `limit` when set.
  RowsChoice chooseRows;
  /// Replaces `whereRules`, `anyCombination` and `sort` when set: called
  /// right after the catalogue is built.
  std::function<RuleChoice(const query::FilterFieldCatalogue&)> chooseRules;
  /// Whether the rules of `chooseRules` may name a link field ("linked-from",
  /// "links-to"): the snapshot then reads links from the start. A miss costs
  /// a second snapshot, never a wrong answer.
  bool rulesMayReadLinks = false;
  /// A field id or "inline-hashtags".
  std::optional<std::string> groupBy;
  bool count = false;
  /// An empty answer is the failure noResults (exit 8).
  bool failOnEmpty = false;
  /// A committed project's UUID: the query runs over its members.
  std::optional<std::string> project;
  /// "counts" or "threads": each row carries its document's open and
  /// resolved comment counts, and with "threads" the threads themselves.
  std::optional<std::string> includeComments;
  /// Narrows what each row carries (given the full choice) to what the front
  /// end will show of it; building what no one shows only costs time. Unset:
  /// rows carry everything chosen.
  std::function<records::RowProjection(const records::RowProjection&)> shownPart;
};

/// The rows of a query's answer.
struct QueryRows {
  /// The answer without its rows (`results` empty, `truncated` set).
  records::Results header;
  /// The rows, made on demand.
  records::RowSource rows;
  /// What each row carries before `shownPart` narrowed it.
  records::RowProjection projection;
  /// The matching documents before the limit.
  int64_t totalMatches = 0;
};

/// A query's answer: rows, a count or group-by buckets.
struct QueryOutcome {
  std::variant<QueryRows, records::CountResult, records::GroupByResult> answer;
  /// The project scope of a `project` query. The answer already carries its
  /// coverage; a front end validates the scope once more just before it
  /// shows the answer (a project may change meanwhile).
  std::optional<projects::ProjectScope> scope;
  /// What the answer was made from (the snapshot among it). A front end
  /// that ends soon after answering may keep it to the end rather than free
  /// it block by block.
  std::shared_ptr<const void> sources;
};

/// The refusals of option combinations, in order; `query` runs them before
/// anything else. Throws `state::CommandError` (usage). A front end whose
/// own checks must come after them calls it first.
void checkQueryRequest(const QueryRequest& request);

/// Checks the option combinations before anything is read, resolves the
/// workspace, evaluates the ad hoc view over the live snapshot, filters by
/// body text and sorts. An empty answer of a query with rules adds a hint to
/// `diagnostics`. A query over a project reads its members without the parse
/// cache: a cache written from a few members would lose the records of every
/// other file. Throws `state::CommandError`: usage (2) for refused
/// combinations and bad rules, noWorkspace (3), notFound (4) for unknown
/// fields, noResults (8) with `failOnEmpty`, and the project scope's errors
/// with `project`.
QueryOutcome query(const QueryRequest& request, records::Diagnostics& diagnostics);

}  // namespace nimbrook::operations
