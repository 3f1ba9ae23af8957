// SPDX-License-Identifier: MIT
#include "TestFixture.hpp"

#include <string>
#include <utility>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

class UnitsToolsTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    write("log.md", "# Log\n## A\nfirst caf\u00E9\n## B\nsecond\n", kOlder);
  }
};

// The tool and the command give the same document.
TEST_F(UnitsToolsTest, UnitsEqualTheCommand) {
  const auto printed = cli().run({"units", "log.md", "--contains", "CAFE", "--max-units", "1"});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  ASSERT_FALSE(printed.out.empty());
  // Only the printed form ends in a newline. The tool's answer is compared with that text once it
  // is parsed, so the newline plays no part in the comparison.
  EXPECT_EQ(printed.out.back(), '\n');
  const JsonValue result = call("nimbrook_units", R"({"path": "log.md", "contains": "CAFE", "max_units": 1})");
  // The tool's structuredContent must be the very JSON value the command printed, not just a
  // similar one.
  EXPECT_EQ(*result.find("structuredContent"), parsed(printed.out));
}

// Each case pairs one bad argument set with the error code and exit code the failure must carry.
// Argument, source and output-limit problems exit with 2, and a workspace that cannot be resolved
// exits with 3.
TEST_F(UnitsToolsTest, UnitsFailuresCarryTheirCodes) {
  struct Case {
    std::string arguments;
    std::string code;
    int64_t exitCode;
  };
  // The cases in order are a lines count, no path at all, a heading_level written as a string, a
  // heading_level of 7, an after_date, a file that does not exist, a max_chars of 20, and a
  // workspace that is not registered.
  const std::vector<Case> cases = {
      {R"({"path": "log.md", "lines": 3})", "usage_error", 2},
      {R"({"heading_level": 2})", "usage_error", 2},
      {R"({"path": "log.md", "heading_level": "2"})", "usage_error", 2},
      {R"({"path": "log.md", "heading_level": 7})", "usage_error", 2},
      {R"({"path": "log.md", "after_date": "2024-01-01"})", "usage_error", 2},
      {R"({"path": "missing.md"})", "unit_source_unavailable", 2},
      {R"({"path": "log.md", "max_chars": 20})", "unit_output_limit", 2},
      {R"({"path": "log.md", "workspace": "/nowhere"})", "workspace_not_resolved", 3},
  };
  for (const Case& c : cases) {
    // The arguments are streamed into each expectation so that a failure names the case it came
    // from.
    const JsonValue failure = error(call("nimbrook_units", c.arguments));
    EXPECT_EQ(*failure.find("code"), JsonValue(c.code)) << c.arguments;
    EXPECT_EQ(*failure.find("exitCode"), JsonValue(c.exitCode)) << c.arguments;
  }
}

// The batch schema is the same for the tool and the command, but each item's context carries the
// schema of its caller: nimbrook.mcp/v1 from the tool and nimbrook.cli/v1 from the command.
TEST_F(UnitsToolsTest, ContextBatchAnswersInTheToolFormat) {
  // The tool takes the request inline under "request". Here fields asks for the declared status of
  // each item.
  const JsonValue answer = payload("nimbrook_context_batch", R"({"request": {"ranges": [{"path": "alpha.md"}],
                                                                 "fields": ["status"]}})");
  EXPECT_EQ(*answer.find("schema"), JsonValue("nimbrook.context-batch/v1"));
  const JsonValue& item = answer.find("items")->asArray().at(0);
  EXPECT_EQ(*item.find("context")->find("schema"), JsonValue("nimbrook.mcp/v1"));
  EXPECT_EQ(*item.find("declared_fields")->find("status")->find("value"), JsonValue("done"));

  // The command reads the same kind of request from a file instead. writeFile returns the path
  // that is then handed to --request-file.
  const std::string request = dir.writeFile("request.json", R"({"ranges": [{"path": "alpha.md"}]})");
  const auto printed = cli().run({"context-batch", "--request-file", request});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  EXPECT_EQ(printed.out.back(), '\n');
  EXPECT_EQ(*parsed(printed.out).find("items")->asArray().at(0).find("context")->find("schema"),
            JsonValue("nimbrook.cli/v1"));
  // A request file that does not exist is a usage error that exits with 2 and still prints a JSON
  // error. Leaving out --request-file entirely exits with 64 and is not parsed.
  const auto missing = cli().run({"context-batch", "--request-file", dir.join("none.json")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(*parsed(missing.out).find("error")->find("code"), JsonValue("usage_error"));
  EXPECT_EQ(cli().run({"context-batch"}).exitCode, 64);
}

// A batch confined to a scope captured in this run, named by its id or
// passed whole as `selection`, reads its sources; a range of a file outside
// the scope is refused either way, though it reads without the scope.
TEST_F(UnitsToolsTest, ContextBatchReadsWithinAScopeByIdOrWhole) {
  // This captures a scope holding alpha.md alone. The id from its manifest is reused below.
  const JsonValue manifest = payload("nimbrook_scope", R"({"files": ["alpha.md"]})");
  ASSERT_NE(manifest.find("id"), nullptr);
  const std::string id = manifest.find("id")->asString();
  const std::string inside = R"("request": {"ranges": [{"path": "alpha.md", "lines": 2}]})";
  const std::string outside = R"("request": {"ranges": [{"path": "alpha.md"}, {"path": "beta.md"}]})";
  // Without a scope, the request that also reads beta.md succeeds. This is the baseline against
  // which the refusal inside the loop is measured.
  EXPECT_EQ(*call("nimbrook_context_batch", "{" + outside + "}").find("isError"), JsonValue(false));
  // The same scope is named in two ways, first by its id and then as the whole manifest written as
  // compact JSON under selection. Both forms must give the same answers.
  for (const std::string& scope :
       {R"("scope_id": ")" + id + "\"", R"("selection": )" + *platform::writeJson(manifest, platform::kCompactJson)}) {
    const JsonValue answer = payload("nimbrook_context_batch", "{" + inside + ", " + scope + "}");
    ASSERT_NE(answer.find("selection_id"), nullptr) << scope;
    EXPECT_EQ(*answer.find("selection_id"), JsonValue(id)) << scope;
    ASSERT_EQ(answer.find("items")->asArray().size(), 1U) << scope;
    EXPECT_EQ(*answer.find("items")->asArray()[0].find("context")->find("source")->find("path"), JsonValue("alpha.md"));
    // The request that reaches beta.md, which succeeded without a scope, is refused with
    // invalid_scope and exit code 2 in both forms.
    const JsonValue refused = error(call("nimbrook_context_batch", "{" + outside + ", " + scope + "}"));
    EXPECT_EQ(*refused.find("code"), JsonValue("invalid_scope")) << scope;
    EXPECT_EQ(*refused.find("exitCode"), JsonValue(2)) << scope;
  }
}

// The cases in order are no request, only a workspace, a format given beside the request, a format
// given inside it, both selection and scope_id at once, a selection that is a string, a scope id
// that is not known, and a range of a file that does not exist.
TEST_F(UnitsToolsTest, ContextBatchArgumentFailures) {
  struct Case {
    std::string arguments;
    std::string code;
  };
  const std::vector<Case> cases = {
      {R"({})", "usage_error"},
      {R"({"workspace": "x"})", "usage_error"},
      {R"({"request": {"ranges": [{"path": "alpha.md"}]}, "format": "json"})", "usage_error"},
      {R"({"request": {"ranges": [{"path": "alpha.md"}], "format": "json"}})", "usage_error"},
      {R"({"request": {"ranges": [{"path": "alpha.md"}]}, "selection": {}, "scope_id": "x"})", "usage_error"},
      {R"({"request": {"ranges": [{"path": "alpha.md"}]}, "selection": "manifest"})", "invalid_scope"},
      {R"({"request": {"ranges": [{"path": "alpha.md"}]}, "scope_id": "unknown"})", "scope_unavailable"},
      {R"({"request": {"ranges": [{"path": "nowhere.md"}]}})", "batch_source_unavailable"},
  };
  for (const Case& c : cases) {
    const JsonValue failure = error(call("nimbrook_context_batch", c.arguments));
    EXPECT_EQ(*failure.find("code"), JsonValue(c.code)) << c.arguments;
  }
}

// An item too large for item_max_chars names the least budget at which the
// batch is answered: the tool answers with it and fails with one less.
TEST_F(UnitsToolsTest, ContextBatchItemBudgetIsTheLeastThatIsAnswered) {
  const std::vector<std::string> requests = {
      R"("ranges": [{"path": "loose.md"}])",
      R"("ranges": [{"path": "log.md", "start_line": 2, "lines": 2}], "relations": "outgoing")",
      R"("ranges": [{"path": "alpha.md"}, {"path": "plans/q3.md"}], "fields": ["status"])",
  };
  // The code and message of a call at `budget`; no code when it is answered.
  const auto failureAt = [this](const std::string& request, int64_t budget) {
    const JsonValue result = call("nimbrook_context_batch", R"({"request": {)" + request + R"(, "item_max_chars": )" +
                                                                std::to_string(budget) + "}}");
    const JsonValue* error = result.find("structuredContent")->find("error");
    EXPECT_EQ(*result.find("isError"), JsonValue(error != nullptr));
    return error != nullptr ? std::pair(error->find("code")->asString(), error->find("message")->asString())
                            : std::pair(std::string(), std::string());
  };
  const std::string prefix = "An item exceeds item_max_chars; raise it to at least ";
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    // The test takes a budget of 50 to be too small for every request. The ASSERTs stop the case
    // before the budget is read from a message that was never produced.
    const auto [code, message] = failureAt(request, 50);
    ASSERT_EQ(code, "batch_item_budget");
    ASSERT_EQ(message.rfind(prefix, 0), 0U) << message;
    // std::stoll reads the leading digits and stops at the first character that is not one, so any
    // text after the number is ignored.
    const int64_t needed = std::stoll(message.substr(prefix.size()));
    // If the message names 180, then a budget of 180 must be answered and a budget of 179 must
    // fail, which shows that 180 is the least budget that works.
    EXPECT_EQ(failureAt(request, needed).first, "");
    EXPECT_EQ(failureAt(request, needed - 1).first, "batch_item_budget");
  }
}

}  // namespace
}  // namespace nimbrook::mcp::testing
