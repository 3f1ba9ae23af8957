// SPDX-License-Identifier: MIT
#include "mcp/Tools.hpp"

#include "batch/BatchRead.hpp"
#include "mcp/ToolHandlers.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"
#include "units/SourceUnits.hpp"

namespace nimbrook::mcp {

namespace {

using Object = JsonValue::Object;

// The schema tag written into every failure's structuredContent by failure below; it holds the
// same text as ToolSupport::kSchema.
constexpr std::string_view kSchema = "nimbrook.mcp/v1";

// Builds the smallest JSON Schema node; for example typed("integer") gives {"type": "integer"}.
JsonValue typed(const char* type) {
  return JsonValue(Object{{"type", type}});
}
// The schema of an array of strings, used for list arguments such as variants, where and
// exclude_folders.
JsonValue stringList() {
  return JsonValue(Object{{"type", "array"}, {"items", typed("string")}});
}

// The annotation triple attached to each row added with hints true; toJson writes these three
// pairs in this vector order.
const std::vector<std::pair<std::string, bool>> kReadOnlyHints = {
    {"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}};

// Rows of the table: which tools exist, what an agent is told about them and
// which function runs each.
std::vector<ToolEntry> buildTable() {
  using Tools::arraySchema;
  using Tools::enumSchema;
  using Tools::object;
  using Tools::strictObject;
  const JsonValue text = typed("string");
  const JsonValue integer = typed("integer");
  const JsonValue boolean = typed("boolean");
  // A lambda rather than one shared value, so each tool that only takes the optional workspace
  // string gets its own schema object.
  const auto workspaceOnly = [&] { return object({{"workspace", text}}); };

  std::vector<ToolEntry> table;
  // Appends one row and returns a reference to it so a caller can chain a field assignment such as
  // .structured; the reference must be used at once, because the next emplace_back may reallocate
  // the vector and invalidate it.
  const auto add = [&table](std::string name, std::string description, JsonValue schema, bool hints,
                            ToolHandler handler) -> ToolEntry& {
    ToolEntry entry;
    // With hints false the annotations member stays empty, and toJson then writes no annotations
    // key at all.
    entry.definition = ToolDefinition{std::move(name), std::move(description), std::move(schema),
                                      hints ? std::optional(kReadOnlyHints) : std::nullopt};
    entry.handler = std::move(handler);
    return table.emplace_back(std::move(entry));
  };
  // The tools of one engine with a closed schema: failures always coded, the
  // payload always structured, and an unknown argument refused with
  // `refusal`.
  const auto closed = [](ToolEntry& entry, UnknownArgumentRefusal refusal) {
    entry.alwaysCoded = true;
    entry.structured = StructuredContent::always;
    entry.refuseUnknownArgument = std::move(refusal);
  };

  // The handler is wrapped in a lambda because listWorkspaces takes only the resolver; the schema
  // still advertises workspace, but the call's arguments are discarded.
  add("nimbrook_list_workspaces",
      "Lists registered Nimbrook workspaces and their saved-view counts. Use this first when the server has no "
      "resolved default workspace; use the workspace argument on a sibling tool to select one.",
      workspaceOnly(), false,
      [](const JsonValue&, WorkspaceResolver& resolver) { return Tools::listWorkspaces(resolver); });
  // Chaining on the returned reference sets this row to structured output after it is in the
  // table; the hints flag is true, so it also carries the read-only annotations.
  add("nimbrook_list_projects",
      "Lists committed virtual projects and their revisions. Use this to discover UUIDs without repairing storage.",
      workspaceOnly(), true, Tools::listProjects)
      .structured = StructuredContent::always;
  // project_id is listed as required, but the dispatcher checks only unknown names, not required
  // ones, so a missing project_id is left to the handler.
  add("nimbrook_project",
      "Reads a committed project UUID, member IDs and available/unavailable paths. Use this to inspect committed "
      "scope coverage.",
      object({{"workspace", text}, {"project_id", text}}, {"project_id"}), true, Tools::project)
      .structured = StructuredContent::always;
  // No hints and no structured mode: the payload goes out as text only, and unknown arguments
  // reach the handler.
  add("nimbrook_list_fields",
      "Returns a ranked, context-sized field vocabulary with types and sample values. Use this before "
      "nimbrook_query when composing a filter; use include_all only when the curated catalogue is insufficient.",
      object({{"workspace", text}, {"include_all", boolean}}), false, Tools::listFields);
  // strictObject adds additionalProperties false to the advertised schema; the closed call after
  // this add makes the dispatcher enforce the same rule itself.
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
              {"selection", Tools::selectionSchema()},
              {"scope_id", text},
          },
          {"query"}),
      true, Tools::search);
  // table.back() is the search row that add just appended; on an unknown argument the refusal
  // receives the first unknown name in byte order.
  closed(table.back(), Tools::unknownSearchArgument);
  // A strict schema with no required members, so an empty argument object passes the dispatcher's
  // check and reaches the handler.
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
      true, Tools::scope);
  // The scope row gets the same closed treatment as search, with its own refusal function.
  closed(table.back(), Tools::unknownScopeArgument);
  // Structured only when the payload has projectScope: a payload {"rows": …} goes out as text
  // alone, while {"projectScope": …, "rows": …} also goes out as structuredContent.
  add("nimbrook_query",
      "Runs exact frontmatter and body conditions with projected rows and explicit truncation. Use nimbrook_search "
      "for thematic relevance; use nimbrook_view_results when a saved view already expresses the selection.",
      Tools::querySchema(), false, Tools::query)
      .structured = StructuredContent::whenProjectScoped;
  add("nimbrook_list_views",
      "Lists saved smart views with ids, names, and human-readable filter summaries. Use this to discover the "
      "user's curated entry points before reconstructing a query.",
      workspaceOnly(), false, Tools::listViews);
  // The schema is built by viewResultsSchema, which holds the query properties without project_id
  // plus view and name.
  add("nimbrook_view_results",
      "Evaluates one saved smart view by id or name using the same projection and cap as nimbrook_query. Use this "
      "instead of copying the view's filter into a new query.",
      Tools::viewResultsSchema(), false, Tools::viewResults)
      .structured = StructuredContent::whenProjectScoped;
  // refs takes depth as an integer; whether it has bounds is left to the handler, since the
  // dispatcher reads no limits from the schema.
  add("nimbrook_refs",
      "Finds documents whose frontmatter references a target file, optionally through multiple reverse-reference "
      "hops. Use this for what-links-here questions; use nimbrook_path for a connection between two files.",
      object({{"path", text}, {"depth", integer}, {"workspace", text}}, {"path"}), false, Tools::refs);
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
      true, Tools::units);
  // The units row has no refusal function of its own: every unknown argument, whatever its name,
  // ends in units::invalidRequest, so the name is dropped.
  closed(table.back(), [](const std::string&) { units::invalidRequest(); });
  // range is the item schema of request.ranges; it is moved into batchRequest and batchRequest
  // into the context_batch schema below, so neither local is used afterwards.
  JsonValue range = strictObject(
      {{"path", text}, {"start_line", integer}, {"lines", integer}, {"expected_revision", text}}, {"path"});
  // The nested request object is strict in the schema, but the dispatcher compares only top-level
  // argument names with top-level properties, so unknown keys inside request are left to the
  // handler.
  JsonValue batchRequest = strictObject(
      {
          {"ranges", JsonValue(Object{{"type", "array"}, {"items", std::move(range)}})},
          {"fields", stringList()},
          {"relations", enumSchema({"none", "outgoing"})},
          {"family_fields", stringList()},
          {"max_input_bytes", integer},
          {"max_read_bytes", integer},
          {"item_max_chars", integer},
          {"max_chars", integer},
      },
      {"ranges"});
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
              {"selection", Tools::selectionSchema()},
              {"scope_id", text},
          },
          {"request"}),
      true, Tools::contextBatch);
  // Like units, context_batch refuses any unknown top-level name with its own invalidRequest and
  // ignores which name it was.
  closed(table.back(), [](const std::string&) { batch::invalidRequest(); });
  // context has a strict schema but does not go through closed: alwaysCoded stays false and
  // structured stays never, and only the two fields set after this add change.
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
      false, Tools::context);
  // The handler already returns a complete call result, so the row is marked for it to be passed
  // on as is instead of being wrapped by success.
  table.back().returnsCallResult = true;
  // Unknown arguments are still refused before the handler runs, exactly as for the closed tools.
  table.back().refuseUnknownArgument = Tools::unknownContextArgument;
  // The schema comes from commentsSchema with its three oneOf alternatives; structured output
  // follows the payload, as for query.
  add("nimbrook_comments",
      "Reads internal and external comment context and optional external delivery operations from a file, "
      "directory or committed project. It never writes comment files.",
      Tools::commentsSchema(), false, Tools::comments)
      .structured = StructuredContent::whenProjectScoped;
  add("nimbrook_brief",
      "Generates the existing Agent Brief handoff for a saved view, typed query, or explicit file list. Use it when "
      "context must be handed to another agent; use nimbrook_query for compact rows.",
      Tools::briefSchema(), false, Tools::brief);
  // Both from and to are required; edge_types here is a single string, unlike the string array
  // used by nimbrook_context.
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
      false, Tools::path);
  add("nimbrook_link",
      "Builds a Nimbrook deep link without launching the app. Use this for a read-only handoff or result action; "
      "use nimbrook_open only when the user explicitly needs the app launched.",
      object({{"path", text}, {"line", integer}, {"column", integer}, {"label", text}, {"workspace", text}}, {"path"}),
      false, Tools::link);
  // Neither link nor open carries hints, so tools/list shows no annotations for them.
  add("nimbrook_open",
      "Launches Nimbrook on a workspace file through its deep link. Use only for an explicit user-facing open "
      "action; use nimbrook_link when no process launch is wanted.",
      object({{"path", text}, {"line", integer}, {"column", integer}, {"workspace", text}}, {"path"}), false,
      Tools::open);
  // The order of the add calls is the tools/list order, because definitions walks this vector
  // front to back.
  return table;
}

// The MCP content array always holds exactly one text item.
JsonValue textContent(std::string text) {
  return JsonValue(JsonValue::Array{JsonValue(Object{{"type", "text"}, {"text", std::move(text)}})});
}

}  // namespace

// annotations present: an "annotations" object with each hint in vector order, for example
// {"readOnlyHint": true, "destructiveHint": false, "openWorldHint": false}; absent: no key.
JsonValue ToolDefinition::toJson() const {
  JsonValue json(Object{{"name", name}, {"description", description}, {"inputSchema", inputSchema}});
  if (annotations) {
    JsonValue hints = JsonValue::object();
    for (const auto& [hint, value] : *annotations) {
      hints.set(hint, value);
    }
    json.set("annotations", std::move(hints));
  }
  return json;
}

namespace Tools {

const std::vector<ToolEntry>& table() {
  // A function-local static is initialized once even with concurrent first callers, and the table
  // is never changed afterwards, so pointers and references into it stay valid for the rest of the
  // program.
  static const std::vector<ToolEntry> kTable = buildTable();
  return kTable;
}

std::vector<const ToolDefinition*> definitions() {
  std::vector<const ToolDefinition*> listed;
  for (const ToolEntry& tool : table()) {
    // Pointers into the static table; they are never null and never dangle.
    listed.push_back(&tool.definition);
  }
  return listed;
}

const ToolEntry* entry(std::string_view name) {
  // A linear scan with exact, case-sensitive comparison; the first matching row wins.
  for (const ToolEntry& tool : table()) {
    if (tool.definition.name == name) {
      return &tool;
    }
  }
  return nullptr;
}

JsonValue call(std::string_view name, const JsonValue& arguments, WorkspaceResolver& resolver) {
  const ToolEntry* tool = entry(name);
  if (tool == nullptr) {
    // An unknown tool name is refused before any argument is looked at.
    throw state::CommandError(state::ExitCode::notFound,
                              "Unknown MCP tool '" + std::string(name) + "'. Run tools/list to see available tools.");
  }
  if (tool->refuseUnknownArgument) {
    // If the schema is not an object or has no object "properties", every argument counts as
    // unknown.
    const JsonValue* properties =
        tool->definition.inputSchema.isObject() ? tool->definition.inputSchema.find("properties") : nullptr;
    const std::string* unknown = nullptr;
    // Keeps the smallest unknown key in std::string order, so the refused name does not depend on
    // member order; unknown keys "zeta" and "alpha" give "alpha".
    for (const auto& [key, value] : arguments.asObject()) {
      if ((properties == nullptr || !properties->isObject() || properties->find(key) == nullptr) &&
          (unknown == nullptr || key < *unknown)) {
        unknown = &key;
      }
    }
    if (unknown != nullptr) {
      // The refusal is expected to throw; if it returned normally, control would fall through to
      // the handler.
      tool->refuseUnknownArgument(*unknown);
    }
  }
  // Anything the handler throws propagates unchanged to the caller.
  return tool->handler(arguments, resolver);
}

JsonValue success(const ToolEntry& tool, JsonValue payload) {
  bool structured = false;
  switch (tool.structured) {
  // The switch covers all three enumerators, so structured stays false only for never or a payload
  // without projectScope.
  case StructuredContent::never:
    break;
  case StructuredContent::always:
    structured = true;
    break;
  case StructuredContent::whenProjectScoped:
    // A payload that is not an object is never structured, even under whenProjectScoped.
    structured = payload.isObject() && payload.find("projectScope") != nullptr;
    break;
  }
  return success(std::move(payload), structured);
}

JsonValue success(JsonValue payload, bool structured) {
  const platform::Result<std::string> encoded = Protocol::encode(payload);
  // When encoding fails the text becomes "{}", yet a structured result still carries the original
  // payload as structuredContent.
  std::string text = encoded ? *encoded : std::string("{}");
  // Invalid UTF-8 in the encoded text is replaced lossily, so the text item is always valid UTF-8;
  // the structured payload is not re-checked here.
  if (!platform::isValidUTF8(text)) {
    text = platform::decodeUTF8Lossy(text);
  }
  JsonValue result(Object{{"content", textContent(std::move(text))}, {"isError", false}});
  if (structured) {
    result.set("structuredContent", std::move(payload));
  }
  return result;
}

JsonValue failure(const std::string& message, const std::optional<std::string>& code, std::optional<int64_t> exitCode) {
  // Messages may quote a path or argument that is not UTF-8.
  const std::string text = platform::isValidUTF8(message) ? message : platform::decodeUTF8Lossy(message);
  JsonValue error(Object{{"message", text}});
  if (code) {
    error.set("code", *code);
  }
  if (exitCode) {
    error.set("exitCode", *exitCode);
  }
  // Failures always carry structuredContent, whatever the row's structured mode; code and exitCode
  // appear only when given.
  return JsonValue(Object{{"content", textContent(text)},
                          {"isError", true},
                          {"structuredContent", JsonValue(Object{{"schema", kSchema}, {"error", std::move(error)}})}});
}

}  // namespace Tools

}  // namespace nimbrook::mcp
