// SPDX-License-Identifier: MIT
#include "mcp/MCPQueryTool.hpp"

#include "mcp/MCPArguments.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPToolSupport.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "platform/Unicode.hpp"
#include "query/AgentCLIWhereGrammar.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "state/AgentCLIError.hpp"

#include <algorithm>
#include <cmath>

namespace nimbrook::mcp::MCPTools {

namespace {

using Object = MCPJSONValue::Object;
using state::AgentCLIError;
using state::AgentCLIExitCode;

// Always throws a usage error with the message.
[[noreturn]] void refuse(const std::string& message) { throw AgentCLIError(AgentCLIExitCode::usage, message); }

const MCPJSONValue* argument(const MCPJSONValue& arguments, std::string_view name) {
  return MCPArguments::find(arguments, name);
}

// Integral doubles within the int64 range are printed without a fraction, so 3.0 gives "3".
// Others, such as 2.5, go through the JSON number writer.
std::string numberText(double number) {
  // 2^63. The upper bound is excluded because 2^63 does not fit an int64, while -2^63 does.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::trunc(number) == number && number >= -kLimit && number < kLimit) {
    return std::to_string(static_cast<int64_t>(number));
  }
  std::string text;
  platform::appendJsonNumber(text, number);
  return text;
}

// A filter's `value` as a value: absent or null is nothing, an array a list
// of its items' texts, an object a {min, max} range, anything else a scalar.
query::AgentCLIWhereGrammar::GivenValue givenValue(const MCPJSONValue* value) {
  using Kind = query::AgentCLIWhereGrammar::GivenValue::Kind;
  query::AgentCLIWhereGrammar::GivenValue given;
  // text always holds the flattened form, whatever the kind. For example, [1,"a"] gives "1,a" and
  // {min:1} gives "1..".
  given.text = filterValueText(value);
  if (value == nullptr || value->isNull()) {
    given.kind = Kind::none;
  } else if (value->isArray()) {
    given.kind = Kind::list;
    for (const MCPJSONValue& item : value->asArray()) {
      given.items.push_back(filterValueText(&item));
    }
  } else if (value->isObject()) {
    given.kind = Kind::range;
    // A missing min or max gives empty text for that end.
    given.minimum = filterValueText(value->find("min"));
    given.maximum = filterValueText(value->find("max"));
  } else {
    given.kind = Kind::scalar;
  }
  return given;
}

}  // namespace

// Gathers the body-search arguments. A negative snippet is refused even when it would later be
// ignored.
BodyArguments bodyArguments(const MCPJSONValue& arguments) {
  BodyArguments body;
  body.phrases = MCPArguments::strings(argument(arguments, "body_contains"), "body_contains");
  body.patterns = MCPArguments::strings(argument(arguments, "body_matches"), "body_matches");
  body.any = MCPArguments::boolean(argument(arguments, "any_body"), "any_body", false);
  body.exact = MCPArguments::boolean(argument(arguments, "exact"), "exact", false);
  const std::optional<int64_t> snippet = MCPArguments::integer(argument(arguments, "snippet"), "snippet", std::nullopt);
  if (snippet && *snippet < 0) {
    refuse("snippet must be zero or greater.");
  }
  // Without a body search there are no lines to show: the snippet is ignored.
  if (!body.phrases.empty() || !body.patterns.empty()) {
    body.snippet = snippet;
  }
  return body;
}

// Returns a callback the query operation calls with the catalogue. It holds arguments by
// reference, so it must run while they are alive.
operations::RowsChoice rowsChoice(const MCPJSONValue& arguments) {
  return [&arguments](const query::FilterFieldCatalogue& catalogue) {
    operations::RowChoice chosen;
    const MCPJSONValue* given = argument(arguments, "fields");
    // With no fields argument, the projection is this fixed list of frontmatter keys plus the
    // flags shown.
    if (given == nullptr) {
      chosen.projection = records::RowProjection{
          std::vector<std::string>{"status", "doc_type", "tags", "scope", "track_slug", "mision_slug", "updated",
                                   "created"},
          true, true, false};
    } else if (const std::vector<std::string> names = MCPArguments::strings(given, "fields");
               std::find(names.begin(), names.end(), "*") != names.end()) {
      chosen.projection = records::RowProjection{std::nullopt, true, true, false};
    } else {
      // An explicit list starts with no keys and every flag off. title, updated and link only turn
      // on their flags; any other name must exist in the catalogue, or a notFound error suggests
      // the nearest names.
      chosen.projection = records::RowProjection{std::vector<std::string>{}, false, false, false};
      for (const std::string& name : names) {
        if (name == "title") {
          chosen.projection.includesTitle = true;
        } else if (name == "updated") {
          chosen.projection.includesUpdated = true;
        } else if (name == "link") {
          chosen.projection.includesLink = true;
        } else if (catalogue.field(name) == nullptr) {
          throw AgentCLIError(AgentCLIExitCode::notFound,
                              "Unknown field '" + name + "' in this workspace. Known fields include: " +
                                  platform::joined(query::AgentCLIWhereGrammar::nearestFields(name, catalogue), ", ") +
                                  ". Run nimbrook_list_fields to see the field catalogue.");
        } else {
          // frontmatterKeys was set to an empty vector just above, so dereferencing it is valid
          // here.
          chosen.projection.frontmatterKeys->push_back(name);
        }
      }
    }
    // The limit is read inside the callback, so a bad limit is reported when the operation calls
    // back.
    chosen.limit = resultLimit(arguments);
    return chosen;
  };
}

// limit defaults to 50. Zero is allowed and negatives are refused.
int64_t resultLimit(const MCPJSONValue& arguments) {
  const int64_t limit = *MCPArguments::integer(argument(arguments, "limit"), "limit", 50);
  if (limit < 0) {
    refuse("limit must be zero or greater.");
  }
  return limit;
}

// Turns a JSON value into filter text. Absent or null gives "", booleans give "true" or "false",
// integral numbers have no fraction, and arrays join their items with commas, recursively.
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
  case MCPJSONValue::Kind::bigInteger:
    return value->asBigIntegerText();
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
    // A range must have at least one end: {} and {min:null} are refused, while {max:5} gives
    // "..5".
    if (minimum.empty() && maximum.empty()) {
      refuse("Range values need min and/or max.");
    }
    return minimum + ".." + maximum;
  }
  }
  return {};
}

// Checks that the filter is an object with a non-empty string field and operator. It then converts
// value and lets ruleFromParts build the rule against the catalogue.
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
  const query::AgentCLIWhereGrammar::GivenValue value = givenValue(filter.find("value"));
  // The rule as text only names the filter in messages; it is never read back.
  std::string rule = field->asString() + " " + op->asString();
  if (!value.text.empty()) {
    rule += " " + value.text;
  }
  return query::AgentCLIWhereGrammar::ruleFromParts(field->asString(), op->asString(), value, rule, catalogue);
}

// Builds the query reply from the header and rows. Each row passes through value for its channel
// form. returned counts the rows sent, and total_matches counts every match.
MCPJSONValue queryValue(const operations::QueryRows& rows) {
  const records::AgentCLIPayload::Results& header = rows.header;
  MCPJSONValue results = MCPJSONValue::array();
  for (size_t i = 0; i < rows.rows.count; ++i) {
    results.push(value(records::valueOf(rows.rows.make(i))));
  }
  MCPJSONValue payload(Object{
      {"schema", MCPToolSupport::kSchema},
      {"workspace", MCPJSONValue(Object{{"name", header.workspace.name}, {"root", header.workspace.root}})},
      {"view", header.view ? MCPJSONValue(Object{{"id", header.view->id}, {"name", header.view->name}}) : MCPJSONValue()},
      {"generated_at", platform::formatISO8601(header.generatedAt)},
      {"results", std::move(results)},
      {"total_matches", rows.totalMatches},
      {"returned", static_cast<int64_t>(rows.rows.count)},
      {"truncated", header.truncated},
  });
  // projectScope and partial appear only for project-scoped queries.
  if (header.projectScope) {
    payload.set("projectScope", value(records::valueOf(*header.projectScope)));
    payload.set("partial", header.projectScope->isPartial());
  }
  return payload;
}

// Runs a structured query in the resolved workspace. The environment's no-cache setting is ignored
// here.
MCPJSONValue query(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  operations::QueryRequest request;
  request.context = resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  request.context->requireWorkspace();
  request.ignoreNoCacheVariable = true;

  // Each argument is read at its own step, the operation calling back for
  // the filters (once it has the catalogue), then for fields and limit.
  const MCPJSONValue* filtersArgument = argument(arguments, "filters");
  // The empty fallback is declared first so the reference below stays bound to a live array.
  const MCPJSONValue::Array noFilters;
  const MCPJSONValue::Array& filters =
      filtersArgument != nullptr && filtersArgument->isArray() ? filtersArgument->asArray() : noFilters;
  BodyArguments body = bodyArguments(arguments);
  request.project =
      MCPArguments::string(argument(arguments, "project_id"), "project_id", MCPArguments::Requirement::optional);
  // A project query without filters or body search lists the project's members.
  if (!request.project && filters.empty() && body.phrases.empty() && body.patterns.empty()) {
    refuse("query needs at least one structured filter, body_contains, or body_matches value.");
  }
  // The callback holds arguments and filters by reference; operations::query calls it before this
  // function returns.
  request.chooseRules = [&arguments, &filters](const query::FilterFieldCatalogue& catalogue) {
    operations::RuleChoice chosen;
    for (const MCPJSONValue& filter : filters) {
      chosen.rules.push_back(structuredRule(filter, catalogue));
    }
    const bool any = MCPArguments::boolean(argument(arguments, "any"), "any", false);
    const std::optional<std::string> match =
        MCPArguments::string(argument(arguments, "match"), "match", MCPArguments::Requirement::optional);
    // Rows must match any rule when any is true or match is "any"; otherwise they must match all
    // rules. sort defaults to "updated:desc".
    chosen.anyCombination = any || match == "any";
    chosen.sort = MCPArguments::string(argument(arguments, "sort"), "sort", MCPArguments::Requirement::optional)
                      .value_or("updated:desc");
    return chosen;
  };
  // Decided from the raw field names before the catalogue exists: any field containing "link",
  // case-insensitively, turns this on. For example, "Backlinks" counts.
  request.rulesMayReadLinks = std::any_of(filters.begin(), filters.end(), [](const MCPJSONValue& filter) {
    const MCPJSONValue* field = filter.isObject() ? filter.find("field") : nullptr;
    return field != nullptr && field->isString() &&
           platform::lowercased(field->asString()).find("link") != std::string::npos;
  });
  // body.any is copied before body is moved away on the next line.
  request.anyBody = body.any;
  setRowArguments(request, std::move(body), arguments);

  records::Diagnostics diagnostics;  // An empty answer's hint is for people at a terminal.
  const operations::QueryOutcome outcome = operations::query(request, diagnostics);
  // std::get assumes the outcome holds rows; if it holds any other alternative, it throws
  // std::bad_variant_access.
  return queryValue(std::get<operations::QueryRows>(outcome.answer));
}

}  // namespace nimbrook::mcp::MCPTools
