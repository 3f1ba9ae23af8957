// SPDX-License-Identifier: MIT
#include "metadata/LinkGraph.hpp"

#include "metadata/MetadataPaths.hpp"
#include "metadata/PathIndex.hpp"
#include "metadata/RecordDecoding.hpp"
#include "platform/Parallel.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace nimbrook::metadata {
namespace {

// Each key becomes a member holding an array of its paths in list order; a key with an empty list
// becomes an empty array.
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

// Gives nothing when the value is not an object or when any member's value fails
// `detail::decodeStrings`. One bad member rejects the whole map, and `fromJson` reports that as a
// type mismatch.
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

// The outbound map is not modified after the first loop, so the key and list pointers collected
// here, and the string views taken from the lists further down, stay valid for the whole
// constructor.
LinkGraph::LinkGraph(PathLists outbound) : outboundByPath(std::move(outbound)) {
  std::vector<std::pair<const std::string*, std::vector<std::string>*>> lists;
  lists.reserve(outboundByPath.size());
  for (auto& [path, targets] : outboundByPath) {
    lists.emplace_back(&path, &targets);
  }
  // Each parallel task sorts only its own list, so the tasks share no writes.
  platform::parallelForEach(lists.size(), [&](std::size_t index) { sortPathsUnique(*lists[index].second); });

  // Number every distinct target: the documents first, by their rank in the
  // (byte-ordered) map, then the few other targets (folders, other files).
  // The documents' numbers are looked up on every core in a table built once.
  constexpr uint32_t kUnknown = UINT32_MAX;
  // Built serially before the parallel lookups below, which only read it. A document's number is
  // its rank in the map's byte order.
  PathIndex documentNumbers(lists.size());
  for (uint32_t rank = 0; rank < lists.size(); ++rank) {
    documentNumbers.assign(*lists[rank].first, rank);
  }
  constexpr std::size_t kListsPerTask = 256;
  // This is ceiling division. For example, 600 lists give 3 tasks covering 256, 256 and 88
  // sources.
  const std::size_t tasks = (lists.size() + kListsPerTask - 1) / kListsPerTask;
  // Per source list, the number of each of its targets (kUnknown: not a document).
  std::vector<std::vector<uint32_t>> numbers(lists.size());
  // Each task fills only the `numbers` rows of its own source range.
  platform::parallelForEach(tasks, [&](std::size_t task) {
    const std::size_t end = std::min(lists.size(), (task + 1) * kListsPerTask);
    for (std::size_t source = task * kListsPerTask; source < end; ++source) {
      const std::vector<std::string>& targets = *lists[source].second;
      std::vector<uint32_t>& out = numbers[source];
      out.reserve(targets.size());
      for (const std::string& target : targets) {
        out.push_back(documentNumbers.find(target).value_or(kUnknown));
      }
    }
  });
  std::vector<std::string_view> targets;  // by number, past the documents
  {
    // Non-document targets are numbered serially in first-seen order, starting at the document
    // count. With 3 documents, the first unknown target gets 3 and the next distinct one gets 4.
    // `try_emplace` gives a repeated target its existing number.
    std::unordered_map<std::string_view, uint32_t> otherNumbers;
    for (std::size_t source = 0; source < lists.size(); ++source) {
      const std::vector<std::string>& names = *lists[source].second;
      for (std::size_t position = 0; position < names.size(); ++position) {
        if (numbers[source][position] == kUnknown) {
          const auto [found, added] =
              otherNumbers.try_emplace(names[position], static_cast<uint32_t>(lists.size() + targets.size()));
          if (added) {
            targets.push_back(names[position]);
          }
          numbers[source][position] = found->second;
        }
      }
    }
  }
  const std::size_t targetCount = lists.size() + targets.size();
  // Numbers below the document count name a document key; higher numbers index `targets`.
  const auto targetName = [&](uint32_t number) -> std::string_view {
    return number < lists.size() ? std::string_view(*lists[number].first) : targets[number - lists.size()];
  };

  // Bucket the sources by target. Sources are visited in key order, so each
  // bucket comes out in key (byte) order.
  std::vector<uint32_t> bucketStarts(targetCount + 1, 0);
  // This is a counting sort. Slot `number + 1` counts the sources of each target, and the prefix
  // sum below turns the counts into start offsets. For example, counts 2, 0, 1 for targets 0, 1, 2
  // become starts 0, 2, 2, 3.
  for (const auto& list : numbers) {
    for (const uint32_t number : list) {
      ++bucketStarts[number + 1];
    }
  }
  for (std::size_t index = 1; index < bucketStarts.size(); ++index) {
    bucketStarts[index] += bucketStarts[index - 1];
  }
  std::vector<uint32_t> bucketed(bucketStarts.back());
  {
    // `next` is each bucket's write cursor. Because the outbound lists are deduplicated, a source
    // lands in a given bucket at most once.
    std::vector<uint32_t> next(bucketStarts.begin(), bucketStarts.end() - 1);
    for (uint32_t source = 0; source < numbers.size(); ++source) {
      for (const uint32_t number : numbers[source]) {
        bucketed[next[number]++] = source;
      }
    }
  }
  // Copying the paths is most of the work; each target's list is built on its own.
  std::vector<uint32_t> linked;  // the targets with at least one source
  linked.reserve(targetCount);
  for (uint32_t number = 0; number < targetCount; ++number) {
    // Only targets with an empty bucket are dropped, such as a document no one links to. This
    // matches the rule that such a path has no reverse key.
    if (bucketStarts[number + 1] > bucketStarts[number]) {
      linked.push_back(number);
    }
  }
  std::vector<std::vector<std::string>> sources(linked.size());
  // Each slot's source list is written by exactly one task, using the same 256-per-task split as
  // above.
  platform::parallelForEach((linked.size() + kListsPerTask - 1) / kListsPerTask, [&](std::size_t task) {
    const std::size_t end = std::min(linked.size(), (task + 1) * kListsPerTask);
    for (std::size_t slot = task * kListsPerTask; slot < end; ++slot) {
      const uint32_t number = linked[slot];
      auto& list = sources[slot];
      list.reserve(bucketStarts[number + 1] - bucketStarts[number]);
      for (uint32_t index = bucketStarts[number]; index < bucketStarts[number + 1]; ++index) {
        list.emplace_back(*lists[bucketed[index]].first);
      }
      // Byte order and text order differ only for paths outside NFC.
      sortPathsUnique(list);
    }
  });
  // The reverse map's keys in byte order: documents are numbered in that
  // order already; the other targets are merged in.
  std::vector<uint32_t> order(linked.size());
  for (uint32_t slot = 0; slot < order.size(); ++slot) {
    order[slot] = slot;
  }
  // Document numbers are all below the other targets' numbers, and `linked` is ascending. So the
  // document slots form a prefix that is already in byte order. Only the other targets need
  // sorting before the two runs are merged. A non-document name never equals a document key, so
  // the merge sees no ties.
  const auto documentsEnd =
      std::partition_point(order.begin(), order.end(), [&](uint32_t slot) { return linked[slot] < lists.size(); });
  std::sort(documentsEnd, order.end(),
            [&](uint32_t a, uint32_t b) { return targetName(linked[a]) < targetName(linked[b]); });
  std::inplace_merge(order.begin(), documentsEnd, order.end(),
                     [&](uint32_t a, uint32_t b) { return targetName(linked[a]) < targetName(linked[b]); });
  for (const uint32_t slot : order) {
    // Keys arrive ascending, so each hinted insert at the end takes amortized constant time.
    reverseByPath.emplace_hint(reverseByPath.end(), std::string(targetName(linked[slot])), std::move(sources[slot]));
  }
}

platform::JsonValue LinkGraph::toJson() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("outboundByPath", listsToJson(outboundByPath));
  json.set("reverseByPath", listsToJson(reverseByPath));
  return json;
}

platform::Result<LinkGraph> LinkGraph::fromJson(const platform::JsonValue& json) {
  // A value that is not an object leaves both pointers null, so it is reported as missing
  // `outboundByPath`.
  const platform::JsonValue* outbound = json.isObject() ? json.find("outboundByPath") : nullptr;
  const platform::JsonValue* reverse = json.isObject() ? json.find("reverseByPath") : nullptr;
  // An absent key and a null value are both reported as missing. `outboundByPath` is named first
  // when both are absent.
  if (outbound == nullptr || reverse == nullptr || outbound->isNull() || reverse->isNull()) {
    return detail::missingKey(outbound == nullptr || outbound->isNull() ? "outboundByPath" : "reverseByPath");
  }
  auto outboundLists = listsFromJson(*outbound);
  auto reverseLists = listsFromJson(*reverse);
  if (!outboundLists || !reverseLists) {
    // When both maps fail to decode, only `outboundByPath` is named.
    return detail::typeMismatch(!outboundLists ? "outboundByPath" : "reverseByPath",
                                "Dictionary<String, Array<String>>");
  }
  // Starting from the empty graph skips the deriving constructor. The two maps are therefore taken
  // exactly as decoded.
  LinkGraph graph;
  graph.outboundByPath = std::move(*outboundLists);
  graph.reverseByPath = std::move(*reverseLists);
  return graph;
}

}  // namespace nimbrook::metadata
