// SPDX-License-Identifier: MIT
#include "mcp/QueryTool.hpp"

#include "mcp/Arguments.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/ToolSupport.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <cmath>

namespace nimbrook::mcp::Tools {

namespace {

using Object = JsonValue::Object;
using state::CommandError;
using state::ExitCode;

[[noreturn]] void refuse(const std::string& message) {
  // Always throws, so callers may treat the call as the end of their branch.
  throw CommandError(ExitCode::usage, message);
}

const JsonValue* argument(const JsonValue& arguments, std::string_view name) {
  return Arguments::find(arguments, name);
}

std::string numberText(double number) {
  // The limit is 2^63. Integral doubles in [-2^63, 2^63) print as plain integers (3.0 gives "3",
  // -0.0 gives "0"), and the range check keeps the cast defined. Fractions, 2^63 itself and larger
  // go through the JSON number writer.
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
query::WhereGrammar::GivenValue givenValue(const JsonValue* value) {
  using Kind = query::WhereGrammar::GivenValue::Kind;
  query::WhereGrammar::GivenValue given;
  // The text is filled for every kind, so a range object with neither min nor max is refused here,
  // before the kind is even chosen.
  given.text = filterValueText(value);
  if (value == nullptr || value->isNull()) {
    given.kind = Kind::none;
  } else if (value->isArray()) {
    given.kind = Kind::list;
    for (const JsonValue& item : value->asArray()) {
      // Each item becomes text on its own, so a nested array item turns into one comma-joined
      // string.
      given.items.push_back(filterValueText(&item));
    }
  } else if (value->isObject()) {
    given.kind = Kind::range;
    given.minimum = filterValueText(value->find("min"));
    given.maximum = filterValueText(value->find("max"));
  } else {
    given.kind = Kind::scalar;
  }
  return given;
}

}  // namespace

BodyArguments bodyArguments(const JsonValue& arguments) {
  BodyArguments body;
  body.phrases = Arguments::strings(argument(arguments, "body_contains"), "body_contains");
  body.patterns = Arguments::strings(argument(arguments, "body_matches"), "body_matches");
  body.any = Arguments::boolean(argument(arguments, "any_body"), "any_body", false);
  body.exact = Arguments::boolean(argument(arguments, "exact"), "exact", false);
  // With no default, an absent snippet stays unset rather than becoming zero.
  const std::optional<int64_t> snippet = Arguments::integer(argument(arguments, "snippet"), "snippet", std::nullopt);
  if (snippet && *snippet < 0) {
    refuse("snippet must be zero or greater.");
  }
  // Without a body search there are no lines to show: the snippet is ignored.
  if (!body.phrases.empty() || !body.patterns.empty()) {
    body.snippet = snippet;
  }
  return body;
}

operations::RowsChoice rowsChoice(const JsonValue& arguments) {
  // The returned callback captures the arguments by reference and runs later, once the operation
  // has a catalogue.
  return [&arguments](const query::FilterFieldCatalogue& catalogue) {
    operations::RowChoice chosen;
    const JsonValue* given = argument(arguments, "fields");
    if (given == nullptr) {
      // Default projection: these eight frontmatter keys plus title and updated time, without
      // link.
      chosen.projection =
          records::RowProjection{std::vector<std::string>{"status", "doc_type", "tags", "scope", "track_slug",
                                                          "mision_slug", "updated", "created"},
                                 true, true, false};
    } else if (const std::vector<std::string> names = Arguments::strings(given, "fields");
               std::find(names.begin(), names.end(), "*") != names.end()) {
      // A "*" anywhere in the list wins: every other name, including an unknown one, is then
      // ignored.
      chosen.projection = records::RowProjection{std::nullopt, true, true, false};
    } else {
      // An explicit list starts with an empty key vector and title, updated and link off, so the
      // push_back below always has a vector to append to.
      chosen.projection = records::RowProjection{std::vector<std::string>{}, false, false, false};
      for (const std::string& name : names) {
        if (name == "title") {
          chosen.projection.includesTitle = true;
        } else if (name == "updated") {
          chosen.projection.includesUpdated = true;
        } else if (name == "link") {
          chosen.projection.includesLink = true;
        } else if (catalogue.field(name) == nullptr) {
          // Only names outside the three switches and the catalogue fail, with the nearest
          // catalogue fields offered as suggestions.
          throw CommandError(ExitCode::notFound,
                             "Unknown field '" + name + "' in this workspace. Known fields include: " +
                                 platform::joined(query::WhereGrammar::nearestFields(name, catalogue), ", ") +
                                 ". Run nimbrook_list_fields to see the field catalogue.");
        } else {
          chosen.projection.frontmatterKeys->push_back(name);
        }
      }
    }
    // The limit is read after the fields, so a bad field name is reported before a bad limit.
    chosen.limit = resultLimit(arguments);
    return chosen;
  };
}

int64_t resultLimit(const JsonValue& arguments) {
  // The default of 50 means the optional is always set and the dereference has a value.
  const int64_t limit = *Arguments::integer(argument(arguments, "limit"), "limit", 50);
  if (limit < 0) {
    refuse("limit must be zero or greater.");
  }
  return limit;
}

std::string filterValueText(const JsonValue* value) {
  if (value == nullptr) {
    return {};
  }
  switch (value->kind()) {
  case JsonValue::Kind::null:
    return {};
  case JsonValue::Kind::boolean:
    return value->asBool() ? "true" : "false";
  case JsonValue::Kind::number:
    return numberText(value->asDouble());
  case JsonValue::Kind::unsignedInteger:
    return std::to_string(value->asUnsigned());
  case JsonValue::Kind::bigInteger:
    return value->asBigIntegerText();
  case JsonValue::Kind::string:
    return value->asString();
  case JsonValue::Kind::array: {
    std::string text;
    bool first = true;
    for (const JsonValue& item : value->asArray()) {
      // Items are joined with "," and no spaces: [1, "a", true] gives "1,a,true".
      text += first ? "" : ",";
      text += filterValueText(&item);
      first = false;
    }
    return text;
  }
  case JsonValue::Kind::object: {
    const std::string minimum = filterValueText(value->find("min"));
    const std::string maximum = filterValueText(value->find("max"));
    // An empty string counts as missing, so {"min": 5} gives "5.." and {"max": ""} is refused.
    if (minimum.empty() && maximum.empty()) {
      refuse("Range values need min and/or max.");
    }
    return minimum + ".." + maximum;
  }
  }
  return {};
}

state::FilterRule structuredRule(const JsonValue& filter, const query::FilterFieldCatalogue& catalogue) {
  // Shape is checked in order (object, field, operator), so the first missing part is the one
  // reported.
  if (!filter.isObject()) {
    refuse("Each filter must be an object with field, operator, and optional value.");
  }
  const JsonValue* field = filter.find("field");
  if (field == nullptr || !field->isString() || field->asString().empty()) {
    refuse("Each filter needs a string field.");
  }
  const JsonValue* op = filter.find("operator");
  if (op == nullptr || !op->isString() || op->asString().empty()) {
    refuse("Each filter needs an operator from the tools/list schema.");
  }
  const query::WhereGrammar::GivenValue value = givenValue(filter.find("value"));
  // The rule as text only names the filter in messages; it is never read back.
  std::string rule = field->asString() + " " + op->asString();
  // A filter with no value gives just "field operator"; with field f, operator op and value 3 the
  // text is "f op 3".
  if (!value.text.empty()) {
    rule += " " + value.text;
  }
  return query::WhereGrammar::ruleFromParts(field->asString(), op->asString(), value, rule, catalogue);
}

JsonValue queryValue(const operations::QueryRows& rows) {
  const records::Results& header = rows.header;
  JsonValue results = JsonValue::array();
  // Each row passes through value(), so a row holding invalid UTF-8 or a non-finite number becomes
  // null but keeps its place and its count.
  for (size_t i = 0; i < rows.rows.count; ++i) {
    results.push(value(records::valueOf(rows.rows.make(i))));
  }
  // "view" is null when no saved view was evaluated; "total_matches" counts matches before the
  // limit, and "returned" counts the rows sent.
  JsonValue payload(Object{
      {"schema", ToolSupport::kSchema},
      {"workspace", JsonValue(Object{{"name", header.workspace.name}, {"root", header.workspace.root}})},
      {"view", header.view ? JsonValue(Object{{"id", header.view->id}, {"name", header.view->name}}) : JsonValue()},
      {"generated_at", platform::formatISO8601(header.generatedAt)},
      {"results", std::move(results)},
      {"total_matches", rows.totalMatches},
      {"returned", static_cast<int64_t>(rows.rows.count)},
      {"truncated", header.truncated},
  });
  // "projectScope" and "partial" appear only when the query had a project scope.
  if (header.projectScope) {
    payload.set("projectScope", value(records::valueOf(*header.projectScope)));
    payload.set("partial", header.projectScope->isPartial());
  }
  return payload;
}

JsonValue query(const JsonValue& arguments, WorkspaceResolver& resolver) {
  operations::QueryRequest request;
  // Only a workspace path is taken from the arguments; no workspace id is passed.
  request.context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  request.context->requireWorkspace();
  request.ignoreNoCacheVariable = true;

  // Each argument is read at its own step, the operation calling back for
  // the filters (once it has the catalogue), then for fields and limit.
  const JsonValue* filtersArgument = argument(arguments, "filters");
  // A local empty array gives the reference something to bind to, so a missing or non-array
  // "filters" is treated as no filters.
  const JsonValue::Array noFilters;
  const JsonValue::Array& filters =
      filtersArgument != nullptr && filtersArgument->isArray() ? filtersArgument->asArray() : noFilters;
  BodyArguments body = bodyArguments(arguments);
  request.project =
      Arguments::string(argument(arguments, "project_id"), "project_id", Arguments::Requirement::optional);
  // A project query without filters or body search lists the project's members.
  if (!request.project && filters.empty() && body.phrases.empty() && body.patterns.empty()) {
    refuse("query needs at least one structured filter, body_contains, or body_matches value.");
  }
  // The callback captures filters by reference, and both possible referents outlive
  // operations::query, which returns within this function.
  request.chooseRules = [&arguments, &filters](const query::FilterFieldCatalogue& catalogue) {
    operations::RuleChoice chosen;
    for (const JsonValue& filter : filters) {
      chosen.rules.push_back(structuredRule(filter, catalogue));
    }
    const bool any = Arguments::boolean(argument(arguments, "any"), "any", false);
    const std::optional<std::string> match =
        Arguments::string(argument(arguments, "match"), "match", Arguments::Requirement::optional);
    // Either "any": true or "match": "any" selects an any-of combination; every other match value,
    // absent included, keeps all-of.
    chosen.anyCombination = any || match == "any";
    chosen.sort = Arguments::string(argument(arguments, "sort"), "sort", Arguments::Requirement::optional)
                      .value_or("updated:desc");
    return chosen;
  };
  // Decided from the raw arguments before the catalogue exists: any filter whose field contains
  // "link" in any case, such as "Backlinks", counts.
  request.rulesMayReadLinks = std::any_of(filters.begin(), filters.end(), [](const JsonValue& filter) {
    const JsonValue* field = filter.isObject() ? filter.find("field") : nullptr;
    return field != nullptr && field->isString() &&
           platform::lowercased(field->asString()).find("link") != std::string::npos;
  });
  // Set here because setRowArguments copies every body setting except `any`.
  request.anyBody = body.any;
  setRowArguments(request, std::move(body), arguments);

  records::Diagnostics diagnostics;  // An empty answer's hint is for people at a terminal.
  const operations::QueryOutcome outcome = operations::query(request, diagnostics);
  // Expects the answer to hold QueryRows; std::get throws std::bad_variant_access otherwise.
  return queryValue(std::get<operations::QueryRows>(outcome.answer));
}

}  // namespace nimbrook::mcp::Tools
