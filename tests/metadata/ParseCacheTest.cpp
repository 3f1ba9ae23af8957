// SPDX-License-Identifier: MIT
#include "metadata/ParseCache.hpp"

#include "platform/JsonView.hpp"
#include "state/WorkspaceKey.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

namespace nimbrook::metadata {
namespace {

using testing::TempDir;

std::string recordJson(const std::string& extra) {
  return R"({"entry":{"path":"/w/a.md","frontmatter":{},"tags":[],"mentions":[],"outboundLinks":[],)"
         R"("createdAt":0,"modifiedAt":0,"contentHash":"h"})" +
         extra + "}";
}

std::string documentJson(const std::string& record, const std::string& version = "053-v1") {
  return R"({"parserVersion":")" + version + R"(","revision":3,"workspaceRoot":"/w","records":{"/w/a.md":)" + record +
         "}}";
}

class ParseCacheTest : public ::testing::Test {
 protected:
  std::optional<ParseCache> loadText(const std::string& text) {
    std::ofstream(m_file, std::ios::trunc) << text;
    return ParseCache::load(m_file);
  }

  TempDir m_folder{"nimbrook-cache"};
  std::string m_file = m_folder.join("cache.json");
};

TEST_F(ParseCacheTest, ReadsRecordsOfBothWriters) {
  const auto cache = loadText(documentJson(recordJson(
      R"(,"typedLinks":[{"kind":"mdlink","rawTarget":"b.md"}],"fileSize":12,"modifiedAt":1.5,)"
      R"("contentDigest":"d","includesRemoteLinks":true,"contextOnly":true,"noTypedLinks":false,"unknown":[1])")));
  ASSERT_TRUE(cache.has_value());
  const auto& record = cache->records.at("/w/a.md");
  EXPECT_EQ(record.fileSize, 12);
  EXPECT_EQ(record.modifiedAt, platform::Date{1.5});
  EXPECT_EQ(record.contentDigest, std::optional<std::string>("d"));
  EXPECT_EQ(record.includesRemoteLinks, std::optional<bool>(true));
  EXPECT_EQ(record.contextOnly, std::optional<bool>(true));
  EXPECT_EQ(record.typedLinks.size(), 1u);

  const auto plain = loadText(documentJson(
      recordJson(R"(,"typedLinks":[],"fileSize":0,"modifiedAt":0,"contentDigest":null,"contextOnly":null)")));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->records.at("/w/a.md").contentDigest.has_value());
  EXPECT_FALSE(plain->records.at("/w/a.md").contextOnly.has_value());
  EXPECT_FALSE(plain->records.at("/w/a.md").noTypedLinks);
}

TEST_F(ParseCacheTest, AnyDefectDiscardsTheWholeDocument) {
  const std::vector<std::string> broken = {
      documentJson(recordJson(R"(,"fileSize":0,"modifiedAt":0)")),                    // no typedLinks
      documentJson(recordJson(R"(,"typedLinks":[],"modifiedAt":0)")),                 // no fileSize
      documentJson(recordJson(R"(,"typedLinks":[],"fileSize":0)")),                   // no modifiedAt
      documentJson(recordJson(R"(,"typedLinks":[],"fileSize":"0","modifiedAt":0)")),  // wrong type
      documentJson(recordJson(R"(,"typedLinks":[],"fileSize":0,"modifiedAt":0,"contextOnly":1)")),
      documentJson(recordJson(R"(,"typedLinks":[],"fileSize":0,"modifiedAt":0,"noTypedLinks":1)")),
      documentJson(recordJson(R"(,"typedLinks":[],"fileSize":0,"modifiedAt":0)"), "052-v1"),
      R"({"parserVersion":"053-v1","revision":3,"records":{}})",
      // Records of an earlier writer (no revision) or of another revision.
      R"({"parserVersion":"053-v1","workspaceRoot":"/w","records":{}})",
      R"({"parserVersion":"053-v1","revision":1,"workspaceRoot":"/w","records":{}})",
      R"({"parserVersion":"053-v1","revision":2,"workspaceRoot":"/w","records":{}})",
      R"({"parserVersion":"053-v1","revision":"3","workspaceRoot":"/w","records":{}})",
      R"({"parserVersion":"053-v1","revision":3,"workspaceRoot":"/w","linkTree":1,"records":{}})",
      "[]",
      "",
  };
  for (const auto& text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(loadText(text).has_value());
  }
  EXPECT_FALSE(ParseCache::load(m_folder.join("missing.json")).has_value());
  EXPECT_FALSE(ParseCache::load(m_folder.path()).has_value());
}

TEST_F(ParseCacheTest, SavesWhatItReadsBack) {
  ParseCache cache;
  cache.workspaceRoot = "/w";
  cache.linkTree = "tree";
  ParseCache::Record record;
  record.entry.path = "/w/a.md";
  record.entry.frontmatter.emplace("due", FrontmatterValue::date(platform::Date{86400.25}));
  record.entry.contentHash = "h";
  record.typedLinks.push_back({MarkdownLinkKind::wikilink, "b", "/w/b.md"});
  record.fileSize = 7;
  record.modifiedAt = platform::Date{123.000001};
  record.contextOnly = false;
  cache.records.emplace("/w/a.md", record);
  ParseCache::Record linkless = record;
  linkless.entry.path = "/w/b.md";
  linkless.typedLinks.clear();
  linkless.noTypedLinks = true;
  cache.records.emplace("/w/b.md", linkless);

  const std::string target = m_folder.join("deep/cli-cache/key.json");
  ParseCache::save(cache, target);
  const auto loaded = ParseCache::load(target);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, cache);
  const std::string text = *cache.encoded();
  EXPECT_EQ(text.find("contentDigest"), std::string::npos);
  EXPECT_NE(text.find(R"("contextOnly":false)"), std::string::npos);
  ASSERT_NE(text.find(R"("noTypedLinks":true)"), std::string::npos);
  EXPECT_EQ(text.find(R"("noTypedLinks")"), text.rfind(R"("noTypedLinks")"));  // b.md's alone
  struct stat status {};
  ASSERT_EQ(::stat(m_folder.join("deep/cli-cache").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // A replaced file keeps its mode.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ParseCache::save(cache, target);
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// The saved layout (one record per line) is read line by line; every other
// layout of the same JSON must read exactly the same, and defects must still
// discard the whole document wherever they are.
TEST_F(ParseCacheTest, EveryLayoutOfTheSameDocumentReadsTheSame) {
  const std::string a = recordJson(R"(,"typedLinks":[],"fileSize":1,"modifiedAt":2)");
  std::string b = a;
  b.replace(b.find("/w/a.md"), 7, "/w/b.md");
  const std::string header = R"({"parserVersion":"053-v1","revision":3,"workspaceRoot":"/w","records":{)";

  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;  // expected record keys; empty: unreadable
  };
  const std::vector<Case> cases = {
      {"saved layout", header + "\n\"/w/a.md\":" + a + ",\n\"/w/b.md\":" + b + "\n}}", {"/w/a.md", "/w/b.md"}},
      {"saved layout, trailing break", header + "\n\"/w/a.md\":" + a + "\n}}\n", {"/w/a.md"}},
      {"no records", header + "\n}}", {}},
      {"one line", header + "\"/w/a.md\":" + a + ",\"/w/b.md\":" + b + "}}", {"/w/a.md", "/w/b.md"}},
      {"two records on a line", header + "\n\"/w/a.md\":" + a + ",\"/w/b.md\":" + b + "\n}}", {"/w/a.md", "/w/b.md"}},
      {"escaped key", header + "\n\"/w/a\\u002emd\":" + a + "\n}}", {"/w/a.md"}},
      {"space after colon", header + "\n\"/w/a.md\": " + a + "\n}}", {"/w/a.md"}},
      {"record over two lines", header + "\n\"/w/a.md\":" + a.substr(0, 9) + "\n" + a.substr(9) + "\n}}", {"/w/a.md"}},
      {"header members reordered",
       R"({"workspaceRoot":"/w","revision":3,"parserVersion":"053-v1","records":{)"
       "\n\"/w/a.md\":" +
           a + "\n}}",
       {"/w/a.md"}},
      {"repeated key, later wins", header + "\n\"/w/a.md\":" + b + ",\n\"/w/a.md\":" + a + "\n}}", {"/w/a.md"}},
      {"missing comma", header + "\n\"/w/a.md\":" + a + "\n\"/w/b.md\":" + b + "\n}}", {}},
      {"invalid record on its line", header + "\n\"/w/a.md\":" + a + ",\n\"/w/b.md\":{\"entry\":{}}\n}}", {}},
      {"other version",
       R"({"parserVersion":"052-v1","revision":3,"workspaceRoot":"/w","records":{)"
       "\n\"/w/a.md\":" +
           a + "\n}}",
       {}},
      {"no revision",
       R"({"parserVersion":"053-v1","workspaceRoot":"/w","records":{)"
       "\n\"/w/a.md\":" +
           a + "\n}}",
       {}},
      {"other revision",
       R"({"parserVersion":"053-v1","revision":2,"workspaceRoot":"/w","records":{)"
       "\n\"/w/a.md\":" +
           a + "\n}}",
       {}},
      {"unclosed", header + "\n\"/w/a.md\":" + a + "\n}", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto cache = loadText(test.text);
    ASSERT_EQ(cache.has_value(), !test.keys.empty() || std::string(test.name) == "no records");
    if (!cache) {
      continue;
    }
    std::vector<std::string> keys;
    for (const auto& [key, record] : cache->records) {
      keys.push_back(key);
      EXPECT_EQ(record.entry.path, key);
      EXPECT_TRUE(record.storedJson.empty());
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, test.keys);
  }
}

TEST_F(ParseCacheTest, RecordsReadInPartKeepTheirTextForTheNextSave) {
  ParseCache cache;
  cache.workspaceRoot = "/w";
  ParseCache::Record record;
  record.entry.path = "/w/a.md";
  record.entry.outboundLinks = {"/w/b.md", "/w/c.md"};
  record.entry.tags = {"t"};
  record.entry.contentHash = "h";
  record.typedLinks.push_back({MarkdownLinkKind::wikilink, "b", "/w/b.md"});
  record.fileSize = 3;
  record.contextOnly = false;
  cache.records.emplace("/w/a.md", record);
  ParseCache::save(cache, m_file);

  auto partial = ParseCache::loadRecords(m_file, {.outboundLinks = false, .typedLinks = false});
  ASSERT_TRUE(partial.has_value());
  ASSERT_EQ(partial->records.size(), 1u);
  auto& [key, read] = partial->records.front();
  EXPECT_EQ(key, "/w/a.md");
  EXPECT_TRUE(read.entry.outboundLinks.empty());
  EXPECT_TRUE(read.typedLinks.empty());
  EXPECT_EQ(read.entry.tags, std::set<std::string>{"t"});
  EXPECT_FALSE(read.storedJson.empty());

  // Saved again from the partial read, nothing is lost.
  ParseCache again;
  again.workspaceRoot = "/w";
  again.records.emplace(std::string(key), read);
  const std::string second = m_folder.join("second.json");
  ParseCache::save(again, second);
  EXPECT_EQ(ParseCache::load(second), cache);
}

// A reader decodes in full only the records it owns (the snapshot those keyed
// by path, the context reader those under `contextKey`) and keeps only the
// text and scalars of the others; a defect anywhere in a record it does not
// own must still discard the whole document, as it does for a reader of
// everything.
TEST_F(ParseCacheTest, RecordsOfTheOtherReaderAreCheckedAsStrictly) {
  using Owner = ParseCache::Decoding::Owner;
  const auto record = [](const std::string& entryFields, const std::string& typedLinks) {
    return R"({"entry":{"path":"/w/a.md",)" + entryFields +
           R"(,"createdAt":0,"modifiedAt":0,"contentHash":"h"},)"
           R"("typedLinks":)" +
           typedLinks + R"(,"fileSize":5,"modifiedAt":2,"contentDigest":"d","contextOnly":true})";
  };
  const std::string goodEntry =
      R"("frontmatter":{"s":{"string":{"_0":"x"}},"l":{"list":{"_0":["a"]}},"n":{"null":{}}},)"
      R"("tags":["t"],"mentions":["m"],"outboundLinks":["/w/b.md"])";
  const std::string goodLinks = R"([{"kind":"wikilink","rawTarget":"b","resolvedPath":"/w/b.md"}])";
  const std::string header = R"({"parserVersion":"053-v1","revision":3,"workspaceRoot":"/w","records":{)";
  const auto document = [&](const std::string& key, const std::string& text) {
    return header + "\n\"/w/b.md\":" + record(goodEntry, goodLinks) + ",\n\"" + key + "\":" + text + "\n}}";
  };
  const std::string contextKey = ParseCache::contextKey("/w/a.md");

  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"frontmatter string not a string",
       record(R"("frontmatter":{"s":{"string":{"_0":1}}},"tags":[],"mentions":[],"outboundLinks":[])", "[]")},
      {"frontmatter list item not a string",
       record(R"("frontmatter":{"l":{"list":{"_0":[1]}}},"tags":[],"mentions":[],"outboundLinks":[])", "[]")},
      {"frontmatter value of two cases",
       record(R"("frontmatter":{"v":{"null":{},"bool":{"_0":true}}},"tags":[],"mentions":[],"outboundLinks":[])",
              "[]")},
      {"tag not a string", record(R"("frontmatter":{},"tags":[1],"mentions":[],"outboundLinks":[])", "[]")},
      {"mention not a string", record(R"("frontmatter":{},"tags":[],"mentions":[null],"outboundLinks":[])", "[]")},
      {"outbound link not a string", record(R"("frontmatter":{},"tags":[],"mentions":[],"outboundLinks":[{}])", "[]")},
      {"path not a string",
       R"({"entry":{"path":1,"frontmatter":{},"tags":[],"mentions":[],"outboundLinks":[],"createdAt":0,"modifiedAt":0,"contentHash":"h"},"typedLinks":[],"fileSize":5,"modifiedAt":2})"},
      {"typed link of no kind known", record(goodEntry, R"([{"kind":"hyperlink","rawTarget":"b"}])")},
      {"typed link without target", record(goodEntry, R"([{"kind":"wikilink"}])")},
      {"typed link resolved to a number",
       record(goodEntry, R"([{"kind":"wikilink","rawTarget":"b","resolvedPath":3}])")},
      {"mark of no links not a truth value",
       R"({"entry":{"path":"/w/a.md","frontmatter":{},"tags":[],"mentions":[],"outboundLinks":[],"createdAt":0,"modifiedAt":0,"contentHash":"h"},"typedLinks":[],"fileSize":5,"modifiedAt":2,"noTypedLinks":"yes"})"},
  };
  for (const auto& [name, text] : damaged) {
    for (const std::string& key : {std::string("/w/a.md"), contextKey}) {
      std::ofstream(m_file, std::ios::trunc) << document(key, text);
      for (const Owner owner : {Owner::any, Owner::snapshot, Owner::context, Owner::none}) {
        SCOPED_TRACE(std::string(name) + " under " + key + ", owner " + std::to_string(static_cast<int>(owner)));
        EXPECT_FALSE(ParseCache::loadRecords(m_file, {.owner = owner}).has_value());
      }
    }
  }

  // Intact, each reader's own records come whole and the others' keep their
  // text and scalars.
  std::ofstream(m_file, std::ios::trunc) << document(contextKey, record(goodEntry, goodLinks));
  for (const Owner owner : {Owner::snapshot, Owner::context, Owner::none}) {
    const auto loaded = ParseCache::loadRecords(m_file, {.owner = owner});
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->records.size(), 2u);
    for (const auto& [key, read] : loaded->records) {
      const bool own = owner != Owner::none && ParseCache::isContextKey(key) == (owner == Owner::context);
      SCOPED_TRACE(std::string(key));
      EXPECT_EQ(read.entry.tags.size(), own ? 1u : 0u);
      EXPECT_EQ(read.entry.frontmatter.size(), own ? 3u : 0u);
      EXPECT_EQ(read.typedLinks.size(), own ? 1u : 0u);
      EXPECT_EQ(read.fileSize, 5);
      EXPECT_EQ(read.contentDigest, std::optional<std::string>("d"));
      EXPECT_EQ(read.storedJson, record(goodEntry, goodLinks));
    }
  }
}

// A reader that skips typed links must read every other member exactly as a
// full read does, whatever texts around the links look like their markers.
TEST_F(ParseCacheTest, SkippingTypedLinksReadsTheRestUnchanged) {
  const std::string marks = R"(],"fileSize":9,"typedLinks":[)";
  struct Case {
    const char* path;
    std::function<void(ParseCache::Record&)> change;
  };
  const std::vector<Case> cases = {
      {"/w/plain.md", [](auto&) {}},
      {"/w/no-links.md", [](auto& r) { r.typedLinks.clear(); }},
      {"/w/key.md",
       [](auto& r) {
         r.entry.frontmatter.emplace("typedLinks", FrontmatterValue::list({"x", "y"}));
       }},
      {"/w/texts.md",
       [&](auto& r) {
         r.entry.frontmatter.emplace("note", FrontmatterValue::string(marks));
         r.entry.tags = {marks};
         r.entry.outboundLinks = {"/w/" + marks};
         r.typedLinks.push_back({MarkdownLinkKind::mdlink, marks, std::nullopt});
         r.contentDigest = marks;
       }},
      {"/w/remote.md", [](auto& r) { r.includesRemoteLinks = true; }},
  };
  ParseCache cache;
  cache.workspaceRoot = "/w";
  for (const Case& test : cases) {
    ParseCache::Record record;
    record.entry.path = test.path;
    record.entry.contentHash = "h";
    record.entry.fileSize = 5;
    record.typedLinks = {{MarkdownLinkKind::wikilink, "b", "/w/b.md"},
                         {MarkdownLinkKind::mdlink, "c.md", std::nullopt}};
    record.fileSize = 5;
    record.modifiedAt = platform::Date{7.5};
    record.contextOnly = false;
    test.change(record);
    cache.records.emplace(test.path, record);
  }
  ParseCache::save(cache, m_file);

  const auto full = ParseCache::loadRecords(m_file, {.outboundLinks = true, .typedLinks = true});
  const auto skipping = ParseCache::loadRecords(m_file, {.outboundLinks = true, .typedLinks = false});
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(skipping.has_value());
  ASSERT_EQ(skipping->records.size(), cases.size());
  ASSERT_EQ(full->records.size(), cases.size());
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto& [key, record] = skipping->records[index];
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(key, full->records[index].first);
    EXPECT_TRUE(record.typedLinks.empty());
    ParseCache::Record expected = full->records[index].second;
    EXPECT_EQ(expected.typedLinks, cache.records.at(std::string(key)).typedLinks);
    expected.typedLinks.clear();
    EXPECT_EQ(record, expected);
    EXPECT_EQ(record.storedJson, expected.storedJson);
  }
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
  // Checked before anything is mapped: the file is neither read nor mapped.
  EXPECT_TRUE(platform::JsonFile::read(target, 1 << 20).has_value());
  EXPECT_FALSE(platform::JsonFile::read(target, 10).has_value());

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
    const std::string path = m_folder.writeFile("cli-cache/" + c.name, "{\"parserVersion\":");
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
  EXPECT_EQ(ParseCache::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace nimbrook::metadata
