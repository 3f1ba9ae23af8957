// SPDX-License-Identifier: MIT
#include "mcp/MCPQueryTool.hpp"

#include "mcp/MCPArguments.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPToolSupport.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "output/AgentCLIResultsRenderer.hpp"
#include "platform/Unicode.hpp"
#include "projects/AgentCLIProjects.hpp"
#include "query/AgentCLISort.hpp"
#include "query/AgentCLIWhereGrammar.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "state/AgentCLIContextResolver.hpp"
#include "state/AgentCLIError.hpp"

#include "operations/ResultRows.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace nimbrook::mcp::MCPTools {

namespace {

using Object = MCPJSONValue::Object;
using state::AgentCLIError;
using state::AgentCLIExitCode;

[[noreturn]] void refuse(const std::string& message) { throw AgentCLIError(AgentCLIExitCode::usage, message); }

const MCPJSONValue* argument(const MCPJSONValue& arguments, std::string_view name) {
  return MCPArguments::find(arguments, name);
}

std::string numberText(double number) {
  constexpr double kLimit = 9223372036854775808.0;
  if (std::trunc(number) == number && number >= -kLimit && number < kLimit) {
    return std::to_string(static_cast<int64_t>(number));
  }
  std::string text;
  platform::appendJsonNumber(text, number);
  return text;
}

// Whether a rule on `field` may read the link fields: a cheap look before
// the catalogue exists. A miss costs a second snapshot, never a wrong answer.
bool mayReadLinks(const MCPJSONValue& filter) {
  const MCPJSONValue* field = filter.isObject() ? filter.find("field") : nullptr;
  return field != nullptr && field->isString() && platform::lowercased(field->asString()).find("link") != std::string::npos;
}

bool readsLinks(const std::vector<state::FilterRule>& rules) {
  return std::any_of(rules.begin(), rules.end(), [](const state::FilterRule& rule) {
    return rule.fieldID == "linked-from" || rule.fieldID == "links-to";
  });
}

}  // namespace

query::AgentCLIBodySearch::Query bodyQuery(const MCPJSONValue& arguments) {
  query::AgentCLIBodySearch::Query search;
  search.phrases = MCPArguments::strings(argument(arguments, "body_contains"), "body_contains");
  search.expressions = MCPArguments::strings(argument(arguments, "body_matches"), "body_matches");
  search.any = MCPArguments::boolean(argument(arguments, "any_body"), "any_body", false);
  search.exact = MCPArguments::boolean(argument(arguments, "exact"), "exact", false);
  const std::optional<int64_t> snippet = MCPArguments::integer(argument(arguments, "snippet"), "snippet", std::nullopt);
  if (snippet && *snippet < 0) {
    refuse("snippet must be zero or greater.");
  }
  return search;
}

records::RowProjection projection(const MCPJSONValue& arguments, const query::FilterFieldCatalogue& catalogue) {
  const MCPJSONValue* given = argument(arguments, "fields");
  if (given == nullptr) {
    return records::RowProjection{
        std::vector<std::string>{"status", "doc_type", "tags", "scope", "track_slug", "mision_slug", "updated",
                                 "created"},
        true, true, false};
  }
  const std::vector<std::string> names = MCPArguments::strings(given, "fields");
  if (std::find(names.begin(), names.end(), "*") != names.end()) {
    return records::RowProjection{std::nullopt, true, true, false};
  }
  records::RowProjection chosen{std::vector<std::string>{}, false, false, false};
  for (const std::string& name : names) {
    if (name == "title") {
      chosen.includesTitle = true;
    } else if (name == "updated") {
      chosen.includesUpdated = true;
    } else if (name == "link") {
      chosen.includesLink = true;
    } else if (catalogue.field(name) == nullptr) {
      throw AgentCLIError(AgentCLIExitCode::notFound,
                          "Unknown field '" + name + "' in this workspace. Known fields include: " +
                              platform::joined(query::AgentCLIWhereGrammar::nearestFields(name, catalogue), ", ") +
                              ". Run nimbrook_list_fields to see the field catalogue.");
    } else {
      chosen.frontmatterKeys->push_back(name);
    }
  }
  return chosen;
}

int64_t resultLimit(const MCPJSONValue& arguments) {
  const int64_t limit = *MCPArguments::integer(argument(arguments, "limit"), "limit", 50);
  if (limit < 0) {
    refuse("limit must be zero or greater.");
  }
  return limit;
}

std::string filterValueText(const MCPJSONValue* value) {
  if (value == nullptr) {
    return {};
  }
  switch (value->kind()) {
  case MCPJSONValue::Kind::null:
    return {};
  case MCPJSONValue::Kind::boolean:
    return value->asBool() ? "true" : "false";
  case MCPJSONValue::Kind::number:
    return numberText(value->asDouble());
  case MCPJSONValue::Kind::unsignedInteger:
    return std::to_string(value->asUnsigned());
  case MCPJSONValue::Kind::string:
    return value->asString();
  case MCPJSONValue::Kind::array: {
    std::string text;
    bool first = true;
    for (const MCPJSONValue& item : value->asArray()) {
      text += first ? "" : ",";
      text += filterValueText(&item);
      first = false;
    }
    return text;
  }
  case MCPJSONValue::Kind::object: {
    const std::string minimum = filterValueText(value->find("min"));
    const std::string maximum = filterValueText(value->find("max"));
    if (minimum.empty() && maximum.empty()) {
      refuse("Range values need min and/or max.");
    }
    return minimum + ".." + maximum;
  }
  }
  return {};
}

state::FilterRule structuredRule(const MCPJSONValue& filter, const query::FilterFieldCatalogue& catalogue) {
  if (!filter.isObject()) {
    refuse("Each filter must be an object with field, operator, and optional value.");
  }
  const MCPJSONValue* field = filter.find("field");
  if (field == nullptr || !field->isString() || field->asString().empty()) {
    refuse("Each filter needs a string field.");
  }
  const MCPJSONValue* op = filter.find("operator");
  if (op == nullptr || !op->isString() || op->asString().empty()) {
    refuse("Each filter needs an operator from the tools/list schema.");
  }
  const std::string valueText = filterValueText(filter.find("value"));
  std::string rule = field->asString() + " " + op->asString();
  if (!valueText.empty()) {
    rule += " " + valueText;
  }
  return query::AgentCLIWhereGrammar::parseRule(rule, catalogue);
}

query::AgentCLIBodySearch::MatchesByPath bodyFilter(query::ViewResult& result, const MCPJSONValue& arguments,
                                                    const query::AgentCLIBodySearch::Query& search,
                                                    const std::string& root, platform::RegexBudget& budget) {
  const bool snippetGiven = argument(arguments, "snippet") != nullptr;
  const std::optional<int64_t> snippet = MCPArguments::integer(argument(arguments, "snippet"), "snippet", std::nullopt);
  if (search.phrases.empty() && search.expressions.empty()) {
    return {};
  }
  auto outcome = query::AgentCLIBodySearch::filter(std::move(result.files), query::AgentCLIBodySearch::compile(search),
                                                   snippetGiven ? snippet : std::nullopt, root, &budget);
  result.files = std::move(outcome.files);
  result.count = static_cast<int64_t>(result.files.size());
  return std::move(outcome.matchesByPath);
}

QueryOutput rowsOutput(const state::ManagedWorkspace& workspace, const query::ViewResult& result,
                       const metadata::MetadataIndexQuerySnapshot& snapshot, const std::string& root,
                       const query::AgentCLIBodySearch::MatchesByPath& matches, const records::RowProjection& projection,
                       int64_t limit) {
  records::AgentCLIPayload::Results rows = records::AgentCLIPayload::withRows(
      {}, operations::ResultRows::source(nullptr, result, snapshot, root, limit, matches, projection));
  return QueryOutput{workspace,      std::move(rows.results), static_cast<int64_t>(result.files.size()),
                     rows.truncated, snapshot.builtAt,        std::nullopt};
}

QueryOutput executeQuery(const MCPJSONValue& arguments, const state::CLIInvocationContext& context,
                         const state::ManagedWorkspace& workspace, const std::string& root) {
  const MCPJSONValue* filtersArgument = argument(arguments, "filters");
  const MCPJSONValue::Array noFilters;
  const MCPJSONValue::Array& filters =
      filtersArgument != nullptr && filtersArgument->isArray() ? filtersArgument->asArray() : noFilters;
  const query::AgentCLIBodySearch::Query search = bodyQuery(arguments);

  const std::optional<std::string> projectID =
      MCPArguments::string(argument(arguments, "project_id"), "project_id", MCPArguments::Requirement::optional);
  std::optional<projects::AgentCLIProjectScope> scope;
  std::optional<std::set<std::string>> candidates;
  if (projectID) {
    scope.emplace(context, *projectID);
    candidates.emplace(scope->coverage.documentPaths.begin(), scope->coverage.documentPaths.end());
  } else if (filters.empty() && search.phrases.empty() && search.expressions.empty()) {
    refuse("query needs at least one structured filter, body_contains, or body_matches value.");
  }

  const platform::Date now = platform::Date::now();
  const std::optional<std::string> cache =
      scope ? std::nullopt : std::optional(MCPToolSupport::parseCacheFile(context, root));
  metadata::AgentCLIQueryEngine::SnapshotContent content;
  content.outboundLinks = std::any_of(filters.begin(), filters.end(), mayReadLinks);
  content.linkGraph = false;
  metadata::MetadataIndexQuerySnapshot snapshot =
      metadata::AgentCLIQueryEngine::liveSnapshot(root, cache, now, candidates, content);
  const query::FilterFieldCatalogue catalogue =
      scope ? scope->catalogue(snapshot)
            : query::FilterFieldCatalogue::build(snapshot, query::FilterFieldCatalogue::Vocabularies::skipped);

  std::vector<state::FilterRule> rules;
  rules.reserve(filters.size());
  for (const MCPJSONValue& filter : filters) {
    rules.push_back(structuredRule(filter, catalogue));
  }
  if (readsLinks(rules)) {
    if (!content.outboundLinks) {
      content.outboundLinks = true;
      snapshot = metadata::AgentCLIQueryEngine::liveSnapshot(root, cache, now, candidates, content);
    }
    snapshot.linkGraph = metadata::AgentCLIQueryEngine::linkGraphOf(snapshot.entries);
  }

  const bool any = MCPArguments::boolean(argument(arguments, "any"), "any", false);
  const std::optional<std::string> match =
      MCPArguments::string(argument(arguments, "match"), "match", MCPArguments::Requirement::optional);
  const auto combination =
      any || match == "any" ? state::FilterRuleCombination::any : state::FilterRuleCombination::all;

  const std::string sortText =
      MCPArguments::string(argument(arguments, "sort"), "sort", MCPArguments::Requirement::optional)
          .value_or("updated:desc");
  const std::optional<query::AgentCLISort::FrontmatterSort> frontmatterSort =
      query::AgentCLISort::parseFrontmatterSort(sortText, catalogue);
  const state::ViewSort viewSort = frontmatterSort
                                       ? state::ViewSort{state::SortField::updated, state::SortDirection::desc}
                                       : query::AgentCLIWhereGrammar::parseSort(sortText);

  const state::SmartView view = query::SmartViewEvaluator::adHocQueryView(std::move(rules), combination, viewSort);
  // One allowance for every user pattern of the call, rules and body alike.
  platform::RegexBudget patternBudget;
  query::ViewResult result = query::SmartViewEvaluator::evaluate(
      view, snapshot, state::AgentCLIContextResolver::userHandle(state::processEnvironment()), now, patternBudget);
  const query::AgentCLIBodySearch::MatchesByPath matches = bodyFilter(result, arguments, search, root, patternBudget);
  if (frontmatterSort) {
    result.files = query::AgentCLISort::apply(std::move(result.files), *frontmatterSort, snapshot, catalogue);
  }

  const records::RowProjection rowProjection = projection(arguments, catalogue);
  const int64_t limit = resultLimit(arguments);
  QueryOutput output = rowsOutput(workspace, result, snapshot, root, matches, rowProjection, limit);
  if (scope) {
    projects::AgentCLIProjects::translate([&] { scope->validate(); });
    output.projectScope = scope->coverage;
  }
  return output;
}

MCPJSONValue queryValue(const QueryOutput& output, const state::SmartView* view) {
  MCPJSONValue results = MCPJSONValue::array();
  for (const auto& row : output.rows) {
    results.push(value(row.toJson()));
  }
  MCPJSONValue payload(Object{
      {"schema", MCPToolSupport::kSchema},
      {"workspace", MCPToolSupport::workspaceObject(output.workspace)},
      {"view", view != nullptr ? MCPJSONValue(Object{{"id", view->id}, {"name", view->name}}) : MCPJSONValue()},
      {"generated_at", platform::formatISO8601(output.generatedAt)},
      {"results", std::move(results)},
      {"total_matches", output.totalMatches},
      {"returned", static_cast<int64_t>(output.rows.size())},
      {"truncated", output.truncated},
  });
  if (output.projectScope) {
    payload.set("projectScope", value(output.projectScope->toJson()));
    payload.set("partial", !output.projectScope->unavailableDocumentPaths.empty());
  }
  return payload;
}

MCPJSONValue query(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const state::CLIInvocationContext context =
      resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  return queryValue(executeQuery(arguments, context, workspace, MCPToolSupport::workspaceRoot(workspace)), nullptr);
}

}  // namespace nimbrook::mcp::MCPTools
