// SPDX-License-Identifier: MIT
#include "search/QueryPlan.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"
#include "search/Tokenizer.hpp"
#include "state/CommandError.hpp"

#include <unordered_set>

namespace nimbrook::search {

namespace {

// Builds a query plan from a query and its requested variants. The constructor tokenizes each
// text, keeps the first variant for each term list and records later ones as duplicates, while
// gathering the effective terms in first-seen order. `matches` maps a result's matched terms back
// to the retained variants. The `write` functions emit each object's members in key order, and
// `fromJson` reads them back. The three limits below are applied only by the constructor, through
// `refuse`; a plan read from JSON is not checked against them.
constexpr std::size_t kMaxVariants = 8;
constexpr std::size_t kMaxVariantScalars = 512;
constexpr std::size_t kMaxEffectiveTerms = 128;

// Every breach ends in this one usage error, so the message states all three limits rather than
// the one that failed.
[[noreturn]] void refuse() {
  throw state::CommandError(
      state::ExitCode::usage,
      "Provide at most eight searchable variants of 1\u2013512 scalars and 128 unique effective "
      "terms / Entrega hasta ocho variantes buscables de 1\u2013512 escalares y 128 t\u00E9rminos "
      "efectivos \u00FAnicos.");
}

}  // namespace

QueryPlan::QueryPlan(std::string_view query, const std::vector<std::string>& requested) {
  // The requested list must hold 1 to 8 texts. The query's own variant comes on top of these, so a
  // plan can retain up to nine.
  if (requested.empty() || requested.size() > kMaxVariants) {
    refuse();
  }
  // The query itself is not checked for scalars or terms. Its terms seed both the seen set and the
  // effective terms, and it is always retained first.
  Variant original{"original", std::string(query), Tokenizer::queryTerms(query)};
  std::unordered_set<std::string> seen(original.terms.begin(), original.terms.end());
  effectiveTerms = original.terms;
  variants.push_back(std::move(original));
  for (std::size_t index = 0; index < requested.size(); ++index) {
    const std::string& text = requested[index];
    std::vector<std::string> terms = Tokenizer::queryTerms(text);
    const std::size_t scalars = platform::scalarCount(text);
    if (scalars < 1 || scalars > kMaxVariantScalars || terms.empty()) {
      refuse();
    }
    // A variant is a duplicate when its term list equals a retained one exactly, order included.
    // The query counts as retained, so a variant that tokenizes like the query gets the retained
    // id "original".
    const Variant* equal = nullptr;
    for (const Variant& retained : variants) {
      if (retained.terms == terms) {
        equal = &retained;
        break;
      }
    }
    // This runs for duplicates too, but their terms equal a retained list and so are already seen.
    for (const std::string& term : terms) {
      if (seen.insert(term).second) {
        effectiveTerms.push_back(term);
      }
    }
    // Ids keep the requested index, so gaps appear: if the second of three variants is a
    // duplicate, the retained ids are "original", "variant:0" and "variant:2".
    if (equal != nullptr) {
      duplicates.push_back(Duplicate{static_cast<int64_t>(index), equal->id});
    } else {
      variants.push_back(Variant{"variant:" + std::to_string(index), text, std::move(terms)});
    }
  }
  // Checked once, after every variant is merged, so the count covers the whole plan.
  if (effectiveTerms.size() > kMaxEffectiveTerms) {
    refuse();
  }
}

// A term shared by several variants is reported under each of them. With no matched terms the
// result is empty.
std::vector<QueryPlan::Match> QueryPlan::matches(const std::vector<std::string>& matchedTerms) const {
  const std::unordered_set<std::string> matched(matchedTerms.begin(), matchedTerms.end());
  std::vector<Match> result;
  for (const Variant& variant : variants) {
    Match match{variant.id, {}};
    for (const std::string& term : variant.terms) {
      if (matched.count(term) != 0) {
        match.terms.push_back(term);
      }
    }
    if (!match.terms.empty()) {
      result.push_back(std::move(match));
    }
  }
  return result;
}

void QueryPlan::Variant::write(platform::JsonWriter& writer) const {
  writer.openObject();
  records::member(writer, "id", id);
  records::member(writer, "terms", terms);
  records::member(writer, "text", text);
  writer.close('}');
}

void QueryPlan::Duplicate::write(platform::JsonWriter& writer) const {
  writer.openObject();
  records::member(writer, "requested_index", requestedIndex);
  records::member(writer, "retained_id", retainedID);
  writer.close('}');
}

void QueryPlan::Match::write(platform::JsonWriter& writer) const {
  writer.openObject();
  records::member(writer, "terms", terms);
  records::member(writer, "variant_id", variantID);
  writer.close('}');
}

void QueryPlan::write(platform::JsonWriter& writer) const {
  writer.openObject();
  records::member(writer, "duplicates", duplicates);
  records::member(writer, "effective_terms", effectiveTerms);
  records::member(writer, "variants", variants);
  writer.close('}');
}

QueryPlan QueryPlan::fromJson(const platform::JsonValue& value) {
  QueryPlan plan;
  for (const platform::JsonValue& item :
       platform::requireArray(platform::requiredMember(value, "variants"), "variants")) {
    plan.variants.push_back({platform::requiredString(item, "id"), platform::requiredString(item, "text"),
                             platform::decodeStringArray(item, "terms")});
  }
  for (const platform::JsonValue& item :
       platform::requireArray(platform::requiredMember(value, "duplicates"), "duplicates")) {
    plan.duplicates.push_back(
        {platform::requiredInt(item, "requested_index"), platform::requiredString(item, "retained_id")});
  }
  plan.effectiveTerms = platform::decodeStringArray(value, "effective_terms");
  return plan;
}

QueryPlan::Match matchFromJson(const platform::JsonValue& value) {
  return {platform::requiredString(value, "variant_id"), platform::decodeStringArray(value, "terms")};
}

}  // namespace nimbrook::search
