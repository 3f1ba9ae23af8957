// SPDX-License-Identifier: MIT
#include "units/SourceUnits.hpp"

#include "platform/Digest.hpp"
#include "platform/Json.hpp"
#include "records/RecordJson.hpp"
#include "state/CommandError.hpp"
#include "support/TempDir.hpp"
#include "units/RecordHeader.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace nimbrook::units {
namespace {

using platform::JsonValue;
using Request = units::Request;

// Each test gets a fresh temporary folder and an invocation whose resolved workspace, ID "W-1", is
// rooted at that folder, so request paths are relative to it.
class SourceUnits : public ::testing::Test {
 protected:
  SourceUnits() {
    state::ManagedWorkspace workspace;
    workspace.id.rawValue = "W-1";
    workspace.standardizedPath = m_dir.path();
    m_context.resolvedWorkspace = workspace;
  }

  void write(const std::string& path, const std::string& content) { m_dir.writeFile(path, content); }

  /// The response as the MCP tool takes it; every run also checks that this
  /// value is the document the command prints, byte for byte.
  JsonValue run(const Request& request) {
    // Both checks run on every call: the compact serialization of the value must equal the printed
    // body, and parsing the body must give the value back.
    const records::EncodedDocument output = units::execute(request, m_context);
    JsonValue value = output.value();
    EXPECT_EQ(*platform::writeJson(value, platform::kCompactJson), output.body());
    EXPECT_EQ(value, *platform::parseJson(output.body()));
    return value;
  }

  // Returns the raw body so a test can compare exact bytes.
  std::string unitsText(const Request& request) { return units::execute(request, m_context).body(); }

  /// The semantic code of the failure of `request` ("" for none), or
  /// "success".
  std::string failure(const Request& request, state::ExitCode* code = nullptr) {
    // A CommandError that has no semantic code yields an empty string; any other exception
    // propagates out of the test.
    try {
      units::execute(request, m_context);
    } catch (const state::CommandError& error) {
      if (code != nullptr) {
        *code = error.code;
      }
      return error.semanticCode.value_or("");
    }
    return "success";
  }

  // Only the path is set here; the other fields keep the defaults of Request.
  static Request on(const std::string& path) {
    Request request;
    request.path = path;
    return request;
  }

  testing::TempDir m_dir;
  state::Invocation m_context;
};

// Walks the nested keys in order; a missing key records a non-fatal failure and returns a shared
// default-constructed JsonValue, so the test can go on.
const JsonValue& at(const JsonValue& value, std::initializer_list<const char*> keys) {
  const JsonValue* current = &value;
  for (const char* key : keys) {
    current = current->find(key);
    if (current == nullptr) {
      static const JsonValue missing;
      ADD_FAILURE() << "missing " << key;
      return missing;
    }
  }
  return *current;
}

int64_t number(const JsonValue& value, std::initializer_list<const char*> keys) {
  // Numbers arrive as doubles and are truncated to int64_t.
  return static_cast<int64_t>(at(value, keys).asDouble());
}

TEST_F(SourceUnits, HeadingUnitsWithDefaultsAreWrittenExactly) {
  const std::string content = "# T\n## A\nx\n## B\ny\n";
  write("doc.md", content);
  const std::string text = unitsText(on("doc.md"));
  struct stat info {};
  ASSERT_EQ(::stat(m_dir.join("doc.md").c_str(), &info), 0);
  // file_identity is the device and inode numbers from stat, joined by a colon.
  const std::string identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  EXPECT_EQ(text,
            "{\"coverage\":{\"bytes_read\":18,\"matched_units\":2,\"max_line_bytes\":65536,\"output_complete\":true,"
            "\"returned_units\":2,\"scan_complete\":true,\"total_lines\":5,\"unsegmented_lines\":1},"
            "\"heading_level\":2,\"schema\":\"nimbrook.units/v1\",\"scope\":\"atx_heading_units\","
            "\"source\":{\"file_identity\":\"" +
                identity + "\",\"path\":\"doc.md\",\"revision\":\"sha256:" + platform::sha256Hex(content) +
                "\",\"storage\":\"disk\"},\"units\":["
                "{\"end_line\":3,\"heading\":\"## A\",\"start_line\":2,\"text\":\"## A\\nx\\n\",\"text_complete\":true,"
                "\"text_end_exclusive\":{\"column\":0,\"line\":4}},"
                "{\"end_line\":5,\"heading\":\"## B\",\"start_line\":4,\"text\":\"## B\\ny\\n\",\"text_complete\":true,"
                "\"text_end_exclusive\":{\"column\":0,\"line\":6}}],\"workspace_id\":\"W-1\"}");
}

TEST_F(SourceUnits, BlockSyntaxDecidesWhatIsAHeading) {
  write("doc.md",
        "---\ntitle: x\n## not\n---\n"                         // 1-4 frontmatter
        "## A\n### sub\n```\n## in fence\n```\n"               // 5-9
        "````x`\n## after odd opener\n"                        // 10-11: backtick in info text opens nothing
        "~~~~\n## in tilde\n~~~\n## still\n~~~~\n"             // 12-16
        "####### x\n#x\n    ## four\n\t## tab\n   ## three\n"  // 17-21
        "# top\nloose\n## B\n");                               // 22-24
  const JsonValue result = run(on("doc.md"));
  const JsonValue::Array& units = at(result, {"units"}).asArray();
  ASSERT_EQ(units.size(), 4U);
  EXPECT_EQ(at(units[0], {"heading"}).asString(), "## A");
  EXPECT_EQ(number(units[0], {"end_line"}), 10);
  EXPECT_EQ(at(units[1], {"heading"}).asString(), "## after odd opener");
  EXPECT_EQ(number(units[1], {"end_line"}), 20);
  EXPECT_EQ(at(units[2], {"heading"}).asString(), "   ## three");
  EXPECT_EQ(number(units[2], {"end_line"}), 21);
  EXPECT_EQ(number(units[3], {"start_line"}), 24);
  EXPECT_EQ(number(result, {"coverage", "unsegmented_lines"}), 4 + 2);
  EXPECT_EQ(number(result, {"coverage", "total_lines"}), 24);
}

TEST_F(SourceUnits, LineBreaksOfEveryKindGiveTheSameUnits) {
  for (const std::string& newline : {std::string("\n"), std::string("\r\n"), std::string("\r")}) {
    write("doc.md", "# T" + newline + "## A" + newline + "x" + newline + "## B" + newline + "y");
    const JsonValue result = run(on("doc.md"));
    const JsonValue::Array& units = at(result, {"units"}).asArray();
    ASSERT_EQ(units.size(), 2U);
    EXPECT_EQ(at(units[0], {"text"}).asString(), "## A" + newline + "x" + newline);
    EXPECT_EQ(number(units[1], {"end_line"}), 5);
    EXPECT_EQ(number(units[1], {"text_end_exclusive", "line"}), 5);
    EXPECT_EQ(number(units[1], {"text_end_exclusive", "column"}), 1);
    EXPECT_EQ(number(result, {"coverage", "total_lines"}), 5);
  }
}

TEST_F(SourceUnits, LinesAcrossChunksAndTheLineLimit) {
  // A CR LF pair split between two 64 KiB chunks is one line break.
  std::string content = "## A\n" + std::string(65536 - 5 - 1, 'x') + "\r\ny\n";
  write("split.md", content);
  const JsonValue result = run(on("split.md"));
  EXPECT_EQ(number(result, {"coverage", "total_lines"}), 3);
  // Exactly 65536 bytes with CR LF is accepted; one more byte is not.
  write("limit.md", "## A\n" + std::string(65534, 'x') + "\r\n");
  EXPECT_EQ(failure(on("limit.md")), "success");
  write("over.md", "## A\n" + std::string(65535, 'x') + "\r\nz\n");
  EXPECT_EQ(failure(on("over.md")), "unit_line_limit");
  // The unterminated 200000-byte line belongs to the first unit itself, so asking for one unit
  // does not avoid measuring it.
  write("over-late.md", "## A\n" + std::string(200000, 'x'));
  Request few = on("over-late.md");
  few.maxUnits = 1;
  EXPECT_EQ(failure(few), "unit_line_limit");
}

TEST_F(SourceUnits, CutTextNeverSplitsCRLF) {
  write("doc.md", "## Hello\r\nmore\r\n");
  Request request = on("doc.md");
  // Five characters give "## He", with column 5 and end_line still 2: the cut shortens the text
  // but not the unit's extent. Nine would end between CR and LF, so the text stops one earlier at
  // "## Hello".
  request.maxUnitChars = 5;
  JsonValue unit = at(run(request), {"units"}).asArray().at(0);
  EXPECT_EQ(at(unit, {"text"}).asString(), "## He");
  EXPECT_FALSE(at(unit, {"text_complete"}).asBool());
  EXPECT_EQ(number(unit, {"text_end_exclusive", "column"}), 5);
  EXPECT_EQ(number(unit, {"end_line"}), 2);
  request.maxUnitChars = 9;
  unit = at(run(request), {"units"}).asArray().at(0);
  EXPECT_EQ(at(unit, {"text"}).asString(), "## Hello");
}

TEST_F(SourceUnits, PhraseEvidenceIgnoresCaseAndDiacritics) {
  // The accented letter follows 300 a's and a space, so "Café" spans columns 301-305, counted in
  // scalars from 0.
  const std::string line = std::string(300, 'a') + " Caf\u00E9 " + std::string(700, 'b');
  write("doc.md", "## One\n" + line + "\n## Two\nnothing\n## CAF\u00C9\n");
  Request request = on("doc.md");
  request.contains = "cafe";
  const JsonValue result = run(request);
  const JsonValue::Array& units = at(result, {"units"}).asArray();
  ASSERT_EQ(units.size(), 2U);
  const JsonValue& evidence = at(units[0], {"evidence"});
  EXPECT_EQ(number(evidence, {"match_start", "column"}), 301);
  EXPECT_EQ(number(evidence, {"match_end", "column"}), 305);
  // The evidence window reaches 160 scalars on each side of the match: 301 - 160 = 141 and 305 +
  // 160 = 465.
  EXPECT_EQ(number(evidence, {"start", "column"}), 141);
  EXPECT_EQ(number(evidence, {"end_exclusive", "column"}), 465);
  EXPECT_EQ(number(evidence, {"start", "line"}), 2);
  // The third heading matches on its own text; the unit "Two" has no match and is dropped.
  EXPECT_EQ(at(units[1], {"evidence", "text"}).asString(), "## CAF\u00C9");
  EXPECT_EQ(number(result, {"coverage", "matched_units"}), 2);
  EXPECT_EQ(at(result, {"contains"}).asString(), "cafe");
}

TEST_F(SourceUnits, PagingResumesExactly) {
  write("doc.md", "## A\na\n## B\nb\n## C\nc\n");
  Request request = on("doc.md");
  request.maxUnits = 1;
  std::vector<std::string> seen;
  JsonValue page = run(request);
  while (true) {
    for (const JsonValue& unit : at(page, {"units"}).asArray()) {
      seen.push_back(at(unit, {"heading"}).asString());
    }
    // matched_units counts from the current start line on, so the three pages report 3, 2 and 1.
    EXPECT_EQ(number(page, {"coverage", "matched_units"}), 3 - static_cast<int64_t>(seen.size()) + 1);
    const JsonValue* next = at(page, {"coverage"}).find("next_start_line");
    if (next == nullptr) {
      EXPECT_TRUE(at(page, {"coverage", "output_complete"}).asBool());
      break;
    }
    request.startLine = static_cast<int64_t>(next->asDouble());
    // Passing back the page's revision makes a file changed between pages fail with source_changed
    // rather than resume at a shifted line.
    request.expectedRevision = at(page, {"source", "revision"}).asString();
    page = run(request);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"## A", "## B", "## C"}));
  // A start line inside a unit skips that unit.
  request = on("doc.md");
  request.startLine = 2;
  EXPECT_EQ(number(run(request), {"coverage", "matched_units"}), 2);
}

TEST_F(SourceUnits, OutputBudgetDropsUnitsFromTheEnd) {
  write("doc.md", "## A\n" + std::string(300, 'a') + "\n## B\n" + std::string(300, 'b') + "\n");
  Request request = on("doc.md");
  const std::string whole = unitsText(request);
  request.maxChars = static_cast<int64_t>(whole.size()) + 1;
  EXPECT_EQ(unitsText(request), whole);
  request.maxChars = static_cast<int64_t>(whole.size());
  const JsonValue cut = run(request);
  EXPECT_EQ(at(cut, {"units"}).asArray().size(), 1U);
  EXPECT_EQ(number(cut, {"coverage", "next_start_line"}), 3);
  EXPECT_FALSE(at(cut, {"coverage", "output_complete"}).asBool());
  // At 400 even unit A with its 300 characters does not fit, and the command fails with
  // unit_output_limit instead of returning no unit; when nothing matches, an empty list succeeds.
  request.maxChars = 400;
  EXPECT_EQ(failure(request), "unit_output_limit");
  request.maxChars = 10;
  EXPECT_EQ(failure(request), "unit_output_limit");
  request.contains = "nowhere";
  request.maxChars = 1000;
  EXPECT_EQ(at(run(request), {"units"}).asArray().size(), 0U);
}

TEST_F(SourceUnits, RecordsWithDatesAndIds) {
  write("log.md", "intro\n"
                  "## Ticket 5 \u2014 2024-03-05\nbody\n## next heading\nloose\n"
                  "Ticket 6: 2023-12-31\nx\n## heading inside\nstill\n"
                  "Chat alpha\n"
                  "Ticket 7 | 2024-02-30\n"
                  "```\nTicket 8: 2024-06-01\n```\n");
  Request request = on("log.md");
  request.segmentation = "records";
  JsonValue result = run(request);
  const JsonValue::Array& units = at(result, {"units"}).asArray();
  ASSERT_EQ(units.size(), 3U);
  EXPECT_EQ(number(units[0], {"end_line"}), 3);
  EXPECT_EQ(at(units[0], {"record", "date"}).asString(), "2024-03-05");
  EXPECT_EQ(number(units[1], {"start_line"}), 6);
  EXPECT_EQ(number(units[1], {"end_line"}), 10);
  EXPECT_EQ(at(units[2], {"record", "date_status"}).asString(), "invalid");
  EXPECT_EQ(number(units[2], {"end_line"}), 14);
  // Without a date filter no unit is counted as undated, not even the one whose date is invalid.
  EXPECT_EQ(number(result, {"coverage", "undated_units"}), 0);
  EXPECT_EQ(result.find("heading_level"), nullptr);
  EXPECT_EQ(at(result, {"scope"}).asString(), "labeled_records");
  const std::string revision = at(result, {"source", "revision"}).asString();
  std::string input = revision;
  input.push_back('\0');
  input += "log.md";
  input.push_back('\0');
  input += "2";
  EXPECT_EQ(at(units[0], {"unit_id"}).asString(), "sha256:" + platform::sha256Hex(input));

  // With this lower bound only unit 0 passes; unit 1 is earlier and unit 2, whose date is invalid,
  // counts as undated. A bound equal to unit 0's own date drops it too, so the bound is exclusive.
  request.afterDate = "2024-01-01";
  result = run(request);
  ASSERT_EQ(at(result, {"units"}).asArray().size(), 1U);
  EXPECT_EQ(number(result, {"coverage", "undated_units"}), 1);
  EXPECT_EQ(at(result, {"after_date"}).asString(), "2024-01-01");
  request.afterDate = "2024-03-05";
  EXPECT_EQ(at(run(request), {"units"}).asArray().size(), 0U);
}

TEST_F(SourceUnits, InvalidRequestsFailBeforeAnythingIsRead) {
  write("doc.md", "## A\n");
  const auto with = [](const std::function<void(Request&)>& change) {
    Request request = on("doc.md");
    change(request);
    return request;
  };
  const std::vector<Request> invalid = {
      with([](Request& r) { r.segmentation = "Records"; }),
      with([](Request& r) { r.segmentation = "sections"; }),
      with([](Request& r) { r.afterDate = "2024-01-01"; }),
      with([](Request& r) {
        r.segmentation = "records";
        r.afterDate = "2024-01-01";
        r.beforeDate = "2024-01-01";
      }),
      with([](Request& r) {
        r.segmentation = "records";
        r.beforeDate = "2024-13-01";
      }),
      with([](Request& r) { r.path = "../doc.md"; }),
      with([](Request& r) { r.path = "/doc.md"; }),
      with([](Request& r) { r.headingLevel = 0; }),
      with([](Request& r) { r.headingLevel = 7; }),
      with([](Request& r) { r.startLine = 0; }),
      with([](Request& r) { r.maxScanBytes = 536870913; }),
      with([](Request& r) { r.maxUnits = 201; }),
      with([](Request& r) { r.maxUnitChars = 100001; }),
      with([](Request& r) { r.maxChars = 1000001; }),
      with([](Request& r) { r.contains = std::string(257, 'a'); }),
      with([](Request& r) { r.contains = "   "; }),
      with([](Request& r) { r.contains = "a\nb"; }),
      with([](Request& r) { r.contains = "\xff"; }),
      with([](Request& r) { r.expectedRevision = "sha256:" + std::string(64, 'A'); }),
  };
  for (const Request& request : invalid) {
    state::ExitCode code{};
    EXPECT_EQ(failure(request, &code), "") << platform::writeJson(request.toJson(), platform::kCompactJson).value();
    EXPECT_EQ(code, state::ExitCode::usage);
  }
  // The maximum of each limit and a tab inside the phrase are accepted.
  const std::vector<Request> valid = {
      with([](Request& r) {
        r.segmentation = "records";
        r.beforeDate = "2024-01-01";
      }),
      with([](Request& r) {
        r.maxScanBytes = 536870912;
        r.maxUnits = 200;
        r.maxUnitChars = 100000;
      }),
      with([](Request& r) {
        r.maxChars = 1000000;
        r.headingLevel = 6;
      }),
      with([](Request& r) { r.contains = std::string(256, 'a'); }),
      with([](Request& r) { r.contains = "a\tb"; }),
  };
  for (const Request& request : valid) {
    EXPECT_EQ(failure(request), "success");
  }
  // The request is checked before the workspace.
  m_context.resolvedWorkspace.reset();
  state::ExitCode code{};
  EXPECT_EQ(failure(invalid.front(), &code), "");
  EXPECT_EQ(code, state::ExitCode::usage);
  EXPECT_EQ(failure(on("doc.md"), &code), "");
  EXPECT_EQ(code, state::ExitCode::noWorkspace);
}

TEST_F(SourceUnits, SourceFailures) {
  write("doc.md", "## A\nabc\n");
  write("notes.txt", "## A\n");
  write("bad.md", "## A\n\xff\n");
  ASSERT_EQ(::symlink(m_dir.join("doc.md").c_str(), m_dir.join("link.md").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/hostname", m_dir.join("outside.md").c_str()), 0);
  ASSERT_EQ(::symlink("gone.md", m_dir.join("dangling.md").c_str()), 0);
  // A .txt file, a missing file and a file holding invalid UTF-8 all give the same code.
  EXPECT_EQ(failure(on("notes.txt")), "unit_source_unavailable");
  EXPECT_EQ(failure(on("missing.md")), "unit_source_unavailable");
  // A link inside the workspace reads the file it leads to; the others read nothing.
  EXPECT_EQ(failure(on("link.md")), "success");
  EXPECT_EQ(failure(on("outside.md")), "unit_source_unavailable");
  EXPECT_EQ(failure(on("dangling.md")), "unit_source_unavailable");
  EXPECT_EQ(failure(on("bad.md")), "unit_source_unavailable");
  Request request = on("doc.md");
  // doc.md is 9 bytes, so a scan limit of 9 reads it whole and 8 stops short.
  request.maxScanBytes = 9;
  EXPECT_EQ(failure(request), "success");
  request.maxScanBytes = 8;
  EXPECT_EQ(failure(request), "unit_input_limit");
  request = on("doc.md");
  // A well-formed lowercase digest that differs from the file's revision.
  request.expectedRevision = "sha256:" + std::string(64, 'a');
  EXPECT_EQ(failure(request), "source_changed");
  // A file edited during the read.
  write("grow.md", "## A\n" + std::string(200000, 'x') + "\n");
  bool edited = false;
  // The third argument is called while the file is read; its first call rewrites the file much
  // shorter, and execute is expected to throw.
  EXPECT_THROW(units::execute(on("grow.md"), m_context,
                              [&](const std::string&, std::size_t) {
                                if (!edited) {
                                  edited = true;
                                  write("grow.md", "## B\n");
                                }
                              }),
               state::CommandError);
}

TEST_F(SourceUnits, EmptyFileAndFrontmatterOnly) {
  write("empty.md", "");
  JsonValue result = run(on("empty.md"));
  // An empty file has no lines, and its revision is the SHA-256 of zero bytes.
  EXPECT_EQ(number(result, {"coverage", "total_lines"}), 0);
  EXPECT_EQ(at(result, {"source", "revision"}).asString(), "sha256:" + platform::sha256Hex(""));
  // A byte-order mark before "---" still opens frontmatter; with no closing line, both lines stay
  // unsegmented.
  write("front.md", "\xEF\xBB\xBF---\n## x\n");
  result = run(on("front.md"));
  EXPECT_EQ(number(result, {"coverage", "unsegmented_lines"}), 2);
  // "---" on a later line opens no frontmatter, so "## y" starts a unit.
  write("late.md", "x\n---\n## y\n");
  EXPECT_EQ(at(run(on("late.md")), {"units"}).asArray().size(), 1U);
}

TEST(RecordHeader, RecognizesLabelledHeaders) {
  struct Case {
    std::string line;
    bool record;
    std::string identifier;
    std::string dateStatus;
  };
  // The table expects that a label needs a separator before a non-digit identifier, that up to
  // three spaces of indent are allowed but no tab, that identifiers stop at 128 scalars, that two
  // dates make the status ambiguous and that a date glued to further digits is ignored.
  const std::vector<Case> cases = {
      {"## Ticket 4821 \u2014 2024-03-05", true, "4821", "observed"},
      {"Ticket 123", true, "123", "absent"},
      {"Chat alpha", false, "", ""},
      {"Chat: alpha", true, "alpha", "absent"},
      {"Chat #alpha", true, "alpha", "absent"},
      {"interview 42 was moved", false, "", ""},
      {"interview 42 \u2014 moved", true, "42", "absent"},
      {"interview 42 2024-01-09 moved", true, "42", "observed"},
      {"## Caso A-17 notes", true, "A-17", "absent"},
      {"**Ticket 12**", true, "12", "absent"},
      {"**Ticket 12** notes", false, "", ""},
      {"**Ticket 12:** notes", true, "12", "absent"},
      {"TICKET 9 | 2024-02-30", true, "9", "invalid"},
      {"Ticket 9: 2024-01-01 to 2024-01-05", true, "9", "ambiguous"},
      {"Ticket 9 \u2014 ref 12024-01-05", true, "9", "absent"},
      {"    Ticket 9", false, "", ""},
      {"\tTicket 9", false, "", ""},
      {"   Ticket 9", true, "9", "absent"},
      {"Ticket 7, reopened", false, "", ""},
      {"Ticket 1" + std::string(128, 'a'), false, "", ""},
      {"Ticket 1" + std::string(127, 'a'), true, "1" + std::string(127, 'a'), "absent"},
      {"conversaci\u00F3n: 7", true, "7", "absent"},
      {"Caso \u4E09", true, "\u4E09", "absent"},
      {"Caso \u00C9", false, "", ""},
      // Long runs that a backtracking engine could stumble over stay quick.
      {"Ticket " + std::string(60000, '#'), false, "", ""},
      {"Ticket 1 " + std::string(30000, '-') + "2024-01-01", true, "1", "observed"},
  };
  for (const Case& test : cases) {
    // The second argument is the line number recorded in each span.
    const std::optional<RecordHeader> header = RecordHeader::recognize(test.line, 3);
    ASSERT_EQ(header.has_value(), test.record) << test.line.substr(0, 80);
    if (header) {
      EXPECT_EQ(header->identifier.value, test.identifier) << test.line.substr(0, 80);
      EXPECT_EQ(header->dateStatus, test.dateStatus) << test.line.substr(0, 80);
    }
  }
}

TEST(RecordHeader, ColumnsCountScalarsFromTheLineStart) {
  // Columns count scalars from 0: "## " is 3, "Ticket" ends at 9, "4821" spans 10-14, and the em
  // dash is one scalar, so the date starts at 17 and ends at 27.
  std::optional<RecordHeader> header = RecordHeader::recognize("## Ticket 4821 \u2014 2024-03-05", 12);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->label.start.column, 3);
  EXPECT_EQ(header->label.endExclusive.column, 9);
  EXPECT_EQ(header->identifier.start.column, 10);
  EXPECT_EQ(header->identifier.endExclusive.column, 14);
  ASSERT_TRUE(header->dateEvidence);
  EXPECT_EQ(header->dateEvidence->start.column, 17);
  EXPECT_EQ(header->dateEvidence->endExclusive.column, 27);
  EXPECT_EQ(header->dateEvidence->start.line, 12);
  EXPECT_EQ(records::compactText(*header),
            "{\"date\":\"2024-03-05\",\"date_evidence\":{\"end_exclusive\":{\"column\":27,\"line\":12},\"start\":{"
            "\"column\":17,\"line\":12},\"value\":\"2024-03-05\"},\"date_status\":\"observed\",\"identifier\":{"
            "\"end_exclusive\":{\"column\":14,\"line\":12},\"start\":{\"column\":10,\"line\":12},\"value\":\"4821\"},"
            "\"label\":{\"end_exclusive\":{\"column\":9,\"line\":12},\"start\":{\"column\":3,\"line\":12},\"value\":"
            "\"Ticket\"}}");
  // The byte-order mark counts as one scalar, so the label starts at column 1.
  header = RecordHeader::recognize("\xEF\xBB\xBFTicket 123", 1);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->label.start.column, 1);
  // Without a day, the date members are left out.
  EXPECT_EQ(records::compactText(*header),
            "{\"date_status\":\"absent\",\"identifier\":{\"end_exclusive\":{\"column\":11,\"line\":1},\"start\":{"
            "\"column\":8,\"line\":1},\"value\":\"123\"},\"label\":{\"end_exclusive\":{\"column\":7,\"line\":1},"
            "\"start\":{\"column\":1,\"line\":1},\"value\":\"Ticket\"}}");
  // Line number 0 is rejected.
  EXPECT_FALSE(RecordHeader::recognize("Ticket 1", 0));
}

TEST(RecordHeader, ValidDates) {
  // A leap day, the smallest year and a year-end day are valid.
  for (const char* good : {"2024-02-29", "0001-01-01", "2023-12-31"}) {
    EXPECT_TRUE(RecordHeader::validDate(good)) << good;
  }
  // Rejected: a leap day in a common year, day 31 of a 30-day month, year zero, a one-digit month,
  // month or day 0, month 13, fullwidth digits, slashes and an empty string.
  for (const char* bad : {"2023-02-29", "2024-04-31", "0000-01-01", "2024-1-05", "2024-00-10", "2024-13-01",
                          "2024-01-00", "\uFF12\uFF10\uFF12\uFF14-01-01", "2024/01/01", ""}) {
    EXPECT_FALSE(RecordHeader::validDate(bad)) << bad;
  }
}

}  // namespace
}  // namespace nimbrook::units
