// SPDX-License-Identifier: MIT
#include "query/Sorting.hpp"

#include "QueryTestSupport.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/CommandError.hpp"

#include <gtest/gtest.h>

namespace nimbrook::query {
namespace {

using namespace testsupport;
using Paths = std::vector<std::string>;

/// The documents' paths after sorting by `field`, typed by the catalogue, or
/// by `type` when given (as a project's catalogue may type a field).
Paths sorted(const std::vector<Doc>& docs, const std::string& field, bool descending,
             std::optional<state::FilterFieldType> type = std::nullopt) {
  const auto snap = snapshot(docs);
  auto catalogue = FilterFieldCatalogue::build(snap);
  // A given type replaces the whole catalogue with one definition for `field`, so no other field
  // is typed during that sort.
  if (type) {
    FilterFieldDef def;
    def.id = field;
    def.type = *type;
    catalogue.fields = {def};
  }
  std::vector<FileRef> files;
  // Files are fed in reverse entry order, so a matching result shows that apply reorders them
  // instead of keeping the input order.
  for (auto it = snap.entries.rbegin(); it != snap.entries.rend(); ++it) {  // start out of order
    files.push_back(SmartViewEvaluator::fileRef(*it, ""));
  }
  Paths out;
  for (const auto& file : Sorting::apply(files, {field, descending}, snap, catalogue)) {
    // Paths are made relative to the workspace root so that the expectations can name documents
    // such as "a.md".
    out.push_back(SmartViewEvaluator::relativePath(file.path, snap.workspaceRoot));
  }
  return out;
}

// Built-in fields yield nullopt whatever follows the colon, even an unknown direction as in
// "path:sideways", so the built-in names are checked before the direction. A catalogue field with
// no direction, or with "asc", sorts ascending.
TEST(Sorting, ParsesFrontmatterSorts) {
  const auto catalogue = FilterFieldCatalogue::build(snapshot({{"a.md", {{"due", text("2026-01-01")}}}}));
  using S = Sorting::FrontmatterSort;
  EXPECT_EQ(Sorting::parseFrontmatterSort("updated:desc", catalogue), std::nullopt);
  EXPECT_EQ(Sorting::parseFrontmatterSort("name", catalogue), std::nullopt);
  EXPECT_EQ(Sorting::parseFrontmatterSort("path:sideways", catalogue), std::nullopt);
  EXPECT_EQ(Sorting::parseFrontmatterSort("due", catalogue), (S{"due", false}));
  EXPECT_EQ(Sorting::parseFrontmatterSort("due:desc", catalogue), (S{"due", true}));
  EXPECT_EQ(Sorting::parseFrontmatterSort("due:asc", catalogue), (S{"due", false}));

  struct Bad {
    std::string text;
    state::ExitCode code;
    std::string message;
  };
  // Three parts or a lone ":" are usage errors. ":desc" instead reports 'desc' as an unknown field
  // with notFound. Unknown-field messages list the built-in fields and then the catalogue's
  // frontmatter fields.
  const std::vector<Bad> bad{
      {"a:b:c", state::ExitCode::usage, "Sort must look like 'date:desc'."},
      {":", state::ExitCode::usage, "Sort must look like 'date:desc'."},
      {"due:down", state::ExitCode::usage, "Unknown sort direction 'down'. Use asc or desc."},
      {"nosuch:down", state::ExitCode::notFound,
       "Unknown sort field 'nosuch'. Built-in fields: updated, name, path. Frontmatter fields "
       "include: due, "
       "path, updated, created, linked-from."},
      {":desc", state::ExitCode::notFound,
       "Unknown sort field 'desc'. Built-in fields: updated, name, path. Frontmatter fields "
       "include: due, "
       "path, updated, created, linked-from."},
  };
  for (const auto& b : bad) {
    try {
      Sorting::parseFrontmatterSort(b.text, catalogue);
      // Reached only when parsing does not throw, which fails the test for that text.
      ADD_FAILURE() << b.text;
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.code, b.code) << b.text;
      EXPECT_EQ(error.message, b.message) << b.text;
    }
  }
}

TEST(Sorting, NumbersSortNumericallyAndMissingValuesComeLast) {
  const std::vector<Doc> docs{
      {"a.md", {{"n", number(10)}}},    {"b.md", {{"n", number(9)}}}, {"c.md", {{"n", text("9.5")}}},
      {"d.md", {{"n", Value::null()}}}, {"e.md", {{"n", text("x")}}}, {"f.md"},
      {"g.md", {{"n", text("nan")}}},   {"h.md", {{"n", number(9)}}},
  };
  const auto number = state::FilterFieldType::number;
  // Numeric order puts 9 before 9.5 before 10, with the tie b.md, h.md broken by path. Null, "x",
  // a missing key and "nan" give no key, so those documents come last in path order.
  EXPECT_EQ(sorted(docs, "n", false, number), (Paths{"b.md", "h.md", "c.md", "a.md", "d.md", "e.md", "f.md", "g.md"}));
  // Descending keeps ties in ascending path order and the keyless documents last.
  EXPECT_EQ(sorted(docs, "n", true, number), (Paths{"a.md", "c.md", "b.md", "h.md", "d.md", "e.md", "f.md", "g.md"}));
  // The same values in a workspace catalogue: "x" makes the field text, sorted by text.
  EXPECT_EQ(sorted(docs, "n", false), (Paths{"a.md", "b.md", "h.md", "c.md", "g.md", "e.md", "d.md", "f.md"}));
}

TEST(Sorting, FilesWithoutAnEntryHaveNoKeyAndTheFirstEntryOfAPathCounts) {
  auto snap = snapshot({{"a.md", {{"n", number(2)}}}, {"b.md", {{"n", number(1)}}}});
  snap.entries.push_back(snap.entries[1]);
  snap.entries.back().frontmatter = {{"n", number(5)}};  // a second entry of b.md does not count
  std::vector<FileRef> files(3);
  files[0].path = "/elsewhere/x.json";
  files[1].path = "/ws/a.md";
  files[2].path = "/ws/b.md";
  FilterFieldDef number;
  number.id = "n";
  number.type = state::FilterFieldType::number;
  const FilterFieldCatalogue catalogue{{number}};
  Paths out;
  for (const auto& file : Sorting::apply(files, {"n", false}, snap, catalogue)) {
    out.push_back(file.path);
  }
  EXPECT_EQ(out, (Paths{"/ws/b.md", "/ws/a.md", "/elsewhere/x.json"}));
}

TEST(Sorting, DatesShareOneTimeLine) {
  const std::vector<Doc> docs{
      {"a.md", {{"due", text("2026-03-01")}}},
      {"b.md", {{"due", Value::date(utc(2026, 2, 1))}}},
      {"c.md", {{"due", text("2026-02-15T10:00:00Z")}}},
      {"d.md", {{"due", text("soon")}}},
  };
  // A real date value, a date-time text and a plain date text are ordered together on one time
  // line. "soon" cannot be read as a date, so d.md has no key and comes last.
  EXPECT_EQ(sorted(docs, "due", false), (Paths{"b.md", "c.md", "a.md", "d.md"}));
}

TEST(Sorting, TextsIgnoreCaseAndAccents) {
  const std::vector<Doc> docs{
      {"1.md", {{"t", text("Éclair")}}}, {"2.md", {{"t", text("apple")}}}, {"3.md", {{"t", text("Banana")}}},
      {"0.md", {{"t", text("eclair")}}}, {"4.md", {{"t", text("  ")}}},    {"5.md", {{"t", list({"", "z"})}}},
      {"6.md", {{"t", list({"b"})}}},
  };
  // Case and accents are ignored, so "eclair" and "Éclair" tie and fall back to path order (0.md
  // before 1.md). A list sorts by its first item, as 6.md's "b" shows. A blank text or an empty
  // first item leaves a document keyless and last.
  EXPECT_EQ(sorted(docs, "t", false), (Paths{"2.md", "6.md", "3.md", "0.md", "1.md", "4.md", "5.md"}));
}

TEST(Sorting, UnknownFieldSortsByText) {
  const std::vector<Doc> docs{{"a.md", {{"x", number(10)}}}, {"b.md", {{"x", number(9)}}}};
  auto snap = snapshot(docs);
  const FilterFieldCatalogue empty;
  std::vector<FileRef> files{SmartViewEvaluator::fileRef(snap.entries[1], ""),
                             SmartViewEvaluator::fileRef(snap.entries[0], "")};
  const auto out = Sorting::apply(files, {"x", false}, snap, empty);
  // With an empty catalogue the field has no type, so numbers compare as text.
  EXPECT_EQ(out[0].path, "/ws/a.md");  // "10" < "9" as text
}

TEST(Sorting, NumberKeysReadTheWholeTextAsWritten) {
  // A text only counts as a number when all of it converts: surrounding
  // spaces, like any other leftover, leave the document without a key.
  const std::vector<Doc> docs{
      {"a.md", {{"n", text(" 1")}}},   {"b.md", {{"n", text("2 ")}}},  {"c.md", {{"n", text("3")}}},
      {"d.md", {{"n", text("0x10")}}}, {"e.md", {{"n", text("1e1")}}}, {"f.md", {{"n", list({"0.5", "x"})}}},
  };
  // f.md comes first on its list's first item, 0.5. Exponent and hex forms do convert, as e.md and
  // d.md sort after c.md, while the spaced texts in a.md and b.md fall to the end.
  EXPECT_EQ(sorted(docs, "n", false, state::FilterFieldType::number),
            (Paths{"f.md", "c.md", "e.md", "d.md", "a.md", "b.md"}));
}

TEST(Sorting, KeysInAnotherNormalFormAreTheSameKey) {
  // The key "café" written decomposed in one document and composed in the other.
  const std::vector<Doc> docs{
      {"a.md", {{"cafe\xCC\x81", number(2)}}},
      {"b.md", {{"caf\xC3\xA9", number(1)}}},
      {"c.md"},
  };
  // Sorting by the composed key also finds a.md's decomposed key. c.md lacks the key, so it comes
  // last.
  EXPECT_EQ(sorted(docs, "caf\xC3\xA9", false, state::FilterFieldType::number), (Paths{"b.md", "a.md", "c.md"}));
}

}  // namespace
}  // namespace nimbrook::query
