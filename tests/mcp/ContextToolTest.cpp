// SPDX-License-Identifier: MIT
#include "TestFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// The workspace ID the tool reports in the continuation arguments for this workspace.
constexpr const char* kWorkspaceID = "00000000-0000-4000-8000-000000000001";

class ContextToolTest : public WorkspaceTest {
 public:
  // links.md holds a `parent` frontmatter link, a wikilink to alpha, and a Markdown link to beta.
  void SetUp() override {
    WorkspaceTest::SetUp();
    write("links.md", "---\nparent: plans/q3.md\n---\nSee [[alpha]] and [beta](beta.md).\nline 2\nline 3\n", kOlder);
  }

  /// The `error` of a failed context call and the call's text item, checked
  /// to be the compact form of the structured content.
  JsonValue contextError(const std::string& arguments) {
    // The call must be marked as an error.
    const JsonValue result = call("nimbrook_context", arguments);
    EXPECT_EQ(*result.find("isError"), JsonValue(true)) << text(result);
    const JsonValue* structured = result.find("structuredContent");
    // Without structured content there is nothing to check, so a null value is returned and the
    // field checks that follow in the test fail.
    if (structured == nullptr) {
      return JsonValue();
    }
    // The text item must parse to exactly the structured content.
    EXPECT_EQ(parsed(text(result)), *structured);
    EXPECT_EQ(*structured->find("schema"), JsonValue("nimbrook.mcp/v1"));
    EXPECT_EQ(*structured->find("operation"), JsonValue("context"));
    // A null value is returned when the structured content has no error member.
    return structured->find("error") != nullptr ? *structured->find("error") : JsonValue();
  }

  /// The structured result of a successful context call, checked to equal
  /// the parsed text item.
  JsonValue contextResult(const std::string& arguments) {
    // The call must succeed and its text item must parse to the structured content.
    const JsonValue result = call("nimbrook_context", arguments);
    EXPECT_EQ(*result.find("isError"), JsonValue(false)) << text(result);
    const JsonValue* structured = result.find("structuredContent");
    if (structured == nullptr) {
      // A success without structured content is recorded as a failure and yields a null value.
      ADD_FAILURE() << text(result);
      return JsonValue();
    }
    EXPECT_EQ(parsed(text(result)), *structured);
    return *structured;
  }
};

// The text item is compared byte for byte: compact JSON with keys in alphabetical order at every
// level.
TEST_F(ContextToolTest, EmptyArgumentsFailWithTheExactDocument) {
  const JsonValue result = call("nimbrook_context", "{}");
  EXPECT_EQ(*result.find("isError"), JsonValue(true));
  EXPECT_EQ(text(result),
            R"({"error":{"action":"Provide the required context argument and retry.","code":"invalid_arguments",)"
            R"("message":"Missing required argument 'path'."},"operation":"context","schema":"nimbrook.mcp/v1"})");
  EXPECT_EQ(*result.find("structuredContent"), parsed(text(result)));
}

// Each case expects the first check that fails. An unknown argument is reported before the path's
// type, and "alpha" is named rather than "zeta". Range, cursor and workspace checks come later in
// the list.
TEST_F(ContextToolTest, RefusesArgumentsInTheirOrder) {
  const struct {
    const char* arguments;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"path": null})", "invalid_arguments", "Argument 'path' must be a string."},
      {R"({"zeta": 1, "alpha": 2, "path": 3})", "invalid_arguments", "Unknown context argument 'alpha'."},
      {R"({"path": "a.md", "workspace": "/x", "workspace_id": "y"})", "invalid_arguments",
       "Select a workspace with either workspace or workspace_id, not both."},
      {R"({"path": "a.md", "relations": "all"})", "invalid_arguments",
       "Unknown relations mode. Valid values: none, outgoing, incoming, both."},
      {R"({"path": "a.md", "relations": "none", "edge_types": []})", "invalid_arguments",
       "edge_types must be a non-empty array of strings."},
      {R"({"path": "a.md", "edge_types": [1]})", "invalid_arguments", "Argument 'edge_types' item 1 must be a string."},
      {R"({"path": "a.md", "edge_types": "wikilink"})", "invalid_arguments",
       "Argument 'edge_types' must be an array of strings."},
      {R"({"path": "a.md", "edge_types": ["frontmatter:"]})", "invalid_arguments",
       "edge_types contains an unsupported relation type"},
      {R"({"path": "a.md", "edge_types": ["frontmatter:  "]})", "invalid_arguments",
       "edge_types contains an unsupported relation type"},
      {R"({"path": "a.md", "relations": "none", "relation_limit": 0})", "invalid_arguments",
       "Relation options have no effect when relations is none."},
      {R"({"path": "a.md", "relations": "none", "relations_cursor": "x"})", "invalid_arguments",
       "Relation options have no effect when relations is none."},
      {R"({"path": "a.md", "relations": "both", "relation_limit": 0})", "invalid_arguments",
       "relation_limit must be between 0 and 1000, and positive when relations are requested"},
      {R"({"path": "a.md", "lines": 40.5})", "invalid_arguments", "Argument 'lines' must be an in-range integer."},
      {R"({"path": "a.md", "lines": "40"})", "invalid_arguments", "Argument 'lines' must be an in-range integer."},
      {R"({"path": "a.md", "lines": 9223372036854775808})", "invalid_arguments",
       "Argument 'lines' must be an in-range integer."},
      {R"({"path": "a.md", "lines": 0})", "invalid_arguments", "lines must be between 1 and 1000"},
      {R"({"path": "a.md", "no_cache": 1})", "invalid_arguments", "Argument 'no_cache' must be a boolean."},
      {R"({"path": "a.md", "max_chars": 0})", "invalid_arguments", "max_chars must be between 1 and 100000"},
      {R"({"path": "a.md", "max_scan_bytes": 134217729})", "invalid_arguments",
       "max_scan_bytes must be between 1 and 134217728"},
      {R"({"path": "a.md", "date_fields": ["a","b","c","d","e","f","g","h","i","j","k"]})", "invalid_arguments",
       "date_fields must contain at most 10 non-empty field names"},
      {R"({"path": "a.md", "date_fields": [" \n"]})", "invalid_arguments",
       "date_fields must contain at most 10 non-empty field names"},
      {R"({"path": "a.md", "start_line": 0})", "invalid_range",
       "start_line must be at least 1 and start_column cannot be negative"},
      {R"({"path": "a.md", "start_column": -1})", "invalid_range",
       "start_line must be at least 1 and start_column cannot be negative"},
      {R"({"path": "a.md", "text_cursor": "abc", "start_line": 1})", "invalid_cursor",
       "text_cursor cannot be combined with explicit start_line or start_column"},
      {R"({"path": "a.md", "text_cursor": ""})", "invalid_cursor", "text_cursor must contain 1 to 4096 characters"},
      {R"({"path": "a.md", "text_cursor": "a", "relations_cursor": "b"})", "invalid_cursor",
       "text_cursor and relations_cursor cannot be used together"},
      {R"({"path": "../a.md"})", "invalid_arguments", "path must be a non-empty workspace-relative path"},
      {R"({"path": "links.md", "text_cursor": "not a cursor"})", "invalid_cursor",
       "cursor encoding or size is invalid"},
      {R"({"path": "/elsewhere/a.md"})", "outside_workspace", "The path is outside the selected workspace."},
  };
  // Tags any failure with the arguments of the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const JsonValue error = contextError(c.arguments);
    EXPECT_EQ(*error.find("code"), JsonValue(c.code));
    EXPECT_EQ(*error.find("message"), JsonValue(c.message));
  }
}

TEST_F(ContextToolTest, AcceptsWholeNumbersAndTextCursorWithoutRelations) {
  // 2.0 is accepted as the whole number 2, and the excerpt is the first two lines of links.md.
  const JsonValue result = contextResult(R"({"path": "links.md", "lines": 2.0, "relations": "none"})");
  EXPECT_EQ(*result.find("schema"), JsonValue("nimbrook.mcp/v1"));
  EXPECT_EQ(*result.find("excerpt")->find("text"), JsonValue("---\nparent: plans/q3.md\n"));
  const JsonValue& coverage = *result.find("coverage");
  // relation_limit is reported as 20 here, where none was passed and relations is none.
  EXPECT_EQ(*coverage.find("limits")->find("relation_limit"), JsonValue(20));
  // The next page comes from the tool, not a command line, and reads on.
  const JsonValue& next = *coverage.find("text_next");
  EXPECT_EQ(*next.find("tool"), JsonValue("nimbrook_context"));
  EXPECT_EQ(next.find("argv"), nullptr);
  // The continuation names the workspace by ID, so the second call selects the same workspace.
  EXPECT_EQ(*next.find("arguments")->find("workspace_id"), JsonValue(kWorkspaceID));
  const std::string cursor = next.find("cursor")->asString();
  const JsonValue second = contextResult(R"({"path": "links.md", "lines": 2, "relations": "none", "workspace_id": ")" +
                                         std::string(kWorkspaceID) + R"(", "text_cursor": ")" + cursor + R"("})");
  EXPECT_EQ(*second.find("excerpt")->find("text"), JsonValue("---\nSee [[alpha]] and [beta](beta.md).\n"));
}

TEST_F(ContextToolTest, GivesTheCommandsResultInTheMCPProjection) {
  // "--" ends the options, so the path cannot be read as an option.
  const auto command = cli().run({"context", "--relations", "both", "--date-field", "parent", "--", "links.md"});
  ASSERT_EQ(command.exitCode, 0) << command.err;
  JsonValue expected = parsed(command.out);
  // The tool is given the absolute path of a file inside the root and answers like the relative
  // command.
  JsonValue tool =
      contextResult(R"({"path": ")" + root + R"(/links.md", "relations": "both", "date_fields": ["parent"]})");
  // Only the schema, the continuations' interface and the observation time differ.
  EXPECT_EQ(*expected.find("schema"), JsonValue("nimbrook.cli/v1"));
  // Both results have their schema and observation time blanked before the comparison, after the
  // CLI schema is checked.
  for (JsonValue* result : {&expected, &tool}) {
    result->set("schema", JsonValue());
    result->find("observation")->set("observed_at", JsonValue());
  }
  EXPECT_EQ(tool, expected);
  EXPECT_EQ(tool.find("relations")->asArray().size(), 3u);
}

// Both unresolvable selectors give the same code and message; only the action names the selector
// that was passed.
TEST_F(ContextToolTest, NamesTheSelectorThatFailedToResolve) {
  const struct {
    const char* selector;
    const char* action;
  } cases[] = {
      {R"("workspace_id": "nope")",
       "Pass workspace_id with a registered workspace ID or select a workspace in this MCP session."},
      {R"("workspace": "/no/such/root")",
       "Pass workspace with a registered path or select a workspace in this MCP session."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    const JsonValue error = contextError(R"({"path": "links.md", )" + std::string(c.selector) + "}");
    EXPECT_EQ(*error.find("code"), JsonValue("workspace_not_resolved"));
    EXPECT_EQ(*error.find("message"), JsonValue("No registered workspace is selected."));
    EXPECT_EQ(*error.find("action"), JsonValue(c.action));
  }
}

TEST_F(ContextToolTest, AnswersAbsolutePathsAndMissingSources) {
  // The workspace root itself is refused as a path.
  JsonValue error = contextError(R"({"path": ")" + root + R"("})");
  EXPECT_EQ(*error.find("message"), JsonValue("path must be a non-empty workspace-relative path"));
  // A file that does not exist is answered with status "missing", not an error.
  const JsonValue missing = contextResult(R"({"path": "gone.md", "no_cache": true})");
  EXPECT_EQ(*missing.find("status"), JsonValue("missing"));
  // A budget failure passes through with the figure to retry with.
  error = contextError(R"({"path": "links.md", "max_chars": 1})");
  EXPECT_EQ(*error.find("code"), JsonValue("budget_too_small"));
  // JSON numbers are read as doubles, so the figure is cast back to an integer for the retry.
  const int64_t needed = static_cast<int64_t>(error.find("required_limits")->find("max_chars")->asDouble());
  const JsonValue fitted = contextResult(R"({"path": "links.md", "max_chars": )" + std::to_string(needed) + "}");
  EXPECT_EQ(*fitted.find("status"), JsonValue("readable"));
}

// The budget a failed call names is the least that is answered: the tool
// answers with it and fails with one less.
TEST_F(ContextToolTest, BudgetFigureIsTheLeastThatIsAnswered) {
  std::string wide;
  for (int i = 0; i < 40; ++i) {
    // Each piece mixes a CJK pair, an e with a combining accent and a flag made of two regional
    // indicators. Byte, code-point and grapheme counts of the text therefore all differ.
    wide += "\u6F22\u5B57 e\u0301 \U0001F1EB\U0001F1F7 ";
  }
  write("wide.md", wide + "\n[[alpha]]\n", kOlder);
  // The reads cover a loose file, one wide line, both relation directions with a date field,
  // incoming relations limited to one, and a missing file.
  const std::vector<std::string> reads = {
      R"("path": "loose.md", "relations": "none")",
      R"("path": "wide.md", "relations": "none", "lines": 1)",
      R"("path": "links.md", "relations": "both", "date_fields": ["parent"])",
      R"("path": "alpha.md", "relations": "incoming", "relation_limit": 1)",
      R"("path": "gone.md", "relations": "none")",
  };
  // The error of a call at `budget`, or null when the call is answered.
  const auto errorAt = [this](const std::string& read, int64_t budget) {
    // `no_cache` is set on every call. structuredContent is dereferenced without a check, so each
    // call must return it.
    const JsonValue result =
        call("nimbrook_context", "{" + read + R"(, "no_cache": true, "max_chars": )" + std::to_string(budget) + "}");
    const JsonValue* error = result.find("structuredContent")->find("error");
    // isError must be true exactly when an error is present.
    EXPECT_EQ(*result.find("isError"), JsonValue(error != nullptr));
    return error != nullptr ? *error : JsonValue();
  };
  for (const std::string& read : reads) {
    SCOPED_TRACE(read);
    // A budget of 50 must be too small for every read listed.
    const JsonValue error = errorAt(read, 50);
    ASSERT_EQ(*error.find("code"), JsonValue("budget_too_small"));
    const auto needed = static_cast<int64_t>(error.find("required_limits")->find("max_chars")->asDouble());
    // The named figure itself must be answered, and one less must fail with the same code.
    EXPECT_EQ(errorAt(read, needed), JsonValue());
    const JsonValue below = errorAt(read, needed - 1);
    // `isObject` guards the lookup, since an answered call returns a null value.
    EXPECT_TRUE(below.isObject() && *below.find("code") == JsonValue("budget_too_small")) << needed - 1 << " answered";
  }
}

}  // namespace
}  // namespace nimbrook::mcp::testing
