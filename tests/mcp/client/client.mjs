// SPDX-License-Identifier: MIT
// Drives `nimbrook mcp` through the official MCP client over stdio: connect,
// list the tools, call each with good and bad arguments.
// Usage: node client.mjs <nimbrook binary> <workspace root>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import assert from "node:assert/strict";

const [binary, root] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: binary,
  args: ["mcp"],
  cwd: root,
  env: { ...process.env },
  stderr: "inherit",
});
const client = new Client({ name: "nimbrook-sdk-test", version: "1.0.0" });
await client.connect(transport);

const server = client.getServerVersion();
assert.equal(server.name, "nimbrook");
assert.equal(server.version, "0.16.1");
assert.deepEqual(client.getServerCapabilities(), { tools: {} });

const { tools } = await client.listTools();
const names = tools.map((tool) => tool.name);
assert.deepEqual(names, [
  "nimbrook_list_workspaces",
  "nimbrook_list_projects",
  "nimbrook_project",
  "nimbrook_list_fields",
  "nimbrook_search",
  "nimbrook_scope",
  "nimbrook_query",
  "nimbrook_list_views",
  "nimbrook_view_results",
  "nimbrook_refs",
  "nimbrook_units",
  "nimbrook_context_batch",
  "nimbrook_context",
  "nimbrook_comments",
  "nimbrook_brief",
  "nimbrook_path",
  "nimbrook_link",
  "nimbrook_open",
]);
for (const tool of tools) {
  assert.equal(tool.inputSchema.type, "object", tool.name);
  assert.ok(Array.isArray(tool.inputSchema.required), tool.name);
}

async function call(name, args) {
  return client.callTool({ name, arguments: args });
}

function payloadOf(result, name) {
  assert.equal(result.isError, false, `${name}: ${JSON.stringify(result)}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return JSON.parse(result.content[0].text);
}

function failureOf(result, name) {
  assert.equal(result.isError, true, `${name} should fail: ${JSON.stringify(result)}`);
  assert.equal(result.structuredContent.schema, "nimbrook.mcp/v1");
  assert.equal(result.content[0].text, result.structuredContent.error.message);
  return result.structuredContent.error;
}

// Good calls.
const workspaces = payloadOf(await call("nimbrook_list_workspaces", {}), "list_workspaces");
assert.equal(workspaces.workspaces.length, 1);
assert.equal(workspaces.resolved_default.name, "Field notes");

const projects = await call("nimbrook_list_projects", {});
assert.deepEqual(payloadOf(projects, "list_projects").projects, []);
assert.deepEqual(projects.structuredContent.projects, []);

const fields = payloadOf(await call("nimbrook_list_fields", {}), "list_fields");
assert.ok(fields.fields.some((field) => field.id === "status"));
assert.equal(fields.curated, true);

const query = payloadOf(
  await call("nimbrook_query", { filters: [{ field: "status", operator: "=", value: "active" }], limit: 2 }),
  "query",
);
assert.equal(query.total_matches, 3);
assert.equal(query.returned, 2);
assert.equal(query.truncated, true);

const views = payloadOf(await call("nimbrook_list_views", {}), "list_views");
assert.deepEqual(views.views.map((view) => view.name), ["Active work", "Research"]);

const research = payloadOf(await call("nimbrook_view_results", { view: "Research" }), "view_results");
assert.equal(research.view.name, "Research");
assert.ok(research.results.length >= 1);

const link = payloadOf(await call("nimbrook_link", { path: "README.md", line: 0 }), "link");
assert.equal(link.path, "README.md");
assert.match(link.url, /^nimbrook:\/\/open\?root=.*&path=README\.md&line=1$/);

const brief = payloadOf(await call("nimbrook_brief", { files: ["README.md", "README.md"], limit: 1 }), "brief");
assert.match(brief.markdown, /^# Agent Brief\n\n- Source: selected files\n- Files: 1\n/);
// The limit is reached with a path left, even though it is only a repeat.
assert.deepEqual(brief.warnings, ["Included the first 1 files only."]);
// The context tool answers a complete call result whose continuation reads on.
const page = await call("nimbrook_context", { path: "README.md", lines: 1, relations: "none" });
assert.equal(page.isError, false, JSON.stringify(page));
assert.deepEqual(JSON.parse(page.content[0].text), page.structuredContent);
const next = page.structuredContent.coverage.text_next;
assert.equal(next.tool, "nimbrook_context");
const second = await call("nimbrook_context", { ...next.arguments });
assert.equal(second.structuredContent.excerpt.start.line, 2);
const refused = await call("nimbrook_context", { path: "../README.md" });
assert.equal(refused.isError, true);
assert.equal(refused.structuredContent.error.code, "invalid_arguments");

// Passage search, a scope captured and searched again by its id, units of one
// source, a batch of ranges, comment threads, references and a typed route.
const hits = payloadOf(await call("nimbrook_search", { query: "roadmap" }), "search");
assert.ok(hits.results.length >= 1);
const scope = payloadOf(await call("nimbrook_scope", { view: "Research" }), "scope");
assert.match(scope.id, /^sha256:[0-9a-f]{64}$/);
assert.equal(scope.coverage.complete, true);
const scoped = payloadOf(await call("nimbrook_search", { query: "roadmap", scope_id: scope.id }), "search");
assert.ok(scoped.results.every((hit) => scope.sources.some((source) => source.path === hit.source.path)));

const units = payloadOf(await call("nimbrook_units", { path: "meeting-2024-05-02.md", heading_level: 1 }), "units");
assert.equal(units.coverage.returned_units, 1);
const batch = payloadOf(await call("nimbrook_context_batch", {
  request: { ranges: [{ path: "meeting-2024-05-02.md", start_line: 9, lines: 4 }, { path: "people/grace.md", lines: 6 }] },
}), "context_batch");
assert.equal(batch.items.length, 2);
const threads = payloadOf(await call("nimbrook_comments", { path: "meeting-2024-05-02.md" }), "comments");
assert.ok(threads.groups.length >= 1);
const refs = payloadOf(await call("nimbrook_refs", { path: "projects/roadmap.md" }), "refs");
assert.equal(refs.target, "projects/roadmap.md");
const route = payloadOf(await call("nimbrook_path", { from: "README.md", to: "archive/old-index.md" }), "path");
assert.equal(route.path_result.found, true);

// Bad calls: each tool answers with a failure result and the server goes on.
const bad = [
  ["nimbrook_project", { project_id: 42 }, "Argument 'project_id' must be a string."],
  ["nimbrook_project", { project_id: "42" }, "A project or member ID must be a UUID."],
  ["nimbrook_list_projects", { workspace: "/nowhere/at/all" }, null],
  ["nimbrook_list_fields", { include_all: "yes" }, "Argument 'include_all' must be a boolean."],
  ["nimbrook_query", {}, "query needs at least one structured filter, body_contains, or body_matches value."],
  ["nimbrook_query", { filters: [{ field: "status", operator: "=" , value: "x"}], limit: "5" },
   "Argument 'limit' must be an integer."],
  ["nimbrook_list_views", { workspace: "/nowhere/at/all" }, null],
  ["nimbrook_view_results", {}, "view_results requires 'view' as a saved view id or name."],
  ["nimbrook_list_workspaces", { workspace: 12 }, undefined],
  ["nimbrook_search", { query: "?!" },
   "Search query has no searchable terms / La b\u00FAsqueda no contiene t\u00E9rminos buscables."],
  ["nimbrook_scope", { view: "Nope" }, "View missing or ambiguous; use its ID / La vista no existe o es ambigua; usa su ID."],
  ["nimbrook_units", { path: "meeting-2024-05-02.md", max_units: 0 },
   "Invalid source unit request / Solicitud de unidades de fuente inv\u00E1lida."],
  ["nimbrook_context_batch", { request: { ranges: [] } },
   "Invalid context batch request / Solicitud de contexto agrupado inv\u00E1lida."],
  ["nimbrook_comments", { path: "nope.md" }, "Path 'nope.md' does not exist in the workspace."],
  ["nimbrook_refs", {}, "Missing required argument 'path'."],
  ["nimbrook_path", { from: "README.md" }, "Missing required argument 'to'."],
  ["nimbrook_nowhere", { query: "x" }, "Unknown MCP tool 'nimbrook_nowhere'. Run tools/list to see available tools."],
  ["nimbrook_brief", { view: "Research", files: ["README.md"] },
   "brief needs exactly one source: view, filters, or files."],
  ["nimbrook_link", {}, "Missing required argument 'path'."],
  ["nimbrook_open", { path: 7 }, "Argument 'path' must be a string."],
  ["NIMBROOK_QUERY", {}, "Unknown MCP tool 'NIMBROOK_QUERY'. Run tools/list to see available tools."],
];
for (const [name, args, message] of bad) {
  const result = await call(name, args);
  if (message === undefined) {
    payloadOf(result, name); // ignores arguments it does not read
    continue;
  }
  const error = failureOf(result, name);
  if (message !== null) {
    assert.equal(error.message, message, name);
  } else {
    assert.match(error.message, /Registered workspaces: /, name);
  }
}

assert.deepEqual(await client.ping(), {});
await client.close();
console.log(`MCP SDK client: ${names.length} tools, ${bad.length} refused calls checked`);
