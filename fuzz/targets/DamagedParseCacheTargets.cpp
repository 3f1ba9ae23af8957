// SPDX-License-Identifier: MIT
// A parse cache damaged anywhere is only ever a shortcut: over a small fixed
// workspace, a sound cache with bytes changed, cut short or grown (as the
// input says) gives every snapshot exactly the answer of a snapshot without
// a cache, and the snapshot that read a damaged record writes the cache back
// without the damage.
#include "FuzzTargets.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "metadata/ParseCache.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace nimbrook::fuzz {

namespace {

namespace engine = metadata::LiveSnapshot;
constexpr platform::Date kNow{800'000'000};

std::string readScratchFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The workspace, the answers without a cache, and a sound cache of every
// kind of record: the snapshot's (with typed links) and a context reader's.
struct Fixture {
  std::string root;
  std::string cachePath;
  engine::GraphSnapshot fresh;
  std::string sound;
  metadata::ParseCache soundRecords;

  Fixture() {
    const std::string base = scratchFolder() + "/damaged-parse-cache";
    root = base + "/workspace";
    std::filesystem::create_directories(root + "/notes");
    writeScratchFile(root + "/a.md", "---\nstatus: open\ntags: [plan]\n---\n# A\n#idea [[b]] [c](notes/c.md)\n");
    writeScratchFile(root + "/b.md",
                     "---\nstatus: done\nrelated: \"[[a]]\"\ndue: 2024-05-01\n---\n@ana [[missing]] [[a]]\n");
    writeScratchFile(root + "/notes/c.md", "plain text, no links\n");
    writeScratchFile(root + "/notes/d.md", "---\ncount: 3\nlist:\n  - x\n  - y\n---\n[up](../a.md)\n");
    cachePath = base + "/cache.json";
    fresh = engine::liveGraphSnapshot(root, std::nullopt, kNow);
    engine::liveGraphSnapshot(root, cachePath, kNow);
    // A context reader's record beside the snapshot's.
    auto cache = metadata::ParseCache::load(cachePath);
    require(cache.has_value(), "the fixture's cache does not read");
    metadata::ParseCache::Record context = cache->records.at(root + "/a.md");
    context.contextOnly = true;
    context.contentDigest = std::string(64, 'a');
    context.includesRemoteLinks = true;
    cache->records.emplace(metadata::ParseCache::contextKey(root + "/a.md"), context);
    std::vector<std::pair<std::string_view, const metadata::ParseCache::Record*>> ordered;
    for (const auto& entry : fresh.query.entries) {
      ordered.emplace_back(entry.path, &cache->records.at(entry.path));
    }
    const std::string contextKey = metadata::ParseCache::contextKey(root + "/a.md");
    ordered.emplace_back(contextKey, &cache->records.at(contextKey));
    metadata::ParseCache::save(root, ordered, cachePath, cache->linkTree);
    sound = readScratchFile(cachePath);
    soundRecords = *metadata::ParseCache::load(cachePath);
    require(soundRecords.records.size() == 5, "the fixture's cache lacks a record");
  }
};

const Fixture& fixture() {
  static const Fixture kFixture;
  return kFixture;
}

}  // namespace

void damagedParseCache(std::string_view input) {
  const Fixture& made = fixture();
  if (input.empty()) {
    return;
  }
  // The first byte chooses the reader and how the length changes; then each
  // three bytes change one byte: a 16-bit place and what it is xor-ed with.
  const auto choice = static_cast<unsigned char>(input[0]);
  std::string damaged = made.sound;
  for (std::size_t at = 1; at + 3 <= input.size(); at += 3) {
    const std::size_t place = (static_cast<unsigned char>(input[at]) |
                               (static_cast<std::size_t>(static_cast<unsigned char>(input[at + 1])) << 8)) %
                              damaged.size();
    damaged[place] = static_cast<char>(damaged[place] ^ input[at + 2]);
  }
  switch ((choice >> 2) & 3) {
  case 1:
    damaged.resize(damaged.size() * (choice >> 4) / 16);
    break;
  case 2:
    damaged.append(choice >> 4, '\0');
    break;
  default:
    break;
  }
  writeScratchFile(made.cachePath, damaged);

  const std::string& root = made.root;
  const std::string& cachePath = made.cachePath;
  switch (choice & 3) {
  case 0:
    require(engine::liveSnapshot(root, cachePath, kNow).entries == made.fresh.query.entries,
            "a snapshot over a damaged cache answers otherwise");
    break;
  case 1: {
    engine::SnapshotContent withoutLinks;
    withoutLinks.outboundLinks = false;
    const auto built = engine::liveSnapshot(root, cachePath, kNow, std::nullopt, withoutLinks);
    require(built.entries.size() == made.fresh.query.entries.size(), "a snapshot over a damaged cache lost a file");
    for (std::size_t index = 0; index < built.entries.size(); ++index) {
      metadata::MetadataIndexEntry expected = made.fresh.query.entries[index];
      expected.outboundLinks.clear();
      require(built.entries[index] == expected, "a snapshot without links over a damaged cache answers otherwise");
    }
    break;
  }
  default: {
    const auto built = engine::liveGraphSnapshot(root, cachePath, kNow);
    require(built.query.entries == made.fresh.query.entries && built.typedLinksByPath == made.fresh.typedLinksByPath,
            "a graph snapshot over a damaged cache answers otherwise");
    // A graph snapshot reads every record whole: what it leaves is sound,
    // one record for every file, each as it was.
    const auto after = metadata::ParseCache::load(cachePath);
    require(after.has_value(), "a graph snapshot left no cache");
    for (const auto& entry : made.fresh.query.entries) {
      const auto found = after->records.find(entry.path);
      require(found != after->records.end(), "a graph snapshot left a file without a record");
    }
    break;
  }
  }
  // Whatever is read now is what was written.
  if (const auto after = metadata::ParseCache::load(cachePath)) {
    for (const auto& [key, record] : after->records) {
      const auto sound = made.soundRecords.records.find(key);
      require(sound != made.soundRecords.records.end() && sound->second == record,
              "a cache read after damage holds a record that was never written");
    }
  }
}

}  // namespace nimbrook::fuzz
