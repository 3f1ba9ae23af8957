// SPDX-License-Identifier: MIT
#include "TestFixture.hpp"
#include "mcp/Protocol.hpp"
#include "mcp/Tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nimbrook::mcp::testing {
namespace {

using platform::JsonValue;

// The input schema of the tool row that Tools::entry finds for `name`.
const JsonValue& schemaOf(const std::string& name) {
  const ToolEntry* tool = Tools::entry(name);
  EXPECT_NE(tool, nullptr) << name;
  return tool->definition.inputSchema;
}

// Turns a JSON array of strings into a vector so that it compares directly against expected lists.
std::vector<std::string> stringsOf(const JsonValue& array) {
  std::vector<std::string> result;
  for (const JsonValue& item : array.asArray()) {
    result.push_back(item.asString());
  }
  return result;
}

TEST(ToolTableTest, HoldsEighteenToolsInOrderWithTheirShapes) {
  const struct {
    const char* name;
    // The number of members under the schema's "properties".
    std::size_t properties;
    std::vector<std::string> required;
    // Whether toJson writes the fixed annotations object.
    bool hints;
    // Whether the schema has additionalProperties, which must then be false.
    bool strict;
  } expected[] = {
      {"nimbrook_list_workspaces", 1, {}, false, false},
      {"nimbrook_list_projects", 1, {}, true, false},
      {"nimbrook_project", 2, {"project_id"}, true, false},
      {"nimbrook_list_fields", 2, {}, false, false},
      {"nimbrook_search", 17, {"query"}, true, true},
      {"nimbrook_scope", 12, {}, true, true},
      {"nimbrook_query", 13, {}, false, false},
      {"nimbrook_list_views", 1, {}, false, false},
      {"nimbrook_view_results", 14, {}, false, false},
      {"nimbrook_refs", 3, {"path"}, false, false},
      {"nimbrook_units", 14, {"path"}, true, true},
      {"nimbrook_context_batch", 5, {"request"}, true, true},
      {"nimbrook_context", 17, {"path"}, false, true},
      {"nimbrook_comments", 12, {}, false, false},
      {"nimbrook_brief", 7, {}, false, false},
      {"nimbrook_path", 6, {"from", "to"}, false, false},
      {"nimbrook_link", 5, {"path"}, false, false},
      {"nimbrook_open", 4, {"path"}, false, false},
  };
  const auto& table = Tools::table();
  // Row i is compared with expected[i], so both the count of 18 and the order are checked.
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& e = expected[i];
    const ToolDefinition& definition = table[i].definition;
    EXPECT_EQ(definition.name, e.name);
    EXPECT_FALSE(definition.description.empty());
    const JsonValue& schema = definition.inputSchema;
    EXPECT_EQ(*schema.find("type"), JsonValue("object")) << e.name;
    EXPECT_EQ(schema.find("properties")->asObject().size(), e.properties) << e.name;
    EXPECT_EQ(stringsOf(*schema.find("required")), e.required) << e.name;
    // Non-strict schemas must leave additionalProperties out entirely, not set it to true.
    EXPECT_EQ(schema.find("additionalProperties") != nullptr, e.strict) << e.name;
    if (e.strict) {
      EXPECT_EQ(*schema.find("additionalProperties"), JsonValue(false));
    }
    const JsonValue written = definition.toJson();
    if (e.hints) {
      // All hinted tools share one annotation: read-only, not destructive, not open-world.
      EXPECT_EQ(
          *written.find("annotations"),
          JsonValue(JsonValue::Object{{"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}}));
    } else {
      EXPECT_EQ(written.find("annotations"), nullptr) << e.name;
    }
    // Only the filter value describes itself; no defaults or bounds anywhere.
    const std::string text = *Protocol::encode(schema);
    for (const char* word : {"\"default\"", "\"minimum\"", "\"maximum\""}) {
      EXPECT_EQ(text.find(word), std::string::npos) << e.name;
    }
  }
}

TEST(ToolTableTest, WritesTheSmallSchemasExactly) {
  // Exact encodings: keys sorted, and "required" written even when it is empty, as in the
  // list_fields schema.
  EXPECT_EQ(*Protocol::encode(schemaOf("nimbrook_refs")),
            R"({"properties":{"depth":{"type":"integer"},"path":{"type":"string"},"workspace":{"type":"string"}},)"
            R"("required":["path"],"type":"object"})");
  EXPECT_EQ(
      *Protocol::encode(schemaOf("nimbrook_list_fields")),
      R"({"properties":{"include_all":{"type":"boolean"},"workspace":{"type":"string"}},"required":[],"type":"object"})");
  // nimbrook_path takes edge_types as a single string, while nimbrook_context takes an array.
  EXPECT_EQ(*schemaOf("nimbrook_path").find("properties")->find("edge_types"),
            JsonValue(JsonValue::Object{{"type", "string"}}));
  EXPECT_EQ(*schemaOf("nimbrook_context").find("properties")->find("edge_types")->find("type"), JsonValue("array"));
  // The batch request object and each of its ranges items both reject unknown members.
  const JsonValue& request = *schemaOf("nimbrook_context_batch").find("properties")->find("request");
  EXPECT_EQ(*request.find("additionalProperties"), JsonValue(false));
  EXPECT_EQ(*request.find("properties")->find("ranges")->find("items")->find("additionalProperties"), JsonValue(false));
}

TEST(ToolTableTest, DerivesTheFilterOperatorsFromTheGrammar) {
  // The item schema of query's filters array, which holds the operator enum and its conditions.
  const JsonValue& item = *schemaOf("nimbrook_query").find("properties")->find("filters")->find("items");
  const std::vector<std::string> all = stringsOf(*item.find("properties")->find("operator")->find("enum"));
  EXPECT_EQ(all.size(), 33u);
  // The 33 operators are in byte order, so a symbol such as "!=" sorts before any word and
  // "within" comes last.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(all.front(), "!=");
  EXPECT_EQ(all.back(), "within");
  // Two allOf conditions split the operators: the first lists the six that take no value, the
  // second the 27 that do, and 6 + 27 = 33.
  const auto& conditions = item.find("allOf")->asArray();
  ASSERT_EQ(conditions.size(), 2u);
  const auto names = [](const JsonValue& condition) {
    return stringsOf(*condition.find("if")->find("properties")->find("operator")->find("enum"));
  };
  EXPECT_EQ(names(conditions[0]),
            (std::vector<std::string>{"this-week", "overdue", "is-true", "is-false", "is-empty", "is-not-empty"}));
  EXPECT_EQ(names(conditions[1]).size(), 27u);
  EXPECT_EQ(names(conditions[1]).front(), "=");
  // The value has a description but no type, since it accepts several shapes.
  EXPECT_EQ(*item.find("properties")->find("value"),
            JsonValue(JsonValue::Object{
                {"description", "Scalar, string array, or {min,max} range; omit for no-value operators."}}));

  const JsonValue& view = *schemaOf("nimbrook_view_results").find("properties");
  // view_results picks by view, not by project_id, and shares query's filters schema exactly.
  EXPECT_EQ(view.find("project_id"), nullptr);
  EXPECT_NE(view.find("view"), nullptr);
  EXPECT_EQ(*view.find("filters"), *schemaOf("nimbrook_query").find("properties")->find("filters"));
  // The comments schema offers three alternatives under oneOf.
  EXPECT_EQ(schemaOf("nimbrook_comments").find("oneOf")->asArray().size(), 3u);
  // The search selection pins the origin kinds and every coverage member a selection must report.
  const JsonValue& selection = *schemaOf("nimbrook_search").find("properties")->find("selection");
  EXPECT_EQ(stringsOf(*selection.find("properties")->find("origin")->find("properties")->find("kind")->find("enum")),
            (std::vector<std::string>{"files", "query", "view", "project"}));
  EXPECT_EQ(stringsOf(*selection.find("properties")->find("coverage")->find("required")),
            (std::vector<std::string>{"complete", "selected_files", "entries_inspected", "bytes_read",
                                      "excluded_by_reason"}));
}

using ServerTest = WorkspaceTest;

// Parses `text` with Protocol::readRequest, recording a test failure when it does not parse, and
// hands the request to the server.
std::optional<RpcResponse> handle(Server& server, const std::string& text) {
  auto request = Protocol::readRequest(text);
  EXPECT_TRUE(request.hasValue()) << text;
  return server.handle(*request);
}

// Writes "(none)" when the server gives no response, which is how a notification is answered.
std::string wire(const std::optional<RpcResponse>& response) {
  return response ? *Protocol::encode(response->toJson()) : std::string("(none)");
}

TEST_F(ServerTest, ListsOnlyTheToolsOfThisBuild) {
  // The cursor "x" is ignored: the full list comes back with no nextCursor.
  const auto response = handle(server(), R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})");
  std::vector<std::string> names;
  for (const JsonValue& tool : response->result->find("tools")->asArray()) {
    names.push_back(tool.find("name")->asString());
  }
  // Every tool of the table is listed, in table order.
  EXPECT_EQ(names,
            (std::vector<std::string>{"nimbrook_list_workspaces", "nimbrook_list_projects", "nimbrook_project",
                                      "nimbrook_list_fields", "nimbrook_search", "nimbrook_scope", "nimbrook_query",
                                      "nimbrook_list_views", "nimbrook_view_results", "nimbrook_refs", "nimbrook_units",
                                      "nimbrook_context_batch", "nimbrook_context", "nimbrook_comments",
                                      "nimbrook_brief", "nimbrook_path", "nimbrook_link", "nimbrook_open"}));
  EXPECT_EQ(response->result->find("nextCursor"), nullptr);
}

TEST_F(ServerTest, AnswersEachMethodAndNeverANotification) {
  Server& s = server();
  EXPECT_EQ(wire(handle(s, R"({"jsonrpc":"2.0","id":5,"method":"ping"})")), R"({"id":5,"jsonrpc":"2.0","result":{}})");
  // Unknown methods get error -32601, and the slash in the method name is written as "\/".
  EXPECT_EQ(wire(handle(s, R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})")),
            R"({"error":{"code":-32601,"message":"Method not found: resources\/list."},"id":3,"jsonrpc":"2.0"})");
  // Without an id each of these is a notification and gets no response, even ping or an unknown
  // method.
  for (const char* method :
       {"ping", "initialize", "tools/list", "resources/list", "notifications/initialized", "tools/call"}) {
    EXPECT_FALSE(handle(s, std::string(R"({"jsonrpc":"2.0","method":")") + method + R"("})").has_value()) << method;
  }
}

// A client pinned to an older published version gets that version back;
// any other ask (or none) gets the newest.
TEST_F(ServerTest, InitializeAnswersTheVersionTheClientAsked) {
  // Known versions are echoed back exactly. Anything else gets the newest: an unknown value, a
  // trailing blank, a number, or no version at all.
  Server& s = server();
  const struct {
    const char* params;
    const char* version;
  } cases[] = {
      {R"(, "params": {"protocolVersion": "2024-11-05"})", "2024-11-05"},
      {R"(, "params": {"protocolVersion": "2025-03-26"})", "2025-03-26"},
      {R"(, "params": {"protocolVersion": "2025-06-18"})", "2025-06-18"},
      {R"(, "params": {"protocolVersion": "2025-11-25"})", "2025-11-25"},
      {R"(, "params": {"protocolVersion": "2099-01-01"})", "2025-11-25"},
      {R"(, "params": {"protocolVersion": "2024-11-05 "})", "2025-11-25"},
      {R"(, "params": {"protocolVersion": 20241105})", "2025-11-25"},
      {R"(, "params": {})", "2025-11-25"},
      {"", "2025-11-25"},
  };
  for (const auto& c : cases) {
    const auto response = handle(s, std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize")") + c.params + "}");
    ASSERT_TRUE(response && response->result) << c.params;
    EXPECT_EQ(*response->result->find("protocolVersion"), JsonValue(c.version)) << c.params;
  }
}

// Each failure inside tools/call comes back as a result with isError true, never as a JSON-RPC
// error.
TEST_F(ServerTest, TurnsEveryToolCallFailureIntoAResult) {
  Server& s = server();
  const struct {
    const char* params;
    const char* message;
  } cases[] = {
      {"", "MCP method parameters must be a JSON object."},
      {R"(, "params": [1])", "MCP method parameters must be a JSON object."},
      {R"(, "params": {})", "tools/call requires a tool name."},
      {R"(, "params": {"name": 7})", "tools/call requires a tool name."},
      {R"(, "params": {"name": "NIMBROOK_QUERY"})",
       "Unknown MCP tool 'NIMBROOK_QUERY'. Run tools/list to see available tools."},
      {R"(, "params": {"name": "nimbrook_query "})",
       "Unknown MCP tool 'nimbrook_query '. Run tools/list to see available tools."},
      // Arguments that are not an object count as none.
      {R"(, "params": {"name": "nimbrook_query", "arguments": "status = done"})",
       "query needs at least one structured filter, body_contains, or body_matches value."},
  };
  for (const auto& c : cases) {
    const auto response = handle(s, std::string(R"({"jsonrpc":"2.0","id":9,"method":"tools/call")") + c.params + "}");
    ASSERT_TRUE(response && response->result) << c.params;
    // Built with no code and no exit code, so the expected error object carries only the message.
    const JsonValue expected = Tools::failure(c.message, std::nullopt, std::nullopt);
    EXPECT_EQ(*response->result, expected) << c.params;
    EXPECT_FALSE(response->error.has_value());
  }
}

TEST(ToolResultsTest, EachToolDecidesOnStructuredContent) {
  using Mode = StructuredContent;
  // Tools missing from this map are expected to use Mode::never.
  const std::map<std::string, Mode> modes = {
      {"nimbrook_list_projects", Mode::always},
      {"nimbrook_project", Mode::always},
      {"nimbrook_search", Mode::always},
      {"nimbrook_scope", Mode::always},
      {"nimbrook_units", Mode::always},
      {"nimbrook_context_batch", Mode::always},
      {"nimbrook_query", Mode::whenProjectScoped},
      {"nimbrook_view_results", Mode::whenProjectScoped},
      {"nimbrook_comments", Mode::whenProjectScoped},
  };
  for (const ToolEntry& tool : Tools::table()) {
    const auto found = modes.find(tool.definition.name);
    EXPECT_EQ(tool.structured, found == modes.end() ? Mode::never : found->second) << tool.definition.name;
  }
  // The decision is the row's, whatever members the payload has.
  const struct {
    const char* tool;
    const char* payload;
    bool structured;
  } cases[] = {
      {"nimbrook_list_fields", R"({"projects": [], "operation": "search"})", false},
      {"nimbrook_search", R"({"results": []})", true},
      {"nimbrook_query", R"({"results": []})", false},
      {"nimbrook_query", R"({"projectScope": {}, "results": []})", true},
  };
  for (const auto& c : cases) {
    // The row's mode decides: whenProjectScoped structures a query payload only when it has
    // projectScope, and never structures list_fields even when the payload has projects.
    const JsonValue result = Tools::success(*Tools::entry(c.tool), parsed(c.payload));
    EXPECT_EQ(*result.find("isError"), JsonValue(false));
    const JsonValue* structured = result.find("structuredContent");
    ASSERT_EQ(structured != nullptr, c.structured) << c.tool << " " << c.payload;
    if (structured != nullptr) {
      // The structured content is the payload itself.
      EXPECT_EQ(*structured, parsed(c.payload));
    }
  }
  // A payload whose only member is NaN comes out as the text "{}".
  EXPECT_EQ(WorkspaceTest::text(Tools::success(JsonValue(JsonValue::Object{{"x", std::nan("")}}))), "{}");
  // With a code and an exit code, the error object carries both beside the message, under the
  // "nimbrook.mcp/v1" schema.
  const JsonValue coded = Tools::failure("Bad scope.", std::string("invalid_scope"), 4);
  EXPECT_EQ(
      *Protocol::encode(coded),
      R"({"content":[{"text":"Bad scope.","type":"text"}],"isError":true,)"
      R"("structuredContent":{"error":{"code":"invalid_scope","exitCode":4,"message":"Bad scope."},"schema":"nimbrook.mcp\/v1"}})");
}

}  // namespace
}  // namespace nimbrook::mcp::testing
