// SPDX-License-Identifier: MIT
#pragma once

#include "mcp/Protocol.hpp"
#include "query/FieldsReport.hpp"

#include <cstdint>
#include <vector>

/// The field vocabulary an agent gets from nimbrook_list_fields: implausible
/// names and rare fields dropped, the rest ranked and cut so that the
/// tool's result stays within a byte budget.
namespace nimbrook::mcp::FieldCuration {

/// The byte budget of nimbrook_list_fields.
inline constexpr int64_t kByteBudget = 7800;

/// The curated fields and whether the budget cut the list.
struct Curated {
  std::vector<query::FieldsReport::FieldCatalogueEntry> fields;
  bool truncated = false;
};

/// With `includeAll`: every entry in report order. Otherwise the entries in
/// 3 or more documents with a plausible name, ranked by document count
/// (larger first), then without type ambiguity first, then type (code-point
/// order), then id (case-insensitive); accepted in that order while the call
/// result of {schema, fields} measures at most `byteBudget` bytes, the first
/// that does not fit ending the list. Each keeps at most 3 top values.
enum class Selection { curated, includeAll };
Curated curated(const std::vector<query::FieldsReport::FieldCatalogueEntry>& entries, Selection selection,
                int64_t byteBudget);

/// {id, type, doc_count, type_ambiguous, top_values: [{value, count}]}.
JsonValue encodeField(const query::FieldsReport::FieldCatalogueEntry& entry);

/// Whether `name` looks like a real field: trimmed, not empty, at most two
/// words or at most 32 characters, at most 80 characters, not a heading
/// level (H1 to H7) nor a time zone offset (GMT+05).
bool plausibleIdentifier(std::string_view name);

}  // namespace nimbrook::mcp::FieldCuration
