// SPDX-License-Identifier: MIT
#include "records/ResultRecords.hpp"

#include "platform/JsonWriter.hpp"
#include "platform/Parallel.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace nimbrook::records {

namespace pf = nimbrook::platform;
using pf::JsonValue;

namespace {

// The members of a project-scoped answer, when it has a scope.
void writeScope(pf::JsonWriter& writer, const std::optional<bool>& partial,
                const std::optional<ProjectCoverage>& projectScope) {
  // Writes `partial` then `projectScope`, each only when set. Callers place this call where those
  // two keys fall in sorted order, after `generatedAt` (and `groupBy`) and before `results` or
  // `schema`.
  if (partial) {
    writer.key("partial");
    writer.boolean(*partial);
  }
  if (projectScope) {
    writer.key("projectScope");
    projectScope->write(writer);
  }
}

// {"count": count, "value": value}: a bucket or a top value.
void writeCounted(pf::JsonWriter& writer, const std::string& value, int64_t count) {
  // Shared by group-by buckets and field top values, so both print the same two-key object with
  // `count` sorted before `value`.
  writer.openObject();
  writer.key("count");
  writer.integer(count);
  writer.key("value");
  writer.string(value);
  writer.close('}');
}

}  // namespace

// ViewRef, ViewRow, Views

void ViewRef::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("id");
  writer.string(id);
  writer.key("name");
  writer.string(name);
  writer.close('}');
}

// All six keys always print, in sorted order.
void ViewRow::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("filterSummary");
  writer.string(filterSummary);
  writer.key("icon");
  writer.string(icon);
  writer.key("id");
  writer.string(id);
  writer.key("layout");
  writer.string(layout);
  writer.key("name");
  writer.string(name);
  writer.key("pinned");
  writer.boolean(pinned);
  writer.close('}');
}

void Views::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("schema");
  writer.string(schema);
  writer.key("views");
  writer.array(views, [](pf::JsonWriter& each, const ViewRow& row) { row.write(each); });
  writer.key("workspace");
  workspace.write(writer);
  writer.close('}');
}

// ResultRow, Results, CountResult, GroupByResult

void ResultRow::write(pf::JsonWriter& writer) const {
  // Each comment thread is a JSON value written through `writeJsonValue`, so a non-finite number
  // inside one throws `EncodingError` here.
  writer.openObject();
  if (comments) {
    writer.key("comments");
    writer.array(*comments, [](pf::JsonWriter& each, const JsonValue& thread) { writeJsonValue(each, thread); });
  }
  writer.key("frontmatter");
  // An empty map prints as the literal `{}` rather than an opened and closed object.
  if (frontmatter.empty()) {
    writer.text("{}");
  } else {
    writer.openObject();
    for (const auto& [name, texts] : frontmatter) {
      writer.key(name);
      writer.strings(texts);
    }
    writer.close('}');
  }
  if (matches) {
    writer.key("matches");
    // Each match object comes from `writeMatch`.
    writer.array(*matches, writeMatch);
  }
  if (nimbrookLink) {
    writer.key("nimbrookLink");
    writer.string(*nimbrookLink);
  }
  if (openComments) {
    writer.key("openComments");
    writer.integer(*openComments);
  }
  writer.key("path");
  writer.string(path);
  if (resolvedComments) {
    writer.key("resolvedComments");
    writer.integer(*resolvedComments);
  }
  if (title) {
    writer.key("title");
    writer.string(*title);
  }
  if (updatedAt) {
    writer.key("updatedAt");
    writer.string(pf::formatISO8601(*updatedAt));
  }
  writer.close('}');
}


namespace {

/// Rows written by one task, and the most tasks one answer uses.
constexpr size_t kRowsPerRun = 128;
// These set how many rows each task writes. For example, 50 rows gives 50/128 = 0 runs, clamped to
// 1; 1000 rows gives 7 runs; 10000 rows gives 78, clamped to 64.
constexpr size_t kMaxRuns = 64;

/// The results record `payload` with its rows written by `writeRows(writer)`
/// (at least one row; without rows the list is `[]`).
template <typename WriteRows>
void writeResults(pf::JsonWriter& writer, const Results& payload, bool hasRows, WriteRows writeRows) {
  // Used by both the sequential `Results::write` and the parallel `encodeResults`, so both paths
  // print the same keys in the same order. With no rows, `writeRows` is never called and `[]` is
  // written. `writeRows` must emit each row itself, calling `element()` before it.
  writer.openObject();
  writer.key("generatedAt");
  writer.string(pf::formatISO8601(payload.generatedAt));
  writeScope(writer, payload.partial, payload.projectScope);
  writer.key("results");
  if (!hasRows) {
    writer.text("[]");
  } else {
    writer.openArray();
    writeRows(writer);
    writer.close(']');
  }
  writer.key("schema");
  writer.string(payload.schema);
  writer.key("truncated");
  writer.boolean(payload.truncated);
  if (payload.view) {
    writer.key("view");
    payload.view->write(writer);
  }
  writer.key("workspace");
  payload.workspace.write(writer);
  writer.close('}');
}

/// The results text of `payload` with `rowCount` rows, row `i` made by
/// `rowAt(i)` on any core: rows are written in runs on every core, each into
/// its own text, and joined in order.
template <typename RowAt>
std::string encodeResults(const Results& payload, size_t rowCount, RowAt rowAt) {
  std::string out;
  pf::JsonWriter writer(out);
  writeResults(writer, payload, rowCount > 0, [&](pf::JsonWriter& joined) {
    // `rowCount > 0` holds here, because `writeResults` only calls this when `hasRows` is true.
    const size_t runs = std::clamp<size_t>(rowCount / kRowsPerRun, 1, kMaxRuns);
    std::vector<std::string> parts(runs);
    pf::parallelForEach(runs, [&](size_t run) {
      // Each run writes into its own string through its own writer, so no two tasks ever touch the
      // same text.
      pf::JsonWriter part(parts[run], 2, run == 0);
      // Run r covers rows [rowCount·r/runs, rowCount·(r+1)/runs). With 1000 rows and 7 runs, run 0
      // covers 0 to 142, run 1 covers 142 to 285, and the last run ends at 1000, so the runs are
      // contiguous and every row is written once.
      const size_t end = rowCount * (run + 1) / runs;
      for (size_t i = rowCount * run / runs; i < end; ++i) {
        part.element();
        // With a `RowSource`, `rowAt` returns the row by value, so it is destroyed after this
        // statement and the rows never all exist at once.
        rowAt(i).write(part);
      }
    });
    // `out` is the text `joined` appends to. Reserving the summed length up front keeps the
    // appends below from reallocating again and again.
    size_t size = out.size();
    for (const auto& text : parts) {
      size += text.size();
    }
    out.reserve(size + 256);
    for (const auto& text : parts) {
      // The parts are appended in run order, not in the order the tasks finished, so the rows keep
      // their index order.
      joined.text(text);
    }
  });
  return out;
}

}  // namespace

// The sequential form, used when the writer belongs to the caller; it gives the same text as
// `encodeToString(const Results&)`.
void Results::write(pf::JsonWriter& writer) const {
  writeResults(writer, *this, !results.empty(), [&](pf::JsonWriter& rows) {
    for (const ResultRow& row : results) {
      rows.element();
      row.write(rows);
    }
  });
}

std::string encodeToString(const Results& payload) {
  return encodeResults(payload, payload.results.size(),
                       [&](size_t i) -> const ResultRow& { return payload.results[i]; });
}

std::string encodeToString(const Results& payload, const RowSource& rows) {
  // Positional aggregate initialisation follows the field order of `Results`: `results` is left
  // empty and `truncated` comes from `rows`. Reordering the struct's fields would silently
  // misassign these values.
  const Results header{payload.schema, payload.workspace, payload.view,        payload.generatedAt, {},
                       rows.truncated, payload.partial,   payload.projectScope};
  return encodeResults(header, rows.count, [&](size_t i) { return rows.make(i); });
}

Results withRows(const Results& payload, const RowSource& rows) {
  Results whole = payload;
  whole.truncated = rows.truncated;
  // Rows are independent of each other: they are made in runs on every core.
  whole.results.resize(rows.count);
  const size_t runs = std::clamp<size_t>(rows.count / kRowsPerRun, 1, kMaxRuns);
  pf::parallelForEach(runs, [&](size_t run) {
    const size_t end = rows.count * (run + 1) / runs;
    for (size_t i = rows.count * run / runs; i < end; ++i) {
      whole.results[i] = rows.make(i);
    }
  });
  return whole;
}

// Sorted order puts `count` and `generatedAt` before the scope keys, and `schema` and `workspace`
// after them.
void CountResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("count");
  writer.integer(count);
  writer.key("generatedAt");
  writer.string(pf::formatISO8601(generatedAt));
  writeScope(writer, partial, projectScope);
  writer.key("schema");
  writer.string(schema);
  writer.key("workspace");
  workspace.write(writer);
  writer.close('}');
}

void GroupByResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("generatedAt");
  writer.string(pf::formatISO8601(generatedAt));
  writer.key("groupBy");
  writeGroupByReport(writer, groupBy);
  // The scope keys come after `groupBy`, because "groupBy" sorts before "partial".
  writeScope(writer, partial, projectScope);
  writer.key("schema");
  writer.string(schema);
  writer.key("workspace");
  workspace.write(writer);
  writer.close('}');
}

// Created, CreateResult

void Created::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("id");
  writer.string(id);
  writer.key("name");
  writer.string(name);
  writer.key("workspaceRoot");
  writer.string(workspaceRoot);
  writer.close('}');
}

void CreateResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("created");
  created.write(writer);
  writer.key("pinned");
  writer.boolean(pinned);
  writer.key("schema");
  writer.string(schema);
  writer.close('}');
}

// UpdateResult

std::string encodeToString(const UpdateResult& payload) {
  // The view's stored form comes from `SmartView::encode` and is built as a JSON value, not
  // written with `JsonWriter` like the other records.
  const JsonValue receipt(JsonValue::Object{{"schema", payload.schema}, {"updated", payload.updated.encode()}});
  const pf::Result<std::string> text = pf::writeJson(receipt, pf::JsonWriteOptions{false, false, true});
  // A failure from `writeJson` becomes a `std::runtime_error` that carries its message.
  if (!text) {
    throw std::runtime_error("The updated view cannot be written as JSON: " + text.error().message);
  }
  return pf::decodeUTF8Lossy(*text);
}

// FieldsResult, ExplainResult

void FieldsResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("fields");
  // Each entry is written through `writeFieldCatalogueEntry`.
  writer.array(fields, writeFieldCatalogueEntry);
  writer.key("schema");
  writer.string(schema);
  writer.close('}');
}

void ExplainResult::write(pf::JsonWriter& writer) const {
  writer.openObject();
  writer.key("explanation");
  writeFieldExplanation(writer, explanation);
  writer.key("schema");
  writer.string(schema);
  writer.close('}');
}

// The query engine's records

void writeMatch(pf::JsonWriter& writer, const query::BodySearch::Match& value) {
  writer.openObject();
  writer.key("line");
  // The line number is cast to int64_t because that is what `integer` takes. The same cast is
  // applied to every count in the functions below.
  writer.integer(static_cast<int64_t>(value.line));
  writer.key("text");
  writer.string(value.text);
  writer.close('}');
}

// Each bucket prints as a `{count, value}` object through `writeCounted`.
void writeGroupByReport(pf::JsonWriter& writer, const query::GroupBy::Report& value) {
  writer.openObject();
  writer.key("buckets");
  writer.array(value.buckets, [](pf::JsonWriter& each, const query::GroupBy::Bucket& bucket) {
    writeCounted(each, bucket.value, bucket.count);
  });
  writer.key("documentCount");
  writer.integer(static_cast<int64_t>(value.documentCount));
  writer.key("field");
  writer.string(value.field);
  writer.key("multiValue");
  writer.boolean(value.multiValue);
  writer.key("truncated");
  writer.boolean(value.truncated);
  writer.key("valueCount");
  writer.integer(static_cast<int64_t>(value.valueCount));
  writer.close('}');
}

// Each top value is written through `writeCounted`, just like a group-by bucket.
void writeFieldCatalogueEntry(pf::JsonWriter& writer, const query::FieldsReport::FieldCatalogueEntry& value) {
  writer.openObject();
  writer.key("docCount");
  writer.integer(static_cast<int64_t>(value.docCount));
  writer.key("id");
  writer.string(value.id);
  writer.key("topValues");
  writer.array(value.topValues, [](pf::JsonWriter& each, const query::FieldsReport::TopValue& top) {
    writeCounted(each, top.value, top.count);
  });
  writer.key("type");
  writer.string(value.type);
  writer.key("typeAmbiguous");
  writer.boolean(value.typeAmbiguous);
  writer.close('}');
}

void writeFieldExplanation(pf::JsonWriter& writer, const query::FieldsReport::FieldExplanation& value) {
  using TypeBucket = query::FieldsReport::TypeBucket;
  writer.openObject();
  writer.key("buckets");
  // Each type bucket is an object holding its document count, its example list (each example an
  // object with `path` and `value`) and its type, with keys in sorted order.
  writer.array(value.buckets, [](pf::JsonWriter& each, const TypeBucket& bucket) {
    each.openObject();
    each.key("docCount");
    each.integer(static_cast<int64_t>(bucket.docCount));
    each.key("examples");
    each.array(bucket.examples, [](pf::JsonWriter& one, const TypeBucket::Example& example) {
      one.openObject();
      one.key("path");
      one.string(example.path);
      one.key("value");
      one.string(example.value);
      one.close('}');
    });
    each.key("type");
    each.string(bucket.type);
    each.close('}');
  });
  writer.key("field");
  writer.string(value.field);
  writer.key("resolvedType");
  writer.string(value.resolvedType);
  writer.key("typeAmbiguous");
  writer.boolean(value.typeAmbiguous);
  writer.close('}');
}

}  // namespace nimbrook::records
