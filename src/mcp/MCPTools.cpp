// SPDX-License-Identifier: MIT
#include "mcp/MCPTools.hpp"

#include "mcp/MCPToolHandlers.hpp"
#include "platform/Unicode.hpp"
#include "state/AgentCLIError.hpp"

namespace nimbrook::mcp {

namespace {

using Object = MCPJSONValue::Object;

// Schema tag written into the structuredContent of every failure result, so clients can tell error
// envelopes apart from tool payloads.
constexpr std::string_view kSchema = "nimbrook.mcp/v1";

// Builds a minimal JSON Schema node such as {"type":"integer"}.
MCPJSONValue typed(const char* type) { return MCPJSONValue(Object{{"type", type}}); }
// Schema for an array whose items are strings, used for list-valued arguments such as variants,
// where and exclude_folders.
MCPJSONValue stringList() { return MCPJSONValue(Object{{"type", "array"}, {"items", typed("string")}}); }

// Annotations attached to a tool when add() is passed hints = true. toJson copies them in this
// order into an "annotations" object.
const std::vector<std::pair<std::string, bool>> kReadOnlyHints = {
    {"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}};

// Rows of the table: which tools exist, what an agent is told about them and
// which function runs each. A tool whose engine is not in this build has no
// handler yet.
std::vector<MCPToolEntry> buildTable() {
  using MCPTools::arraySchema;
  using MCPTools::enumSchema;
  using MCPTools::object;
  using MCPTools::strictObject;
  // Schema fragments shared by many tools. They are copied into each schema that uses them.
  const MCPJSONValue text = typed("string");
  const MCPJSONValue integer = typed("integer");
  const MCPJSONValue boolean = typed("boolean");
  // Returns a fresh schema each time it is called, so each tool that takes only a workspace owns
  // its own copy.
  const auto workspaceOnly = [&] { return object({{"workspace", text}}); };

  std::vector<MCPToolEntry> table;
  // Appends one row and returns a reference to it, so a caller can set alwaysCoded or
  // returnsCallResult in the same expression. The reference must be used before the next add,
  // because a later emplace_back may reallocate the vector and move every element.
  const auto add = [&table](std::string name, std::string description, MCPJSONValue schema, bool hints,
                            MCPToolHandler handler) -> MCPToolEntry& {
    MCPToolEntry entry;
    // With hints false the definition has no annotations at all, not a set of false hints, so
    // toJson leaves out the annotations key.
    entry.definition = MCPToolDefinition{std::move(name), std::move(description), std::move(schema),
                                         hints ? std::optional(kReadOnlyHints) : std::nullopt};
    entry.handler = std::move(handler);
    // In C++17, emplace_back returns a reference to the new element. That reference is what add
    // hands back.
    return table.emplace_back(std::move(entry));
  };

  // The lambda adapts listWorkspaces to the handler signature by dropping the arguments. The
  // schema still declares workspace, and the table marks this tool as having no read-only hints.
  add("nimbrook_list_workspaces",
      "Lists registered Nimbrook workspaces and their saved-view counts. Use this first when the server has no "
      "resolved default workspace; use the workspace argument on a sibling tool to select one.",
      workspaceOnly(), false,
      [](const MCPJSONValue&, MCPWorkspaceResolver& resolver) { return MCPTools::listWorkspaces(resolver); });
  // Passing true attaches kReadOnlyHints, so the tools/list entry tells clients that this tool is
  // read-only, non-destructive and closed-world.
  add("nimbrook_list_projects",
      "Lists committed virtual projects and their revisions. Use this to discover UUIDs without repairing storage.",
      workspaceOnly(), true, MCPTools::listProjects);
  add("nimbrook_project",
      "Reads a committed project UUID, member IDs and available/unavailable paths. Use this to inspect committed "
      "scope coverage.",
      object({{"workspace", text}, {"project_id", text}}, {"project_id"}), true, MCPTools::project);
  add("nimbrook_list_fields",
      "Returns a ranked, context-sized field vocabulary with types and sample values. Use this before "
      "nimbrook_query when composing a filter; use include_all only when the curated catalogue is insufficient.",
      object({{"workspace", text}, {"include_all", boolean}}), false, MCPTools::listFields);
  // The search schema is built with strictObject, and "query" is the only name in its second list.
  add("nimbrook_search",
      "Ranks literal Markdown passages using the CLI search engine. Use for thematic questions; use view_results "
      "for a saved queue and query for exact metadata conditions. Optional folder/exclude_folders physically bound "
      "the corpus, including metadata type inference; omit them to preserve workspace-wide inference. Inspect "
      "coverage before concluding absence. Read a hit with nimbrook_context using its source.path, "
      "scope.workspace_id and excerpt/passage coordinates; compare source revisions.",
      strictObject(
          {
              {"query", text},
              {"variants", stringList()},
              {"workspace", text},
              {"workspace_id", text},
              {"folder", text},
              {"exclude_folders", stringList()},
              {"where", stringList()},
              {"limit", integer},
              {"max_per_file", integer},
              {"max_chars", integer},
              {"max_input_bytes", integer},
              {"max_scan_files", integer},
              {"max_scan_bytes", integer},
              {"no_cache", boolean},
              {"presentation", enumSchema({"full", "compact"})},
              {"selection", MCPTools::selectionSchema()},
              {"scope_id", text},
          },
          {"query"}),
      true, MCPTools::search)
      .alwaysCoded = true;
  // Scope ids produced here are what search and context_batch accept as scope_id within the same
  // session.
  add("nimbrook_scope",
      "Captures one saved view, project, query or explicit file list as a revision-bound selection. Reuse its id "
      "as search.scope_id in this MCP session, or pass the complete manifest as search.selection across sessions. "
      "Handles can expire; source/origin revisions are still checked. Incomplete discovery cannot be silently "
      "consumed. This does not establish approval or applicability.",
      strictObject({
          {"workspace", text},
          {"workspace_id", text},
          {"view", text},
          {"project_id", text},
          {"files", stringList()},
          {"where", stringList()},
          {"max_files", integer},
          {"max_input_bytes", integer},
          {"max_header_bytes", integer},
          {"max_scan_files", integer},
          {"max_scan_bytes", integer},
          {"max_chars", integer},
      }),
      true, MCPTools::scope)
      .alwaysCoded = true;
  add("nimbrook_query",
      "Runs exact frontmatter and body conditions with projected rows and explicit truncation. Use nimbrook_search "
      "for thematic relevance; use nimbrook_view_results when a saved view already expresses the selection.",
      MCPTools::querySchema(), false, MCPTools::query);
  add("nimbrook_list_views",
      "Lists saved smart views with ids, names, and human-readable filter summaries. Use this to discover the "
      "user's curated entry points before reconstructing a query.",
      workspaceOnly(), false, MCPTools::listViews);
  add("nimbrook_view_results",
      "Evaluates one saved smart view by id or name using the same projection and cap as nimbrook_query. Use this "
      "instead of copying the view's filter into a new query.",
      MCPTools::viewResultsSchema(), false, MCPTools::viewResults);
  add("nimbrook_refs",
      "Finds documents whose frontmatter references a target file, optionally through multiple reverse-reference "
      "hops. Use this for what-links-here questions; use nimbrook_path for a connection between two files.",
      object({{"path", text}, {"depth", integer}, {"workspace", text}}, {"path"}), false, MCPTools::refs);
  // MCPTools::units rejects any argument whose key is not among this schema's properties. Adding a
  // property here is therefore enough to let it through that check.
  add("nimbrook_units",
      "Streams one known Markdown source as explicit ATX heading units, with literal evidence, original "
      "coordinates and a full-source revision. Use for large captures beyond normal context input bounds. Choose "
      "heading_level; contains is a single-line literal filter. Inspect unit text completeness and output "
      "coverage. Continuation start_line plus expected_revision performs another explicitly counted verification "
      "scan. Opt-in segmentation records recognizes labeled ticket/chat/conversation/interview headers and literal "
      "IDs/ISO dates; after_date and before_date are exclusive calendar cutoffs. Unrecognized text remains "
      "unsegmented; no authority is inferred.",
      strictObject(
          {
              {"workspace", text},
              {"workspace_id", text},
              {"path", text},
              {"heading_level", integer},
              {"contains", text},
              {"start_line", integer},
              {"segmentation", enumSchema({"headings", "records"})},
              {"after_date", text},
              {"before_date", text},
              {"expected_revision", text},
              {"max_scan_bytes", integer},
              {"max_units", integer},
              {"max_unit_chars", integer},
              {"max_chars", integer},
          },
          {"path"}),
      true, MCPTools::units)
      .alwaysCoded = true;
  // Schema for one element of request.ranges. It is moved into batchRequest, so it must not be
  // used after the next statement.
  MCPJSONValue range = strictObject(
      {{"path", text}, {"start_line", integer}, {"lines", integer}, {"expected_revision", text}}, {"path"});
  // Nested schema for the "request" member of nimbrook_context_batch. contextBatch re-encodes that
  // member to text and decodes it as the engine's request.
  MCPJSONValue batchRequest = strictObject(
      {
          {"ranges", MCPJSONValue(Object{{"type", "array"}, {"items", std::move(range)}})},
          {"fields", stringList()},
          {"relations", enumSchema({"none", "outgoing"})},
          {"family_fields", stringList()},
          {"max_input_bytes", integer},
          {"max_read_bytes", integer},
          {"item_max_chars", integer},
          {"max_chars", integer},
      },
      {"ranges"});
  // Input schema for context_batch: the batch itself goes under "request", and selection and
  // scope_id are siblings of it. contextBatch rejects calls that give both selection and scope_id.
  add("nimbrook_context_batch",
      "Reads explicit grouped ranges with shared source-read and output budgets. Overlaps are mapped to original "
      "request indices. Inspect context coverage/continuations, declared field status and typed links; metadata "
      "does not prove authority. Optional family_fields groups resolved derivation links and reports grouping "
      "coverage without claiming independent corroboration. Optional selection or session scope_id pins requested "
      "members only.",
      strictObject(
          {
              {"workspace", text},
              {"workspace_id", text},
              {"request", std::move(batchRequest)},
              {"selection", MCPTools::selectionSchema()},
              {"scope_id", text},
          },
          {"request"}),
      true, MCPTools::contextBatch)
      .alwaysCoded = true;
  // Unlike the search, scope, units and context_batch rows, this row sets returnsCallResult
  // instead of alwaysCoded, and it carries no read-only hints.
  add("nimbrook_context",
      "Reads a bounded, citable range from one workspace Markdown file and its direct typed relations, with "
      "coverage and continuation. Use after search, query or view_results to inspect a known path; use refs for "
      "reverse frontmatter references only. Continuations select the original registered workspace by opaque "
      "workspace_id.",
      strictObject(
          {
              {"path", text},
              {"workspace", text},
              {"workspace_id", text},
              {"start_line", integer},
              {"start_column", integer},
              {"lines", integer},
              {"relations", enumSchema({"none", "outgoing", "incoming", "both"})},
              {"edge_types", arraySchema(text)},
              {"relation_limit", integer},
              {"max_chars", integer},
              {"max_input_bytes", integer},
              {"max_scan_files", integer},
              {"max_scan_bytes", integer},
              {"date_fields", arraySchema(text)},
              {"text_cursor", text},
              {"relations_cursor", text},
              {"no_cache", boolean},
          },
          {"path"}),
      false, MCPTools::context)
      .returnsCallResult = true;
  add("nimbrook_comments",
      "Reads internal and external comment context and optional external delivery operations from a file, "
      "directory or committed project. It never writes comment files.",
      MCPTools::commentsSchema(), false, MCPTools::comments);
  add("nimbrook_brief",
      "Generates the existing Agent Brief handoff for a saved view, typed query, or explicit file list. Use it when "
      "context must be handed to another agent; use nimbrook_query for compact rows.",
      MCPTools::briefSchema(), false, MCPTools::brief);
  // Here edge_types is a single string, whereas nimbrook_context declares it as an array of
  // strings.
  add("nimbrook_path",
      "Traces a shortest typed-graph connection between two files. Use it when the question asks how documents "
      "connect; use nimbrook_refs for direct reverse references.",
      object({{"from", text},
              {"to", text},
              {"edge_types", text},
              {"max_hops", integer},
              {"all", boolean},
              {"workspace", text}},
             {"from", "to"}),
      false, MCPTools::path);
  add("nimbrook_link",
      "Builds a Nimbrook deep link without launching the app. Use this for a read-only handoff or result action; "
      "use nimbrook_open only when the user explicitly needs the app launched.",
      object({{"path", text}, {"line", integer}, {"column", integer}, {"label", text}, {"workspace", text}},
             {"path"}),
      false, MCPTools::link);
  add("nimbrook_open",
      "Launches Nimbrook on a workspace file through its deep link. Use only for an explicit user-facing open "
      "action; use nimbrook_link when no process launch is wanted.",
      object({{"path", text}, {"line", integer}, {"column", integer}, {"workspace", text}}, {"path"}), false,
      MCPTools::open);
  // Table rows come back in insertion order. definitions() and entry() walk them in this order, so
  // tools/list follows it too.
  return table;
}

// Checks only that the key is present. The member may be of any type.
bool hasMember(const MCPJSONValue& object, std::string_view key) { return object.find(key) != nullptr; }

// True only when the member exists, is a string and equals one of the given values. A member of
// another type gives false, even if its text would match.
bool isStringMember(const MCPJSONValue& object, std::string_view key, std::initializer_list<std::string_view> values) {
  const MCPJSONValue* member = object.find(key);
  if (member == nullptr || !member->isString()) {
    return false;
  }
  for (const std::string_view value : values) {
    if (member->asString() == value) {
      return true;
    }
  }
  return false;
}

// Wraps text as an MCP content array that holds a single "text" block.
MCPJSONValue textContent(std::string text) {
  return MCPJSONValue(MCPJSONValue::Array{MCPJSONValue(Object{{"type", "text"}, {"text", std::move(text)}})});
}

}  // namespace

// Serializes the definition for tools/list. With kReadOnlyHints the result carries annotations
// {"readOnlyHint":true,"destructiveHint":false,"openWorldHint":false}. Without annotations the key
// is absent.
MCPJSONValue MCPToolDefinition::toJson() const {
  MCPJSONValue json(Object{{"name", name}, {"description", description}, {"inputSchema", inputSchema}});
  if (annotations) {
    MCPJSONValue hints = MCPJSONValue::object();
    for (const auto& [hint, value] : *annotations) {
      hints.set(hint, value);
    }
    json.set("annotations", std::move(hints));
  }
  return json;
}

namespace MCPTools {

// A function-local static: the table is built on first use, C++11 makes that initialization
// thread-safe, and it is never rebuilt. Pointers handed out by definitions(), entry() and
// listedTool() therefore stay valid for the life of the program.
const std::vector<MCPToolEntry>& table() {
  static const std::vector<MCPToolEntry> kTable = buildTable();
  return kTable;
}

// Only rows that have a handler are listed, so a tool defined without one does not appear in
// tools/list.
std::vector<const MCPToolDefinition*> definitions() {
  std::vector<const MCPToolDefinition*> listed;
  for (const MCPToolEntry& tool : table()) {
    if (tool.handler) {
      listed.push_back(&tool.definition);
    }
  }
  return listed;
}

// Linear lookup by exact name. It also returns rows without a handler, which is how units reads
// its own schema. If two rows shared a name, the first would win.
const MCPToolEntry* entry(std::string_view name) {
  for (const MCPToolEntry& tool : table()) {
    if (tool.definition.name == name) {
      return &tool;
    }
  }
  return nullptr;
}

// Returns the row only when it can be called. Both unknown names and rows without a handler give
// nullptr.
const MCPToolEntry* listedTool(std::string_view name) {
  const MCPToolEntry* tool = entry(name);
  return tool != nullptr && tool->handler ? tool : nullptr;
}

// Dispatches through the table, so a tool hidden from tools/list cannot be called either.
// Exceptions thrown by a handler are not caught here and reach the caller.
MCPJSONValue call(std::string_view name, const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const MCPToolEntry* tool = listedTool(name);
  if (tool == nullptr) {
    // Both unknown names and rows without a handler fail with exit code notFound.
    throw state::AgentCLIError(state::AgentCLIExitCode::notFound,
                               "Unknown MCP tool '" + std::string(name) + "'. Run tools/list to see available tools.");
  }
  return tool->handler(arguments, resolver);
}

// Builds a non-error call result whose single text block holds the payload's JSON encoding.
MCPJSONValue success(const MCPJSONValue& payload) {
  const platform::Result<std::string> encoded = MCPProtocol::encode(payload);
  // If encoding fails, the text becomes "{}" rather than an error, so the call still reports
  // success.
  std::string text = encoded ? *encoded : std::string("{}");
  if (!platform::isValidUTF8(text)) {
    // Invalid UTF-8 in the encoded text is replaced with the platform's lossy decoding, so the
    // text block is always valid UTF-8.
    text = platform::decodeUTF8Lossy(text);
  }
  MCPJSONValue result(Object{{"content", textContent(std::move(text))}, {"isError", false}});
  // structuredContent is added only for object payloads that have a projectScope, projects or
  // project key, an operation of "search", or one of the three listed schema strings. For example,
  // {"schema":"nimbrook.units/v1",...} gets it, while a views listing gets the text block only.
  if (payload.isObject() &&
      (hasMember(payload, "projectScope") || hasMember(payload, "projects") || hasMember(payload, "project") ||
       isStringMember(payload, "operation", {"search"}) ||
       isStringMember(payload, "schema", {"nimbrook.scope/v1", "nimbrook.context-batch/v1", "nimbrook.units/v1"}))) {
    result.set("structuredContent", payload);
  }
  return result;
}

// Builds an error call result. The same message is both the text block and
// structuredContent.error.message, and code and exitCode appear only when supplied.
MCPJSONValue failure(const std::string& message, const std::optional<std::string>& code,
                     std::optional<int64_t> exitCode) {
  // Messages may quote a path or argument that is not UTF-8.
  const std::string text = platform::isValidUTF8(message) ? message : platform::decodeUTF8Lossy(message);
  MCPJSONValue error(Object{{"message", text}});
  if (code) {
    error.set("code", *code);
  }
  if (exitCode) {
    error.set("exitCode", *exitCode);
  }
  // The error envelope puts kSchema and the error object under structuredContent, alongside
  // isError true.
  return MCPJSONValue(Object{{"content", textContent(text)},
                             {"isError", true},
                             {"structuredContent", MCPJSONValue(Object{{"schema", kSchema}, {"error", std::move(error)}})}});
}

}  // namespace MCPTools

}  // namespace nimbrook::mcp
