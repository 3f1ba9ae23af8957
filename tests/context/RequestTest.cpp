// SPDX-License-Identifier: MIT
#include "context/Request.hpp"

#include "context/Errors.hpp"
#include "context/Records.hpp"
#include "platform/Json.hpp"
#include "records/RecordJson.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nimbrook::context {
namespace {

using Fields = Request::Fields;
using Case = ValidationCase;

// Only the path is set, so every other field keeps the default that make fills in; each test
// changes just the fields under test from this base.
Fields fieldsFor(std::string path = "notes/a.md") {
  Fields fields;
  fields.path = std::move(path);
  return fields;
}

// With only a path given, both "was explicit" flags must stay false; they are what later tell a
// caller's own start_line of 1 apart from the default 1 in the text_cursor rule.
TEST(Request, DefaultsAreTheVersionOneValues) {
  const Request request = Request::make(fieldsFor());
  EXPECT_EQ(1, request.startLine);
  EXPECT_EQ(0, request.startColumn);
  EXPECT_FALSE(request.startLineWasExplicit);
  EXPECT_FALSE(request.startColumnWasExplicit);
  EXPECT_EQ(40, request.lines);
  EXPECT_EQ(RelationMode::outgoing, request.relations);
  EXPECT_EQ((std::vector<std::string>{"wikilink", "mdlink", "frontmatter"}), request.edgeTypes);
  EXPECT_EQ(20, request.relationLimit);
  EXPECT_EQ(12000, request.maxChars);
}

// Each row breaks one rule; the first broken rule in the fixed order names the failure.
TEST(Request, ValidationOrderNamesTheFirstBrokenRule) {
  // change edits a fresh copy of the base fields; expectedCase and message are compared with what
  // the thrown ValidationError reports, so the wording is part of the contract.
  struct Row {
    const char* name;
    std::function<void(Fields&)> change;
    Case expectedCase;
    const char* message;
  };
  // 4097 is one character past the 4096 upper bound named in the text_cursor message.
  const std::string longCursor(4097, 'a');
  const std::vector<Row> rows{
      {"empty path", [](Fields& f) { f.path = ""; }, Case::invalidArguments,
       "path must be a non-empty workspace-relative path"},
      {"dot dot", [](Fields& f) { f.path = "a/../b.md"; }, Case::invalidArguments,
       "path must be a non-empty workspace-relative path"},
      {"absolute", [](Fields& f) { f.path = "/etc/passwd"; }, Case::invalidArguments,
       "path must be a non-empty workspace-relative path"},
      {"nul", [](Fields& f) { f.path = std::string("a\0b.md", 6); }, Case::invalidArguments,
       "path must be a non-empty workspace-relative path"},
      {"lines and chars 0",
       [](Fields& f) {
         // Both lines and max_chars are out of range, yet the expected message names lines, so the
         // lines check runs before any max_chars check.
         f.lines = 0;
         f.maxChars = 0;
       },
       Case::invalidArguments, "lines must be between 1 and 1000"},
      {"relation limit 0 outgoing", [](Fields& f) { f.relationLimit = 0; }, Case::invalidArguments,
       "relation_limit must be between 0 and 1000, and positive when relations are requested"},
      {"relation limit 1001 none",
       [](Fields& f) {
         // A limit of 1001 fails even with no relations requested, so the upper bound always
         // applies; the row above shows 0 fails only while a direction such as the default
         // outgoing is set.
         f.relationLimit = 1001;
         f.relations = RelationMode::none;
       },
       Case::invalidArguments, "relation_limit must be between 0 and 1000, and positive when relations are requested"},
      {"input bytes above cap", [](Fields& f) { f.maxInputBytes = 8388609; }, Case::invalidArguments,
       "max_input_bytes must be between 1 and 8388608"},
      {"eleven dates", [](Fields& f) { f.dateFields.assign(11, "due"); }, Case::invalidArguments,
       "date_fields must contain at most 10 non-empty field names"},
      {"blank date", [](Fields& f) { f.dateFields = {"  "}; }, Case::invalidArguments,
       "date_fields must contain at most 10 non-empty field names"},
      {"bare frontmatter colon", [](Fields& f) { f.edgeTypes = {"frontmatter:  "}; }, Case::invalidArguments,
       "edge_types contains an unsupported relation type"},
      {"capital wikilink", [](Fields& f) { f.edgeTypes = {"Wikilink"}; }, Case::invalidArguments,
       "edge_types contains an unsupported relation type"},
      {"long text cursor beats both cursors",
       [&](Fields& f) {
         // This row also breaks the two-cursor rule, so the text_cursor length check must run
         // before the mutual exclusion check.
         f.textCursor = longCursor;
         f.relationsCursor = "x";
       },
       Case::invalidCursor, "text_cursor must contain 1 to 4096 characters"},
      {"text cursor with explicit line 1",
       [](Fields& f) {
         // 1 equals the default start line, but setting the field still counts as explicit, so the
         // rule depends on whether the field was set and not on its value.
         f.textCursor = "abc";
         f.startLine = 1;
       },
       Case::invalidCursor, "text_cursor cannot be combined with explicit start_line or start_column"},
      {"both cursors",
       [](Fields& f) {
         // Both cursors are short and well formed, which leaves their combination as the only
         // broken rule.
         f.textCursor = "abc";
         f.relationsCursor = "def";
       },
       Case::invalidCursor, "text_cursor and relations_cursor cannot be used together"},
      {"relations cursor without mode",
       [](Fields& f) {
         // Relations none with limit 0 keeps the relation_limit rule satisfied, so the missing
         // direction is the only fault left for the relations cursor.
         f.relationsCursor = "def";
         f.relations = RelationMode::none;
         f.relationLimit = 0;
       },
       Case::invalidCursor, "relations_cursor requires a relation direction"},
      {"negative column", [](Fields& f) { f.startColumn = -1; }, Case::invalidRange,
       "start_line must be at least 1 and start_column cannot be negative"},
  };
  // Each row starts from a new base so edits from earlier rows cannot leak; an accepted row is
  // recorded as a failure and the loop goes on to the next row.
  for (const Row& row : rows) {
    Fields fields = fieldsFor();
    row.change(fields);
    try {
      Request::make(fields);
      ADD_FAILURE() << row.name << ": accepted";
    } catch (const ValidationError& error) {
      EXPECT_EQ(row.expectedCase, error.validationCase()) << row.name;
      EXPECT_EQ(row.message, error.message()) << row.name;
    }
  }
}

TEST(Request, AcceptedEdgeCases) {
  // A leading dot folder, a space and a backslash are all allowed; only empty, absolute, dot-dot
  // and NUL paths were refused above.
  Fields fields = fieldsFor(".hidden/with space\\back.md");
  // A frontmatter type with a named field may carry trailing spaces, unlike "frontmatter:"
  // followed only by spaces.
  fields.edgeTypes = {"frontmatter:status  ", "frontmatter"};
  fields.relations = RelationMode::incoming;
  // A relations cursor is allowed here because a direction, incoming, is set.
  fields.relationsCursor = "abc";
  fields.startLine = 5;
  // 8388608 is exactly the cap, so the max_input_bytes bound is inclusive; 8388609 was refused
  // above.
  fields.maxInputBytes = 8388608;
  fields.maxScanBytes = 134217728;
  const Request request = Request::make(fields);
  EXPECT_TRUE(request.startLineWasExplicit);
  EXPECT_EQ(5, request.startLine);

  // With no direction requested, a zero limit and an empty edge type list are both valid.
  Fields none = fieldsFor();
  none.relations = RelationMode::none;
  none.relationLimit = 0;
  none.edgeTypes = {};
  EXPECT_NO_THROW(Request::make(none));
}

TEST(Request, JsonFormRoundTripsAndRefusesWrongTypes) {
  // parseJson's result is dereferenced unchecked, so every text here must be well-formed JSON;
  // fromJson reports refusal through Result instead of throwing.
  const auto read = [](const char* text) { return Request::fromJson(*platform::parseJson(text)); };
  // A null lines value counts as absent, giving the default 40, and the unknown "extra" key is
  // ignored, so the result equals make on the path alone.
  const platform::Result<Request> minimal = read(R"({"path":"a.md","lines":null,"extra":1})");
  ASSERT_TRUE(minimal.hasValue()) << minimal.error().message;
  EXPECT_EQ(Request::make(fieldsFor("a.md")), *minimal);
  // start_line is left out of the written form because it was not explicit, and reading that text
  // back yields an equal request.
  const std::string written = records::compactText(*minimal);
  EXPECT_EQ(std::string::npos, written.find("start_line"));
  EXPECT_EQ(*minimal, *Request::fromJson(*platform::parseJson(written)));

  // A start_line of 1 given in JSON marks the start as explicit even though it equals the default.
  const platform::Result<Request> explicitStart = read(R"({"path":"a.md","start_line":1})");
  ASSERT_TRUE(explicitStart.hasValue());
  EXPECT_TRUE(explicitStart->startLineWasExplicit);
  // Refused in turn: null for start_line (unlike lines), a number sent as a string, a missing
  // path, a mode in the wrong case, and a lines value outside its range.
  for (const char* bad : {R"({"path":"a.md","start_line":null})", R"({"path":"a.md","lines":"40"})", R"({"lines":40})",
                          R"({"path":"a.md","relations":"All"})", R"({"path":"a.md","lines":0})"}) {
    const platform::Result<Request> refused = read(bad);
    ASSERT_FALSE(refused.hasValue()) << bad;
    // find returning 0 checks that the prefix begins the message and is not merely somewhere
    // inside it.
    EXPECT_EQ(0u, refused.error().message.find("Invalid Nimbrook context request: ")) << bad;
  }
}

TEST(Error, RequiredLimitsAreCheckedAndWrittenSorted) {
  // Spaces around the message are accepted, as is a positive max_input_bytes limit.
  EXPECT_NO_THROW(Error(ErrorCode::inputLimit, " m ", "a", RequiredLimits{{"max_input_bytes", 5}}));
  // A zero value, a negative value and a misspelled limit name are each refused with
  // ValidationError.
  for (const auto& limits :
       std::vector<RequiredLimits>{{{"max_input_bytes", 0}}, {{"max_input_bytes", -3}}, {{"max_input_byte", 4}}}) {
    EXPECT_THROW(Error(ErrorCode::inputLimit, "m", "a", limits), ValidationError);
  }
  // A message of only whitespace is refused.
  EXPECT_THROW(Error(ErrorCode::inputLimit, " \n", "a"), ValidationError);
  const Error error(ErrorCode::budgetTooSmall, "m/x", "act", RequiredLimits{});
  // An empty RequiredLimits is still written, as an empty object, and keys come out sorted at both
  // levels.
  EXPECT_EQ(R"({"error":{"action":"act","code":"budget_too_small","message":"m/x","required_limits":{}},)"
            R"("operation":"context","schema":"nimbrook.cli/v1"})",
            renderContextErrorResponse(error, Schema::cliV1));
}

TEST(Records, SourceRelationAndDateRules) {
  // A revision must be "sha256:" plus exactly 64 lowercase hex characters: 63 and 65 characters,
  // an uppercase prefix and an uppercase final digit are each refused.
  const std::string hex(64, 'a');
  EXPECT_NO_THROW(Source::make("a.md", "1:2", "sha256:" + hex));
  for (const std::string& revision :
       {"sha256:" + hex.substr(1), "sha256:" + hex + "a", "SHA256:" + hex, "sha256:" + std::string(63, 'a') + "A"}) {
    EXPECT_THROW(Source::make("a.md", "1:2", revision), ValidationError) << revision;
  }
  // An empty second argument with no revision is refused.
  EXPECT_THROW(Source::make("a.md", "", std::nullopt), ValidationError);
  // A scheme must be non-empty and start with a letter (é counts, and '+' may follow), with no
  // spaces; a plain path has no scheme.
  EXPECT_TRUE(Relation::hasURIScheme("mailto:x"));
  EXPECT_TRUE(Relation::hasURIScheme("é+x:y"));
  EXPECT_FALSE(Relation::hasURIScheme(":x"));
  EXPECT_FALSE(Relation::hasURIScheme("1a:x"));
  EXPECT_FALSE(Relation::hasURIScheme("a b:x"));
  EXPECT_FALSE(Relation::hasURIScheme("notes/a.md"));
  EXPECT_THROW(Relation::make("a.md", "x.md", "frontmatter:Up", std::string("up"), Direction::outgoing,
                              RelationStatus::resolvedMarkdown),
               ValidationError);
  EXPECT_THROW(
      Relation::make("a.md", "x", "mdlink", std::nullopt, Direction::outgoing, RelationStatus::outsideWorkspace),
      ValidationError);
  // A ten-character string takes 30 encoded characters; 236 characters take 256.
  EXPECT_EQ(30, DeclaredDate::encodedValueCharacterCount(metadata::FrontmatterValue::string("2026-01-05")));
  EXPECT_EQ(256, DeclaredDate::encodedValueCharacterCount(metadata::FrontmatterValue::string(std::string(236, 'x'))));
  // Only the Z suffix is accepted, with or without fractional seconds; an explicit offset and a
  // bare date are refused.
  EXPECT_TRUE(Observation::isUTCISO8601("2026-12-15T07:12:05.123Z"));
  EXPECT_TRUE(Observation::isUTCISO8601("2026-12-15T07:12:05Z"));
  EXPECT_FALSE(Observation::isUTCISO8601("2026-12-15T07:12:05+00:00"));
  EXPECT_FALSE(Observation::isUTCISO8601("2026-12-15"));
}

TEST(Continuation, CommandLineOrderAndRules) {
  // The expected list shows the unset options written with their defaults, a fixed flag order, one
  // --edge-type per entry in the given order, and "--" before the path so "-dash.md" is not read
  // as an option.
  ContinuationArguments arguments;
  arguments.path = "-dash.md";
  arguments.relations = RelationMode::both;
  arguments.edgeTypes = {"mdlink", "wikilink"};
  arguments.relationsCursor = "CUR";
  arguments.noCache = true;
  EXPECT_EQ((std::vector<std::string>{"nimbrook",
                                      "context",
                                      "--lines",
                                      "40",
                                      "--relations",
                                      "both",
                                      "--edge-type",
                                      "mdlink",
                                      "--edge-type",
                                      "wikilink",
                                      "--relation-limit",
                                      "20",
                                      "--max-chars",
                                      "12000",
                                      "--max-input-bytes",
                                      "262144",
                                      "--max-scan-files",
                                      "5000",
                                      "--max-scan-bytes",
                                      "33554432",
                                      "--relations-cursor",
                                      "CUR",
                                      "--no-cache",
                                      "--format",
                                      "json",
                                      "--",
                                      "-dash.md"}),
            Continuation::cliArguments(arguments));
  EXPECT_NO_THROW(Continuation::make(arguments, "CUR", std::nullopt, std::nullopt));
  // The cursor passed to make has to equal the arguments' relations cursor; "OTHER" does not.
  EXPECT_THROW(Continuation::make(arguments, "OTHER", std::nullopt, std::nullopt), ValidationError);
  EXPECT_THROW(Continuation::make(arguments, "CUR", std::vector<std::string>{}, "nimbrook_context"), ValidationError);
  EXPECT_THROW(Continuation::make(arguments, "CUR", std::nullopt, "  "), ValidationError);

  // When relations are none and a text cursor is used, the JSON form leaves out edge_types and
  // relation_limit.
  ContinuationArguments text;
  text.path = "a.md";
  text.relations = RelationMode::none;
  text.textCursor = "T";
  const std::string json = records::compactText(text);
  EXPECT_EQ(std::string::npos, json.find("edge_types"));
  EXPECT_EQ(std::string::npos, json.find("relation_limit"));
}

}  // namespace
}  // namespace nimbrook::context
