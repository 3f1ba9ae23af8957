// SPDX-License-Identifier: MIT
#include "metadata/LinkGraph.hpp"

#include "metadata/RecordDecoding.hpp"
#include "metadata/MetadataPaths.hpp"

#include <algorithm>

namespace nimbrook::metadata {
namespace {

platform::JsonValue listsToJson(const LinkGraph::PathLists& lists) {
  platform::JsonValue json = platform::JsonValue::object();
  for (const auto& [key, paths] : lists) {
    platform::JsonValue::Array array;
    array.reserve(paths.size());
    for (const auto& path : paths) {
      array.emplace_back(path);
    }
    json.set(key, std::move(array));
  }
  return json;
}

std::optional<LinkGraph::PathLists> listsFromJson(const platform::JsonValue& json) {
  if (!json.isObject()) {
    return std::nullopt;
  }
  LinkGraph::PathLists lists;
  for (const auto& [key, value] : json.asObject()) {
    std::vector<std::string> paths;
    if (!detail::decodeStrings(detail::JsonValueView(value),
                               [&](std::string_view path) { paths.emplace_back(path); })) {
      return std::nullopt;
    }
    lists.insert_or_assign(key, std::move(paths));
  }
  return lists;
}

}  // namespace

LinkGraph::LinkGraph(PathLists outbound) : outboundByPath(std::move(outbound)) {
  std::map<std::string_view, std::vector<std::string_view>> sources;
  for (auto& [path, targets] : outboundByPath) {
    sortPathsUnique(targets);
    for (const auto& target : targets) {
      sources[target].push_back(path);
    }
  }
  for (auto& [target, linking] : sources) {
    std::vector<std::string> list(linking.begin(), linking.end());
    // Sources arrive in key order, which is byte order; the text order may differ.
    sortPathsUnique(list);
    reverseByPath.emplace(std::string(target), std::move(list));
  }
}

platform::JsonValue LinkGraph::toJson() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("outboundByPath", listsToJson(outboundByPath));
  json.set("reverseByPath", listsToJson(reverseByPath));
  return json;
}

platform::Result<LinkGraph> LinkGraph::fromJson(const platform::JsonValue& json) {
  const platform::JsonValue* outbound = json.isObject() ? json.find("outboundByPath") : nullptr;
  const platform::JsonValue* reverse = json.isObject() ? json.find("reverseByPath") : nullptr;
  if (outbound == nullptr || reverse == nullptr || outbound->isNull() || reverse->isNull()) {
    return detail::missingKey(outbound == nullptr || outbound->isNull() ? "outboundByPath"
                                                                        : "reverseByPath");
  }
  auto outboundLists = listsFromJson(*outbound);
  auto reverseLists = listsFromJson(*reverse);
  if (!outboundLists || !reverseLists) {
    return detail::typeMismatch(!outboundLists ? "outboundByPath" : "reverseByPath",
                                "Dictionary<String, Array<String>>");
  }
  LinkGraph graph;
  graph.outboundByPath = std::move(*outboundLists);
  graph.reverseByPath = std::move(*reverseLists);
  return graph;
}

}  // namespace nimbrook::metadata
