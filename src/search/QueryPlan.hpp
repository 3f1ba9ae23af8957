// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "platform/JsonWriter.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::search {

/// A query and up to eight explicit variants turned into one list of
/// effective terms, with the variants dropped as duplicates, and, for a
/// result, which variants its matched terms came from.
struct QueryPlan {
  struct Variant {
    /// "original" for the query itself, else "variant:" and the 0-based
    /// index of the variant in the requested list.
    std::string id;
    std::string text;
    std::vector<std::string> terms;
    void write(platform::JsonWriter& writer) const;
    friend bool operator==(const Variant&, const Variant&) = default;
  };
  struct Duplicate {
    int64_t requestedIndex = 0;
    std::string retainedID;
    void write(platform::JsonWriter& writer) const;
    friend bool operator==(const Duplicate&, const Duplicate&) = default;
  };
  struct Match {
    std::string variantID;
    std::vector<std::string> terms;
    /// The object with "terms" and "variant_id".
    void write(platform::JsonWriter& writer) const;
    friend bool operator==(const Match&, const Match&) = default;
  };

  /// The retained variants, the query variant first.
  std::vector<Variant> variants;
  std::vector<Duplicate> duplicates;
  /// 1 to 128 distinct terms: the query's first, then each variant's new ones.
  std::vector<std::string> effectiveTerms;

  /// The plan of `query` and `variants`. Throws `state::CommandError`
  /// (usage) "Provide at most eight searchable variants of 1–512 scalars and
  /// 128 unique effective terms / ..." for 0 or more than 8 variants, a
  /// variant of 0 or more than 512 scalars or without terms, or more than 128
  /// effective terms.
  QueryPlan(std::string_view query, const std::vector<std::string>& variants);

  /// For each retained variant in order, the matched terms that belong to it
  /// (in the variant's order), when there are any.
  std::vector<Match> matches(const std::vector<std::string>& matchedTerms) const;

  /// The JSON object with the keys "duplicates", "effective_terms", "variants".
  void write(platform::JsonWriter& writer) const;
  /// The plan written by `write`, taken as it stands (not planned again).
  /// Throws `platform::JsonDecodeError` when a member is missing or of
  /// another kind; other keys are ignored.
  static QueryPlan fromJson(const platform::JsonValue& value);

  friend bool operator==(const QueryPlan&, const QueryPlan&) = default;

 private:
  QueryPlan() = default;
};

/// The match written by `Match::write`; throws `platform::JsonDecodeError`.
QueryPlan::Match matchFromJson(const platform::JsonValue& value);

}  // namespace nimbrook::search
