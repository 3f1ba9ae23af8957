// SPDX-License-Identifier: MIT
#include "batch/BatchRead.hpp"

#include "batch/EvidenceFamilies.hpp"
#include "platform/Digest.hpp"
#include "platform/Json.hpp"
#include "records/RecordJson.hpp"
#include "state/CommandError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrook::batch {
namespace {

using platform::JsonValue;
namespace Batch = batch;

// Returns true only when decoding throws `CommandError`, and checks along the way that it is the
// plain usage error: no semantic code and the fixed bilingual message. A decode that succeeds
// returns false. Any other exception type escapes and fails the test.
bool refused(std::string_view text) {
  try {
    Batch::Request::decode(text);
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::usage);
    EXPECT_EQ(error.semanticCode, std::nullopt);
    EXPECT_EQ(error.message, "Invalid context batch request / Solicitud de contexto agrupado inv\u00E1lida.");
    return true;
  }
  return false;
}

// Null members count as absent: `lines` and `max_chars` stay unset, `family_fields` stays unset
// and `fields` stays empty, just as if the keys were left out.
TEST(ContextBatchRequest, DecodesWithDefaultsAndClosedKeys) {
  const Batch::Request request = Batch::Request::decode(R"({"ranges": [{"path": "a.md", "lines": null}],
                                                             "max_chars": null})");
  ASSERT_EQ(request.ranges.size(), 1U);
  EXPECT_EQ(request.ranges[0].path, "a.md");
  EXPECT_FALSE(request.ranges[0].lines);
  EXPECT_FALSE(request.maxChars);
  EXPECT_FALSE(request.familyFields);
  EXPECT_TRUE(request.fields.empty());
  // 2.0 is a whole number, so it is accepted for `lines`; an empty `fields` list is also accepted.
  EXPECT_FALSE(refused(R"({"ranges": [{"path": "a.md", "lines": 2.0}], "fields": []})"));
  // Each text here must be refused: non-object or broken JSON, missing or non-array `ranges`,
  // non-object elements, unknown keys at either level, fractional or out-of-range numbers, wrong
  // member types, a missing path, duplicate keys, NUL characters, deep nesting and an oversized
  // path.
  for (const std::string& text : {
           std::string(""),
           std::string("[]"),
           std::string("{}"),
           std::string("{"),
           std::string(R"({"ranges": {"path": "a.md"}})"),
           std::string(R"({"ranges": [["a.md"]]})"),
           std::string(R"({"ranges": [{"path": "a.md", "line": 3}]})"),
           std::string(R"({"ranges": [{"path": "a.md"}], "format": "json"})"),
           std::string(R"({"ranges": [{"path": "a.md", "lines": 2.5}]})"),
           std::string(R"({"ranges": [{"path": 7}]})"),
           std::string(R"({"ranges": [{"start_line": 7}]})"),
           std::string(R"({"ranges": [{"path": "a.md"}], "ranges": []})"),
           std::string(R"({"ranges": [{"path": "a.md", "path": "b.md"}]})"),
           std::string(R"({"ranges": [{"path": "a.md"}], "fields": "status"})"),
           std::string(R"({"ranges": [{"path": "a.md", "lines": 1e300}]})"),
           std::string(R"({"ranges": [{"path": "a.md"}], "max_chars": 1e400})"),
           // Text holding a NUL, and a number a double may have rounded.
           std::string(R"({"ranges": [{"path": "a.md\u0000"}]})"),
           std::string(R"({"ranges": [{"path": "a.md"}], "fields": ["status\u0000"]})"),
           std::string(R"({"ranges": [{"path": "a.md", "start_line": 9007199254740993.0}]})"),
           std::string(100000, '[') + std::string(100000, ']'),
           R"({"ranges": [{"path": ")" + std::string(1048576, 'a') + R"("}]})",
       }) {
    // Only the first 80 characters are printed, so the huge nesting and long-path inputs do not
    // flood the failure output.
    EXPECT_TRUE(refused(text)) << text.substr(0, 80);
  }
}

// `load` reads a request file with a size cap. Trailing spaces pad the valid JSON to exactly
// 1048576 bytes, which loads; one more byte throws. A missing file and a directory also throw
// `CommandError`.
TEST(ContextBatchRequest, LoadReadsAtMostTheLimit) {
  testing::TempDir dir;
  std::string exact = R"({"ranges": [{"path": "a.md"}]})";
  // The pad length is the limit minus the JSON text's length, so the file is exactly at the limit;
  // trailing whitespace keeps it valid JSON.
  exact += std::string(1048576 - exact.size(), ' ');
  EXPECT_NO_THROW(Batch::Request::load(dir.writeFile("exact.json", exact)));
  EXPECT_THROW(Batch::Request::load(dir.writeFile("over.json", exact + " ")), state::CommandError);
  EXPECT_THROW(Batch::Request::load(dir.join("missing.json")), state::CommandError);
  EXPECT_THROW(Batch::Request::load(dir.makeDir("folder")), state::CommandError);
}

// Each test gets a workspace rooted at a fresh temporary folder, stored in `m_context` so
// `execute` can resolve relative paths against it.
class ContextBatch : public ::testing::Test {
 protected:
  ContextBatch() {
    state::ManagedWorkspace workspace;
    workspace.id.rawValue = "W-1";
    workspace.standardizedPath = m_dir.path();
    m_context.resolvedWorkspace = workspace;
    std::string lines;
    for (int i = 1; i <= 100; ++i) {
      lines += "line " + std::to_string(i) + "\n";
    }
    // a.md's frontmatter takes 46 bytes (4 + 13 + 13 + 12 + 4) and its 100 body lines take 792
    // (9×7 + 90×8 + 9), giving the 838 bytes the merge test expects. The frontmatter is followed
    // by 100 lines numbered 1 to 100.
    m_dir.writeFile("a.md", "---\nstatus: done\nsource: x.md\nempty: null\n---\n" + lines);
    // b.md and c.md name other files in `source` and `also`, m.md names a file that does not
    // exist, and big.md holds 1200 empty lines for ranges near the line cap.
    m_dir.writeFile("b.md", "---\nsource: x.md\nalso: c.md\n---\nbody\n");
    m_dir.writeFile("c.md", "---\nsource: y.md\n---\nbody\n");
    m_dir.writeFile("m.md", "---\nsource: missing.md\n---\nbody\n");
    m_dir.writeFile("x.md", "x\n");
    m_dir.writeFile("y.md", "y\n");
    m_dir.writeFile("big.md", std::string(1200, '\n'));
  }

  /// The response as the MCP tool takes it; every run also checks that this
  /// value is the document the command prints, byte for byte.
  JsonValue run(const std::string& request) {
    // Decodes the text, runs the batch with JSON output, then writes the returned value compactly
    // and compares it with the body. This proves that the tool value and the printed document
    // agree on every call.
    const records::EncodedDocument output =
        Batch::execute(Batch::Request::decode(request), m_context, std::nullopt, context::OutputFormat::json);
    JsonValue value = output.value();
    EXPECT_EQ(*platform::writeJson(value, platform::kCompactJson), output.body());
    return value;
  }

  // Reduces an outcome to one word: the semantic code of a `CommandError`, "usage" when the error
  // has none, or "success" when nothing is thrown. Other exception types propagate.
  std::string failure(const std::string& request) {
    try {
      run(request);
    } catch (const state::CommandError& error) {
      return error.semanticCode.value_or("usage");
    }
    return "success";
  }

  testing::TempDir m_dir;
  state::Invocation m_context;
};

// For each output item, collects the request positions it answers. JSON numbers arrive as doubles
// and are cast back to integers.
std::vector<std::vector<int64_t>> indicesOf(const JsonValue& result) {
  std::vector<std::vector<int64_t>> all;
  for (const JsonValue& item : result.find("items")->asArray()) {
    std::vector<int64_t> indices;
    for (const JsonValue& index : item.find("requested_indices")->asArray()) {
      indices.push_back(static_cast<int64_t>(index.asDouble()));
    }
    all.push_back(indices);
  }
  return all;
}

// Each case lists the expected `requested_indices` per output item, so merging is visible as
// several request positions in one item.
TEST_F(ContextBatch, MergesRangesByPathAndLines) {
  struct Case {
    std::string ranges;
    std::vector<std::vector<int64_t>> items;
  };
  const std::vector<Case> cases = {
      {R"([{"path": "a.md", "lines": 40}, {"path": "a.md", "start_line": 41, "lines": 40}])", {{0, 1}}},
      {R"([{"path": "b.md"}, {"path": "a.md"}])", {{1}, {0}}},
      {R"([{"path": "a.md", "lines": 10}, {"path": "a.md", "start_line": 12, "lines": 9}])", {{0}, {1}}},
      {R"([{"path": "a.md", "lines": 10}, {"path": "a.md", "start_line": 11, "lines": 10}])", {{0, 1}}},
      {R"([{"path": "big.md", "lines": 600}, {"path": "big.md", "start_line": 500, "lines": 601}])", {{0}, {1}}},
      {R"([{"path": "a.md", "start_line": 3}, {"path": "a.md", "start_line": 3}])", {{0, 1}}},
  };
  for (const Case& c : cases) {
    const JsonValue result = run(R"({"ranges": )" + c.ranges + "}");
    EXPECT_EQ(indicesOf(result), c.items) << c.ranges;
    // `emitted_ranges` counts items after merging, not the ranges that were requested.
    EXPECT_EQ(static_cast<std::size_t>(result.find("emitted_ranges")->asDouble()), c.items.size());
  }
  // Without `family_fields` and a selection, the response leaves out `selection_id` and `families`
  // entirely rather than printing them empty.
  const JsonValue result = run(R"({"ranges": [{"path": "a.md"}, {"path": "a.md", "start_line": 90}]})");
  // Two items of one file read it once: its 838 bytes.
  EXPECT_EQ(result.find("bytes_read")->asDouble(), 838.0);
  EXPECT_EQ(result.find("selection_id"), nullptr);
  EXPECT_EQ(result.find("families"), nullptr);
}

TEST_F(ContextBatch, DeclaredFieldsComeFromTheWholeFile) {
  const JsonValue result =
      run(R"({"ranges": [{"path": "a.md", "start_line": 50, "lines": 2}], "fields": ["status", "empty", "nope"]})");
  const JsonValue& declared = *result.find("items")->asArray()[0].find("declared_fields");
  EXPECT_EQ(*platform::writeJson(declared, platform::kCompactJson),
            R"({"empty":{"status":"present","type":"null","value":null},"nope":{"status":"absent"},)"
            R"("status":{"status":"present","type":"string","value":"done"}})");
}

TEST_F(ContextBatch, DeclaredFieldsKeepEveryKindOfValue) {
  // A negative zero stays one: the text says -0, and so must the value the
  // MCP tool carries (reading the text back would make it 0).
  m_dir.writeFile("kinds.md",
                  "---\nn: 3.5\ni: 12\nb: false\nd: 2024-05-02\nl: [alpha, \"be/ta\"]\ne: []\nz: -0.0\n---\nbody\n");
  // Covers each value kind: a date comes back as a full UTC timestamp with milliseconds, a quoted
  // list item keeps its text, an empty list stays present, and integers and fractions are both
  // typed number.
  const JsonValue result = run(R"({"ranges": [{"path": "kinds.md"}], "fields": ["n", "i", "b", "d", "l", "e", "z"]})");
  const JsonValue& declared = *result.find("items")->asArray()[0].find("declared_fields");
  EXPECT_EQ(*platform::writeJson(declared, platform::kCompactJson),
            R"({"b":{"status":"present","type":"boolean","value":false},)"
            R"("d":{"status":"present","type":"date","value":"2024-05-02T00:00:00.000Z"},)"
            R"("e":{"status":"present","type":"list","value":[]},)"
            R"("i":{"status":"present","type":"number","value":12},)"
            R"("l":{"status":"present","type":"list","value":["alpha","be/ta"]},)"
            R"("n":{"status":"present","type":"number","value":3.5},)"
            R"("z":{"status":"present","type":"number","value":-0}})");
}

// Builds 33 whole-file ranges, which is more than one batch accepts, so the first case must be a
// usage error.
TEST_F(ContextBatch, RequestBoundsAndSourceFailures) {
  std::string many = R"({"ranges": [)";
  for (int i = 0; i < 33; ++i) {
    many += std::string(i > 0 ? "," : "") + R"({"path": "a.md"})";
  }
  many += "]}";
  // An uppercase hex digest is refused as malformed. The lowercase one is well-formed but does not
  // match a.md, which gives `source_changed`.
  const std::string upper = "sha256:" + std::string(64, 'A');
  const std::string other = "sha256:" + std::string(64, 'a');
  struct Case {
    std::string request;
    std::string outcome;
  };
  // Whitespace inside field names is kept (" s" differs from "s"), so only exact duplicates and
  // blank names are refused. Relation values are case-sensitive. In the 9223372036854774808 case,
  // the 1000th line is 9223372036854775807, which is exactly the largest 64-bit value. Two
  // different expected revisions for one path are a usage error. x.md and y.md are 2 bytes each,
  // so with `max_read_bytes` 4 the repeated x.md range passes only because a file is read once per
  // batch; b.md's 37 bytes break the limit of 5.
  const std::vector<Case> cases = {
      {many, "usage"},
      {R"({"ranges": []})", "usage"},
      {R"({"ranges": [{"path": "a.md"}], "fields": ["s", "s"]})", "usage"},
      {R"({"ranges": [{"path": "a.md"}], "fields": ["s", " s"]})", "success"},
      {R"({"ranges": [{"path": "a.md"}], "fields": [" "]})", "usage"},
      {R"({"ranges": [{"path": "a.md"}], "family_fields": []})", "usage"},
      {R"({"ranges": [{"path": "a.md"}], "relations": "incoming", "family_fields": ["source"]})", "usage"},
      {R"({"ranges": [{"path": "a.md"}], "relations": "Outgoing"})", "usage"},
      {R"({"ranges": [{"path": "a.md"}], "max_read_bytes": 134217729})", "usage"},
      {R"({"ranges": [{"path": "a.md"}], "max_chars": 0})", "usage"},
      {R"({"ranges": [{"path": "a.md"}, {"path": "a.md", "lines": 1001}]})", "usage"},
      {R"({"ranges": [{"path": "a.md", "start_line": 0}]})", "usage"},
      {R"({"ranges": [{"path": "a.md", "start_line": 9223372036854775807}]})", "usage"},
      // The last line would be the largest 64-bit number: refused before any sum passes it.
      {R"({"ranges": [{"path": "a.md", "start_line": 9223372036854774808, "lines": 1000}]})", "usage"},
      {R"({"ranges": [{"path": "a.md", "start_line": 9223372036854775807, "lines": 1}]})", "usage"},
      {R"({"ranges": [{"path": "a.md", "start_line": -9223372036854775807}]})", "usage"},
      {R"({"ranges": [{"path": "../a.md"}]})", "usage"},
      {R"({"ranges": [{"path": "a.md", "expected_revision": ")" + upper + R"("}]})", "usage"},
      {R"({"ranges": [{"path": "a.md", "expected_revision": ")" + other + R"("}, {"path": "a.md",
          "expected_revision": "sha256:)" +
           std::string(64, 'b') + R"("}]})",
       "usage"},
      {R"({"ranges": [{"path": "a.md", "expected_revision": ")" + other + R"("}]})", "source_changed"},
      {R"({"ranges": [{"path": "missing.md"}]})", "batch_source_unavailable"},
      // Links inside the workspace read the file they lead to; others name nothing readable.
      {R"({"ranges": [{"path": "link.md"}]})", "success"},
      {R"({"ranges": [{"path": "outside.md"}]})", "batch_source_unavailable"},
      {R"({"ranges": [{"path": "dangling.md"}]})", "batch_source_unavailable"},
      {R"({"ranges": [{"path": "x.md"}], "max_input_bytes": 1})", "batch_read_limit"},
      {R"({"ranges": [{"path": "x.md"}, {"path": "y.md"}, {"path": "b.md"}], "max_read_bytes": 5})",
       "batch_read_limit"},
      {R"({"ranges": [{"path": "x.md"}, {"path": "y.md"}, {"path": "x.md", "start_line": 2}],
          "max_read_bytes": 4})",
       "success"},
      {R"({"ranges": [{"path": "a.md"}], "item_max_chars": 10})", "batch_item_budget"},
      {R"({"ranges": [{"path": "a.md"}], "max_chars": 100})", "batch_output_limit"},
  };
  // The links are made after the case list is built but before any case runs. link.md points to a
  // file inside the workspace, outside.md to an absolute path outside it, and dangling.md to a
  // name that does not exist.
  ASSERT_EQ(::symlink(m_dir.join("a.md").c_str(), m_dir.join("link.md").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/hostname", m_dir.join("outside.md").c_str()), 0);
  ASSERT_EQ(::symlink("gone.md", m_dir.join("dangling.md").c_str()), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.request), c.outcome) << c.request.substr(0, 160);
  }
  // The x.md read of exactly max_input_bytes passes.
  EXPECT_EQ(failure(R"({"ranges": [{"path": "x.md"}], "max_input_bytes": 2, "max_chars": 1000000})"), "success");
  // Without a resolved workspace, the run must fail with the `noWorkspace` exit code;
  // `ADD_FAILURE` catches a run that returns normally.
  m_context.resolvedWorkspace.reset();
  try {
    run(R"({"ranges": [{"path": "a.md"}]})");
    ADD_FAILURE();
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.code, state::ExitCode::noWorkspace);
  }
}

// Runs once without a budget to measure the body, then probes the budget at the edges. A
// `max_chars` equal to the body's length fails and one more passes, so the budget also counts a
// final line feed. For example, a 300-byte body needs a budget of 301.
TEST_F(ContextBatch, OutputBudgetCountsTheLineFeed) {
  const std::string request = R"({"ranges": [{"path": "x.md"}]})";
  const std::string body =
      Batch::execute(Batch::Request::decode(request), m_context, std::nullopt, context::OutputFormat::json).body();
  const auto size = static_cast<int64_t>(body.size());
  const std::string withBudget = R"({"ranges": [{"path": "x.md"}], "max_chars": )";
  EXPECT_EQ(failure(withBudget + std::to_string(size + 1) + "}"), "success");
  EXPECT_EQ(failure(withBudget + std::to_string(size) + "}"), "batch_output_limit");
}

// An item too large for item_max_chars names the least budget at which the
// whole batch is answered: every item fits it, and one less fails.
TEST_F(ContextBatch, ItemBudgetFigureIsTheLeastThatIsAnswered) {
  // wide.md's first line repeats clusters made of several code points 60 times, so the item budget
  // cannot simply count bytes or code points; its second line is `[[x]]`.
  std::string wide;
  for (int i = 0; i < 60; ++i) {
    wide += "e\u0301\u0323 \u6F22\u5B57 \U0001F1EB\U0001F1F7 ";
  }
  m_dir.writeFile("wide.md", wide + "\n[[x]]\n");
  // line.md is one line of 120 five-character words, a single long item with plain ASCII.
  std::string line;
  for (int i = 0; i < 120; ++i) {
    line += "word ";
  }
  m_dir.writeFile("line.md", line + "\n");
  const std::vector<std::string> requests = {
      R"("ranges": [{"path": "x.md"}])",
      R"("ranges": [{"path": "wide.md", "lines": 1}])",
      R"("ranges": [{"path": "b.md"}], "relations": "outgoing")",
      R"("ranges": [{"path": "line.md"}])",
      // Items too large, the first one read needing less than the next: the
      // figure must let all of them through.
      R"("ranges": [{"path": "line.md"}, {"path": "b.md"}], "fields": ["status"])",
  };
  // The figure named by the failure at `budget`, or nothing when it is answered.
  const auto neededAt = [this](const std::string& request, int64_t budget, context::OutputFormat format) {
    // Parses the figure from the error message: `std::stoll` reads the digits right after the
    // prefix and stops at the first non-digit.
    const std::string text = "{" + request + R"(, "item_max_chars": )" + std::to_string(budget) + "}";
    try {
      Batch::execute(Batch::Request::decode(text), m_context, std::nullopt, format);
      return std::optional<int64_t>();
    } catch (const state::CommandError& error) {
      EXPECT_EQ(error.semanticCode, std::optional<std::string>("batch_item_budget")) << error.message;
      const std::string prefix = "An item exceeds item_max_chars; raise it to at least ";
      EXPECT_EQ(error.message.rfind(prefix, 0), 0U) << error.message;
      return std::optional<int64_t>(std::stoll(error.message.substr(prefix.size())));
    }
  };
  // Both output formats must name a figure that is the exact minimum. A budget of 50 must fail,
  // the named figure must pass, and one less than the figure must fail again.
  for (const auto format : {context::OutputFormat::json, context::OutputFormat::mcp}) {
    for (const std::string& request : requests) {
      SCOPED_TRACE(request);
      const std::optional<int64_t> needed = neededAt(request, 50, format);
      ASSERT_TRUE(needed);
      EXPECT_EQ(neededAt(request, *needed, format), std::nullopt);
      EXPECT_TRUE(neededAt(request, *needed - 1, format).has_value());
    }
  }
}

TEST_F(ContextBatch, EvidenceFamiliesFollowTheChosenFields) {
  // a.md is requested twice and x.md is requested directly; only `source` links count toward
  // families, so b.md's `also` link is ignored.
  const JsonValue result = run(R"({"ranges": [{"path": "a.md"}, {"path": "b.md"}, {"path": "c.md"},
                                   {"path": "m.md"}, {"path": "x.md"}, {"path": "a.md", "start_line": 2}],
                                   "family_fields": ["source"]})");
  const JsonValue& families = *result.find("families");
  // The block is incomplete because m.md's `source` names a missing file; that link is the single
  // entry in `unresolved`.
  EXPECT_FALSE(families.find("complete")->asBool());
  const JsonValue::Array& groups = families.find("groups")->asArray();
  ASSERT_EQ(groups.size(), 3U);
  const auto listed = [](const JsonValue& group, const char* key) {
    std::vector<std::string> names;
    for (const JsonValue& name : group.find(key)->asArray()) {
      names.push_back(name.asString());
    }
    return names;
  };
  // a and b share x (x is also requested); c names y; m's target is missing.
  EXPECT_EQ(listed(groups[0], "members"), (std::vector<std::string>{"a.md", "b.md", "x.md"}));
  EXPECT_TRUE(listed(groups[0], "anchors").empty());
  EXPECT_EQ(groups[0].find("evidence")->asArray().size(), 2U);
  EXPECT_EQ(listed(groups[1], "members"), (std::vector<std::string>{"c.md"}));
  EXPECT_EQ(listed(groups[1], "anchors"), (std::vector<std::string>{"y.md"}));
  EXPECT_EQ(listed(groups[2], "members"), (std::vector<std::string>{"m.md"}));
  EXPECT_EQ(families.find("unresolved")->asArray().size(), 1U);
  // A family's id is "sha256:" followed by the digest of the compact JSON array of its sorted
  // nodes: members and anchors together, here c.md and y.md.
  EXPECT_EQ(groups[1].find("id")->asString(), "sha256:" + platform::sha256Hex(R"(["c.md","y.md"])"));
  // "none" still lists the outgoing relations when families are asked for.
  EXPECT_FALSE(result.find("items")->asArray()[0].find("context")->find("relations")->asArray().empty());
}

// The families block is printed member by member: keys in byte order at every
// level, empty lists as [], a family's id the digest of its sorted nodes, and
// an unresolved link leaves the block incomplete.
TEST(EvidenceFamilies, CompactTextKeepsKeyOrder) {
  using context::Direction;
  using context::Relation;
  using context::RelationStatus;
  // Two relations from the same `source` field: one resolves to c.md, and one names a file
  // recorded as missing.
  const Relation toC{
      "a.md", "c.md", "frontmatter:source", "source", Direction::outgoing, RelationStatus::resolvedMarkdown};
  const Relation lost{"b.md", "gone.md", "frontmatter:source", "source", Direction::outgoing, RelationStatus::missing};
  // Each source is given with its relations and a true flag. a.md's family gains c.md as an
  // anchor. b.md still forms a family of its own, with empty anchor and evidence lists, and its
  // lost link goes to `unresolved`.
  const EvidenceFamilies families = EvidenceFamilies::make({{"a.md", {toC}, true}, {"b.md", {lost}, true}}, {"source"});
  const std::string relation =
      R"({"direction":"outgoing","field":"source","source":"a.md","status":"resolved_markdown",)"
      R"("target":"c.md","type":"frontmatter:source"})";
  EXPECT_EQ(
      records::compactText(families),
      R"({"basis":"caller_selected_derivation_fields","complete":false,"fields":["source"],"groups":[)"
      R"({"anchors":["c.md"],"evidence":[)" +
          relation + R"(],"id":"sha256:)" + platform::sha256Hex(R"(["a.md","c.md"])") +
          R"(","members":["a.md"]},)"
          R"({"anchors":[],"evidence":[],"id":"sha256:)" +
          platform::sha256Hex(R"(["b.md"])") +
          R"(","members":["b.md"]}],"independence":"not_established",)"
          R"("scope":"requested_sources_and_direct_targets","unresolved":[{"direction":"outgoing","field":"source",)"
          R"("source":"b.md","status":"missing","target":"gone.md","type":"frontmatter:source"}]})");
}

}  // namespace
}  // namespace nimbrook::batch
