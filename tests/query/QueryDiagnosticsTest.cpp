// SPDX-License-Identifier: MIT
#include "query/QueryDiagnostics.hpp"

#include "QueryTestSupport.hpp"
#include "query/FilterFieldCatalogue.hpp"

#include <gtest/gtest.h>

namespace nimbrook::query {
namespace {

using namespace testsupport;
using state::FilterRule;
using state::FilterValue;
using Op = state::FilterOperatorID;

// Every rule gets the id "R"; these tests vary only the field, operator and operand.
FilterRule rule(std::string field, Op op, FilterValue value) {
  FilterRule out;
  out.id = "R";
  out.fieldID = std::move(field);
  out.operatorID = op;
  out.filterValue = std::move(value);
  return out;
}

// The field catalogue is built from the same snapshot, so suggested names come from these
// documents.
std::optional<std::string> hint(const std::vector<Doc>& docs, const std::vector<FilterRule>& rules) {
  const auto snap = snapshot(docs);
  return QueryDiagnostics::emptyResultHint(rules, snap, FilterFieldCatalogue::build(snap));
}

// status holds doing and open, and state holds Done and done. "done" also sits inside the labels
// lists of b.md and c.md, and a.md carries the inline tag "inline".
const std::vector<Doc> kDocs{
    {"a.md", {{"status", text("doing")}, {"state", text("Done")}, {"priority", number(3)}}, {"inline"}},
    {"b.md", {{"status", text("open")}, {"state", text("done")}, {"labels", list({"done", "x"})}}},
    {"c.md", {{"labels", list({"done"})}, {"kind", list({"urgent"})}}},
};

TEST(QueryDiagnostics, NoHintWithoutEqualityRules) {
  // No rules, rules without an equality operator, and an equality on a blank operand all give no
  // hint.
  EXPECT_EQ(hint(kDocs, {}), std::nullopt);
  EXPECT_EQ(hint(kDocs, {rule("status", Op::contains, FilterValue::text("zzz")),
                         rule("priority", Op::greaterThan, FilterValue::number(9)),
                         rule("status", Op::isEmpty, FilterValue::none())}),
            std::nullopt);
  EXPECT_EQ(hint(kDocs, {rule("status", Op::equals, FilterValue::text("  "))}), std::nullopt);
}

TEST(QueryDiagnostics, ExplainsTheFirstRuleThatCanExplainIt) {
  // status never holds "done", but state does twice once case folds, so state is suggested over
  // labels, which holds it twice in lists. In the second list "Doing" matches a.md after folding,
  // so the explanation falls to the "zzz" rule on a field that exists. "stauts" names no field and
  // nothing holds "zzz", so similar names are listed. An anyOf operand is looked up too, and
  // c.md's kind list makes kind the suggestion though the field is unknown.
  const std::vector<std::pair<std::vector<FilterRule>, std::string>> cases{
      {{rule("status", Op::equals, FilterValue::text("done"))},
       "No document has status='done', but field 'state' has that value in 2 document(s). Did you "
       "mean "
       "state='done'?"},
      {{rule("status", Op::equals, FilterValue::text("Doing")), rule("status", Op::equals, FilterValue::text("zzz"))},
       "Field 'status' exists but no document has value 'zzz'. Run `nimbrook fields --explain "
       "status` to see its "
       "actual values."},
      {{rule("stauts", Op::equals, FilterValue::text("zzz"))},
       "No field named 'stauts'. Similar fields: status, state, tags. Run `nimbrook fields` to "
       "list them."},
      {{rule("stauts", Op::anyOf, FilterValue::textList({"urgent"}))},
       "No document has stauts='urgent', but field 'kind' has that value in 1 document(s). Did you "
       "mean "
       "kind='urgent'?"},
  };
  for (const auto& [rules, expected] : cases) {
    // The expected message doubles as the failure label.
    EXPECT_EQ(hint(kDocs, rules), expected) << expected;
  }
}

TEST(QueryDiagnostics, PresentValuesGiveNoHint) {
  // Inline tags count for tags; numbers compare by their text form.
  EXPECT_EQ(hint(kDocs, {rule("tags", Op::includes, FilterValue::text("inline"))}), std::nullopt);
  // Both rules find a matching document, and that alone keeps the hint away.
  EXPECT_EQ(hint(kDocs, {rule("priority", Op::equals, FilterValue::number(3))}), std::nullopt);
}

TEST(QueryDiagnostics, CarrierPrefersPlainValuesThenCountThenCodePoints) {
  const auto snap = snapshot(kDocs);
  // "done" is plain text under state (2) and in lists under labels (2): state wins.
  EXPECT_EQ(QueryDiagnostics::fieldCarrying("DONE", "status", snap), (QueryDiagnostics::FieldCarrier{"state", 2}));
  // Leaving out state leaves labels as the carrier.
  EXPECT_EQ(QueryDiagnostics::fieldCarrying("done", "state", snap), (QueryDiagnostics::FieldCarrier{"labels", 2}));
  // An empty name to skip, with a value held nowhere, gives no carrier.
  EXPECT_EQ(QueryDiagnostics::fieldCarrying("nothing", "", snap), std::nullopt);
  const auto tie = snapshot({{"a.md", {{"owner", text("x")}, {"Owner", text("x")}}}});
  // owner and Owner tie at one plain value each; "Owner" wins because 'O' precedes 'o' in code
  // points.
  EXPECT_EQ(QueryDiagnostics::fieldCarrying("x", "", tie), (QueryDiagnostics::FieldCarrier{"Owner", 1}));
}

TEST(QueryDiagnostics, FrontmatterStringsOfTags) {
  const auto snap = snapshot({{"a.md", {{"tags", list({"b"})}, {"tag", text("c")}}, {"a"}}});
  // For "tag" the expected strings merge the inline tag a, the frontmatter tags item b and the
  // frontmatter tag text c. "path" yields nothing, as it is no frontmatter key here.
  EXPECT_EQ(QueryDiagnostics::frontmatterStrings(snap.entries[0], "tag"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(QueryDiagnostics::frontmatterStrings(snap.entries[0], "path"), std::vector<std::string>{});
}

TEST(QueryDiagnostics, FrontmatterStringsFindKeysInAnotherNormalForm) {
  const auto snap = snapshot({{"a.md", {{"cafe\xCC\x81", text("x")}}}});
  // A key in the other normal form is found; plain "cafe" is a different key.
  EXPECT_EQ(QueryDiagnostics::frontmatterStrings(snap.entries[0], "caf\xC3\xA9"), std::vector<std::string>{"x"});
  EXPECT_EQ(QueryDiagnostics::frontmatterStrings(snap.entries[0], "cafe"), std::vector<std::string>{});
}

}  // namespace
}  // namespace nimbrook::query
