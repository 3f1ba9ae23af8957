// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/Protocol.hpp"
#include "operations/QueryOperation.hpp"
#include "state/FilterRule.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// What nimbrook_query and nimbrook_view_results share: reading their
/// arguments into the request of the operation the commands call, and that
/// operation's rows into the tools' payload.
namespace nimbrook::mcp::Tools {

/// The body search of a call.
struct BodyArguments {
  std::vector<std::string> phrases;
  std::vector<std::string> patterns;
  bool any = false;
  bool exact = false;
  /// Context lines, kept only when there is a phrase or a pattern.
  std::optional<int64_t> snippet;
};

/// `body_contains`, `body_matches`, `any_body`, `exact`, then `snippet`
/// ("snippet must be zero or greater.").
BodyArguments bodyArguments(const JsonValue& arguments);

/// `fields`, then `limit`, read when the operation asks for them (after the
/// rules and the body search): `fields` absent gives the default projection
/// (eight frontmatter keys, title and updated time, no link); "*" every key;
/// otherwise the names, "title", "updated" and "link" switching those parts
/// on and every other name required to be a catalogue field (notFound
/// otherwise). `limit` is 50 by default; below 0 is a usage error. The
/// arguments must outlive the operation.
operations::RowsChoice rowsChoice(const JsonValue& arguments);

/// `limit`, 50 by default; below 0 is a usage error.
int64_t resultLimit(const JsonValue& arguments);

/// The rule text value of a structured filter's `value`: scalars as text,
/// arrays joined with ",", {min, max} objects as "min..max".
std::string filterValueText(const JsonValue* value);

/// One structured filter ({field, operator, value?}) as a rule of the
/// catalogue's fields: the field and operator as given, the value kept as a
/// value (a list keeps its items, a text its spaces) and typed by the field
/// as a `--where` value would be. Refuses filters of the wrong shape and
/// fails as the where grammar does, quoting the filter as rule text.
state::FilterRule structuredRule(const JsonValue& filter, const query::FilterFieldCatalogue& catalogue);

/// Sets the body search of `body` (but its `any`), and the reading of
/// `fields` and `limit`, into a query or saved view request.
template <class Request>
void setRowArguments(Request& request, BodyArguments body, const JsonValue& arguments) {
  request.bodyContains = std::move(body.phrases);
  request.bodyMatches = std::move(body.patterns);
  request.exact = body.exact;
  request.snippet = body.snippet;
  request.chooseRows = rowsChoice(arguments);
}

/// The payload of a query-style tool: the rows, the saved view evaluated (or
/// null), the count before the limit and the project scope when there is one.
JsonValue queryValue(const operations::QueryRows& rows);

}  // namespace nimbrook::mcp::Tools
