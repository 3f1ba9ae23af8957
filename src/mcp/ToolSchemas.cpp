// SPDX-License-Identifier: MIT
// The JSON Schema fragments of the tool table.
#include "mcp/Tools.hpp"
#include "query/WhereGrammar.hpp"

#include <algorithm>

namespace nimbrook::mcp::Tools {

namespace {

using Object = JsonValue::Object;
using query::WhereGrammar::ValueShape;

JsonValue typed(const char* type) {
  // A schema made of the "type" keyword alone.
  return JsonValue(Object{{"type", type}});
}

JsonValue stringList() {
  return JsonValue(Object{{"type", "array"}, {"items", typed("string")}});
}

// Builds a JSON array of the values in their given order, keeping duplicates.
JsonValue strings(const std::vector<std::string>& values) {
  JsonValue array = JsonValue::array();
  for (const std::string& value : values) {
    array.push(value);
  }
  return array;
}

// The operator names of the where grammar whose values are (not) given.
std::vector<std::string> operatorNames(bool takesValue) {
  std::vector<std::string> names;
  // A spec takes a value when its valueShape is anything but none. Every CLI name of each matching
  // spec is added, in table order.
  for (const auto& spec : query::WhereGrammar::operatorTable()) {
    if ((spec.valueShape != ValueShape::none) == takesValue) {
      names.insert(names.end(), spec.cliNames.begin(), spec.cliNames.end());
    }
  }
  return names;
}

JsonValue filterItemSchema() {
  // The operator enum lists every CLI name of the grammar, sorted.
  std::vector<std::string> all;
  for (const auto& spec : query::WhereGrammar::operatorTable()) {
    all.insert(all.end(), spec.cliNames.begin(), spec.cliNames.end());
  }
  std::sort(all.begin(), all.end());
  // Builds an if/then pair: when "operator" is one of `names`, the item must also satisfy `then`.
  const auto condition = [](const std::vector<std::string>& names, JsonValue then) {
    return JsonValue(
        Object{{"if", JsonValue(Object{{"properties", JsonValue(Object{{"operator", enumSchema(names)}})}})},
               {"then", std::move(then)}});
  };
  // Used twice in allOf: directly for value-taking operators, and under "not" for no-value ones.
  // An item with a no-value operator therefore fails validation when it carries "value".
  const JsonValue requiresValue(Object{{"required", strings({"value"})}});
  return JsonValue(Object{
      {"type", "object"},
      {"properties",
       JsonValue(Object{
           {"field", typed("string")},
           {"operator", enumSchema(all)},
           {"value", JsonValue(Object{
                         {"description", "Scalar, string array, or {min,max} range; omit for no-value operators."}})},
       })},
      {"required", strings({"field", "operator"})},
      {"allOf", JsonValue(JsonValue::Array{
                    condition(operatorNames(false), JsonValue(Object{{"not", requiresValue}})),
                    condition(operatorNames(true), requiresValue),
                })},
  });
}

}  // namespace

// "required" is always emitted, as an empty array when none is given. Without
// additionalProperties, unknown members still pass.
JsonValue object(Object properties, const std::vector<std::string>& required) {
  return JsonValue(
      Object{{"type", "object"}, {"properties", JsonValue(std::move(properties))}, {"required", strings(required)}});
}

JsonValue strictObject(Object properties, const std::vector<std::string>& required) {
  // additionalProperties false is added after the base schema, so any member not listed in
  // properties is rejected.
  JsonValue schema = object(std::move(properties), required);
  schema.set("additionalProperties", false);
  return schema;
}

JsonValue enumSchema(const std::vector<std::string>& values) {
  return JsonValue(Object{{"type", "string"}, {"enum", strings(values)}});
}

JsonValue arraySchema(JsonValue items) {
  return JsonValue(Object{{"type", "array"}, {"items", std::move(items)}});
}

JsonValue selectionSchema() {
  const JsonValue text = typed("string");
  // The origin requires only kind and where. The view and project identifiers and revisions may be
  // absent, whatever the kind.
  JsonValue origin = strictObject(
      {
          {"kind", enumSchema({"files", "query", "view", "project"})},
          {"view_id", text},
          {"view_revision", text},
          {"project_id", text},
          {"membership_revision", text},
          {"where", stringList()},
      },
      {"kind", "where"});
  JsonValue source = strictObject({{"path", text}, {"revision", text}}, {"path", "revision"});
  // matched_files is the one optional coverage member. excluded_by_reason maps any reason name to
  // an integer.
  JsonValue coverage = strictObject(
      {
          {"complete", typed("boolean")},
          {"matched_files", typed("integer")},
          {"selected_files", typed("integer")},
          {"entries_inspected", typed("integer")},
          {"bytes_read", typed("integer")},
          {"excluded_by_reason", JsonValue(Object{{"type", "object"}, {"additionalProperties", typed("integer")}})},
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
          {"sources", JsonValue(Object{{"type", "array"}, {"items", std::move(source)}})},
          {"coverage", std::move(coverage)},
      },
      {"schema", "id", "workspace_id", "observed_from", "observed_to", "origin", "sources", "coverage"});
}

JsonValue querySchema() {
  // No property is required and unknown ones are allowed, since object() is used rather than
  // strictObject().
  return object({
      {"workspace", typed("string")},
      {"project_id", typed("string")},
      {"filters", JsonValue(Object{{"type", "array"}, {"items", filterItemSchema()}})},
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

JsonValue viewResultsSchema() {
  const JsonValue query = querySchema();
  const JsonValue* found = query.find("properties");
  // Starts from a copy of the query properties. It falls back to an empty object if "properties"
  // is missing, so the erase and set calls below always act on an object.
  JsonValue properties = found != nullptr && found->isObject() ? *found : JsonValue::object();
  properties.erase("project_id");
  properties.set("view", typed("string"));
  properties.set("name", typed("string"));
  // The result keeps querySchema's filters, sorting and body options, minus project_id and plus
  // view and name, with nothing required.
  return object(std::move(properties.asObject()));
}

JsonValue commentsSchema() {
  JsonValue schema = object({
      {"path", typed("string")},
      {"project_id", typed("string")},
      {"limit", typed("integer")},
      {"max_chars", typed("integer")},
      {"status", enumSchema({"open", "resolved"})},
      {"anchor", JsonValue(Object{{"type", "array"}, {"items", enumSchema({"exact", "fuzzy", "orphan"})}})},
      {"destination", enumSchema({"internal", "external", "all"})},
      {"include_pending", typed("boolean")},
      {"pending_only", typed("boolean")},
      {"delivery_status", enumSchema({"pending", "sending", "sent", "failed", "uncertain", "removed_upstream"})},
      {"provider", typed("string")},
      {"workspace", typed("string")},
  });
  const auto requiring = [](const char* name) { return JsonValue(Object{{"required", strings({name})}}); };
  // Exactly one branch must match. "path" without "project_id" matches the first, and both
  // together match none and are refused. pending_only true with "path" matches the first branch
  // but fails the third through its "not anyOf", so it is accepted. pending_only true alone
  // matches only the third. A pending_only of false without path or project_id matches none.
  schema.set("oneOf",
             JsonValue(JsonValue::Array{
                 JsonValue(Object{{"required", strings({"path"})}, {"not", requiring("project_id")}}),
                 JsonValue(Object{{"required", strings({"project_id"})}, {"not", requiring("path")}}),
                 JsonValue(Object{
                     {"required", strings({"pending_only"})},
                     {"properties", JsonValue(Object{{"pending_only", JsonValue(Object{{"const", true}})}})},
                     {"not", JsonValue(Object{
                                 {"anyOf", JsonValue(JsonValue::Array{requiring("path"), requiring("project_id")})}})},
                 }),
             }));
  return schema;
}

JsonValue briefSchema() {
  // Unlike querySchema, the filter operator is a free string, and "value" takes the empty schema,
  // which accepts any JSON value.
  return object({
      {"workspace", typed("string")},
      {"view", typed("string")},
      {"filters",
       JsonValue(Object{
           {"type", "array"},
           {"items", object({{"field", typed("string")}, {"operator", typed("string")}, {"value", JsonValue::object()}},
                            {"field", "operator"})},
       })},
      {"files", stringList()},
      {"goal", typed("string")},
      {"limit", typed("integer")},
      {"max_chars", typed("integer")},
  });
}

}  // namespace nimbrook::mcp::Tools
