// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "query/BodySearch.hpp"
#include "query/FieldsReport.hpp"
#include "query/GroupBy.hpp"
#include "records/CommandRecords.hpp"
#include "records/ProjectRecords.hpp"
#include "state/SmartView.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The records of the view, query and fields answers, written as the
// namespace's header describes: keys equal to the field names, optional
// fields without a value left out, dates in ISO 8601.
namespace nimbrook::records {

/// The saved view behind a results answer.
struct ViewRef {
  std::string id;
  std::string name;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ViewRef&, const ViewRef&) = default;
};

/// One saved view in the views listing.
struct ViewRow {
  std::string id;
  std::string name;
  /// The view's emoji.
  std::string icon;
  /// "rows", "cards", "grouped", "dense" or "kanban".
  std::string layout;
  /// `ResultsRenderer::filterSummary` of the view.
  std::string filterSummary;
  bool pinned = false;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ViewRow&, const ViewRow&) = default;
};

/// The views listing (top-level).
struct Views {
  std::string schema;
  WorkspaceRef workspace;
  /// Visible saved views in stored order.
  std::vector<ViewRow> views;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Views&, const Views&) = default;
};

/// One matching document of a query or a saved view.
struct ResultRow {
  /// Workspace-relative path (absolute when the file lies outside the root).
  std::string path;
  std::optional<std::string> title;
  std::optional<platform::Date> updatedAt;
  /// Every (or every projected) frontmatter key with the text forms of its value.
  std::map<std::string, std::vector<std::string>> frontmatter;
  std::optional<std::string> nimbrookLink;
  /// Present only when matching lines were asked for.
  std::optional<std::vector<query::BodySearch::Match>> matches;
  std::optional<int64_t> openComments;
  std::optional<int64_t> resolvedComments;
  /// The document's comment threads, already in their JSON form.
  std::optional<std::vector<platform::JsonValue>> comments;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

/// The results of a query or a saved view (top-level).
struct Results {
  std::string schema;
  WorkspaceRef workspace;
  /// Absent for an ad hoc query.
  std::optional<ViewRef> view;
  /// The snapshot's build time.
  platform::Date generatedAt;
  std::vector<ResultRow> results;
  /// A row limit cut the list.
  bool truncated = false;
  /// Set with `projectScope`: whether some member of the project is unavailable.
  std::optional<bool> partial;
  /// The project the answer was narrowed to.
  std::optional<ProjectCoverage> projectScope;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Results&, const Results&) = default;
};

/// `encodeToString(payload.toJson())`, written straight from the record
/// with `platform::JsonWriter`, rows on every core, without building the
/// JSON value first (a results answer can hold thousands of rows). Throws
/// `EncodingError` as that does.
std::string encodeToString(const Results& payload);

/// The rows of a results answer made on demand: there are `count` rows and
/// row `i` is `make(i)`, which may be called on any core and gives the same
/// row every time. `make` keeps alive whatever it reads.
struct RowSource {
  std::size_t count = 0;
  /// A row limit cut the rows.
  bool truncated = false;
  std::function<ResultRow(std::size_t)> make;
};

/// `encodeToString` of `payload` with the rows of `rows` and their
/// truncation: `payload.results` and `payload.truncated` are not read. Each row is dropped once written, so the rows
/// never all live at once.
std::string encodeToString(const Results& payload, const RowSource& rows);

/// `payload` with the rows of `rows` made (on every core) and `truncated`
/// taken from them.
Results withRows(const Results& payload, const RowSource& rows);

/// The answer of a count-only query or view (top-level).
struct CountResult {
  std::string schema;
  WorkspaceRef workspace;
  platform::Date generatedAt;
  /// Matches before any row limit.
  int64_t count = 0;
  /// As in `Results`.
  std::optional<bool> partial;
  std::optional<ProjectCoverage> projectScope;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CountResult&, const CountResult&) = default;
};

/// The answer of a grouped query (top-level).
struct GroupByResult {
  std::string schema;
  WorkspaceRef workspace;
  platform::Date generatedAt;
  query::GroupBy::Report groupBy;
  /// As in `Results`.
  std::optional<bool> partial;
  std::optional<ProjectCoverage> projectScope;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const GroupByResult&, const GroupByResult&) = default;
};

/// The saved view that `view create` stored.
struct Created {
  std::string id;
  std::string name;
  std::string workspaceRoot;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Created&, const Created&) = default;
};

/// The answer of `view create` (top-level).
struct CreateResult {
  std::string schema;
  Created created;
  bool pinned = false;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const CreateResult&, const CreateResult&) = default;
};

/// The answer of `view update` (top-level): the view as stored.
struct UpdateResult {
  std::string schema;
  state::SmartView updated;
};

/// The receipt of `view update`: {"schema":...,"updated":<the view's stored
/// form>} on one line, keys in that order (not sorted), "/" written as "\/".
/// Throws `std::runtime_error` when the view holds a number JSON cannot carry.
std::string encodeToString(const UpdateResult& payload);

/// The fields report (top-level).
struct FieldsResult {
  std::string schema;
  std::vector<query::FieldsReport::FieldCatalogueEntry> fields;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const FieldsResult&, const FieldsResult&) = default;
};

/// One field's explanation (top-level).
struct ExplainResult {
  std::string schema;
  query::FieldsReport::FieldExplanation explanation;
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ExplainResult&, const ExplainResult&) = default;
};

/// The JSON encodings of the query engine's records that travel inside the
/// payloads, under keys equal to their field names.
void writeMatch(platform::JsonWriter& writer, const query::BodySearch::Match& value);
void writeGroupByReport(platform::JsonWriter& writer, const query::GroupBy::Report& value);
void writeFieldCatalogueEntry(platform::JsonWriter& writer, const query::FieldsReport::FieldCatalogueEntry& value);
void writeFieldExplanation(platform::JsonWriter& writer, const query::FieldsReport::FieldExplanation& value);

}  // namespace nimbrook::records
