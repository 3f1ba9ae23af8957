// SPDX-License-Identifier: MIT
#include "query/FilterFieldCatalogue.hpp"

#include "QueryTestSupport.hpp"
#include "state/DateFilterValue.hpp"

#include <gtest/gtest.h>

namespace nimbrook::query {
namespace {

using namespace testsupport;
using state::FilterFieldType;

// Keeps catalogue order, which the tests compare as a whole sequence.
std::vector<std::string> ids(const std::vector<FilterFieldDef>& fields) {
  std::vector<std::string> out;
  for (const auto& field : fields) {
    out.push_back(field.id);
  }
  return out;
}

// Throws instead of returning null, so a missing field fails the test with its id rather than
// through a null dereference.
const FilterFieldDef& fieldOf(const FilterFieldCatalogue& catalogue, std::string_view id) {
  const FilterFieldDef* field = catalogue.field(id);
  if (field == nullptr) {
    throw std::runtime_error("no field " + std::string(id));
  }
  return *field;
}

// Makes `total` documents named d0.md, d1.md and so on, giving the key only to the first
// values.size() of them. For example docsWithValues("k", {a, b}, 3) gives d0 with a, d1 with b,
// and d2 without the key. The extra documents raise the count that type inference weighs distinct
// values against.
std::vector<Doc> docsWithValues(const std::string& key, const std::vector<Value>& values, std::size_t total) {
  std::vector<Doc> docs;
  for (std::size_t i = 0; i < total; ++i) {
    Doc doc{"d" + std::to_string(i) + ".md"};
    if (i < values.size()) {
      doc.frontmatter.emplace(key, values[i]);
    }
    docs.push_back(doc);
  }
  return docs;
}

// With no documents the four built-ins remain, all system fields with no vocabulary and a label
// equal to the id. Their types are date for updated, path for path and link for linked-from, and
// linked-from sits in the file group.
TEST(FilterFieldCatalogue, EmptyWorkspaceHasTheFourBuiltIns) {
  const auto fields = FilterFieldCatalogue::buildFields(snapshot({}));
  EXPECT_EQ(ids(fields), (std::vector<std::string>{"updated", "created", "path", "linked-from"}));
  for (const auto& field : fields) {
    EXPECT_TRUE(field.isSystemField) << field.id;
    EXPECT_FALSE(field.mixedTypeWarning) << field.id;
    EXPECT_TRUE(field.vocabulary.empty()) << field.id;
    EXPECT_EQ(field.label, field.id);
  }
  EXPECT_EQ(fields[0].type, FilterFieldType::date);
  EXPECT_EQ(fields[2].type, FilterFieldType::path);
  EXPECT_EQ(fields[3].type, FilterFieldType::link);
  EXPECT_EQ(fields[3].group, FilterFieldGroup::file);
}

TEST(FilterFieldCatalogue, OrdersGroupsPriorityAndLabels) {
  // The inline tag on a.md brings in the tags field, placed right after the two time fields.
  // owner, status, Author and title follow, ahead of the file fields path and linked-from.
  const auto catalogue = FilterFieldCatalogue::build(snapshot({
      {"a.md", {{"status", text("open")}, {"owner", text("ann")}, {"title", text("A")}, {"Author", text("x")}}, {"t1"}},
      {"b.md", {{"status", text("open")}, {"owner", text("bob")}, {"title", text("B")}, {"Author", text("y")}}},
  }));
  EXPECT_EQ(ids(catalogue.fields), (std::vector<std::string>{"updated", "created", "tags", "owner", "status", "Author",
                                                             "title", "path", "linked-from"}));
  EXPECT_EQ(fieldOf(catalogue, "tags").group, FilterFieldGroup::tags);
  // owner is inferred as person while Author stays text, and status becomes enumText.
  EXPECT_EQ(fieldOf(catalogue, "owner").type, FilterFieldType::person);
  EXPECT_EQ(fieldOf(catalogue, "Author").type, FilterFieldType::text);
  EXPECT_EQ(fieldOf(catalogue, "status").type, FilterFieldType::enumText);
  // mention is absent because no document here has mentions.
  EXPECT_EQ(catalogue.field("mention"), nullptr);
}

TEST(FilterFieldCatalogue, InfersTypesFromValues) {
  struct Case {
    std::string name;
    std::string key;
    std::vector<Value> values;
    std::size_t documents;
    FilterFieldType type;
    bool mixed;
  };
  // Each case fills `documents` documents, giving the key to the first values.size() of them.
  // Blank texts and a null give plain text, and " 1 " still reads as a number. "1" with "n/a" is
  // one kind (text) with no warning, while a real number next to a word or a list warns. The keys
  // tag and owner steer lists and numbers to multiTag and person.
  const std::vector<Case> cases{
      {"blank values", "note", {text(""), text("  "), Value::null()}, 3, FilterFieldType::text, false},
      {"status by name", "status", {text("open"), text("open"), text("done")}, 10, FilterFieldType::enumText, false},
      {"repeated value", "Status", {text("open"), text("open"), text("done")}, 10, FilterFieldType::enumText, false},
      {"numbers as text", "score", {text(" 1 "), text("2.5"), text("3")}, 3, FilterFieldType::number, false},
      {"dates as text", "due", {text("2024-01-05"), text("2024/02/01")}, 2, FilterFieldType::date, false},
      {"one kind, not all numbers", "code", {text("1"), text("n/a")}, 2, FilterFieldType::text, false},
      {"number and numeric text", "n", {number(1), text("12")}, 2, FilterFieldType::number, false},
      {"number and word", "n", {number(1), text("twelve")}, 2, FilterFieldType::text, true},
      {"number and list", "n", {number(1), list({"a"})}, 2, FilterFieldType::text, true},
      {"lists", "topics", {list({"a", "b"}), list({"c"})}, 2, FilterFieldType::multiText, false},
      {"list under tag", "tag", {list({"a"})}, 1, FilterFieldType::multiTag, false},
      {"owner numbers", "owner", {number(1), number(2)}, 2, FilterFieldType::person, false},
      {"booleans", "draft", {Value::boolean(true), Value::boolean(false)}, 2, FilterFieldType::boolean, false},
      {"real dates", "due", {Value::date(utc(2026, 1, 1))}, 1, FilterFieldType::date, false},
      {"nan words are numbers", "x", {text("nan"), text("inf")}, 2, FilterFieldType::number, false},
  };
  for (const auto& c : cases) {
    const auto catalogue = FilterFieldCatalogue::build(snapshot(docsWithValues(c.key, c.values, c.documents)));
    const auto& field = fieldOf(catalogue, c.key);
    EXPECT_EQ(field.type, c.type) << c.name;
    EXPECT_EQ(field.mixedTypeWarning, c.mixed) << c.name;
    EXPECT_FALSE(field.isSystemField) << c.name;
  }
}

TEST(FilterFieldCatalogue, EnumLikeNeedsFewDistinctValues) {
  // 10 different titles (none repeated) in 20 documents: text; 9 different statuses in 12
  // documents: text.
  std::vector<Value> titles;
  for (int i = 0; i < 10; ++i) {
    titles.push_back(text("t" + std::to_string(i)));
  }
  // Each of the ten titles appears once, so nothing repeats.
  EXPECT_EQ(fieldOf(FilterFieldCatalogue::build(snapshot(docsWithValues("title", titles, 20))), "title").type,
            FilterFieldType::text);
  std::vector<Value> statuses;
  for (int i = 0; i < 9; ++i) {
    statuses.push_back(text("s" + std::to_string(i)));
  }
  // Nine distinct values in twelve documents are too many for enumText.
  EXPECT_EQ(fieldOf(FilterFieldCatalogue::build(snapshot(docsWithValues("status", statuses, 12))), "status").type,
            FilterFieldType::text);
  // 16 documents allow 8 distinct values, 17 still 8.
  std::vector<Value> eight;
  // Eight values, each written twice, fill all sixteen documents.
  for (int i = 0; i < 8; ++i) {
    eight.push_back(text("v" + std::to_string(i)));
    eight.push_back(text("v" + std::to_string(i)));
  }
  EXPECT_EQ(fieldOf(FilterFieldCatalogue::build(snapshot(docsWithValues("kind2", eight, 16))), "kind2").type,
            FilterFieldType::enumText);
}

TEST(FilterFieldCatalogue, VocabularyCountsNonBlankTextsAsWritten) {
  // The vocabulary keeps spellings as written: " x" with its leading space is its own item, "x" is
  // counted twice, and the all-blank text is dropped.
  const auto catalogue = FilterFieldCatalogue::build(snapshot({
      {"a.md", {{"topic", text(" x")}}},
      {"b.md", {{"topic", text("x")}}},
      {"c.md", {{"topic", text("x")}}},
      {"d.md", {{"topic", text("   ")}}},
  }));
  const auto& vocabulary = fieldOf(catalogue, "topic").vocabulary;
  ASSERT_EQ(vocabulary.size(), 2u);
  // The more frequent "x" comes first.
  EXPECT_EQ(vocabulary[0], (FilterVocabularyItem{"x", "x", 2, std::nullopt}));
  EXPECT_EQ(vocabulary[1].value, " x");
  EXPECT_EQ(vocabulary[1].count, 1);
}

TEST(FilterFieldCatalogue, BuiltInsKeepTheirTypesAndTakeFrontmatterVocabulary) {
  // Frontmatter keys named like built-ins: created keeps the date type though its only value is
  // "soon", and that value still enters its vocabulary.
  const auto catalogue = FilterFieldCatalogue::build(snapshot({
      {"notes/a.md", {{"created", text("soon")}, {"path", text("ignored")}}},
      {"b.md", {{"tags", list({"x", "y"})}, {"tag", text("z")}}, {"y", "w"}, {"ann"}},
  }));
  const auto& created = fieldOf(catalogue, "created");
  EXPECT_EQ(created.type, FilterFieldType::date);
  EXPECT_TRUE(created.isSystemField);
  ASSERT_EQ(created.vocabulary.size(), 1u);
  EXPECT_EQ(created.vocabulary[0].value, "soon");

  // path ignores the frontmatter value "ignored" and lists the file paths, "b.md" before
  // "notes/a.md".
  const auto& path = fieldOf(catalogue, "path");
  ASSERT_EQ(path.vocabulary.size(), 2u);
  EXPECT_EQ(path.vocabulary[0].value, "b.md");
  EXPECT_EQ(path.vocabulary[1].value, "notes/a.md");

  // Inline tags and the frontmatter keys "tags" and "tag" all count as tags;
  // "tag" stays a field of its own.
  const auto& tags = fieldOf(catalogue, "tags");
  EXPECT_TRUE(tags.isSystemField);
  EXPECT_EQ(tags.type, FilterFieldType::multiTag);
  ASSERT_EQ(tags.vocabulary.size(), 4u);
  // The tag vocabulary holds x, y, z and w. y is counted twice, once from the frontmatter list and
  // once from b.md's inline tag, and so it comes first.
  EXPECT_EQ(tags.vocabulary[0], (FilterVocabularyItem{"y", "y", 2, std::nullopt}));
  EXPECT_NE(catalogue.field("tag"), nullptr);
  // The mention on b.md produces the mention field, a multiText in the people group.
  EXPECT_EQ(fieldOf(catalogue, "mention").type, FilterFieldType::multiText);
  EXPECT_EQ(fieldOf(catalogue, "mention").group, FilterFieldGroup::people);
}

TEST(FilterFieldCatalogue, SkippingVocabulariesChangesNothingElse) {
  // Every way a type is inferred (enum from repeated counts, dates, numbers,
  // mixed kinds) and the built-ins that exist only through counted texts.
  std::vector<Doc> docs = docsWithValues("kind2", {text("a"), text("a"), text("b")}, 20);
  docs[0].frontmatter.emplace("due", text("2026-01-02"));
  docs[1].frontmatter.emplace("due", text("2026-03-04"));
  docs[0].frontmatter.emplace("size", text("12"));
  docs[1].frontmatter.emplace("size", number(3));
  docs[2].frontmatter.emplace("odd", text("x"));
  docs[3].frontmatter.emplace("odd", number(1));
  docs[3].frontmatter.emplace("path", text("p"));
  docs[4].tags = {"t"};
  docs[5].mentions = {"ann"};
  const auto full = FilterFieldCatalogue::buildFields(snapshot(docs));
  // A build that skips vocabularies must equal the full build with only the vocabularies emptied.
  auto withoutVocabularies = full;
  for (auto& field : withoutVocabularies) {
    field.vocabulary.clear();
  }
  EXPECT_EQ(FilterFieldCatalogue::build(snapshot(docs), FilterFieldCatalogue::Vocabularies::skipped).fields,
            withoutVocabularies);
  // Confirms that the full build really exercised the inferences the comparison depends on.
  EXPECT_EQ(fieldOf(FilterFieldCatalogue{full}, "kind2").type, FilterFieldType::enumText);
  EXPECT_TRUE(fieldOf(FilterFieldCatalogue{full}, "odd").mixedTypeWarning);
  EXPECT_NE(FilterFieldCatalogue{full}.field("mention"), nullptr);
}

TEST(FilterFieldCatalogue, PathsDifferingInNormalFormAreTwoFiles) {
  // The same name precomposed and decomposed: two files on Linux.
  const auto catalogue = FilterFieldCatalogue::build(snapshot({{"caf\xC3\xA9.md"}, {"cafe\xCC\x81.md"}}));
  // Unlike values and keys in the next test, paths are not merged across normal forms.
  EXPECT_EQ(fieldOf(catalogue, "path").vocabulary.size(), 2u);
}

TEST(FilterFieldCatalogue, CanonicallyEquivalentValuesAndKeysCountAsOne) {
  // "café" decomposed first, then composed: one value under the first spelling,
  // and the same for tags and for keys. Many keys make the builders move in memory
  // while their counts hold on to the texts seen.
  std::vector<Doc> docs{
      {"a.md", {{"topic", text("cafe\xCC\x81")}, {"caf\xC3\xA9 key", text("1")}}, {"cafe\xCC\x81"}},
      {"b.md", {{"topic", text("caf\xC3\xA9")}, {"cafe\xCC\x81 key", text("2")}}, {"caf\xC3\xA9"}},
      {"c.md", {{"topic", list({"caf\xC3\xA9", "tea"})}}},
  };
  // Forty one-key documents give many distinct keys.
  for (int i = 0; i < 40; ++i) {
    docs.push_back({"k" + std::to_string(i) + ".md", {{"key" + std::to_string(i), text("v")}}});
  }
  const auto catalogue = FilterFieldCatalogue::build(snapshot(docs));
  const auto& topic = fieldOf(catalogue, "topic");
  ASSERT_EQ(topic.vocabulary.size(), 2u);
  // a.md's decomposed spelling is kept for all three topic values, including the item inside
  // c.md's list.
  EXPECT_EQ(topic.vocabulary[0], (FilterVocabularyItem{"cafe\xCC\x81", "cafe\xCC\x81", 3, std::nullopt}));
  EXPECT_EQ(topic.vocabulary[1], (FilterVocabularyItem{"tea", "tea", 1, std::nullopt}));
  const auto& tags = fieldOf(catalogue, "tags");
  ASSERT_EQ(tags.vocabulary.size(), 1u);
  // The two inline tags are one tag seen twice.
  EXPECT_EQ(tags.vocabulary[0].count, 2);
  const auto& key = fieldOf(catalogue, "caf\xC3\xA9 key");
  // The key spelled composed in a.md and decomposed in b.md is one field, found here under a.md's
  // spelling, with the values "1" and "2" making it a number.
  EXPECT_EQ(key.type, FilterFieldType::number);
  EXPECT_EQ(key.vocabulary.size(), 2u);
  // Each of the forty keys must still hold its own single "v", so every count survives the
  // builders moving.
  for (int i = 0; i < 40; ++i) {
    const auto& field = fieldOf(catalogue, "key" + std::to_string(i));
    ASSERT_EQ(field.vocabulary.size(), 1u);
    EXPECT_EQ(field.vocabulary[0].value, "v");
  }
  // One path item per document: 3 + 40 = 43.
  EXPECT_EQ(fieldOf(catalogue, "path").vocabulary.size(), docs.size());
}

TEST(FilterFieldCatalogue, TextsAreDatesExactlyWhenTheDateReaderReadsThem) {
  // Texts without digits are settled without the calendar's parser; digits of
  // other scripts still go to it.
  const std::vector<std::string> texts{
      "done",
      "NaN-NaN-NaN",
      "-",
      "inf",
      "2024-01-05",
      "05-01-2024",
      "2024/01/05",
      " 2024-01-05 ",
      "2024-1-5",
      "2024-13-01",
      "1e3",
      "12",
      "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-\xD9\xA0\xD9\xA1-\xD9\xA0\xD9\xA5",  // Arabic-Indic digits
      "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-01-05",              // fullwidth year
      "caf\xC3\xA9",
  };
  // Each text stands alone in one document. The catalogue must call it a date exactly when
  // parseAbsolute does, including texts without digits that it settles on its own.
  for (const auto& value : texts) {
    const auto catalogue = FilterFieldCatalogue::build(snapshot(docsWithValues("when", {text(value)}, 1)),
                                                       FilterFieldCatalogue::Vocabularies::skipped);
    const bool isDate = state::DateFilterValue::parseAbsolute(value).has_value();
    EXPECT_EQ(fieldOf(catalogue, "when").type == FilterFieldType::date, isDate) << value;
  }
}

TEST(FilterFieldCatalogue, LargeWorkspacesGiveWhatOnePassGives) {
  // Enough documents for the frontmatter to be gathered in several runs: a
  // key's first spelling, its values' first spellings and its kinds must not
  // depend on which run saw them.
  const std::string composedKey = "caf\xC3\xA9 key";
  const std::string decomposedKey = "cafe\xCC\x81 key";
  const std::string composed = "caf\xC3\xA9";
  const std::string decomposed = "cafe\xCC\x81";
  std::vector<Doc> docs;
  // 2100 documents. status repeats two values, and every title and every serial (d0 to d999) is
  // unique. code cycles through 700 values, so each appears three times, at i, i+700 and i+1400.
  for (int i = 0; i < 2100; ++i) {
    Doc doc{"d" + std::to_string(i) + ".md"};
    doc.frontmatter.emplace("status", text(i % 3 == 0 ? "open" : "done"));
    doc.frontmatter.emplace("title", text("title " + std::to_string(i)));
    doc.frontmatter.emplace("size", i % 2 == 0 ? number(i) : text(std::to_string(i)));
    if (i == 1900) {
      doc.frontmatter.emplace("size", text("big"));
    }
    // Repeated only across runs; never repeated.
    doc.frontmatter.emplace("code", text("c" + std::to_string(i % 700)));
    if (i < 1000) {
      doc.frontmatter.emplace("serial", text("s" + std::to_string(i)));
    }
    docs.push_back(doc);
  }
  // The decomposed key first (in the first run), the composed one later.
  docs[3].frontmatter.emplace(decomposedKey, text(decomposed));
  docs[1500].frontmatter.emplace(composedKey, text(composed));
  // A key first seen late, values that differ only in normal form across runs.
  docs[1800].frontmatter.emplace("late", text(composed));
  docs[1801].frontmatter.emplace("late", text(decomposed));
  docs[10].frontmatter.emplace("topic", text(composed));
  docs[2000].frontmatter.emplace("topic", text(decomposed));
  // Mixed kinds seen only across runs, and blank tags that give no tag field.
  docs[100].frontmatter.emplace("mixed", number(1));
  docs[1700].frontmatter.emplace("mixed", text("one"));
  docs[1200].frontmatter.emplace("tags", list({" ", ""}));
  docs[2050].mentions = {"ann"};

  const auto full = FilterFieldCatalogue::buildFields(snapshot(docs));
  const FilterFieldCatalogue catalogue{full};
  // The first spelling, decomposed at d3, becomes the id. The composed spelling finds the very
  // same entry, compared by pointer.
  EXPECT_EQ(fieldOf(catalogue, decomposedKey).id, decomposedKey);
  EXPECT_EQ(catalogue.field(composedKey), catalogue.field(decomposedKey));
  // The composed value at d1800 and the decomposed one at d1801 merge into one item under the
  // composed spelling, counted twice.
  EXPECT_EQ(fieldOf(catalogue, "late").vocabulary,
            (std::vector<FilterVocabularyItem>{{composed, composed, 2, std::nullopt}}));
  EXPECT_EQ(fieldOf(catalogue, "topic").vocabulary[0].value, composed);
  // status and code become enumText through repetition; title and serial stay text because none of
  // their values repeat.
  EXPECT_EQ(fieldOf(catalogue, "status").type, FilterFieldType::enumText);
  EXPECT_EQ(fieldOf(catalogue, "title").type, FilterFieldType::text);
  EXPECT_EQ(fieldOf(catalogue, "code").type, FilterFieldType::enumText);
  EXPECT_EQ(fieldOf(catalogue, "serial").type, FilterFieldType::text);
  EXPECT_EQ(fieldOf(catalogue, "size").type, FilterFieldType::number);
  // The number at d100 and the text at d1700 must still raise the warning although different runs
  // see them.
  EXPECT_TRUE(fieldOf(catalogue, "mixed").mixedTypeWarning);
  // d1200's list of blank tags gives a "tags" entry that is not the system tags field.
  EXPECT_FALSE(fieldOf(catalogue, "tags").isSystemField);
  // mention comes from d2050 alone.
  EXPECT_NE(catalogue.field("mention"), nullptr);

  auto withoutVocabularies = full;
  for (auto& field : withoutVocabularies) {
    field.vocabulary.clear();
  }
  // The same skipped-vocabulary equality as the smaller test, at a size that spans several runs.
  EXPECT_EQ(FilterFieldCatalogue::build(snapshot(docs), FilterFieldCatalogue::Vocabularies::skipped).fields,
            withoutVocabularies);
}

TEST(FilterFieldCatalogue, SkippedVocabulariesInferTheSameTypes) {
  // Cases where counting texts only as far as the type needs could differ
  // from counting all of them: non-ASCII texts and keys, texts equal only
  // after normalization, blank texts, lists, and built-in names as keys.
  struct Case {
    std::string name;
    std::vector<Doc> docs;
  };
  const std::string composed = "caf\xC3\xA9";
  const std::string decomposed = "cafe\xCC\x81";
  std::vector<Doc> manyTitles;
  for (int i = 0; i < 40; ++i) {
    // label holds "x" in the first twenty documents and twenty different texts in the rest.
    manyTitles.push_back({"t" + std::to_string(i) + ".md", {{"label", text(i < 20 ? "x" : "x" + std::to_string(i))}}});
  }
  std::vector<Doc> halfDistinct;
  for (int i = 0; i < 40; ++i) {
    // Twenty values, each used twice across forty documents, so exactly half the documents are
    // distinct.
    halfDistinct.push_back({"h" + std::to_string(i) + ".md", {{"label", text("v" + std::to_string(i % 20))}}});
  }
  const std::vector<Case> cases{
      {"normal forms repeat a value",
       {{"a.md", {{"topic", text(composed)}}},
        {"b.md", {{"topic", text(decomposed)}}},
        {"c.md", {{"topic", text("tea")}}}}},
      {"non-ASCII key, decomposed first",
       {{"a.md", {{"cl" + decomposed, text("x")}}}, {"b.md", {{"cl" + composed, text("x")}}}}},
      {"blank and white-space texts",
       {{"a.md", {{"note", text("\xC2\xA0")}}}, {"b.md", {{"note", text("\t")}}}, {"c.md", {{"note", text("a")}}}}},
      {"lists with blank items",
       {{"a.md", {{"topics", list({"", "a"})}}},
        {"b.md", {{"topics", list({" "})}}},
        {"c.md", {{"topics", text("a")}}}}},
      {"dates in a list", {{"a.md", {{"due", list({"2024-01-01", ""})}}}, {"b.md", {{"due", text("2024-02-02")}}}}},
      {"built-in names as keys",
       {{"a.md", {{"mention", number(1)}, {"path", text("x")}, {"updated", text("soon")}}, {}, {"ann"}},
        {"b.md", {{"mention", text("two")}, {"path", text("x")}, {"updated", number(2)}}}}},
      {"half the documents distinct", halfDistinct},
      {"too many distinct", manyTitles},
  };
  // For each case, the skipped build must match the full build with its vocabularies cleared.
  for (const auto& c : cases) {
    auto expected = FilterFieldCatalogue::buildFields(snapshot(c.docs));
    for (auto& field : expected) {
      field.vocabulary.clear();
    }
    EXPECT_EQ(FilterFieldCatalogue::build(snapshot(c.docs), FilterFieldCatalogue::Vocabularies::skipped).fields,
              expected)
        << c.name;
  }
}

TEST(FilterFieldCatalogue, FieldLookupIsExact) {
  const auto catalogue = FilterFieldCatalogue::build(snapshot({{"a.md", {{"status", text("x")}}}}));
  // Lookup compares ids exactly: a different letter case or a leading space finds nothing.
  EXPECT_NE(catalogue.field("status"), nullptr);
  EXPECT_EQ(catalogue.field("Status"), nullptr);
  EXPECT_EQ(catalogue.field(" status"), nullptr);
}

TEST(FilterFieldCatalogue, GroupRawValuesRoundTrip) {
  // Every group converts to its raw value and back unchanged, while "Time" yields no group.
  for (const auto group : kAllFilterFieldGroups) {
    EXPECT_EQ(filterFieldGroupFromRaw(rawValue(group)), group);
  }
  EXPECT_EQ(filterFieldGroupFromRaw("Time"), std::nullopt);
}

}  // namespace
}  // namespace nimbrook::query
