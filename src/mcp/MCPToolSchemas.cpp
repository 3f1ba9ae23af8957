// SPDX-License-Identifier: MIT
// The JSON Schema fragments of the tool table.
#include "mcp/MCPTools.hpp"

#include "query/AgentCLIWhereGrammar.hpp"

#include <algorithm>

namespace nimbrook::mcp::MCPTools {

namespace {

using Object = MCPJSONValue::Object;
using query::AgentCLIWhereGrammar::ValueShape;

MCPJSONValue typed(const char* type) { return MCPJSONValue(Object{{"type", type}}); }

MCPJSONValue stringList() { return MCPJSONValue(Object{{"type", "array"}, {"items", typed("string")}}); }

// The values keep their input order.
MCPJSONValue strings(const std::vector<std::string>& values) {
  MCPJSONValue array = MCPJSONValue::array();
  for (const std::string& value : values) {
    array.push(value);
  }
  return array;
}

// The operator names of the where grammar whose values are (not) given.
std::vector<std::string> operatorNames(bool takesValue) {
  std::vector<std::string> names;
  for (const auto& spec : query::AgentCLIWhereGrammar::operatorTable()) {
    // An operator counts as taking a value whenever its shape is not `none`; every CLI name of
    // such an operator goes into the list.
    if ((spec.valueShape != ValueShape::none) == takesValue) {
      names.insert(names.end(), spec.cliNames.begin(), spec.cliNames.end());
    }
  }
  return names;
}

MCPJSONValue filterItemSchema() {
  std::vector<std::string> all;
  for (const auto& spec : query::AgentCLIWhereGrammar::operatorTable()) {
    all.insert(all.end(), spec.cliNames.begin(), spec.cliNames.end());
  }
  // Sorting gives the `operator` enum a stable order that does not depend on the grammar table's
  // order.
  std::sort(all.begin(), all.end());
  // Each condition follows the JSON Schema if/then form: when `operator` is one of `names`, the
  // `then` schema must also hold.
  const auto condition = [](const std::vector<std::string>& names, MCPJSONValue then) {
    return MCPJSONValue(Object{{"if", MCPJSONValue(Object{{"properties", MCPJSONValue(Object{{"operator", enumSchema(names)}})}})},
                               {"then", std::move(then)}});
  };
  const MCPJSONValue requiresValue(Object{{"required", strings({"value"})}});
  return MCPJSONValue(Object{
      {"type", "object"},
      {"properties",
       MCPJSONValue(Object{
           {"field", typed("string")},
           {"operator", enumSchema(all)},
           {"value",
            MCPJSONValue(Object{{"description", "Scalar, string array, or {min,max} range; omit for no-value operators."}})},
       })},
      {"required", strings({"field", "operator"})},
      {"allOf", MCPJSONValue(MCPJSONValue::Array{
                    condition(operatorNames(false), MCPJSONValue(Object{{"not", requiresValue}})),
                    condition(operatorNames(true), requiresValue),
                })},
  });
}

}  // namespace

// The `required` array is always emitted, even when empty.
MCPJSONValue object(Object properties, const std::vector<std::string>& required) {
  return MCPJSONValue(
      Object{{"type", "object"}, {"properties", MCPJSONValue(std::move(properties))}, {"required", strings(required)}});
}

// `additionalProperties: false` closes the key set, so any extra key in an instance fails the
// schema.
MCPJSONValue strictObject(Object properties, const std::vector<std::string>& required) {
  MCPJSONValue schema = object(std::move(properties), required);
  schema.set("additionalProperties", false);
  return schema;
}

MCPJSONValue enumSchema(const std::vector<std::string>& values) {
  return MCPJSONValue(Object{{"type", "string"}, {"enum", strings(values)}});
}

MCPJSONValue arraySchema(MCPJSONValue items) {
  return MCPJSONValue(Object{{"type", "array"}, {"items", std::move(items)}});
}

// Within `origin`, only `kind` and `where` are required; `matched_files` is the one optional
// coverage field, and `excluded_by_reason` maps any reason name to an integer.
MCPJSONValue selectionSchema() {
  const MCPJSONValue text = typed("string");
  MCPJSONValue origin = strictObject(
      {
          {"kind", enumSchema({"files", "query", "view", "project"})},
          {"view_id", text},
          {"view_revision", text},
          {"project_id", text},
          {"membership_revision", text},
          {"where", stringList()},
      },
      {"kind", "where"});
  MCPJSONValue source = strictObject({{"path", text}, {"revision", text}}, {"path", "revision"});
  MCPJSONValue coverage = strictObject(
      {
          {"complete", typed("boolean")},
          {"matched_files", typed("integer")},
          {"selected_files", typed("integer")},
          {"entries_inspected", typed("integer")},
          {"bytes_read", typed("integer")},
          {"excluded_by_reason",
           MCPJSONValue(Object{{"type", "object"}, {"additionalProperties", typed("integer")}})},
      },
      {"complete", "selected_files", "entries_inspected", "bytes_read", "excluded_by_reason"});
  return strictObject(
      {
          {"schema", enumSchema({"nimbrook.scope/v1"})},
          {"id", text},
          {"workspace_id", text},
          {"observed_from", text},
          {"observed_to", text},
          {"origin", std::move(origin)},
          {"sources", MCPJSONValue(Object{{"type", "array"}, {"items", std::move(source)}})},
          {"coverage", std::move(coverage)},
      },
      {"schema", "id", "workspace_id", "observed_from", "observed_to", "origin", "sources", "coverage"});
}

// Unlike the manifest schema, this object is open and requires no property.
MCPJSONValue querySchema() {
  return object({
      {"workspace", typed("string")},
      {"project_id", typed("string")},
      {"filters", MCPJSONValue(Object{{"type", "array"}, {"items", filterItemSchema()}})},
      {"match", enumSchema({"all", "any"})},
      {"any", typed("boolean")},
      {"sort", typed("string")},
      {"limit", typed("integer")},
      {"fields", stringList()},
      {"body_contains", stringList()},
      {"body_matches", stringList()},
      {"snippet", typed("integer")},
      {"exact", typed("boolean")},
      {"any_body", typed("boolean")},
  });
}

MCPJSONValue viewResultsSchema() {
  const MCPJSONValue query = querySchema();
  const MCPJSONValue* found = query.find("properties");
  // If the query schema has no `properties` object, the copy starts empty and ends up holding only
  // `view` and `name`.
  MCPJSONValue properties = found != nullptr && found->isObject() ? *found : MCPJSONValue::object();
  properties.erase("project_id");
  properties.set("view", typed("string"));
  properties.set("name", typed("string"));
  return object(std::move(properties.asObject()));
}

// Under `oneOf`, exactly one branch must match. {path} alone passes, and {path, pending_only:
// true} also passes because the third branch fails on `path`. {path, project_id} matches no
// branch, and {pending_only: false} fails the `const`, so both are invalid.
MCPJSONValue commentsSchema() {
  MCPJSONValue schema = object({
      {"path", typed("string")},
      {"project_id", typed("string")},
      {"limit", typed("integer")},
      {"max_chars", typed("integer")},
      {"status", enumSchema({"open", "resolved"})},
      {"anchor", MCPJSONValue(Object{{"type", "array"}, {"items", enumSchema({"exact", "fuzzy", "orphan"})}})},
      {"destination", enumSchema({"internal", "external", "all"})},
      {"include_pending", typed("boolean")},
      {"pending_only", typed("boolean")},
      {"delivery_status", enumSchema({"pending", "sending", "sent", "failed", "uncertain", "removed_upstream"})},
      {"provider", typed("string")},
      {"workspace", typed("string")},
  });
  const auto requiring = [](const char* name) { return MCPJSONValue(Object{{"required", strings({name})}}); };
  schema.set("oneOf",
             MCPJSONValue(MCPJSONValue::Array{
                 MCPJSONValue(Object{{"required", strings({"path"})}, {"not", requiring("project_id")}}),
                 MCPJSONValue(Object{{"required", strings({"project_id"})}, {"not", requiring("path")}}),
                 MCPJSONValue(Object{
                     {"required", strings({"pending_only"})},
                     {"properties", MCPJSONValue(Object{{"pending_only", MCPJSONValue(Object{{"const", true}})}})},
                     {"not", MCPJSONValue(Object{{"anyOf", MCPJSONValue(MCPJSONValue::Array{requiring("path"),
                                                                                            requiring("project_id")})}})},
                 }),
             }));
  return schema;
}

MCPJSONValue briefSchema() {
  // Here `operator` is a plain string rather than the grammar's enum, and the empty `value` schema
  // accepts any JSON value.
  return object({
      {"workspace", typed("string")},
      {"view", typed("string")},
      {"filters",
       MCPJSONValue(Object{
           {"type", "array"},
           {"items", object({{"field", typed("string")}, {"operator", typed("string")}, {"value", MCPJSONValue::object()}},
                            {"field", "operator"})},
       })},
      {"files", stringList()},
      {"goal", typed("string")},
      {"limit", typed("integer")},
      {"max_chars", typed("integer")},
  });
}

}  // namespace nimbrook::mcp::MCPTools
