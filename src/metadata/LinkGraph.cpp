// SPDX-License-Identifier: MIT
#include "metadata/LinkGraph.hpp"

#include "metadata/RecordDecoding.hpp"
#include "metadata/MetadataPaths.hpp"
#include "platform/Parallel.hpp"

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
  std::vector<std::vector<std::string>*> lists;
  lists.reserve(outboundByPath.size());
  for (auto& [path, targets] : outboundByPath) {
    lists.push_back(&targets);
  }
  platform::parallelForEach(lists.size(), [&](std::size_t index) { sortPathsUnique(*lists[index]); });

  // Sources are met in key order; collecting (target, source) pairs and
  // sorting them once is far cheaper than growing a map per target.
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (const auto& [path, targets] : outboundByPath) {
    for (const auto& target : targets) {
      pairs.emplace_back(target, path);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::size_t> groupStarts;
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    if (index == 0 || pairs[index].first != pairs[index - 1].first) {
      groupStarts.push_back(index);
    }
  }
  groupStarts.push_back(pairs.size());
  // Copying the paths is most of the work; each target's list is built on its own.
  std::vector<std::vector<std::string>> sources(groupStarts.size() - 1);
  platform::parallelForEach(sources.size(), [&](std::size_t group) {
    auto& list = sources[group];
    list.reserve(groupStarts[group + 1] - groupStarts[group]);
    for (std::size_t index = groupStarts[group]; index < groupStarts[group + 1]; ++index) {
      list.emplace_back(pairs[index].second);
    }
    // Byte order and text order differ only for paths outside NFC.
    sortPathsUnique(list);
  });
  for (std::size_t group = 0; group < sources.size(); ++group) {
    reverseByPath.emplace_hint(reverseByPath.end(), std::string(pairs[groupStarts[group]].first),
                               std::move(sources[group]));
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
