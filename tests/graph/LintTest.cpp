// SPDX-License-Identifier: MIT
#include "graph/Lint.hpp"

#include "GraphTestSupport.hpp"
#include "state/CommandError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

namespace nimbrook::graph {
namespace {

using namespace testing;
namespace payload = nimbrook::records;
using Lint::TagCountRule;
using Lint::TaxonomySchema;

// Flattens findings to "path rule value | message" so a whole run compares as one vector. The
// expected texts show that paths come back relative to `kRoot`.
std::vector<std::string> lint(const std::vector<Doc>& docs, const std::string& yaml) {
  std::vector<std::string> texts;
  for (const payload::LintFinding& finding : Lint::validate(snapshotOf(docs).query, Lint::parseSchema(yaml), kRoot)) {
    texts.push_back(finding.path + " " + finding.rule + " " + finding.value + " | " + finding.message);
  }
  return texts;
}

// Each YAML text is parsed and compared with a schema built from the defaults. Malformed or
// wrongly typed values leave the defaults in place rather than throwing.
TEST(Lint, SchemaFormsTable) {
  const TaxonomySchema defaults;
  struct Case {
    std::string yaml;
    TaxonomySchema expected;
  };
  TaxonomySchema withTop = defaults;
  withTop.allowedTags = std::set<std::string>{"a", "b"};
  // `max: 1.5` is not an integer, so only `min: 1` survives.
  withTop.tagCount = {1, std::nullopt};
  TaxonomySchema scalarTags = defaults;
  // A scalar `allowed_tags` or `include` becomes a one-element set or list.
  scalarTags.allowedTags = std::set<std::string>{"solo"};
  scalarTags.include = {"*.md"};
  TaxonomySchema emptyScalar = defaults;
  // A key with no value gives an empty set, which differs from the absent (`nullopt`) default.
  emptyScalar.allowedTags = std::set<std::string>{};
  TaxonomySchema byKind = defaults;
  // With `discriminator: kind`, the `by_kind` block is read and `by_doc_type` is ignored, so `y`
  // never appears. The scalar `bad` entry and the `none` entry, whose count failed to parse, are
  // dropped. A scalar `note: one` becomes a one-item list, and a bare `empty:` becomes an empty
  // list.
  byKind.discriminator = "kind";
  byKind.allowedTagsByType = {{"spec", {"x"}}};
  byKind.tagCountByType = {{"spec", {std::nullopt, 2}}};
  byKind.requiredKeys = {{"spec", {"owner", "meta.due"}}, {"note", {"one"}}, {"empty", {}}};
  const std::vector<Case> cases = {
      {"", defaults},
      {"- a\n- b\n", defaults},                                // not a map
      {"whatever: 1\nnested:\n  deeper: [x]\n", defaults},     // unknown keys only
      {"tag_field: [a]\ndiscriminator:\n  x: y\n", defaults},  // lists and maps keep the defaults
      {"allowed_tags: [a, b]\ntag_count:\n  min: 1\n  max: 1.5\n", withTop},
      {"allowed_tags: solo\ninclude: '*.md'\n", scalarTags},
      {"allowed_tags:\n", emptyScalar},
      {"allowed_tags:\n  a: b\ntag_count: 3\n", defaults},  // a map and a scalar count are absent
      {"tag_count:\n  min: many\n  max: +\n", defaults},
      {"discriminator: kind\nby_kind:\n  spec:\n    allowed_tags: [x]\n    tag_count:\n      max: 2\n"
       "  bad: scalar\n  none:\n    tag_count:\n      min: no\nby_doc_type:\n  spec:\n    allowed_tags: [y]\n"
       "required_keys:\n  spec: [owner, meta.due]\n  note: one\n  empty:\n",
       byKind},
      {"anchors: &base\n  x: 1\nallowed_tags: *base\n<<: *base\n",
       [] {
         // Anchors and aliases are not resolved. The alias text "*base" is kept as a literal tag,
         // and the `<<` merge key has no effect.
         TaxonomySchema schema;
         schema.allowedTags = std::set<std::string>{"*base"};
         return schema;
       }()},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(Lint::parseSchema(entry.yaml), entry.expected) << entry.yaml;
  }
}

// 1000 lines, each indented by its own level number, nest 1000 deep. Since every key is unknown,
// the parse must still return the defaults without exhausting the stack.
TEST(Lint, DeepAndHugeSchemasNeverOverflow) {
  std::string deep;
  for (int level = 0; level < 1000; ++level) {
    deep += std::string(static_cast<std::size_t>(level), ' ') + "k" + std::to_string(level) + ":\n";
  }
  EXPECT_EQ(Lint::parseSchema(deep), TaxonomySchema{});
  std::string huge = "allowed_tags:\n";
  for (int index = 0; index < 20000; ++index) {
    huge += "  - t" + std::to_string(index) + "\n";
  }
  // All 20000 block-list items must be kept.
  EXPECT_EQ(Lint::parseSchema(huge).allowedTags->size(), 20000u);
}

// Findings follow document order. Within a document they run unknown tags (one finding per
// occurrence, so the duplicate "x" is reported twice), then count bounds (duplicates counted,
// giving 3), then missing keys. The per-type `allowed_tags: [s]` replaces the top-level list for
// spec.md, so "a" is unknown there. A key present with a null value counts as present. `none.md`
// has no tag field and gets no count finding, unlike `empty.md`'s empty list.
TEST(Lint, FindingsInRuleOrder) {
  const std::vector<Doc> docs = {
      {"a.md", {{"tags", list({"a", "x", "x"})}}},
      {"spec.md", {{"doc_type", text("spec")}, {"tags", list({"a"})}, {"meta.owner", FrontmatterValue::null()}}},
      {"other.md", {{"doc_type", text("note")}, {"tags", list({"y"})}}},
      {"empty.md", {{"tags", list({})}}},
      {"none.md"},
      {"specless.md", {{"doc_type", text("spec")}, {"tags", list({"s"})}}},
  };
  const std::string schema =
      "allowed_tags: [a, y]\ntag_count:\n  min: 1\n  max: 2\nby_doc_type:\n  spec:\n    allowed_tags: [s]\n"
      "required_keys:\n  spec: [meta.owner, due]\n";
  EXPECT_EQ(lint(docs, schema),
            (std::vector<std::string>{
                "a.md unknown-tag x | Tag 'x' is not in the allowed vocabulary.",
                "a.md unknown-tag x | Tag 'x' is not in the allowed vocabulary.",
                "a.md tag-count-max 3 | Document has 3 tag(s); maximum is 2.",
                "spec.md unknown-tag a | Tag 'a' is not in the allowed vocabulary.",
                "spec.md missing-key due | Required key 'due' missing for doc_type='spec'.",
                "empty.md tag-count-min 0 | Document has 0 tag(s); minimum is 1.",
                "specless.md missing-key meta.owner | Required key 'meta.owner' missing for doc_type='spec'.",
                "specless.md missing-key due | Required key 'due' missing for doc_type='spec'.",
            }));
}

TEST(Lint, CountBoundsAndKeyPaths) {
  const std::vector<Doc> one = {{"a.md", {{"tags", list({"t"})}}}};
  const std::vector<Doc> three = {{"a.md", {{"tags", list({"t", "u", "v"})}}}};
  // With min 2 above max 1, each bound is checked on its own: one tag fails only the minimum,
  // three fail only the maximum.
  EXPECT_EQ(lint(one, "tag_count:\n  min: 2\n  max: 1\n"),
            (std::vector<std::string>{"a.md tag-count-min 1 | Document has 1 tag(s); minimum is 2."}));
  EXPECT_EQ(lint(three, "tag_count:\n  min: 2\n  max: 1\n"),
            (std::vector<std::string>{"a.md tag-count-max 3 | Document has 3 tag(s); maximum is 1."}));
  // A non-numeric `min` is dropped, so nothing is checked.
  EXPECT_TRUE(lint(three, "tag_count:\n  min: two\n").empty());
  // A dotted key path falls back to its last piece.
  const std::vector<Doc> owned = {{"a.md", {{"kind", text("spec")}, {"owner", text("me")}, {"labels", text("q")}}}};
  // The required "meta.owner" is met by a top-level "owner".
  EXPECT_TRUE(lint(owned, "discriminator: kind\nrequired_keys:\n  spec: [meta.owner]\n").empty());
  // `tag_field: x.labels` reads "labels", whose scalar text is a single tag, and the empty allowed
  // list rejects it.
  EXPECT_EQ(lint(owned, "tag_field: x.labels\nallowed_tags: []\n"),
            (std::vector<std::string>{"a.md unknown-tag q | Tag 'q' is not in the allowed vocabulary."}));
}

// Exclusion wins over inclusion. A pattern without a slash also matches a file of that name in a
// subfolder, as README.md matches docs/README.md.
TEST(Lint, ScopeGlobs) {
  TaxonomySchema schema = Lint::parseSchema("exclude: archive/**\ninclude: ['*.md']\n");
  EXPECT_FALSE(Lint::isInScope("archive/a.md", schema));
  EXPECT_TRUE(Lint::isInScope("notes/b.md", schema));
  schema = Lint::parseSchema("include: ['**/*.md', README.md]\n");
  EXPECT_TRUE(Lint::isInScope("deep/er/x.md", schema));
  schema = Lint::parseSchema("include: README.md\n");
  EXPECT_TRUE(Lint::isInScope("docs/README.md", schema));
  EXPECT_FALSE(Lint::isInScope("docs/other.md", schema));
}

// Each bad path must throw a usage error. `rfind(message, 0) == 0` checks only that the message
// starts with the expected text. A lone non-UTF-8 byte and a directory both give the "Could not
// read" prefix.
TEST(Lint, SchemaFileErrors) {
  nimbrook::testing::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.path() + "/missing.yaml", "Schema file not found: " + dir.path() + "/missing.yaml"},
      {dir.writeFile("latin1.yaml", "allowed_tags: [caf\xe9]\n"), "Could not read schema file: "},
      {dir.makeDir("folder.yaml"), "Could not read schema file: "},
  };
  for (const auto& [path, message] : cases) {
    try {
      Lint::parseSchemaFile(path);
      ADD_FAILURE() << path;
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.code, state::ExitCode::usage);
      EXPECT_EQ(error.message.rfind(message, 0), 0u) << error.message;
    }
  }
  // A readable file parses the same way as the equivalent string.
  EXPECT_EQ(Lint::parseSchemaFile(dir.writeFile("ok.yaml", "allowed_tags: [a]\n")).allowedTags,
            std::set<std::string>{"a"});
}

}  // namespace
}  // namespace nimbrook::graph
