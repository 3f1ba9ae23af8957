// SPDX-License-Identifier: MIT
#include "TestFixture.hpp"
#include "mcp/Protocol.hpp"
#include "mcp/QueryTool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// The exact refusal text expected whenever a tool runs with no resolvable workspace; both the
// query test and the list-tools test compare against this one string, so a change to the server's
// wording needs a change only here.
constexpr const char* kNoWorkspace =
    "The current directory is not inside a registered Nimbrook workspace. Run `nimbrook workspaces` to list them, "
    "or pass --workspace <path>.";

// The workspace-relative paths of a query-style payload's rows (none when
// the call failed).
std::vector<std::string> paths(const JsonValue& payload) {
  // Returns an empty list when the payload is not an object or has no "results" member, so a
  // refused call compares equal to "no rows" rather than throwing.
  std::vector<std::string> result;
  const JsonValue* rows = payload.isObject() ? payload.find("results") : nullptr;
  if (rows == nullptr) {
    return result;
  }
  for (const JsonValue& row : rows->asArray()) {
    // Precondition: every row carries a string "path" member, because the result of find is
    // dereferenced without a null check.
    result.push_back(row.find("path")->asString());
  }
  return result;
}

// Sorts the member names so that comparisons do not depend on the order the server wrote them in;
// for example {"b": 1, "a": 2} gives ["a", "b"].
std::vector<std::string> keys(const JsonValue& object) {
  std::vector<std::string> result;
  for (const auto& member : object.asObject()) {
    result.push_back(member.first);
  }
  std::sort(result.begin(), result.end());
  return result;
}

using QueryToolTest = WorkspaceTest;

// One status rule and no sort argument: the answer must have exactly these eight top-level keys,
// with the two done documents in the fixed order plans/q3.md, then alpha.md.
TEST_F(QueryToolTest, AnswersRowsWithTheDefaultProjectionAndCap) {
  const JsonValue answer =
      payload("nimbrook_query", R"({"filters": [{"field": "status", "operator": "=", "value": "done"}]})");
  EXPECT_EQ(keys(answer), (std::vector<std::string>{"generated_at", "results", "returned", "schema", "total_matches",
                                                    "truncated", "view", "workspace"}));
  EXPECT_EQ(*answer.find("schema"), JsonValue("nimbrook.mcp/v1"));
  // No saved view took part in a plain query, so "view" is present but null rather than absent.
  EXPECT_TRUE(answer.find("view")->isNull());
  EXPECT_EQ(*answer.find("workspace"), parsed(R"({"name": "Notes", "root": ")" + root + R"("})"));
  EXPECT_EQ(paths(answer), (std::vector<std::string>{"plans/q3.md", "alpha.md"}));
  // Nothing was cut here, so all three counters agree: 2 matched, 2 returned, not truncated.
  EXPECT_EQ(*answer.find("total_matches"), JsonValue(2));
  EXPECT_EQ(*answer.find("returned"), JsonValue(2));
  EXPECT_EQ(*answer.find("truncated"), JsonValue(false));
  // Default keys that the document has, title and time, no link.
  const JsonValue& first = answer.find("results")->asArray()[0];
  // The default projection lists the frontmatter only with the fields the document has, and gives
  // no nimbrookLink key unless the link is asked for.
  EXPECT_EQ(keys(first), (std::vector<std::string>{"frontmatter", "path", "title", "updatedAt"}));
  EXPECT_EQ(*first.find("frontmatter"), parsed(R"({"status": ["done"], "tags": ["work", "plan"]})"));
  EXPECT_EQ(*first.find("updatedAt"), JsonValue("2025-02-01T09:05:00Z"));
}

// A limit cuts the returned rows but never the count of matches.
TEST_F(QueryToolTest, LimitCutsAndCountsEveryMatch) {
  const std::string rule = R"("filters": [{"field": "status", "operator": "=", "value": "done"}])";
  // With limit 0 and two matches, returned is 0, total_matches is 2, and truncated is true because
  // 2 > 0.
  JsonValue answer = payload("nimbrook_query", "{" + rule + R"(, "limit": 0})");
  EXPECT_EQ(*answer.find("returned"), JsonValue(0));
  EXPECT_EQ(*answer.find("total_matches"), JsonValue(2));
  EXPECT_EQ(*answer.find("truncated"), JsonValue(true));
  // A limit equal to the match count, 2 of 2, cuts nothing, so truncated is false.
  answer = payload("nimbrook_query", "{" + rule + R"(, "limit": 2})");
  EXPECT_EQ(*answer.find("truncated"), JsonValue(false));
  // No document has this status, so 0 of 0 is returned and nothing counts as cut, even with limit
  // 0.
  answer =
      payload("nimbrook_query", R"({"filters": [{"field": "status", "operator": "=", "value": "none"}], "limit": 0})");
  EXPECT_EQ(*answer.find("truncated"), JsonValue(false));
}

// No document can be both done and doing, so combining the two rules with "all" finds 0 rows,
// while "any" finds 3: the two done documents plus one doing.
TEST_F(QueryToolTest, CombinesRulesByMatchAndAny) {
  const std::string rules = R"("filters": [{"field": "status", "operator": "=", "value": "done"},
                                           {"field": "status", "operator": "=", "value": "doing"}])";
  const struct {
    std::string extra;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {R"(, "match": "all")", 0},
      {R"(, "match": "ANY")", 0},
      {R"(, "match": "any")", 3},
      {R"(, "any": true, "match": "all")", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths(payload("nimbrook_query", "{" + rules + c.extra + "}")).size(), c.count) << c.extra;
  }
}

// Every projection keeps "path" and "frontmatter"; the fields argument only decides what else
// appears and what goes inside the frontmatter.
TEST_F(QueryToolTest, ProjectsTheFieldsAsked) {
  const std::string rule = R"("filters": [{"field": "title", "operator": "=", "value": "Beta"}])";
  // Asking only for the link adds nimbrookLink and leaves the frontmatter an empty object.
  JsonValue row = payload("nimbrook_query", "{" + rule + R"(, "fields": ["link"]})").find("results")->asArray()[0];
  EXPECT_EQ(keys(row), (std::vector<std::string>{"frontmatter", "nimbrookLink", "path"}));
  EXPECT_EQ(*row.find("frontmatter"), JsonValue::object());
  // "*" brings every frontmatter field of Beta, and an unknown name next to "*" is accepted here,
  // while ["nope"] alone is refused in RefusesBadArgumentsWithTheirMessages.
  row = payload("nimbrook_query", "{" + rule + R"(, "fields": ["*", "nope"]})").find("results")->asArray()[0];
  EXPECT_EQ(keys(*row.find("frontmatter")), (std::vector<std::string>{"priority", "status", "tags", "title"}));
  // "updated" becomes the top-level updatedAt key, while "priority" goes inside the frontmatter,
  // with its value as a list of text, ["1"].
  row = payload("nimbrook_query", "{" + rule + R"(, "fields": ["updated", "priority"]})").find("results")->asArray()[0];
  EXPECT_EQ(keys(row), (std::vector<std::string>{"frontmatter", "path", "updatedAt"}));
  EXPECT_EQ(*row.find("frontmatter"), parsed(R"({"priority": ["1"]})"));
}

TEST_F(QueryToolTest, ReadsBodyPhrasesPatternsAndSnippets) {
  // The default body search finds "cafe" in two documents, and with "exact": true it finds none,
  // so the default comparison is looser than exact matching.
  EXPECT_EQ(paths(payload("nimbrook_query", R"({"body_contains": ["cafe"]})")),
            (std::vector<std::string>{"plans/q3.md", "loose.md"}));
  EXPECT_EQ(paths(payload("nimbrook_query", R"({"body_contains": ["cafe"], "exact": true})")),
            std::vector<std::string>{});
  // "any_body" lets either body condition suffice: only alpha.md starts a line with "alpha", and
  // no document contains "zzz".
  EXPECT_EQ(paths(payload("nimbrook_query", R"({"body_matches": ["^alpha"], "body_contains": ["zzz"],
                                               "any_body": true})")),
            std::vector<std::string>{"alpha.md"});
  // Matches only when snippet is given; 0 gives the lines alone.
  JsonValue row = payload("nimbrook_query", R"({"body_contains": ["second"]})").find("results")->asArray()[0];
  // A body match without "snippet" returns no "matches" key at all.
  EXPECT_EQ(row.find("matches"), nullptr);
  row = payload("nimbrook_query", R"({"body_contains": ["second"], "snippet": 0})").find("results")->asArray()[0];
  EXPECT_EQ(*row.find("matches"), parsed(R"([{"line": 6, "text": "second line"}])"));
  // A snippet without a body search is accepted and collects nothing.
  row = payload("nimbrook_query", R"({"filters": [{"field": "title", "operator": "=", "value": "Beta"}],
                                      "snippet": 2})")
            .find("results")
            ->asArray()[0];
  EXPECT_EQ(row.find("matches"), nullptr);
}

// The priority rule keeps three documents: beta.md with 1, plans/q3.md with 2 and alpha.md with 5,
// as the between and >= cases in FilterValuesAreKeptAsGiven show. Sorting on the field gives 1, 2,
// 5, and ":desc" reverses it.
TEST_F(QueryToolTest, SortsByViewSortOrFrontmatterField) {
  const std::string rule = R"("filters": [{"field": "priority", "operator": ">", "value": 0}])";
  EXPECT_EQ(paths(payload("nimbrook_query", "{" + rule + R"(, "sort": "priority"})")),
            (std::vector<std::string>{"beta.md", "plans/q3.md", "alpha.md"}));
  EXPECT_EQ(paths(payload("nimbrook_query", "{" + rule + R"(, "sort": "priority:desc"})")),
            (std::vector<std::string>{"alpha.md", "plans/q3.md", "beta.md"}));
  // "path:asc" orders by the path text, so alpha.md < beta.md < plans/q3.md.
  EXPECT_EQ(paths(payload("nimbrook_query", "{" + rule + R"(, "sort": "path:asc"})")),
            (std::vector<std::string>{"alpha.md", "beta.md", "plans/q3.md"}));
  // A number beyond 64 bits keeps its text as the rule's value.
  EXPECT_EQ(paths(payload("nimbrook_query", R"({"filters": [{"field": "priority", "operator": "<",
                                                 "value": 123456789012345678901234567890}], "sort": "path"})")),
            (std::vector<std::string>{"alpha.md", "beta.md", "plans/q3.md"}));
}

// One table of refused calls: each argument of the wrong kind and each
// structural fault, with the message the agent sees.
TEST_F(QueryToolTest, RefusesBadArgumentsWithTheirMessages) {
  // A valid rule, so each case below fails on its own extra argument rather than on the missing
  // filter.
  const std::string rule = R"("filters": [{"field": "status", "operator": "=", "value": "done"}])";
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"{}", "query needs at least one structured filter, body_contains, or body_matches value."},
      {R"({"filters": {"field": "status"}})",
       "query needs at least one structured filter, body_contains, or body_matches value."},
      {R"({"filters": "status = done"})",
       "query needs at least one structured filter, body_contains, or body_matches value."},
      {R"({"filters": [7]})", "Each filter must be an object with field, operator, and optional value."},
      {R"({"filters": [{"field": 3, "operator": "="}]})", "Each filter needs a string field."},
      {R"({"filters": [{"field": "", "operator": "="}]})", "Each filter needs a string field."},
      {R"({"filters": [{"field": "status", "operator": ""}]})",
       "Each filter needs an operator from the tools/list schema."},
      {R"({"filters": [{"field": "priority", "operator": "between", "value": {"min": null, "max": null}}]})",
       "Range values need min and/or max."},
      {"{" + rule + R"(, "fields": "status,title"})", "Argument 'fields' must be an array of strings."},
      {"{" + rule + R"(, "fields": ["title", 3]})", "Argument 'fields' item 2 must be a string."},
      {"{" + rule + R"(, "limit": "5"})", "Argument 'limit' must be an integer."},
      {"{" + rule + R"(, "limit": 2.5})", "Argument 'limit' must be an integer."},
      {"{" + rule + R"(, "limit": -1})", "limit must be zero or greater."},
      {"{" + rule + R"(, "snippet": -1})", "snippet must be zero or greater."},
      {R"({"snippet": -1})", "snippet must be zero or greater."},
      {"{" + rule + R"(, "any": "true"})", "Argument 'any' must be a boolean."},
      {"{" + rule + R"(, "exact": null})", "Argument 'exact' must be a boolean."},
      {"{" + rule + R"(, "match": 1})", "Argument 'match' must be a string."},
      {"{" + rule + R"(, "sort": ["name"]})", "Argument 'sort' must be a string."},
      {"{" + rule + R"(, "project_id": 42})", "Argument 'project_id' must be a string."},
      {R"({"body_contains": "cafe"})", "Argument 'body_contains' must be an array of strings."},
      {R"({"body_matches": ["("]})", ""},
      {"{" + rule + R"(, "sort": "name:sideways"})", "Unknown sort direction 'sideways'. Use asc or desc."},
  };
  for (const auto& c : cases) {
    const JsonValue failure = error(call("nimbrook_query", c.arguments));
    ASSERT_TRUE(failure.isObject()) << c.arguments;
    // Skips the message comparison for cases whose expected text is empty.
    if (!c.message.empty()) {
      EXPECT_EQ(*failure.find("message"), JsonValue(c.message)) << c.arguments;
    }
    // Argument errors carry no code: the query tool is not always coded.
    EXPECT_EQ(failure.find("code"), nullptr) << c.arguments;
  }
  // An unknown projection field is refused, and only the start of the message is pinned, because
  // the list of known fields after it depends on the workspace.
  const JsonValue unknown = error(call("nimbrook_query", "{" + rule + R"(, "fields": ["nope"]})"));
  EXPECT_EQ(
      unknown.find("message")->asString().rfind("Unknown field 'nope' in this workspace. Known fields include: ", 0),
      0u);
}

// A filter's value is a value: a list keeps its items (a comma inside one
// belongs to it), a text keeps its spaces, a field name may hold spaces, and
// numbers, ranges and dates are typed by the field as a --where value is.
TEST_F(QueryToolTest, FilterValuesAreKeptAsGiven) {
  // Every fixture gets the kOlder time. joined.md holds one tag whose text contains a comma, not
  // two tags, and the two title pairs differ only by a leading word or by a doubled space.
  write("tagged/joined.md", "---\ntags:\n  - plan,alpha\n---\n", kOlder);
  write("tagged/plan.md", "---\ntags: [plan]\n---\n", kOlder);
  write("tagged/alpha.md", "---\ntags: [alpha]\n---\n", kOlder);
  write("keyed.md", "---\nmy key: v1\n---\n", kOlder);
  write("gamma.md", "---\ntitle: Gamma\n---\n", kOlder);
  write("the-gamma.md", "---\ntitle: The Gamma\n---\n", kOlder);
  write("spaced.md", "---\ntitle: \"Big  Plan\"\n---\n", kOlder);
  write("single.md", "---\ntitle: Big Plan\n---\n", kOlder);
  const struct {
    std::string filter;
    std::vector<std::string> paths;
  } cases[] = {
      {R"({"field": "tags", "operator": "any-of", "value": ["plan,alpha"]})", {"tagged/joined.md"}},
      {R"({"field": "tags", "operator": "any-of", "value": "plan,alpha"})",
       {"plans/q3.md", "tagged/alpha.md", "tagged/plan.md"}},
      {R"({"field": "tags", "operator": "includes", "value": "plan,alpha"})", {"tagged/joined.md"}},
      {R"({"field": "tags", "operator": "any-of", "value": ["plan", "alpha"]})",
       {"plans/q3.md", "tagged/alpha.md", "tagged/plan.md"}},
      {R"({"field": "my key", "operator": "=", "value": "v1"})", {"keyed.md"}},
      {R"({"field": "title", "operator": "=", "value": "Big  Plan"})", {"spaced.md"}},
      {R"({"field": "title", "operator": "matches", "value": " Gamma"})", {"the-gamma.md"}},
      {R"({"field": "priority", "operator": "=", "value": 5})", {"alpha.md"}},
      {R"({"field": "priority", "operator": ">=", "value": " 2 "})", {"alpha.md", "plans/q3.md"}},
      {R"({"field": "priority", "operator": "between", "value": {"min": 1, "max": "2"}})", {"beta.md", "plans/q3.md"}},
      {R"({"field": "priority", "operator": "between", "value": "1..2"})", {"beta.md", "plans/q3.md"}},
      {R"({"field": "status", "operator": "is-empty"})",
       {"gamma.md", "keyed.md", "loose.md", "single.md", "spaced.md", "tagged/alpha.md", "tagged/joined.md",
        "tagged/plan.md", "the-gamma.md"}},
  };
  for (const auto& c : cases) {
    // Each case sorts by path ascending so that the expected list has a fixed order.
    EXPECT_EQ(paths(payload("nimbrook_query", R"({"sort": "path:asc", "filters": [)" + c.filter + "]}")), c.paths)
        << c.filter;
  }
  // The brief reads its filters the same way.
  const std::string markdown =
      payload("nimbrook_brief", R"({"filters": [{"field": "tags", "operator": "any-of", "value": ["plan,alpha"]}]})")
          .find("markdown")
          ->asString();
  // The brief tool parses the array value the same way: joined.md is listed and plan.md, whose
  // single tag is "plan", is not.
  EXPECT_NE(markdown.find("tagged/joined.md"), std::string::npos) << markdown;
  EXPECT_EQ(markdown.find("tagged/plan.md"), std::string::npos) << markdown;
}

// The faults of one call are reported in the order of the tool's steps:
// the project, then the filters (once the catalogue is known), the sort, the
// body patterns, and only then the projection and the limit.
TEST_F(QueryToolTest, ReportsTheFirstFaultInStepOrder) {
  // A valid filter shape on an unknown field, which fails only once the workspace's field
  // catalogue is read.
  const std::string unknownField = R"("filters": [{"field": "nosuch", "operator": "="}])";
  const std::string good = R"("filters": [{"field": "status", "operator": "=", "value": "done"}])";
  const struct {
    std::string tool;
    std::string arguments;
    std::string message;
  } cases[] = {
      {"nimbrook_query", R"({"filters": ["x"], "project_id": "42"})", "A project or member ID must be a UUID."},
      {"nimbrook_query", "{" + unknownField + R"(, "limit": -1})", "Unknown field 'nosuch' in this workspace."},
      {"nimbrook_query", "{" + unknownField + R"(, "fields": "title"})", "Unknown field 'nosuch' in this workspace."},
      {"nimbrook_query", "{" + unknownField + R"(, "any": "yes", "sort": 3})",
       "Unknown field 'nosuch' in this workspace."},
      {"nimbrook_query", "{" + good + R"(, "sort": "name:sideways", "limit": -1})", "Unknown sort direction"},
      {"nimbrook_query", "{" + good + R"(, "body_matches": ["("], "limit": -1, "fields": ["nope"]})",
       "Invalid regex '(' for --body-matches"},
      {"nimbrook_view_results", R"({"view": "Done", "body_matches": ["("], "limit": -1})",
       "Invalid regex '(' for --body-matches"},
      {"nimbrook_view_results", R"({"view": "Done", "body_matches": ["("], "fields": "title"})",
       "Invalid regex '(' for --body-matches"},
      {"nimbrook_view_results", R"({"view": "Done", "fields": ["nope"], "limit": -1})", "Unknown field 'nope'"},
  };
  for (const auto& c : cases) {
    const std::string message = error(call(c.tool, c.arguments)).find("message")->asString();
    // Only the start of each message is pinned, so the text after it is free.
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.tool << " " << c.arguments << "\n" << message;
  }
}

TEST_F(QueryToolTest, NeedsAWorkspaceAndIgnoresWorkspaceID) {
  // Two workspaces are registered and the server is started again with home; the call still finds
  // no workspace, and the "workspace_id" naming ID-1 does not select one.
  nimbrook::testing::writeRegistry(data, std::vector<nimbrook::testing::RegisteredWorkspace>{
                                             {root, "Notes", "ID-1"}, {dir.makeDir("other"), "Other", "ID-2"}});
  server(home);
  EXPECT_EQ(*error(call("nimbrook_query", R"({"body_contains": ["cafe"], "workspace_id": "ID-1"})")).find("message"),
            JsonValue(kNoWorkspace));
}

// The rows are the rows `nimbrook query --format json` prints for the same
// question and projection.
TEST_F(QueryToolTest, RowsEqualTheQueryCommand) {
  // The command line answers the same question with the same projection, and its JSON rows must
  // equal the tool's rows.
  const auto printed =
      cli().run({"query", "--where", "status = done", "--fields", "title,updated,status", "--format", "json"});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  const JsonValue answer = payload(
      "nimbrook_query",
      R"({"filters": [{"field": "status", "operator": "=", "value": "done"}], "fields": ["title", "updated", "status"]})");
  EXPECT_TRUE(Protocol::equal(*answer.find("results"), *parsed(printed.out).find("results")));
  // Only the length of "generated_at" is compared, against a timestamp of the same shape, so its
  // exact value may differ between the calls.
  EXPECT_EQ(answer.find("generated_at")->asString().size(), std::string("2025-02-01T09:05:00Z").size());
}

TEST_F(QueryToolTest, ScopesToAProjectAndReportsItsCoverage) {
  const auto created = cli().run({"projects", "create", "--name", "Launch", "--format", "json"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  const JsonValue createdJson = parsed(created.out);
  const std::string id = createdJson.find("projects")->asArray()[0].find("projectID")->asString();
  // organizationRevision is read as a double and passed as a whole-number text to "--if-revision",
  // so a value like 3.0 is written as "3".
  const std::string revision =
      std::to_string(static_cast<uint64_t>(createdJson.find("organizationRevision")->asDouble()));
  const auto added = cli().run({"projects", "add", id, "alpha.md", "--if-revision", revision});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // No filter at all: every available member.
  const JsonValue result = call("nimbrook_query", R"({"project_id": ")" + id + R"(", "filters": "ignored"})");
  const JsonValue answer = parsed(text(result));
  EXPECT_EQ(paths(answer), std::vector<std::string>{"alpha.md"});
  EXPECT_EQ(*answer.find("partial"), JsonValue(false));
  EXPECT_EQ(*answer.find("projectScope")->find("projectID"), JsonValue(id));
  // The project-scoped answer is also sent as structured content.
  EXPECT_NE(result.find("structuredContent"), nullptr);
  // A project_id that is not a UUID is refused before any lookup.
  EXPECT_EQ(*error(call("nimbrook_query", R"({"project_id": "nope"})")).find("message"),
            JsonValue("A project or member ID must be a UUID."));
}

// "(a|aa)*c" on 28 "a" stays under the limit of one match, but not a
// hundred times over: all patterns of one call share one allowance, so the
// call fails with the usage error and the server goes on.
TEST_F(QueryToolTest, PatternsOfOneCallShareOneTimeLimit) {
  // Each of the 100 notes has 28 "a" characters and no "c", so "(a|aa)*c" must try many splits on
  // each one before it fails.
  for (int i = 0; i < 100; ++i) {
    write("slow/n" + std::to_string(i) + ".md",
          "---\nnote: " + std::string(28, 'a') + " " + std::to_string(i) + "\n---\nBody\n", kOlder);
  }
  const JsonValue failure =
      error(call("nimbrook_query", R"({"filters": [{"field": "note", "operator": "matches", "value": "(a|aa)*c"}]})"));
  EXPECT_EQ(*failure.find("message"),
            JsonValue("Pattern '(a|aa)*c' of a matches rule took too long and was stopped. Simplify the pattern."));
  // After the stopped pattern the server still answers a new call normally.
  EXPECT_EQ(paths(payload("nimbrook_query", R"({"body_contains": ["second"]})")), std::vector<std::string>{"alpha.md"});
}

// Each JSON value is turned into the text a --where value would have.
TEST(FilterValueTextTest, WritesEachKindAsTheGrammarReadsIt) {
  const struct {
    const char* value;
    const char* text;
  } cases[] = {
      {"null", ""},
      {"true", "true"},
      {"3.0", "3"},
      {"2.5", "2.5"},
      {"-4", "-4"},
      {"\"doing\"", "doing"},
      {R"(["a", "b"])", "a,b"},
      {R"({"min": 1, "max": 5})", "1..5"},
      {R"({"min": 3})", "3.."},
      {R"({"max": "2025-01-01"})", "..2025-01-01"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    const JsonValue value = parsed(c.value);
    EXPECT_EQ(Tools::filterValueText(&value), c.text) << c.value;
  }
  // A missing value gives empty text, the same as JSON null.
  EXPECT_EQ(Tools::filterValueText(nullptr), "");
}

using ViewToolsTest = WorkspaceTest;

TEST_F(ViewToolsTest, ListsTheVisibleViews) {
  const JsonValue answer = payload("nimbrook_list_views");
  // Only one view is listed, though RefusesWithTheFirstFault shows a second saved view, "Secret".
  EXPECT_EQ(*answer.find("total_views"), JsonValue(1));
  EXPECT_TRUE(
      Protocol::equal(*answer.find("views"), parsed(R"([{"id": "V-DONE", "name": "Done", "icon": "D", "layout": "rows",
                                             "filter_summary": "status = done", "pinned": true}])")));
}

TEST_F(ViewToolsTest, EvaluatesASavedViewByIdOrName) {
  // The view's own rules and sort decide; filters and sort of the call do not.
  JsonValue answer = payload("nimbrook_view_results", R"({"view": "V-DONE", "sort": "path:desc",
      "filters": [{"field": "status", "operator": "=", "value": "doing"}]})");
  // The call's sort, "path:desc", would put plans/q3.md first and its filter asks for doing; the
  // view's own order and rule are applied instead.
  EXPECT_EQ(paths(answer), (std::vector<std::string>{"alpha.md", "plans/q3.md"}));
  EXPECT_EQ(*answer.find("view"), parsed(R"({"id": "V-DONE", "name": "Done"})"));
  EXPECT_EQ(answer.find("projectScope"), nullptr);
  // A view name is matched without regard to case: "done" finds Done.
  EXPECT_EQ(paths(payload("nimbrook_view_results", R"({"name": "done"})")).size(), 2u);
  // When both are given, "view" wins over "name", so Secret's rule returns beta.md.
  EXPECT_EQ(paths(payload("nimbrook_view_results", R"({"view": "Secret", "name": "Done"})")),
            std::vector<std::string>{"beta.md"});
  // Limit 1 of 2 matches gives truncated true while total_matches still counts both.
  answer = payload("nimbrook_view_results", R"({"view": "Done", "limit": 1})");
  EXPECT_EQ(*answer.find("truncated"), JsonValue(true));
  EXPECT_EQ(*answer.find("total_matches"), JsonValue(2));
}

TEST_F(ViewToolsTest, RefusesWithTheFirstFault) {
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"{}", "view_results requires 'view' as a saved view id or name."},
      {R"({"view": 1})", "Argument 'view' must be a string."},
      {R"({"name": null})", "Argument 'name' must be a string."},
      // The view is found before the snippet is checked.
      {R"({"view": "Nope", "snippet": -1})", "No saved view named 'Nope'. Saved views: \"Done\", \"Secret\"."},
      {R"({"view": "Done", "snippet": -1})", "snippet must be zero or greater."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*error(call("nimbrook_view_results", c.arguments)).find("message"), JsonValue(c.message)) << c.arguments;
  }
}

TEST_F(ViewToolsTest, RowsEqualTheViewResultsCommand) {
  // The command line's rows for the same view and projection must equal the tool's rows.
  const auto printed = cli().run({"view", "results", "Done", "--fields", "title,updated,priority", "--format", "json"});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  const JsonValue answer =
      payload("nimbrook_view_results", R"({"view": "Done", "fields": ["title", "updated", "priority"]})");
  EXPECT_TRUE(Protocol::equal(*answer.find("results"), *parsed(printed.out).find("results")));
}

using ListToolsTest = WorkspaceTest;

TEST_F(ListToolsTest, ListsWorkspacesWithTheLaunchDefault) {
  // view_count is 2 here, while the view list shows 1.
  const JsonValue expected = parsed(R"({"schema": "nimbrook.mcp/v1",
      "workspaces": [{"name": "Notes", "root": ")" +
                                    root + R"(", "view_count": 2}],
      "resolved_default": {"name": "Notes", "root": ")" +
                                    root + R"("}})");
  // Any argument, of any kind, is ignored.
  EXPECT_TRUE(Protocol::equal(payload("nimbrook_list_workspaces", R"({"workspace": 5})"), expected));
}

TEST_F(ListToolsTest, CuratesTheFieldVocabulary) {
  // The default answer is a curated subset of the fields, not the full catalogue.
  JsonValue answer = payload("nimbrook_list_fields");
  EXPECT_EQ(*answer.find("curated"), JsonValue(true));
  EXPECT_EQ(*answer.find("truncated"), JsonValue(false));
  std::vector<std::string> ids;
  for (const JsonValue& field : answer.find("fields")->asArray()) {
    ids.push_back(field.find("id")->asString());
  }
  // Fields of fewer than three documents (title, tags) are left out but counted.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "tags"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "status"), 1);
  EXPECT_GT(answer.find("total_fields")->asDouble(), static_cast<double>(ids.size()));

  // include_all lists every field, so the list's length equals total_fields; the "workspace"
  // number is ignored.
  answer = payload("nimbrook_list_fields", R"({"include_all": true, "workspace": 3})");
  EXPECT_EQ(*answer.find("curated"), JsonValue(false));
  EXPECT_EQ(answer.find("fields")->asArray().size(), static_cast<std::size_t>(answer.find("total_fields")->asDouble()));
  // include_all must be a real boolean; the string "true" is refused.
  EXPECT_EQ(*error(call("nimbrook_list_fields", R"({"include_all": "true"})")).find("message"),
            JsonValue("Argument 'include_all' must be a boolean."));
}

TEST_F(ListToolsTest, ProjectToolsAnswerWhatTheProjectsCommandPrints) {
  const auto created = cli().run({"projects", "create", "--name", "Launch", "--format", "json"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  const std::string id = parsed(created.out).find("projects")->asArray()[0].find("projectID")->asString();
  const auto shown = cli().run({"projects", "show", id, "--format", "json"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  std::string lower = id;
  // The tool gets the ID in lower case and must still return what "projects show" printed, so the
  // ID lookup does not depend on case.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_TRUE(Protocol::equal(payload("nimbrook_project", R"({"project_id": ")" + lower + R"("})"), parsed(shown.out)));

  const auto printed = cli().run({"projects", "list", "--format", "json"});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  // The "workspace" argument is ignored, and both the text content and the structured content
  // equal the command's JSON.
  const JsonValue result = call("nimbrook_list_projects", R"({"workspace": 12})");
  EXPECT_TRUE(Protocol::equal(parsed(text(result)), parsed(printed.out)));
  // The projects member makes the payload structured content too.
  EXPECT_TRUE(Protocol::equal(*result.find("structuredContent"), parsed(printed.out)));

  const struct {
    const char* arguments;
    const char* message;
    const char* code;
  } cases[] = {
      {"{}", "Missing required argument 'project_id'.", nullptr},
      {R"({"project_id": 42})", "Argument 'project_id' must be a string.", nullptr},
      {R"({"project_id": ""})", "A project or member ID must be a UUID.", nullptr},
      {R"({"project_id": "42"})", "A project or member ID must be a UUID.", nullptr},
      {R"({"project_id": "0e6e5b1c-5f1a-4c1e-9d6a-3b1f1c2d3e4f"})", "The project or member was not found.",
       "project_not_found"},
  };
  for (const auto& c : cases) {
    const JsonValue failure = error(call("nimbrook_project", c.arguments));
    EXPECT_EQ(*failure.find("message"), JsonValue(c.message)) << c.arguments;
    if (c.code != nullptr) {
      EXPECT_EQ(*failure.find("code"), JsonValue(c.code));
      EXPECT_EQ(*failure.find("exitCode"), JsonValue(4));
    } else {
      EXPECT_EQ(failure.find("code"), nullptr) << c.arguments;
    }
  }
}

TEST_F(ListToolsTest, ReportsAMissingWorkspaceBeforeArguments) {
  // Two workspaces are registered and none can be resolved from the restarted server.
  nimbrook::testing::writeRegistry(data, std::vector<std::string>{root, dir.makeDir("other")});
  server(home);
  // Each of these tools reports the missing workspace before it looks at its arguments, so the
  // invalid "include_all" value is never reached.
  for (const char* tool : {"nimbrook_list_fields", "nimbrook_list_projects", "nimbrook_project", "nimbrook_list_views",
                           "nimbrook_view_results"}) {
    EXPECT_EQ(*error(call(tool, R"({"include_all": "x"})")).find("message"), JsonValue(kNoWorkspace)) << tool;
  }
  // With no workspace resolved, the list of workspaces still answers, with a null default.
  EXPECT_TRUE(payload("nimbrook_list_workspaces").find("resolved_default")->isNull());
}

// A tool with a closed schema refuses an unknown argument before it reads
// any other (here a required one is missing too), with its own message,
// naming the first unknown name in byte order where the message names one.
TEST_F(WorkspaceTest, ClosedToolsRefuseUnknownArgumentsFirstWithTheirOwnMessages) {
  const struct {
    const char* tool;
    const char* message;
  } cases[] = {
      {"nimbrook_search", "Unknown search argument 'alpha' / Argumento de b\u00FAsqueda desconocido 'alpha'."},
      {"nimbrook_scope", "Unknown scope argument / Argumento de alcance desconocido."},
      {"nimbrook_units", "Invalid source unit request / Solicitud de unidades de fuente inv\u00E1lida."},
      {"nimbrook_context_batch", "Invalid context batch request / Solicitud de contexto agrupado inv\u00E1lida."},
      {"nimbrook_context", "Unknown context argument 'alpha'."},
  };
  for (const auto& c : cases) {
    // Both arguments are unknown and "zeta" comes first in the text, but messages that name an
    // argument name "alpha", the first in byte order.
    const JsonValue failure = error(call(c.tool, R"({"zeta": 1, "alpha": 2})"));
    EXPECT_EQ(*failure.find("message"), JsonValue(c.message)) << c.tool;
  }
  // A tool with an open schema leaves unknown arguments to its handler.
  EXPECT_EQ(*call("nimbrook_list_views", R"({"zeta": 1})").find("isError"), JsonValue(false));
}

}  // namespace
}  // namespace nimbrook::mcp::testing
