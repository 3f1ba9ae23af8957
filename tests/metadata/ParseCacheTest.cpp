// SPDX-License-Identifier: MIT
#include "metadata/ParseCache.hpp"

#include "platform/Digest.hpp"
#include "state/WorkspaceKey.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

namespace nimbrook::metadata {
namespace {

using testing::TempDir;
using Owner = ParseCache::Decoding::Owner;

constexpr std::string_view kHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A snapshot's record of `path` below "/w", every kind of field set.
ParseCache::Record fullRecord(const std::string& path) {
  ParseCache::Record record;
  MetadataIndexEntry& entry = record.entry;
  entry.path = path;
  entry.frontmatter.emplace("a-null", FrontmatterValue::null());
  entry.frontmatter.emplace("bool", FrontmatterValue::boolean(true));
  entry.frontmatter.emplace("date", FrontmatterValue::date(platform::Date{86400.25}));
  entry.frontmatter.emplace("list", FrontmatterValue::list({"b", "a", "b", ""}));
  entry.frontmatter.emplace("number", FrontmatterValue::number(-0.5));
  entry.frontmatter.emplace("text",
                            FrontmatterValue::string("d\xC3\xA9j\xC3\xA0 vu, a long value past any small buffer"));
  entry.frontmatter.emplace("\xC3\xA9t\xC3\xA9", FrontmatterValue::string(""));
  entry.tags = {"plan", "Q3", "\xC3\xA9t\xC3\xA9"};
  entry.mentions = {"ana"};
  // Unsorted, repeated, and outside the root: kept exactly as they are.
  entry.outboundLinks = {"/w/z.md", "/w/b.md", "/elsewhere/c.md", "/w/b.md"};
  entry.createdAt = platform::Date{-12.5};
  entry.modifiedAt = platform::Date{123.000001};
  entry.contentHash = std::string(kHash);
  record.typedLinks = {{MarkdownLinkKind::wikilink, "b", "/w/b.md"},
                       {MarkdownLinkKind::mdlink, "../elsewhere/c.md", "/elsewhere/c.md"},
                       {MarkdownLinkKind::mdlink, "folder", "/w/folder"},
                       {MarkdownLinkKind::wikilink, "missing", std::nullopt},
                       {MarkdownLinkKind::mdlink, "https://example.com/x", std::nullopt}};
  record.fileSize = 4096;
  record.modifiedAt = entry.modifiedAt;
  record.stamp = platform::FileStamp{66305, uint64_t{1} << 40, 4096, 978307323000001000, -5};
  record.contextOnly = false;
  return record;
}

// A context reader's record of the same file.
ParseCache::Record contextRecord(const std::string& path) {
  ParseCache::Record record = fullRecord(path);
  record.contentDigest = std::string(kHash);
  record.includesRemoteLinks = true;
  record.contextOnly = true;
  return record;
}

// A cache of "/w" whose "a.md" has a record of each reader.
ParseCache bothReadersCache() {
  ParseCache cache;
  cache.workspaceRoot = "/w";
  cache.linkTree = "tree";
  cache.records.emplace("/w/a.md", fullRecord("/w/a.md"));
  cache.records.emplace(ParseCache::contextKey("/w/a.md"), contextRecord("/w/a.md"));
  return cache;
}

std::string readAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class ParseCacheTest : public ::testing::Test {
 protected:
  void write(const std::string& bytes) { std::ofstream(m_file, std::ios::trunc | std::ios::binary) << bytes; }

  TempDir m_folder{"nimbrook-cache"};
  std::string m_file = m_folder.join("cache.json");
};

// Every field and every way it may be stored (below the root or not, dates
// shared or apart, digests as hex or as any text, optional marks absent,
// false or true) reads back as it was, whoever wrote the record.
TEST_F(ParseCacheTest, EveryFieldReadsBackAsWritten) {
  ParseCache cache = bothReadersCache();
  ParseCache::Record apart = fullRecord("/w/other name.md");  // a path that is not its key
  apart.entry.createdAt = platform::Date{5};
  apart.entry.modifiedAt = platform::Date{6};
  apart.entry.fileSize = 77;
  apart.entry.contentHash = "H";
  apart.contentDigest = "not hex";
  apart.contextOnly.reset();
  apart.includesRemoteLinks = false;
  apart.noTypedLinks = true;
  apart.fileSize = -1;
  cache.records.emplace("/w/b.md", apart);
  ParseCache::Record empty;
  empty.entry.path = "/outside/c.md";
  cache.records.emplace("/outside/c.md", empty);
  cache.records.emplace(ParseCache::contextKey("/real/d.md"), contextRecord("/real/d.md"));

  ParseCache::save(cache, m_file);
  const auto loaded = ParseCache::load(m_file);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, cache);

  // The root "/" and an empty root work as any other.
  for (const char* root : {"/", ""}) {
    SCOPED_TRACE(root);
    ParseCache other = cache;
    other.workspaceRoot = root;
    ParseCache::save(other, m_file);
    EXPECT_EQ(ParseCache::load(m_file), other);
  }
}

TEST_F(ParseCacheTest, WhatIsNotACacheOfThisLayoutCountsAsAbsent) {
  ParseCache cache;
  cache.workspaceRoot = "/w";
  cache.records.emplace("/w/a.md", fullRecord("/w/a.md"));
  const std::string good = *cache.encoded();
  ParseCache otherVersion = cache;
  otherVersion.parserVersion = "052-v1";

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"an earlier version's JSON document",
       R"({"parserVersion":"053-v1","revision":3,"workspaceRoot":"/w","records":{}})"},
      {"another parser version", *otherVersion.encoded()},
      {"an earlier layout", good.substr(0, 8) + '\x04' + good.substr(9)},
      {"a byte more", good + "x"},
      {"a byte less", good.substr(0, good.size() - 1)},
      {"half", good.substr(0, good.size() / 2)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write(bytes);
    EXPECT_FALSE(ParseCache::load(m_file).has_value());
    EXPECT_EQ(ParseCache::StoredFile::open(m_file), nullptr);
  }
  write(good);
  EXPECT_TRUE(ParseCache::load(m_file).has_value());
  EXPECT_FALSE(ParseCache::load(m_folder.join("missing.json")).has_value());
  EXPECT_FALSE(ParseCache::load(m_folder.path()).has_value());
}

// Whatever byte of a cache file is damaged, no reader ever gets a record
// other than the one written: damage before the records (header, keys,
// index, under one checksum) makes the file no cache, damage in a record
// leaves that record out and the others read as written. What is read is
// written back whole.
TEST_F(ParseCacheTest, ADamagedByteAnywhereNeverGivesAWrongRecord) {
  ParseCache cache = bothReadersCache();
  cache.records.emplace("/w/b.md", fullRecord("/w/b.md"));
  const std::string good = *cache.encoded();
  uint64_t recordsAt = 0;
  for (int byte = 7; byte >= 0; --byte) {
    recordsAt = (recordsAt << 8) | static_cast<unsigned char>(good[40 + byte]);
  }
  ASSERT_LT(recordsAt, good.size());
  // Checksums cover every byte: some bytes of each part stand for the others.
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < good.size(); at += at < recordsAt ? 11 : 5) {
    places.push_back(at);
  }
  places.push_back(recordsAt - 1);
  places.push_back(good.size() - 1);
  for (const std::size_t at : places) {
    for (const unsigned char value : {0x01}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(value));
      std::string damaged = good;
      damaged[at] = static_cast<char>(damaged[at] ^ value);
      write(damaged);
      const auto loaded = ParseCache::load(m_file);
      if (at < recordsAt) {
        EXPECT_FALSE(loaded.has_value());
        continue;
      }
      ASSERT_TRUE(loaded.has_value());
      EXPECT_EQ(loaded->records.size(), cache.records.size() - 1);
      for (const auto& [key, record] : loaded->records) {
        EXPECT_EQ(record, cache.records.at(key)) << key;
      }
      const auto again = loaded->encoded();
      ASSERT_TRUE(again.has_value());
      write(*again);
      EXPECT_EQ(ParseCache::load(m_file), loaded);
    }
  }
}

// A cache file rewritten in place after it was opened (a saved copy put
// back over it, or the file cut short) never lends its new bytes to the
// reader that opened it: links read afterwards are used only where they are
// those the index read at the open names.
TEST_F(ParseCacheTest, LinksReadAfterTheFileWasRewrittenInPlaceAreNotTrusted) {
  ParseCache before = bothReadersCache();
  ParseCache after = before;
  after.records.at("/w/a.md").typedLinks.front().resolvedPath = "/w/other.md";
  after.records.at("/w/a.md").entry.outboundLinks.front() = "/w/y.md";
  const std::string afterBytes = *after.encoded();
  const struct {
    const char* name;
    std::function<void(const std::string& path)> rewrite;
  } cases[] = {
      {"another version put back in place",
       [&](const std::string& path) { std::ofstream(path, std::ios::trunc | std::ios::binary) << afterBytes; }},
      {"cut short", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 100), 0); }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    ParseCache::save(before, m_file);
    const auto stored = ParseCache::StoredFile::open(m_file);
    ASSERT_NE(stored, nullptr);
    const auto index = stored->find("/w/a.md");
    ASSERT_TRUE(index.has_value());
    ASSERT_TRUE(stored->facts(*index).has_value());
    item.rewrite(m_file);
    std::vector<MarkdownOutboundLink> links;
    EXPECT_FALSE(stored->decodeTypedLinks(*index, links));
    EXPECT_FALSE(stored->decode(*index).has_value());
    MetadataIndexEntry entry;
    EXPECT_FALSE(stored->decodeEntry(*index, true, entry));
    // What was read at the open still reads as written.
    MetadataIndexEntry withoutLinks;
    ASSERT_TRUE(stored->decodeEntry(*index, false, withoutLinks));
    MetadataIndexEntry expected = before.records.at("/w/a.md").entry;
    expected.outboundLinks.clear();
    EXPECT_EQ(withoutLinks, expected);
  }
}

// A record whose bytes do not decode (here a text that is not UTF-8, which
// the writer does not check) is left out by every reader that reads that
// part of it, whoever owns the record (links only by the readers of links);
// the other records are read.
TEST_F(ParseCacheTest, AMalformedRecordIsLeftOutByItsReaders) {
  struct Case {
    const char* name;
    std::function<void(ParseCache::Record&)> damage;
    bool inLinks;
  };
  const std::vector<Case> cases = {
      {"tag", [](auto& r) { r.entry.tags.insert("\xFF"); }, false},
      {"frontmatter key", [](auto& r) { r.entry.frontmatter.emplace("\xC3", FrontmatterValue::null()); }, false},
      {"list item", [](auto& r) { r.entry.frontmatter.insert_or_assign("l", FrontmatterValue::list({"\x80"})); },
       false},
      {"path", [](auto& r) { r.entry.path = "/w/\xFF.md"; }, false},
      {"outbound link", [](auto& r) { r.entry.outboundLinks.push_back("/w/\xFF"); }, true},
      {"typed link target",
       [](auto& r) {
         r.typedLinks.push_back({MarkdownLinkKind::mdlink, "\xFF", {}});
       },
       true},
  };
  for (const Case& test : cases) {
    for (const std::string& key : {std::string("/w/a.md"), ParseCache::contextKey("/w/a.md")}) {
      SCOPED_TRACE(std::string(test.name) + " under " + key);
      ParseCache cache;
      cache.workspaceRoot = "/w";
      cache.records.emplace("/w/b.md", fullRecord("/w/b.md"));
      ParseCache::Record damaged = ParseCache::isContextKey(key) ? contextRecord("/w/a.md") : fullRecord("/w/a.md");
      test.damage(damaged);
      cache.records.emplace(key, damaged);
      ParseCache::save(cache, m_file);
      ASSERT_TRUE(ParseCache::StoredFile::open(m_file) != nullptr);
      const auto keys = [](const ParseCache::Loaded& loaded) {
        std::set<std::string> found;
        for (const auto& [stored, record] : loaded.records) {
          found.emplace(stored);
        }
        return found;
      };
      const std::set<std::string> without = {"/w/b.md"};
      const std::set<std::string> with = {"/w/b.md", key};
      for (const Owner owner : {Owner::any, Owner::snapshot, Owner::context, Owner::none}) {
        const auto whole = ParseCache::loadRecords(m_file, {.owner = owner});
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(keys(*whole), without);
        const auto linkless =
            ParseCache::loadRecords(m_file, {.outboundLinks = false, .typedLinks = false, .owner = owner});
        ASSERT_TRUE(linkless.has_value());
        EXPECT_EQ(keys(*linkless), test.inLinks ? with : without);
      }
    }
  }
}

// A reader that asks for less gets the rest exactly as a full read, and the
// records it read in part, saved again, lose nothing: they are copied as
// they stand, or made whole when saved under another root.
TEST_F(ParseCacheTest, RecordsReadInPartAreSavedWhole) {
  ParseCache cache = bothReadersCache();
  ParseCache::save(cache, m_file);
  const auto full = ParseCache::loadRecords(m_file, {});
  ASSERT_TRUE(full.has_value());

  struct Case {
    const char* name;
    ParseCache::Decoding decoding;
  };
  const std::vector<Case> cases = {
      {"no links", {.outboundLinks = false, .typedLinks = false}},
      {"outbound links only", {.outboundLinks = true, .typedLinks = false}},
      {"typed links only", {.outboundLinks = false, .typedLinks = true}},
      {"the snapshot's own", {.owner = Owner::snapshot}},
      {"the context reader's own", {.owner = Owner::context}},
      {"none of them", {.owner = Owner::none}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto partial = ParseCache::loadRecords(m_file, test.decoding);
    ASSERT_TRUE(partial.has_value());
    ASSERT_EQ(partial->records.size(), full->records.size());
    EXPECT_EQ(partial->linkTree, "tree");
    for (std::size_t index = 0; index < full->records.size(); ++index) {
      const auto& [key, record] = partial->records[index];
      const ParseCache::Record& whole = full->records[index].second;
      EXPECT_EQ(key, full->records[index].first);
      const bool own = test.decoding.owner == Owner::any ||
                       (test.decoding.owner != Owner::none &&
                        ParseCache::isContextKey(key) == (test.decoding.owner == Owner::context));
      EXPECT_EQ(record.partial, !own);
      // Scalars always come.
      EXPECT_EQ(record.fileSize, whole.fileSize);
      EXPECT_EQ(record.modifiedAt, whole.modifiedAt);
      EXPECT_EQ(record.contentDigest, whole.contentDigest);
      EXPECT_EQ(record.contextOnly, whole.contextOnly);
      if (own) {
        ParseCache::Record expected = whole;
        if (!test.decoding.outboundLinks) {
          expected.entry.outboundLinks.clear();
        }
        if (!test.decoding.typedLinks) {
          expected.typedLinks.clear();
        }
        EXPECT_EQ(record, expected);
      } else {
        EXPECT_TRUE(record.entry.frontmatter.empty());
        EXPECT_EQ(ParseCache::decodeStored(record), whole);
      }
    }
    for (const char* root : {"/w", "/moved"}) {
      std::vector<std::pair<std::string_view, const ParseCache::Record*>> ordered;
      for (const auto& [key, record] : partial->records) {
        ordered.emplace_back(key, &record);
      }
      const std::string copy = m_folder.join("copy.json");
      ParseCache::save(root, ordered, copy, "tree");
      auto again = ParseCache::load(copy);
      ASSERT_TRUE(again.has_value());
      again->workspaceRoot = "/w";
      EXPECT_EQ(again, cache) << root;
    }
  }
}

// A document of many records is written a part at a time: records copied
// from the file they were read from and records encoded anew come out as one
// document, and a record that cannot be stored, however late, writes nothing.
TEST_F(ParseCacheTest, ManyRecordsMakeOneDocumentWhateverTheirSource) {
  ParseCache cache;
  cache.workspaceRoot = "/w";
  cache.linkTree = "tree";
  constexpr int kRecords = 5000;
  for (int index = 0; index < kRecords; ++index) {
    const std::string path = "/w/n-" + std::to_string(index) + ".md";
    ParseCache::Record record = fullRecord(path);
    record.entry.tags.insert("t" + std::to_string(index));
    record.entry.outboundLinks.push_back("/w/n-" + std::to_string(index * 7 % kRecords) + ".md");
    cache.records.emplace(path, std::move(record));
  }
  ParseCache::save(cache, m_file);
  EXPECT_EQ(ParseCache::load(m_file), cache);
  EXPECT_EQ(cache.encoded(), readAll(m_file));

  // Every third record copied from the file, the others encoded anew.
  const auto stored = ParseCache::loadRecords(m_file, {});
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->records.size(), static_cast<std::size_t>(kRecords));
  std::vector<ParseCache::Record> fresh;
  fresh.reserve(stored->records.size());
  std::vector<std::pair<std::string_view, const ParseCache::Record*>> ordered;
  for (std::size_t index = 0; index < stored->records.size(); ++index) {
    const auto& [key, record] = stored->records[index];
    if (index % 3 == 0) {
      ordered.emplace_back(key, &record);
    } else {
      ParseCache::Record copy = record;
      copy.stored = {};
      fresh.push_back(std::move(copy));
      ordered.emplace_back(key, &fresh.back());
    }
  }
  const std::string mixed = m_folder.join("mixed.json");
  ParseCache::save("/w", ordered, mixed, "tree");
  EXPECT_EQ(readAll(mixed), readAll(m_file));

  ParseCache::Record bad = fresh.back();
  bad.entry.frontmatter.insert_or_assign("n", FrontmatterValue::number(std::numeric_limits<double>::quiet_NaN()));
  ordered.back().second = &bad;
  ParseCache::save("/w", ordered, mixed, "tree");
  EXPECT_EQ(readAll(mixed), readAll(m_file));
}

// Paths are stored without the root they lie below: keys or links made
// whole come to their count times the root's length, which a hostile file
// could make enormous. Beyond what a cache file may hold, the file is no
// cache for a reader of whole keys (nothing is allocated for them), and a
// record's links do not decode; the reader of single records never makes
// keys whole.
TEST_F(ParseCacheTest, PathsThatWouldGrowPastTheBoundWhenWholeAreRefused) {
  const std::string root = "/" + std::string(std::size_t{1} << 20, 'r');
  constexpr uint32_t kCount = 1100;
  const auto text = [](std::string& out, std::string_view value) {
    out.push_back(static_cast<char>(value.size()));  // under 128: one byte
    out += value;
  };
  const auto fixed = [](std::string& out, uint64_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) {
      out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
    }
  };
  std::string texts;
  text(texts, "053-v1");
  texts.push_back(static_cast<char>(0x81));  // the root's length as a varint: 2^20 + 1
  texts.push_back(static_cast<char>(0x80));
  texts.push_back(static_cast<char>(0x40));
  texts += root;
  text(texts, "");
  text(texts, "");
  std::string keys;
  for (uint32_t record = 0; record < kCount; ++record) {
    keys.push_back('\x02');  // below the root
    text(keys, "n" + std::to_string(record) + ".md");
  }
  // The smallest record: its path is its key, its dates are one, the rest
  // empty; no links.
  const std::string record("\xA0\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 15);
  // The first record's links: one outbound link below the root, and typed
  // links that all lead to it (three bytes each).
  std::string links;
  links.push_back('\x01');
  links.push_back('\x01');
  text(links, "a.md");
  links.push_back(static_cast<char>(0x80 | (kCount & 0x7F)));
  links.push_back(static_cast<char>(kCount >> 7));
  for (uint32_t link = 0; link < kCount; ++link) {
    links.append("\x02\x00\x00", 3);  // a wikilink, no target text, to outbound link 0
  }
  const uint64_t keysAt = 56 + texts.size();
  const uint64_t indexAt = keysAt + keys.size();
  const uint64_t coreAt = indexAt + (kCount + 1) * 24 + 8;
  const uint64_t linksAt = coreAt + kCount * record.size();
  std::string file = "NBPCACHE";
  fixed(file, 5, 4);
  fixed(file, kCount, 4);
  for (const uint64_t value : {linksAt + links.size(), keysAt, indexAt, coreAt, linksAt}) {
    fixed(file, value, 8);
  }
  file += texts;
  file += keys;
  // Each record's place and the checksums of its parts, then the checksum of
  // all before.
  for (uint32_t place = 0; place <= kCount; ++place) {
    fixed(file, place * record.size(), 4);
    fixed(file, place == 0 ? 0 : links.size(), 4);
    fixed(file, place < kCount ? platform::checksum64(record) : 0, 8);
    fixed(file, place == kCount ? 0 : platform::checksum64(place == 0 ? std::string_view(links) : ""), 8);
  }
  fixed(file, platform::checksum64(file), 8);
  for (uint32_t place = 0; place < kCount; ++place) {
    file += record;
  }
  file += links;
  write(file);

  const auto stored = ParseCache::StoredFile::open(m_file);
  ASSERT_NE(stored, nullptr);
  const auto seventh = stored->find(root + "/n7.md");
  ASSERT_EQ(seventh, std::optional<uint32_t>(7));
  MetadataIndexEntry entry;
  EXPECT_TRUE(stored->decodeEntry(*seventh, false, entry));
  EXPECT_EQ(entry.path, root + "/n7.md");
  EXPECT_FALSE(ParseCache::loadRecords(m_file, {.outboundLinks = false, .typedLinks = false}).has_value());
  std::vector<MarkdownOutboundLink> typed;
  EXPECT_FALSE(stored->decodeTypedLinks(0, typed));
  EXPECT_TRUE(typed.empty());
}

// The reader of single records finds each record under its key, tells its
// facts, and decodes its parts exactly as the whole record reads.
TEST_F(ParseCacheTest, StoredFileFindsAndDecodesSingleRecords) {
  ParseCache cache = bothReadersCache();
  cache.records.emplace("/outside/b.md", fullRecord("/outside/b.md"));
  ParseCache::Record apart = fullRecord("/w/elsewhere.md");
  cache.records.emplace("/w/c.md", apart);
  ParseCache::save(cache, m_file);

  const auto stored = ParseCache::StoredFile::open(m_file);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->workspaceRoot(), "/w");
  EXPECT_EQ(stored->linkTree(), "tree");
  EXPECT_EQ(stored->size(), 4u);
  EXPECT_TRUE(stored->hasContextKeys());
  EXPECT_EQ(stored->snapshotKeyCount(), 3u);
  for (const char* missing : {"/w/A.md", "/w", "/w/", "a.md", "context:/w/b.md", ""}) {
    EXPECT_FALSE(stored->find(missing).has_value()) << missing;
  }
  for (const auto& [key, record] : cache.records) {
    SCOPED_TRACE(key);
    const auto index = stored->find(key);
    ASSERT_TRUE(index.has_value());
    EXPECT_TRUE(stored->hasKey(*index, key));
    EXPECT_FALSE(stored->hasKey(*index, key + "x"));
    std::string appended;
    stored->appendKey(*index, appended);
    EXPECT_EQ(appended, key);
    const auto facts = stored->facts(*index);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->stamp, record.stamp);
    EXPECT_EQ(facts->contextOnly, record.contextOnly);
    EXPECT_EQ(facts->pathIsKey, record.entry.path == (ParseCache::isContextKey(key) ? key.substr(8) : key));
    for (const bool outbound : {false, true}) {
      MetadataIndexEntry entry;
      ASSERT_TRUE(stored->decodeEntry(*index, outbound, entry));
      MetadataIndexEntry expected = record.entry;
      if (!outbound) {
        expected.outboundLinks.clear();
      }
      EXPECT_EQ(entry, expected);
    }
    std::vector<MarkdownOutboundLink> links;
    ASSERT_TRUE(stored->decodeTypedLinks(*index, links));
    EXPECT_EQ(links, record.typedLinks);
    const auto whole = stored->decode(*index);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, record);
  }
}

TEST_F(ParseCacheTest, SavesWithTheModeAndFoldersOfTheCache) {
  ParseCache cache;
  cache.workspaceRoot = "/w";
  cache.records.emplace("/w/a.md", fullRecord("/w/a.md"));
  const std::string target = m_folder.join("deep/cli-cache/key.json");
  ParseCache::save(cache, target);
  EXPECT_EQ(ParseCache::load(target), cache);
  struct stat status {};
  ASSERT_EQ(::stat(m_folder.join("deep/cli-cache").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A replaced file keeps its mode.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ParseCache::save(cache, target);
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);

  // A value that cannot be stored writes nothing.
  const std::string before = readAll(target);
  ParseCache bad = cache;
  bad.records.at("/w/a.md").entry.frontmatter.insert_or_assign(
      "n", FrontmatterValue::date(platform::Date{std::numeric_limits<double>::infinity()}));
  EXPECT_FALSE(bad.encoded().has_value());
  ParseCache::save(bad, target);
  EXPECT_EQ(readAll(target), before);
}

TEST_F(ParseCacheTest, SaveFailuresAreSilent) {
  ParseCache cache;
  const std::string blocked = m_folder.writeFile("file", "x");
  ParseCache::save(cache, blocked + "/cli-cache/key.json");  // a file where a folder belongs
  EXPECT_FALSE(ParseCache::load(blocked + "/cli-cache/key.json").has_value());
}

TEST_F(ParseCacheTest, ACacheThatIsNotASmallRegularFileCountsAsAbsent) {
  ParseCache cache;
  cache.workspaceRoot = "/w";
  const std::string target = m_folder.join("cli-cache/key.json");
  ParseCache::save(cache, target);
  ASSERT_TRUE(ParseCache::load(target).has_value());

  ASSERT_EQ(::truncate(target.c_str(), (off_t{1} << 30) + 1), 0);
  EXPECT_FALSE(ParseCache::load(target).has_value());
  ASSERT_EQ(::unlink(target.c_str()), 0);
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  EXPECT_FALSE(ParseCache::load(target).has_value());
}

TEST_F(ParseCacheTest, SavingRemovesTheStaleTemporaryFilesOfAnInterruptedSave) {
  const std::string folder = m_folder.makeDir("cli-cache");
  const std::time_t now = std::time(nullptr);
  struct Case {
    std::string name;
    std::time_t modified;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"key.json.Ab12Cd", now - 3600, true},    {"key.json.Ef34Gh", now - 5, false},  // a save still at work
      {"other.json.Ab12Cd", now - 3600, false},                                       // another workspace's save
      {".key.json.Ab12Cd", now - 3600, false},  {"key.json.notes", now - 3600, false},
  };
  for (const Case& c : cases) {
    const std::string path = m_folder.writeFile("cli-cache/" + c.name, "NBPCACHE");
    const timespec times[2] = {{c.modified, 0}, {c.modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  ParseCache cache;
  cache.workspaceRoot = "/w";
  ParseCache::save(cache, folder + "/key.json");
  for (const Case& c : cases) {
    struct stat status {};
    EXPECT_EQ(::lstat((folder + "/" + c.name).c_str(), &status) != 0, c.removed) << c.name;
  }
  EXPECT_TRUE(ParseCache::load(folder + "/key.json").has_value());
}

TEST(ParseCache, LocationUsesTheKeyOfTheStandardizedRoot) {
  const std::string expected = "/data/cli-cache/" + state::workspaceKey("/w/notes") + ".json";
  EXPECT_EQ(ParseCache::cacheURL("/w/notes", "/data"), expected);
  EXPECT_EQ(ParseCache::cacheURL("/w/./notes/", "/data"), expected);
  EXPECT_NE(state::workspaceKey("/w/notes/"), state::workspaceKey("/w/notes"));
  EXPECT_EQ(ParseCache::sha256("abc"), kHash);
}

}  // namespace
}  // namespace nimbrook::metadata
