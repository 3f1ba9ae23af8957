// SPDX-License-Identifier: MIT
// Targets over the JSON documents the system reads: any JSON text, the
// workspace state document, the registry, the projects store and the parse
// cache. A document that is accepted must be written back in a form that is
// accepted again: a rewrite must never leave a store that the next command
// cannot read.
#include "FuzzTargets.hpp"
#include "metadata/ParseCache.hpp"
#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/JsonView.hpp"
#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectGroupRepository.hpp"
#include "projects/ProjectPersistenceError.hpp"
#include "projects/WorkspaceProjectCollection.hpp"
#include "state/ManagedWorkspaceCollection.hpp"
#include "state/WorkspaceV2State.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrook::fuzz {

namespace {

constexpr platform::JsonWriteOptions kWriteOptions[] = {
    {false, false, false}, {true, true, true}, {false, true, false}};

// Reads every value of a view once (kinds, numbers, strings, members).
void visitView(platform::JsonView view, int depth) {
  view.asBool();
  view.asDouble();
  view.asInt64();
  view.asString();
  view.size();
  if (depth > 600) {
    return;
  }
  view.forEachMember([&](std::string_view key, platform::JsonView value) {
    view.find(key);
    visitView(value, depth + 1);
  });
  view.forEachElement([&](platform::JsonView element) { visitView(element, depth + 1); });
}

}  // namespace

void json(std::string_view input) {
  const auto parsed = platform::parseJson(input);
  if (parsed) {
    for (const auto& options : kWriteOptions) {
      const auto written = platform::writeJson(*parsed, options);
      require(written.hasValue(), "a parsed document cannot be written");
      const auto reparsed = platform::parseJson(*written);
      require(reparsed.hasValue(), "a written document does not parse: " + *written);
      if (!options.sortKeys) {
        require(*reparsed == *parsed, "a written document does not read back as itself");
      }
    }
  }
  if (const auto document = platform::JsonViewDocument::parse(input)) {
    visitView(document->root(), 0);
  }
  // The parse cache reads one line at a time, wrapped in a prefix and suffix.
  static platform::JsonViewParser parser;
  const std::size_t cut = input.size() / 2;
  if (const auto view = parser.parse(input.substr(0, cut), input.substr(cut))) {
    visitView(*view, 0);
  }
  if (const auto view = parser.parse("{\"k\":", input, "}")) {
    visitView(*view, 0);
  }
}

void stateDocument(std::string_view input) {
  const auto state = state::WorkspaceV2State::decodeBytes(input);
  if (!state) {
    return;
  }
  const auto written = platform::writeJson(state->encode(), platform::kPayloadJson);
  require(written.hasValue(), "an accepted state document cannot be written");
  const auto again = state::WorkspaceV2State::decodeBytes(*written);
  require(again.hasValue(), "a rewritten state document is refused: " + *written);
  require(*again == *state, "a rewritten state document reads back differently");
}

void registry(std::string_view input) {
  const auto parsed = platform::parseJson(input);
  if (!parsed) {
    return;
  }
  state::ManagedWorkspaceCollection collection;
  try {
    collection = state::ManagedWorkspaceCollection::fromJson(*parsed);
  } catch (const platform::JsonDecodeError&) {
    return;
  }
  const auto written = platform::writeJson(collection.toJson(), platform::kPayloadJson);
  require(written.hasValue(), "an accepted registry cannot be written");
  const auto reparsed = platform::parseJson(*written);
  require(reparsed.hasValue(), "a rewritten registry does not parse");
  try {
    state::ManagedWorkspaceCollection::fromJson(*reparsed);
  } catch (const platform::JsonDecodeError& error) {
    require(false, std::string("a rewritten registry is refused: ") + error.what());
  }
}

void projectsStore(std::string_view input) {
  static const projects::ProjectGroupRepository kRepository(scratchFolder(), scratchFolder() + "/support");
  projects::WorkspaceProjectCollection collection;
  try {
    collection = kRepository.decoded(input);
  } catch (const platform::JsonDecodeError&) {
    return;
  } catch (const projects::ProjectPersistenceError&) {
    return;
  } catch (const projects::ProjectGroupError&) {
    return;
  }
  const platform::JsonWriteOptions storeJson{true, true, true};
  const auto written = platform::writeJson(collection.toJson(), storeJson);
  require(written.hasValue(), "an accepted projects store cannot be written");
  try {
    kRepository.decoded(*written);
  } catch (const std::exception& error) {
    require(false, std::string("a rewritten projects store is refused: ") + error.what());
  }
}

void parseCache(std::string_view input) {
  const std::string path = scratchFolder() + "/parse-cache.json";
  writeScratchFile(path, input);
  const auto cache = metadata::ParseCache::load(path);
  const auto records = metadata::ParseCache::loadRecords(path, {true, true});
  require(cache.has_value() == records.has_value(), "the two cache readers disagree on whether the file is a cache");
  metadata::ParseCache::loadRecords(path, {false, false});
  // A reader that only checks the records it does not own accepts exactly
  // what a reader of everything accepts.
  using Owner = metadata::ParseCache::Decoding::Owner;
  for (const Owner owner : {Owner::snapshot, Owner::context}) {
    require(metadata::ParseCache::loadRecords(path, {.owner = owner}).has_value() == cache.has_value(),
            "a reader of its own records disagrees on whether the file is a cache");
  }
  // The same for a scan's reading, and each record it read in part decodes whole.
  const auto scanned = metadata::ParseCache::loadRecords(path, {.owner = Owner::none});
  require(scanned.has_value() == cache.has_value(), "a scan's reading disagrees on whether the file is a cache");
  if (scanned) {
    for (const auto& [key, record] : scanned->records) {
      require(!record.partial || metadata::ParseCache::decodeStored(record).has_value(),
              "a record checked when read does not decode whole");
    }
  }
  if (!cache) {
    return;
  }
  const auto encoded = cache->encoded();
  require(encoded.has_value(), "an accepted parse cache cannot be written back");
  writeScratchFile(path, *encoded);
  const auto again = metadata::ParseCache::load(path);
  require(again.has_value() && *again == *cache, "a rewritten parse cache reads back differently");
  // The records a snapshot keeps are written back verbatim: the file must
  // still be a cache.
  if (const auto kept = metadata::ParseCache::loadRecords(path, {false, false})) {
    // A repeated key counts once, with its later record.
    std::map<std::string_view, const metadata::ParseCache::Record*> latest;
    for (const auto& [key, record] : kept->records) {
      latest[key] = &record;
    }
    std::vector<std::pair<std::string_view, const metadata::ParseCache::Record*>> order(latest.begin(), latest.end());
    const std::string copy = scratchFolder() + "/parse-cache-copy.json";
    metadata::ParseCache::save(kept->workspaceRoot, order, copy);
    require(metadata::ParseCache::load(copy).has_value(), "a cache written back from kept records is refused");
  }
}

}  // namespace nimbrook::fuzz
