// SPDX-License-Identifier: MIT
#include "metadata/LinkGraph.hpp"

#include "metadata/RecordDecoding.hpp"
#include "metadata/MetadataPaths.hpp"
#include "platform/Parallel.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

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

  // Number every distinct target once, then bucket (target, source) pairs by
  // number: sources are met in key order, so each bucket comes out sorted,
  // and only the distinct targets need a string sort.
  std::unordered_map<std::string_view, uint32_t> targetNumbers;
  std::vector<std::string_view> targets;
  std::vector<std::pair<uint32_t, const std::string*>> pairs;
  for (const auto& [path, list] : outboundByPath) {
    for (const auto& target : list) {
      const auto [found, added] = targetNumbers.try_emplace(target, static_cast<uint32_t>(targets.size()));
      if (added) {
        targets.push_back(target);
      }
      pairs.emplace_back(found->second, &path);
    }
  }
  std::vector<std::size_t> bucketStarts(targets.size() + 1, 0);
  for (const auto& pair : pairs) {
    ++bucketStarts[pair.first + 1];
  }
  for (std::size_t index = 1; index < bucketStarts.size(); ++index) {
    bucketStarts[index] += bucketStarts[index - 1];
  }
  std::vector<const std::string*> bucketed(pairs.size());
  {
    std::vector<std::size_t> next(bucketStarts.begin(), bucketStarts.end() - 1);
    for (const auto& [number, source] : pairs) {
      bucketed[next[number]++] = source;
    }
  }
  // Copying the paths is most of the work; each target's list is built on its own.
  std::vector<std::vector<std::string>> sources(targets.size());
  platform::parallelForEach(sources.size(), [&](std::size_t number) {
    auto& list = sources[number];
    list.reserve(bucketStarts[number + 1] - bucketStarts[number]);
    for (std::size_t index = bucketStarts[number]; index < bucketStarts[number + 1]; ++index) {
      list.emplace_back(*bucketed[index]);
    }
    // Byte order and text order differ only for paths outside NFC.
    sortPathsUnique(list);
  });
  std::vector<uint32_t> order(targets.size());
  for (uint32_t number = 0; number < order.size(); ++number) {
    order[number] = number;
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return targets[a] < targets[b]; });
  for (const uint32_t number : order) {
    reverseByPath.emplace_hint(reverseByPath.end(), std::string(targets[number]), std::move(sources[number]));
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
