// SPDX-License-Identifier: MIT
#include "operations/QueryOperation.hpp"

#include "comments/CommentCompanions.hpp"
#include "comments/CommentGroups.hpp"
#include "comments/ProjectComments.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "operations/CommentLinks.hpp"
#include "operations/RequestInvocation.hpp"
#include "operations/ResultRows.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/Regex.hpp"
#include "platform/Unicode.hpp"
#include "projects/ProjectAccess.hpp"
#include "query/BodySearch.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/GroupBy.hpp"
#include "query/QueryDiagnostics.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "query/Sorting.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"
#include "state/InvocationResolver.hpp"
#include "state/ProcessEnvironment.hpp"
#include "state/WorkspaceAccess.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>

namespace nimbrook::operations {

namespace payload = nimbrook::records;
using state::CommandError;
using state::ExitCode;

namespace {

void refuse(const char* message) {
  throw CommandError(ExitCode::usage, message);
}

// Whether a --where rule may name one of the link fields ("linked-from",
// "links-to"): a cheap look at the text before the catalogue exists. A miss
// costs a second snapshot, never a wrong answer.
bool mayReadLinks(const std::string& rule) {
  return platform::lowercased(rule).find("link") != std::string::npos;
}

// Rows that also carry their document's comment counts (and threads). A
// project row reads its member's comments, whose failure ends the query;
// any other row whose comments cannot be read counts none.
std::function<payload::ResultRow(std::size_t)> withComments(std::function<payload::ResultRow(std::size_t)> make,
                                                            const std::string& root, bool threads,
                                                            const std::optional<projects::ProjectScope>& scope) {
  const std::optional<projects::ProjectScope> project = scope;
  return [make = std::move(make), root, threads, project](std::size_t index) {
    payload::ResultRow row = make(index);
    std::vector<payload::CommentThread> found;
    if (project) {
      for (comments::RawGroup& group : comments::ProjectComments::rawComments(*project, row.path, commentLinks())) {
        std::move(group.threads.begin(), group.threads.end(), std::back_inserter(found));
      }
    } else {
      try {
        const std::string document = platform::standardizedPath(platform::joinPath(root, row.path));
        std::vector<comments::RawGroup> groups =
            comments::load(document, comments::CommentsWorkspace{root, commentLinks()}, false);
        if (!groups.empty()) {
          found = std::move(groups.front().threads);
        }
      } catch (const CommandError&) {
        found.clear();
      }
    }
    const payload::CommentCounts counts = comments::counts(found);
    row.openComments = counts.open;
    row.resolvedComments = counts.resolved;
    if (threads) {
      std::vector<platform::JsonValue> encoded;
      encoded.reserve(found.size());
      for (const payload::CommentThread& thread : found) {
        encoded.push_back(payload::valueOf(thread));
      }
      row.comments = std::move(encoded);
    }
    return row;
  };
}

/// The body search a query asks for, with `anyCombination` as the rules combine.
query::BodySearch::Query bodySearchOf(const QueryRequest& request, bool anyCombination) {
  return {request.bodyContains, request.bodyMatches, request.anyBody.value_or(anyCombination), request.exact};
}

}  // namespace

void checkQueryRequest(const QueryRequest& request) {
  const bool bodySearch = ResultRows::hasBodySearch(request.bodyContains, request.bodyMatches);
  if (request.anyCombination && request.allCombination) {
    refuse("Pass either --any or --all, not both.");
  }
  ResultRows::checkCountCombinations(request.count, request.fields.has_value(), request.snippet.has_value());
  if (request.groupBy && request.fields) {
    refuse("--group-by and --fields are mutually exclusive.");
  }
  if (request.groupBy && request.snippet) {
    refuse("--group-by and --snippet are mutually exclusive.");
  }
  if (request.groupBy && request.count) {
    refuse("--group-by and --count are mutually exclusive.");
  }
  if (request.count && request.includeComments) {
    refuse("--count and --include-comments are mutually exclusive.");
  }
  if (request.groupBy && request.includeComments) {
    refuse("--group-by and --include-comments are mutually exclusive.");
  }
  if (request.includeComments && *request.includeComments != "counts" && *request.includeComments != "threads") {
    throw CommandError(ExitCode::usage, "Unknown --include-comments value '" + *request.includeComments +
                                            "'. Valid values: counts, threads.");
  }
  // A project query without rules or phrases lists the project's members.
  if (!request.project && request.whereRules.empty() && !request.chooseRules && !bodySearch) {
    refuse("query needs at least one --where rule, --body-contains phrase, or --body-matches pattern.");
  }
  ResultRows::checkSnippet(request.snippet, bodySearch);
  if (!request.includeExt.empty() && !request.whereRules.empty()) {
    refuse("--include-ext files carry no frontmatter, so they cannot be combined with --where.");
  }
}

QueryOutcome query(const QueryRequest& request, records::Diagnostics& diagnostics) {
  checkQueryRequest(request);
  // The snapshot runs on every core: the pool comes up while the workspace
  // is resolved.
  platform::startWorkers();

  const state::Invocation context = invocationOf(request.context, request.workspace);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);
  const std::optional<std::string> cache =
      request.project ? std::nullopt : parseCache(context, workspace, request.noCache, request.ignoreNoCacheVariable);

  if (request.project && !request.includeExt.empty()) {
    refuse("--project cannot include nonmember extensions.");
  }
  QueryOutcome outcome;
  std::optional<std::set<std::string>> candidatePaths;
  if (request.project) {
    outcome.scope.emplace(context, *request.project);
    candidatePaths.emplace(outcome.scope->coverage.documentPaths.begin(), outcome.scope->coverage.documentPaths.end());
  }
  const std::optional<projects::ProjectScope>& scope = outcome.scope;

  // One allowance for every pattern of the operation: the rules' and the body's.
  platform::RegexBudget patternBudget;
  // Without rules every document is a row, so the bodies to search are known
  // before the snapshot is: they are searched while it is built.
  const std::unique_ptr<query::BodySearch::Prescan> prescan =
      request.whereRules.empty() && !request.chooseRules && !candidatePaths
          ? ResultRows::prescanBodies(bodySearchOf(request, request.anyCombination), request.snippet, root,
                                      patternBudget)
          : nullptr;

  const platform::Date now = platform::Date::now();
  // Links are read only by link rules: no other part of a query looks at
  // them, and they are a large share of a warm run. A rule that may name a
  // link field has them read from the start; one found only after parsing
  // (below) has the snapshot built again with them. The link graph comes
  // with the links: only link rules read either.
  metadata::LiveSnapshot::SnapshotContent content;
  content.outboundLinks =
      request.rulesMayReadLinks || std::any_of(request.whereRules.begin(), request.whereRules.end(), mayReadLinks);
  content.linkGraph = content.outboundLinks;
  // Without candidates a server hands out the snapshot it kept, uncopied:
  // its time is `now`, not `builtAt`.
  const auto liveSnapshot = [&]() -> std::shared_ptr<const metadata::MetadataIndexQuerySnapshot> {
    if (candidatePaths) {
      return std::make_shared<const metadata::MetadataIndexQuerySnapshot>(
          metadata::LiveSnapshot::liveSnapshot(root, cache, now, candidatePaths, content));
    }
    return metadata::LiveSnapshot::sharedLiveSnapshot(root, cache, now, content);
  };
  const auto evaluated = std::make_shared<ResultRows::Evaluated>();
  outcome.sources = evaluated;
  evaluated->snapshot = liveSnapshot();
  // The catalogue is read by rules, field lists, frontmatter sorts and
  // groupings only: a query of body phrases alone builds none.
  std::optional<query::FilterFieldCatalogue> builtCatalogue;
  const auto catalogue = [&]() -> const query::FilterFieldCatalogue& {
    if (!builtCatalogue) {
      builtCatalogue.emplace(scope ? scope->catalogue(*evaluated->snapshot)
                                   : query::FilterFieldCatalogue::build(
                                         *evaluated->snapshot, query::FilterFieldCatalogue::Vocabularies::skipped));
    }
    return *builtCatalogue;
  };

  const bool multiValue = request.groupBy && query::GroupBy::isMultiValue(*request.groupBy, catalogue());
  records::RowProjection flags;
  std::optional<int64_t> limit = request.limit;
  if (!request.chooseRows) {
    flags = ResultRows::rowFlags(request.fields ? ResultRows::parseProjectionFields(request.fields, catalogue())
                                                : std::nullopt,
                                 request.noLinks);
  }

  std::vector<state::FilterRule> rules;
  bool anyCombination = request.anyCombination;
  std::string sort = request.sort;
  if (request.chooseRules) {
    RuleChoice chosen = request.chooseRules(catalogue());
    rules = std::move(chosen.rules);
    anyCombination = chosen.anyCombination;
    sort = std::move(chosen.sort);
  } else {
    rules.reserve(request.whereRules.size());
    for (const std::string& rule : request.whereRules) {
      rules.push_back(query::WhereGrammar::parseRule(rule, catalogue()));
    }
  }
  if (std::any_of(rules.begin(), rules.end(), [](const state::FilterRule& rule) {
        return rule.fieldID == "linked-from" || rule.fieldID == "links-to";
      })) {
    if (!content.outboundLinks) {
      content.outboundLinks = true;
      content.linkGraph = true;
      evaluated->snapshot = liveSnapshot();
    }
  }
  const metadata::MetadataIndexQuerySnapshot& snapshot = *evaluated->snapshot;

  // A frontmatter sort re-orders the files after the body filter; the view
  // itself then keeps its default order.
  const std::optional<query::Sorting::FrontmatterSort> frontmatterSort =
      query::Sorting::parseFrontmatterSort(sort, catalogue);
  const state::ViewSort viewSort = frontmatterSort
                                       ? state::ViewSort{state::SortField::updated, state::SortDirection::desc}
                                       : query::WhereGrammar::parseSort(sort);

  const auto combination = anyCombination ? state::FilterRuleCombination::any : state::FilterRuleCombination::all;
  const state::SmartView view = query::SmartViewEvaluator::adHocQueryView(rules, combination, viewSort);
  query::ViewResult& result = evaluated->result;
  // Rows whose bodies the prescan found wanting would only be dropped by the
  // body filter: none is made for them.
  std::function<bool(const metadata::MetadataIndexEntry&)> admitted;
  if (prescan) {
    prescan->finish();
    admitted = [&prescan](const metadata::MetadataIndexEntry& entry) {
      return !prescan->rulesOut(entry.path, entry.modifiedAt);
    };
  }
  result = query::SmartViewEvaluator::evaluate(
      view, snapshot, state::InvocationResolver::userHandle(state::processEnvironment()), now, patternBudget, admitted);

  if (!request.includeExt.empty()) {
    for (query::FileRef& extra : query::BodySearch::extraFiles(request.includeExt, root)) {
      result.files.push_back(std::move(extra));
    }
  }

  evaluated->matchesByPath = ResultRows::narrowByBody(result.files, bodySearchOf(request, anyCombination),
                                                      request.snippet, root, patternBudget, prescan.get());
  if (frontmatterSort) {
    result.files = query::Sorting::apply(std::move(result.files), *frontmatterSort, snapshot, catalogue());
  }
  result.count = static_cast<int64_t>(result.files.size());
  if (request.chooseRows) {
    RowChoice chosen = request.chooseRows(catalogue());
    flags = chosen.projection;
    limit = chosen.limit;
  }

  if (result.files.empty() && !rules.empty()) {
    if (auto hint = query::QueryDiagnostics::emptyResultHint(rules, snapshot, catalogue())) {
      diagnostics.hints.push_back(std::move(*hint));
    }
  }
  if (scope) {
    state::translateErrors<projects::ProjectAccess::Errors>([&] { scope->validate(); });
  }
  if (request.failOnEmpty && result.files.empty()) {
    throw CommandError(ExitCode::noResults, "Query matched no documents.");
  }

  const payload::WorkspaceRef workspaceRef{workspace.displayName, workspace.standardizedPath};
  const std::string schema(payload::kSchema);
  std::optional<records::ProjectCoverage> coverage;
  std::optional<bool> partial;
  if (scope) {
    coverage = scope->coverage;
    partial = scope->isPartial();
  }

  if (request.groupBy) {
    std::vector<const metadata::MetadataIndexEntry*> grouped =
        query::SmartViewEvaluator::entriesOf(result.files, snapshot);
    grouped.erase(std::remove(grouped.begin(), grouped.end(), nullptr), grouped.end());
    outcome.answer = payload::GroupByResult{
        schema,  workspaceRef, now, query::GroupBy::report(grouped, *request.groupBy, multiValue, limit),
        partial, coverage};
    return outcome;
  }
  if (request.count) {
    outcome.answer =
        payload::CountResult{schema, workspaceRef, now, static_cast<int64_t>(result.files.size()), partial, coverage};
    return outcome;
  }

  QueryRows rows;
  rows.totalMatches = result.count;
  rows.header = payload::Results{schema, workspaceRef, std::nullopt, now, {}, false, partial, coverage};
  rows.projection = flags;
  rows.rows = ResultRows::source(evaluated, result, snapshot, root, limit, evaluated->matchesByPath,
                                 request.shownPart ? request.shownPart(flags) : flags);
  rows.header.truncated = rows.rows.truncated;
  if (request.includeComments) {
    rows.rows.make = withComments(std::move(rows.rows.make), root, *request.includeComments == "threads", scope);
  }
  outcome.answer = std::move(rows);
  return outcome;
}

}  // namespace nimbrook::operations
