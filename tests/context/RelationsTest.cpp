// SPDX-License-Identifier: MIT
#include "context/Relations.hpp"

#include "context/Operation.hpp"
#include "context/Output.hpp"
#include "platform/Digest.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Json.hpp"
#include "platform/Unicode.hpp"
#include "platform/Walk.hpp"
#include "support/ReadFile.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace nimbrook::context {
namespace {

using Reason = CoverageReason;
using Kind = metadata::MarkdownLinkKind;

class RelationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.makeDir("w");
    dir.writeFile("w/anchor.md", "---\nup: dir/b.md\n---\n[[anchor]] [[anchor]] [b](dir/b.md)\n");
    dir.writeFile("w/dir/b.md", "[[anchor]] and [back](../anchor.md)\n");
    dir.writeFile("w/dir/image.png", "png");
    dir.writeFile("w/only.markdown", "x\n");
    dir.writeFile("w/z.md", "---\nrefs: [anchor.md, plain, 3]\n---\nno links\n");
    dir.writeFile("outside.md", "secret\n");
    reader = std::make_unique<ReadEngine>(ConfinedReader::make(root, {}, {}, ConfinedReader::Links::resolvedInside),
                                          metadata::ParseCache{});
  }

  static Request request(RelationMode mode, int64_t limit = 20, std::optional<std::string> cursor = std::nullopt,
                         int64_t scanFiles = 5000) {
    Request::Fields fields;
    fields.path = "anchor.md";
    fields.relations = mode;
    fields.relationLimit = limit;
    fields.relationsCursor = std::move(cursor);
    fields.maxScanFiles = scanFiles;
    return Request::make(fields);
  }

  RelationsSnapshot page(const Request& relationRequest) {
    Request::Fields anchorFields;
    anchorFields.path = "anchor.md";
    const ReadSnapshot anchor = reader->read(Request::make(anchorFields));
    RelationsEngine engine(*reader);
    return engine.read(relationRequest, anchor);
  }

  testing::TempDir dir;
  std::string root;
  std::unique_ptr<ReadEngine> reader;
};

TEST_F(RelationsTest, ResolutionStatuses) {
  // Symbolic links inside the workspace lead to their files, which the
  // relation then names; a link that leads outside is redacted, one that
  // leads nowhere is missing.
  ASSERT_EQ(0, ::symlink(dir.join("w/dir/b.md").c_str(), dir.join("w/alias.md").c_str()));
  ASSERT_EQ(0, ::symlink("dir", dir.join("w/folder").c_str()));
  ASSERT_EQ(0, ::symlink(dir.join("outside.md").c_str(), dir.join("w/leak.md").c_str()));
  ASSERT_EQ(0, ::symlink("nowhere.md", dir.join("w/dangling.md").c_str()));
  ASSERT_EQ(0, ::symlink("dir/image.png", dir.join("w/picture.md").c_str()));
  RelationsEngine engine(*reader);
  struct Row {
    std::string raw;
    std::string source;
    std::optional<Kind> kind;
    RelationStatus status;
    std::string target;
  };
  const std::vector<Row> rows{
      {"notes/a", "dir/b.md", Kind::wikilink, RelationStatus::missing, "dir/notes/a"},
      {"b", "dir/x.md", Kind::wikilink, RelationStatus::resolvedMarkdown, "dir/b.md"},
      {"dir/b", "z.md", Kind::wikilink, RelationStatus::resolvedMarkdown, "dir/b.md"},
      {"only", "z.md", Kind::wikilink, RelationStatus::resolvedMarkdown, "only.markdown"},
      {"image.png", "dir/b.md", Kind::mdlink, RelationStatus::resolvedNonMarkdown, "dir/image.png"},
      {"b.md?x=1#top", "dir/x.md", Kind::mdlink, RelationStatus::resolvedMarkdown, "dir/b.md"},
      {"dir%2Fb.md", "z.md", Kind::mdlink, RelationStatus::resolvedMarkdown, "dir/b.md"},
      {"https://example.com/a.md", "z.md", Kind::mdlink, RelationStatus::remote, "https://example.com/a.md"},
      {"mailto:me@example.com", "z.md", Kind::mdlink, RelationStatus::remote, "mailto:me@example.com"},
      {"   ", "z.md", Kind::wikilink, RelationStatus::unresolved, "z.md"},
      {"../../outside.md", "dir/b.md", Kind::mdlink, RelationStatus::outsideWorkspace, ""},
      {"alias.md", "z.md", Kind::mdlink, RelationStatus::resolvedMarkdown, "dir/b.md"},
      {"alias", "z.md", Kind::wikilink, RelationStatus::resolvedMarkdown, "dir/b.md"},
      {"folder/b", "z.md", Kind::wikilink, RelationStatus::resolvedMarkdown, "dir/b.md"},
      {"../folder/image.png", "dir/b.md", Kind::mdlink, RelationStatus::resolvedNonMarkdown, "dir/image.png"},
      {"picture.md", "z.md", Kind::mdlink, RelationStatus::resolvedNonMarkdown, "dir/image.png"},
      {"leak.md", "z.md", Kind::mdlink, RelationStatus::outsideWorkspace, ""},
      {"dangling.md", "z.md", Kind::mdlink, RelationStatus::missing, "dangling.md"},
      {"file://" + root + "/dir/b.md", "z.md", Kind::mdlink, RelationStatus::resolvedMarkdown, "dir/b.md"},
      {"dir/b.md#part", "z.md", std::nullopt, RelationStatus::resolvedMarkdown, "dir/b.md"},
  };
  for (const Row& row : rows) {
    const RelationsEngine::Resolution resolution = engine.resolve(row.raw, row.source, row.kind);
    EXPECT_EQ(row.status, resolution.status) << row.raw;
    EXPECT_EQ(row.target, resolution.target) << row.raw;
  }
}

TEST_F(RelationsTest, QuickTestNeverMissesALinkToTheAnchor) {
  // The scan resolves only the links that may name the anchor; a link whose
  // last component leaves out the anchor's stem may still lead to it through
  // its folder ("." or ".."), an escape or a query alone.
  RelationsEngine engine(*reader);
  const std::string anchor = root + "/anchor.md";
  struct Row {
    std::string raw;
    std::string source;
    Kind kind;
    bool points;
  };
  const std::vector<Row> rows{
      {"anchor", "z.md", Kind::wikilink, true},
      {"%61nchor.md", "z.md", Kind::mdlink, true},
      {".", "anchor/x.md", Kind::mdlink, true},
      {"./", "anchor/x.md", Kind::mdlink, true},
      {"..", "anchor/sub/x.md", Kind::mdlink, true},
      {"../anchor/sub/..", "dir/x.md", Kind::mdlink, true},
      {"sub/x/../..", "anchor/y.md", Kind::mdlink, true},
      {"../dir/../anchor.md", "dir/x.md", Kind::mdlink, true},
      {"?q=1", "anchor/x.md", Kind::mdlink, true},
      {"anchor.md/.", "z.md", Kind::mdlink, true},
      {"file://" + root + "/anchor.md", "z.md", Kind::mdlink, true},
      {"b", "dir/x.md", Kind::wikilink, false},
      {"../dir", "dir/x.md", Kind::mdlink, false},
      {"other/anchor-two.md", "z.md", Kind::mdlink, false},
  };
  for (const Row& row : rows) {
    const RelationsEngine::Resolution resolution = engine.resolve(row.raw, row.source, row.kind);
    EXPECT_EQ(row.points, resolution.status == RelationStatus::resolvedMarkdown && resolution.canonicalPath == anchor)
        << row.raw;
    EXPECT_EQ(row.points, engine.mayResolveTo(row.raw, row.source, row.kind, anchor)) << row.raw;
  }
}

TEST_F(RelationsTest, OutgoingAndIncomingRelationsOfOnePage) {
  const RelationsSnapshot both = page(request(RelationMode::both));
  std::vector<std::string> seen;
  for (const Relation& relation : both.relations) {
    seen.push_back(std::string(rawValue(relation.direction)) + " " + relation.source + " " + relation.type + " " +
                   relation.target + " " + std::string(rawValue(relation.status)));
  }
  // Two identical wikilinks give one relation; a self-link is outgoing only;
  // "plain" and 3 are no candidates.
  EXPECT_EQ((std::vector<std::string>{
                "outgoing anchor.md frontmatter:up dir/b.md resolved_markdown",
                "outgoing anchor.md mdlink dir/b.md resolved_markdown",
                "outgoing anchor.md wikilink anchor.md resolved_markdown",
                "incoming dir/b.md mdlink anchor.md resolved_markdown",
                "incoming dir/b.md wikilink anchor.md resolved_markdown",
                "incoming z.md frontmatter:refs anchor.md resolved_markdown",
            }),
            seen);
  EXPECT_TRUE(both.relationsComplete);
  EXPECT_EQ(6, both.totalRelations.value_or(-1));
  EXPECT_EQ(4, both.scan.inspectedFiles);
  EXPECT_TRUE(both.reasons.empty());
}

TEST(IncomingScan, FrontmatterValuesNameTheAnchorAsPathKeys) {
  // The scan rules most values out by looking for the anchor's stem in them;
  // a value still names the anchor in any case, with or without ".md", a
  // leading "./" or "/", a fragment, an escape, or a character that only
  // lowercases to an ASCII letter (KELVIN SIGN to "k").
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  dir.writeFile("w/kite.md", "anchor\n");
  struct Row {
    std::string value;
    bool names;
  };
  const std::vector<Row> rows{
      {"kite.md", true},       {"KITE.MD", true},        {"./kite", true},          {"/kite.md", true},
      {"/kite.md#part", true}, {"kite.md#part", false},  {"%6Bite.md", true},       {"\xE2\x84\xAAite.md", true},
      {"kites.md", false},     {"other/kite.md", false}, {"sub/../kite.md", false}, {"kite", false},
  };
  std::vector<std::string> expected;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::string name = "v" + std::to_string(index) + ".md";
    dir.writeFile("w/" + name, "---\nup: \"" + rows[index].value + "\"\n---\nbody\n");
    if (rows[index].names) {
      expected.push_back(name);
    }
  }
  std::sort(expected.begin(), expected.end());
  ReadEngine engine(ConfinedReader::make(root), metadata::ParseCache{});
  Request::Fields fields;
  fields.path = "kite.md";
  fields.relations = RelationMode::incoming;
  const Request request = Request::make(fields);
  const RelationsSnapshot page = RelationsEngine(engine).read(request, engine.read(request));
  std::vector<std::string> sources;
  for (const Relation& relation : page.relations) {
    EXPECT_EQ("frontmatter:up", relation.type);
    sources.push_back(relation.source);
  }
  EXPECT_EQ(expected, sources);
}

TEST(IncomingScan, DocumentsRuledOutByTheirBytesNeverNameTheAnchor) {
  // The scan parses only documents whose bytes may name the anchor; whatever
  // escape, character reference, folder or character beyond ASCII spells the
  // anchor, the document is parsed and the relation found.
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  dir.writeFile("w/k-note.md", "anchor\n");
  struct Row {
    std::string path;
    std::string text;
    std::string relation;  // the type of the relation to the anchor, if any
    bool parsed;
  };
  const std::vector<Row> rows{
      {"a1.md", "see [[k-note]]\n", "wikilink", true},
      {"a2.md", "[x](k\\-note.md)\n", "mdlink", true},
      {"a3.md", "[x](k%2Dnote.md)\n", "mdlink", true},
      {"a4.md", "[x](k&#45;note.md)\n", "mdlink", true},
      {"a5.md", "[x](<k-note.md>)\n", "mdlink", true},
      {"a6.md", "[x][r]\n\n[r]: k%2dnote.md\n", "mdlink", true},
      {"a7.md", "---\nup: \xE2\x84\xAA-note.md\n---\nbody\n", "frontmatter:up", true},
      {"a8.md", "caf\xC3\xA9 [[k-note]] \xE2\x80\x94 ok\n", "wikilink", true},
      {"k-note/sub/x.md", "[up](..)\n", "mdlink", true},
      {"k-note/y.md", "[here](#top)\n", "mdlink", true},
      {"b1.md", "[x](k&hyphen;note.md)\n", "", true},
      {"b2.md", "K-NOTE in the text alone\n", "", true},
      {"b3.md", "---\nup: k-notes.md\n---\n", "", true},
      {"b4.md", "[[\xE2\x84\xAA-note]]\n", "", true},
      {"c1.md", "caf\xC3\xA9 \xE2\x80\x94 50% of it, R & D, [[other]]\n", "", false},
      {"c2.md", "---\nup: other.md\n---\n[x](k-not.md)\n", "", false},
  };
  std::vector<std::string> expected;
  int64_t parses = 1;  // the anchor
  for (const Row& row : rows) {
    dir.writeFile("w/" + row.path, row.text);
    if (!row.relation.empty()) {
      expected.push_back(row.path + " " + row.relation);
    }
    parses += row.parsed ? 1 : 0;
  }
  std::sort(expected.begin(), expected.end());
  ReadEngine engine(ConfinedReader::make(root), metadata::ParseCache{});
  Request::Fields fields;
  fields.path = "k-note.md";
  fields.relations = RelationMode::incoming;
  const Request request = Request::make(fields);
  std::vector<std::string> found;
  for (const Relation& relation : RelationsEngine(engine).read(request, engine.read(request)).relations) {
    found.push_back(relation.source + " " + relation.type);
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(expected, found);
  EXPECT_EQ(parses, engine.parseCount());
}

TEST(IncomingScan, FewCharactersBeyondASCIIBecomeASCII) {
  // A document whose bytes do not hold the anchor's stem is ruled out unless
  // it holds one of the characters that lowercasing or NFC turn into ASCII
  // (as frontmatter values are compared): these four, for the Unicode tables
  // in use. Each scalar stands on a line of its own, so nothing composes.
  std::string all;
  for (char32_t scalar = 0x80; scalar <= 0x10FFFF; ++scalar) {
    if (scalar < 0xD800 || scalar > 0xDFFF) {
      platform::appendUTF8(all, scalar);
      all += '\n';
    }
  }
  const auto lines = [](const std::string& text) {
    std::vector<std::string_view> split;
    for (std::size_t from = 0, at = 0; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
      split.push_back(std::string_view(text).substr(from, at - from));
    }
    return split;
  };
  const std::vector<std::string_view> scalars = lines(all);
  std::set<std::string_view> becomeASCII;
  const std::string lower = platform::lowercased(all);
  for (const std::string& changed : {lower, platform::toNFC(lower), platform::toNFC(all)}) {
    const std::vector<std::string_view> changedLines = lines(changed);
    ASSERT_EQ(scalars.size(), changedLines.size());
    for (std::size_t index = 0; index < scalars.size(); ++index) {
      if (std::any_of(changedLines[index].begin(), changedLines[index].end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        becomeASCII.insert(scalars[index]);
      }
    }
  }
  EXPECT_EQ(becomeASCII, (std::set<std::string_view>{"\xC4\xB0", "\xCD\xBE", "\xE1\xBF\xAF", "\xE2\x84\xAA"}));
}

TEST_F(RelationsTest, ReadingAheadChangesNoOutcome) {
  // The scan reads files ahead on all cores only for a reader whose reads
  // nobody observes; a reader with a chunk observer reads each file in its
  // turn. Both must give the same page, digests, counters and stop point,
  // whichever limit ends the scan, and leave the reader in the same state.
  dir.writeFile("w/dir/big.md", std::string(3000, 'x') + "\n[[anchor]]\n");
  dir.writeFile("w/m.md", "[a](anchor.md)\n");
  dir.writeFile("w/bad.md", "\xff\xfe [[anchor]]\n");
  struct Row {
    int64_t scanFiles;
    int64_t scanBytes;
    int64_t inputBytes;
  };
  const std::vector<Row> rows{
      {5000, 33554432, 262144},  // everything
      {5000, 150, 262144},       // the byte budget runs out
      {5000, 33554432, 1000},    // one file over its input limit
      {7, 33554432, 262144},     // a listing past the file allowance
      {5000, 3150, 262144},      // the large file fits, a later one does not
  };
  const auto describe = [](const RelationsSnapshot& page) {
    std::string text;
    for (const Relation& relation : page.relations) {
      text += relation.source + " " + relation.type + "; ";
    }
    for (const Reason reason : page.reasons) {
      text += std::string(rawValue(reason)) + "; ";
    }
    text += "files " + std::to_string(page.scan.enumeratedFiles) + "/" + std::to_string(page.scan.inspectedFiles) +
            " bytes " + std::to_string(page.scan.bytesRead) + " entries " + std::to_string(page.scan.catalogEntries) +
            "+" + std::to_string(page.scan.catalogProbes) + "; ";
    for (const auto& [key, count] : page.scan.excluded) {
      text += key + "=" + std::to_string(count) + "; ";
    }
    text += page.prefixDigest + " " + page.catalogFingerprint.value_or("-") + " " + page.lastScannedPath.value_or("-") +
            " " + page.nextRelationCursor.value_or("-");
    return text;
  };
  for (const Row& row : rows) {
    Request::Fields fields;
    fields.path = "anchor.md";
    fields.relations = RelationMode::incoming;
    fields.maxScanFiles = row.scanFiles;
    fields.maxScanBytes = row.scanBytes;
    fields.maxInputBytes = row.inputBytes;
    const Request relationRequest = Request::make(fields);
    std::vector<std::string> seen;
    std::vector<std::pair<int64_t, int64_t>> state;
    for (const bool observed : {false, true}) {
      std::function<void(const std::string&, std::size_t)> observer;
      if (observed) {
        observer = [](const std::string&, std::size_t) {};
      }
      ReadEngine engine(ConfinedReader::make(root, {}, observer), metadata::ParseCache{});
      EXPECT_EQ(!observed, engine.canPrefetch());
      Request::Fields anchorFields;
      anchorFields.path = "anchor.md";
      anchorFields.relations = RelationMode::incoming;
      const ReadSnapshot anchor = engine.read(Request::make(anchorFields));
      seen.push_back(describe(RelationsEngine(engine).read(relationRequest, anchor)));
      state.emplace_back(engine.parseCount(), engine.totalBytesRead());
    }
    EXPECT_EQ(seen[0], seen[1]) << row.scanFiles << " " << row.scanBytes << " " << row.inputBytes;
    EXPECT_EQ(state[0], state[1]) << row.scanFiles << " " << row.scanBytes << " " << row.inputBytes;
  }
}

/// The scan as a plain serial walk that lists, examines and reads as it
/// goes, one folder after the other, each folder's entries in the order of
/// the paths they lead to (a folder's name as if "/" followed it): what a
/// page must report. Its files hold no links, so only the walk, the
/// counters and the digests count.
struct SerialScan {
  std::string root;
  int64_t maxFiles = 0;
  int64_t entries = 0;
  int64_t probes = 0;
  int64_t enumerated = 0;
  int64_t inspected = 0;
  int64_t bytes = 0;
  int64_t failedListings = 0;
  std::vector<std::string> catalog;
  std::vector<std::string> prefix;
  std::optional<std::string> last;
  bool stopped = false;

  static std::string digest(const std::vector<std::string>& parts) {
    return platform::sha256Hex(platform::joined(parts, "\n"));
  }

  bool visit(const std::string& relative) {
    const auto names = platform::readDirectory(relative.empty() ? root : root + "/" + relative);
    if (!names) {
      ++failedListings;
      return true;
    }
    const int64_t allowance = std::max<int64_t>(0, maxFiles - entries);
    if (static_cast<int64_t>(names->size()) > allowance) {
      entries += allowance;
      probes = 1;
      stopped = true;
      return false;
    }
    entries += static_cast<int64_t>(names->size());
    std::vector<std::pair<std::string, platform::FileStatus>> sorted;
    for (const platform::DirectoryEntry& name : *names) {
      const std::string path = relative.empty() ? name.name : relative + "/" + name.name;
      sorted.emplace_back(name.name, *platform::statNoFollow(root + "/" + path));
    }
    const auto key = [](const std::pair<std::string, platform::FileStatus>& entry) {
      return entry.first + (entry.second.kind == platform::FileKind::directory ? "/" : "");
    };
    std::sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    std::vector<std::pair<std::string, platform::FileStatus>> kept;
    std::vector<std::string> records;
    for (const auto& [name, info] : sorted) {
      const std::string path = relative.empty() ? name : relative + "/" + name;
      if (info.kind == platform::FileKind::directory && name == ".git") {
        continue;
      }
      const auto pair = [](int64_t nanoseconds) {
        return std::to_string(nanoseconds / 1000000000) + ":" + std::to_string(nanoseconds % 1000000000);
      };
      records.push_back(path + '\x1f' + std::to_string(info.mode & 0xFFFF) + '\x1f' + std::to_string(info.device) +
                        ":" + std::to_string(info.inode) + '\x1f' + std::to_string(info.size) + '\x1f' +
                        pair(info.modificationTimeNanoseconds) + '\x1f' + pair(info.changeTimeNanoseconds));
      kept.emplace_back(path, info);
    }
    catalog.push_back("directory:" + relative + '\x1f' + platform::joined(records, "\x1e"));
    prefix.push_back(catalog.back());
    for (std::size_t index = 0; index < kept.size(); ++index) {
      const auto& [path, info] = kept[index];
      catalog.push_back(records[index]);
      prefix.push_back(records[index]);
      if (info.kind == platform::FileKind::directory) {
        if (!visit(path)) {
          return false;
        }
        continue;
      }
      ++enumerated;
      if (!path.ends_with(".md")) {
        continue;
      }
      ++inspected;
      const std::string content = *testing::readFile(root + "/" + path);
      if (path != "anchor.md") {
        bytes += static_cast<int64_t>(content.size());
      }
      prefix.push_back("content:" + path + '\x1f' + "sha256:" + platform::sha256Hex(content));
      last = path;
    }
    return true;
  }
};

TEST(IncomingScan, EveryFileAllowanceStopsWhereASerialWalkWould) {
  // The walk lists folders ahead on all cores and then puts them in scan
  // order; for every allowance, below, at and above each folder's running
  // count of names, the page must be what a walk that lists as it goes
  // gives: the same stop, counters and digests.
  testing::TempDir dir;
  const std::string root = dir.makeDir("t");
  dir.writeFile("t/anchor.md", "anchor\n");
  dir.writeFile("t/a/1.md", "one\n");
  // Sorts before "a" by name, after it by path ("-" < "/" < "0").
  dir.writeFile("t/a-b.md", "a-b\n");
  dir.writeFile("t/a0/n.md", "n\n");
  dir.writeFile("t/a/2.txt", "two\n");
  dir.writeFile("t/a/sub/x.md", "x\n");
  dir.writeFile("t/a/sub/y.md", "y\n");
  dir.makeDir("t/b");
  dir.writeFile("t/c/.git/config", "ignored\n");
  dir.writeFile("t/c/c.md", "c\n");
  dir.writeFile("t/d/e/f/g.md", "deep\n");
  dir.writeFile("t/d/h.md", "h\n");
  dir.writeFile("t/z.md", "last\n");
  // A link to a folder is a file of the walk, never entered.
  ASSERT_EQ(0, ::symlink("a", dir.join("t/link").c_str()));
  // Unlistable where permissions hold (not for the superuser).
  ASSERT_EQ(0, ::chmod(dir.join("t/b").c_str(), 0));
  for (int64_t maxFiles = 1; maxFiles <= 24; ++maxFiles) {
    SerialScan expected;
    expected.root = root;
    expected.maxFiles = maxFiles;
    expected.visit("");
    ReadEngine engine(ConfinedReader::make(root), metadata::ParseCache{});
    Request::Fields fields;
    fields.path = "anchor.md";
    fields.relations = RelationMode::incoming;
    fields.maxScanFiles = maxFiles;
    const Request request = Request::make(fields);
    const ReadSnapshot anchor = engine.read(request);
    const RelationsSnapshot page = RelationsEngine(engine).read(request, anchor);
    SCOPED_TRACE("max_scan_files " + std::to_string(maxFiles));
    EXPECT_EQ(expected.entries, page.scan.catalogEntries);
    EXPECT_EQ(expected.probes, page.scan.catalogProbes);
    EXPECT_EQ(expected.enumerated, page.scan.enumeratedFiles);
    EXPECT_EQ(expected.inspected, page.scan.inspectedFiles);
    EXPECT_EQ(anchor.bytesRead + expected.bytes, page.scan.bytesRead);
    EXPECT_EQ(expected.last, page.lastScannedPath);
    std::vector<Reason> reasons;
    if (expected.failedListings > 0) {
      EXPECT_EQ(expected.failedListings, page.scan.excluded.at("enumeration_error"));
      reasons.push_back(Reason::scanExclusions);
    }
    if (expected.stopped) {
      reasons.push_back(Reason::scanFileLimit);
    }
    EXPECT_EQ(reasons, page.reasons);
    // A scan that ran to its end has both digests; one that stopped, the
    // digest of what it had done when it stopped, where the next page
    // verifies it.
    if (!expected.stopped) {
      EXPECT_EQ(SerialScan::digest(expected.catalog), page.catalogFingerprint);
    } else {
      EXPECT_FALSE(page.catalogFingerprint);
    }
    EXPECT_EQ(SerialScan::digest(expected.prefix), page.prefixDigest);
  }
  ::chmod(dir.join("t/b").c_str(), 0700);
}

TEST_F(RelationsTest, PagesVerifyTheCatalogBetweenReads) {
  const RelationsSnapshot first = page(request(RelationMode::incoming, 1));
  ASSERT_EQ(1u, first.relations.size());
  ASSERT_TRUE(first.nextRelationCursor);
  EXPECT_EQ(std::vector<Reason>{Reason::relationLimit}, first.reasons);
  const RelationsSnapshot second = page(request(RelationMode::incoming, 1, first.nextRelationCursor));
  ASSERT_EQ(1u, second.relations.size());
  EXPECT_EQ("dir/b.md", second.relations[0].source);
  EXPECT_EQ("wikilink", second.relations[0].type);
  EXPECT_EQ(first.relationCursor(0), CursorCodec::encode(*first.cursorTemplate));

  // Touching a listed entry between pages changes the catalog.
  dir.writeFile("w/dir/image.png", "png2");
  try {
    page(request(RelationMode::incoming, 1, first.nextRelationCursor));
    ADD_FAILURE() << "a changed catalog was paged";
  } catch (const Error& error) {
    EXPECT_EQ(ErrorCode::sourceChanged, error.code());
    EXPECT_EQ("The relation catalog or its inspected prefix changed while pages were being read.", error.message());
  }
}

TEST_F(RelationsTest, IncompleteScansSayWhyAndOfferNoFalseCursor) {
  const RelationsSnapshot capped = page(request(RelationMode::incoming, 20, {}, 2));
  EXPECT_EQ(2, capped.scan.catalogEntries);
  EXPECT_EQ(1, capped.scan.catalogProbes);
  EXPECT_EQ(std::vector<Reason>{Reason::scanFileLimit}, capped.reasons);
  EXPECT_FALSE(capped.lastScannedPath);
  EXPECT_FALSE(capped.nextRelationCursor);

  // A page that cannot be continued hands out no cursor for the relations
  // it leaves out, and asks for no limit: none would help.
  EXPECT_FALSE(capped.cursorTemplate);
  EXPECT_EQ(std::nullopt, capped.relationCursor(0));

  // A scan that ran to its end past a file it could not read has found all
  // it will: it is incomplete, but its pages can be read through.
  ASSERT_EQ(0, ::symlink(dir.join("outside.md").c_str(), dir.join("w/leak.md").c_str()));
  const RelationsSnapshot excluded = page(request(RelationMode::incoming, 1));
  EXPECT_FALSE(excluded.relationsComplete);
  EXPECT_FALSE(excluded.totalRelations);
  EXPECT_EQ((std::vector<Reason>{Reason::relationLimit, Reason::scanExclusions}), excluded.reasons);
  EXPECT_EQ(1, excluded.scan.excluded.at("outside_workspace"));
  ASSERT_TRUE(excluded.nextRelationCursor);
  std::vector<std::string> sources{excluded.relations.at(0).source};
  std::optional<std::string> cursor = excluded.nextRelationCursor;
  while (cursor) {
    const RelationsSnapshot next = page(request(RelationMode::incoming, 1, cursor));
    EXPECT_FALSE(next.relationsComplete);
    for (const Relation& relation : next.relations) {
      sources.push_back(relation.source);
    }
    cursor = next.nextRelationCursor;
  }
  EXPECT_EQ((std::vector<std::string>{"dir/b.md", "dir/b.md", "z.md"}), sources);
}

TEST_F(RelationsTest, ObservationReportsRequestedFields) {
  dir.writeFile("w/dated.md", "---\ndue: 2026-01-05\nnothing:\nlong: " + std::string(236, 'x') +
                                  "\nlonger: " + std::string(237, 'x') + "\n---\nbody\n");
  Request::Fields fields;
  fields.path = "dated.md";
  const ReadSnapshot read = reader->read(Request::make(fields));
  const Observation observation =
      Operation::makeObservation(read, {"due", "long", "longer", " due", "nothing", "due"}, platform::Date::now());
  std::vector<std::string> statuses;
  for (const DeclaredDate& date : observation.declaredDates) {
    statuses.push_back(std::string(rawValue(date.status)));
  }
  EXPECT_EQ((std::vector<std::string>{"present", "present", "omitted_by_budget", "absent", "present", "present"}),
            statuses);
  EXPECT_EQ(metadata::FrontmatterValue::Kind::date, observation.declaredDates[0].value->kind());
  EXPECT_TRUE(Observation::isUTCISO8601(observation.observedAt));
}

TEST_F(RelationsTest, FullFitterKeepsWithinBudgetAndNamesWhatWorks) {
  Request::Fields fields;
  fields.path = "anchor.md";
  fields.relations = RelationMode::both;
  const Request both = Request::make(fields);
  const ReadSnapshot read = reader->read(both);
  RelationsEngine engine(*reader);
  const RelationsSnapshot relations = engine.read(both, read);
  const Observation observation = Operation::makeObservation(read, {}, platform::Date::now());
  const auto builder =
      FullFitter::resultBuilder(both, read, relations, observation, both.maxChars, false, std::nullopt);
  const int64_t text = static_cast<int64_t>(read.excerpt.text.size());
  const int64_t count = static_cast<int64_t>(relations.relations.size());
  EXPECT_THROW(FullFitter::fit(text, count, 0, OutputFormat::json, builder), ValidationError);
  const FittedOutput whole = FullFitter::fit(text, count, 100000, OutputFormat::json, builder);
  EXPECT_EQ(static_cast<std::size_t>(count), whole.result.relations.size());
  // Just under the whole answer nothing fits: a shorter page must carry
  // continuations, which cost more than the relation they replace. The
  // figure named is the one that fits.
  int64_t needed = 0;
  try {
    FullFitter::fit(text, count, whole.measuredCharacters - 1, OutputFormat::mcp, builder);
    ADD_FAILURE() << "fitted below the smallest answer";
  } catch (const Error& error) {
    EXPECT_EQ(ErrorCode::budgetTooSmall, error.code());
    needed = error.requiredLimits()->at("max_chars");
  }
  const FittedOutput fitted = FullFitter::fit(text, count, needed, OutputFormat::mcp, builder);
  EXPECT_LE(fitted.measuredCharacters, needed);
  EXPECT_EQ(0u, fitted.body.find("{\"content\":[{\"text\":"));
}


// ---------------------------------------------------------------------------
// Pages of an incoming scan, followed to the end

/// The limits of one reading of an anchor's incoming relations.
struct Limits {
  int64_t relationLimit = 20;
  int64_t scanFiles = kMaxScanFiles;
  int64_t scanBytes = kMaxScanBytes;
  int64_t inputBytes = 262144;
};

/// What following the pages of a reading gave.
struct Reading {
  /// "source type" of each relation, in the order delivered.
  std::vector<std::string> delivered;
  bool complete = false;
  int pages = 0;
  /// The last error's message, when the reading could not go on.
  std::string failure;
};

/// Reads the incoming relations of `anchorPath` page by page as an agent
/// would: one process (engine) per page, each page's cursor in turn; a limit
/// raised to the figure a scan budget error names, and the first page read
/// again with the figure a listing that stopped before any file names.
Reading readAllPages(const std::string& root, const std::string& anchorPath, Limits limits) {
  Reading reading;
  std::optional<std::string> cursor;
  for (int step = 0; step < 1000; ++step) {
    Request::Fields fields;
    fields.path = anchorPath;
    fields.relations = RelationMode::incoming;
    fields.relationLimit = limits.relationLimit;
    fields.maxScanFiles = limits.scanFiles;
    fields.maxScanBytes = limits.scanBytes;
    fields.maxInputBytes = limits.inputBytes;
    fields.relationsCursor = cursor;
    const Request request = Request::make(fields);
    ReadEngine engine(ConfinedReader::make(root, {}, {}, ConfinedReader::Links::resolvedInside),
                      metadata::ParseCache{});
    const ReadSnapshot anchor = engine.read(request);
    std::optional<RelationsSnapshot> page;
    try {
      page = RelationsEngine(engine).read(request, anchor);
    } catch (const Error& error) {
      reading.failure = error.message();
      if (error.code() != ErrorCode::scanBudgetInsufficient || !error.requiredLimits()) {
        return reading;
      }
      for (const auto& [name, value] : *error.requiredLimits()) {
        (name == "max_scan_files"   ? limits.scanFiles
         : name == "max_scan_bytes" ? limits.scanBytes
                                    : limits.inputBytes) = value;
      }
      continue;
    }
    ++reading.pages;
    if (!cursor && page->listingEntriesNeeded) {
      EXPECT_GT(*page->listingEntriesNeeded, limits.scanFiles);
      limits.scanFiles = *page->listingEntriesNeeded;
      continue;
    }
    for (const Relation& relation : page->relations) {
      reading.delivered.push_back(relation.source + " " + relation.type);
    }
    if (!page->nextRelationCursor) {
      reading.complete = page->relationsComplete;
      return reading;
    }
    cursor = page->nextRelationCursor;
  }
  reading.failure = "no end";
  return reading;
}

TEST(IncomingScan, EveryPageSizeDeliversEveryRelationOnce) {
  // Random trees whose folder names sort on both sides of "/" ("a", "a-b",
  // "a.b", "a0", an "é" composed and decomposed), read with every relation
  // limit and with scan limits small enough that pages stop partway through
  // the workspace, and continued with the same limits: the relations come
  // out exactly as one page with room for all of them lists them.
  const std::vector<std::string> folders{"a", "a-b", "a.b", "a0", "ab", "a b", "\xC3\xA9", "e\xCC\x81"};
  const std::vector<std::string> files{"x.md", "a.md", "a-b.md", "a0.md", "\xC3\xA9.md", "e\xCC\x81.md", "z.md"};
  std::mt19937 random(20260517);
  const auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  for (int tree = 0; tree < 3; ++tree) {
    SCOPED_TRACE("tree " + std::to_string(tree));
    testing::TempDir dir;
    const std::string root = dir.makeDir("w");
    dir.writeFile("w/t.md", "anchor\n");
    int64_t largest = 0;
    for (int file = 0; file < 14; ++file) {
      const int depth = std::uniform_int_distribution<int>(0, 3)(random);
      std::string path;
      std::string up;
      for (int level = 0; level < depth; ++level) {
        path += pick(folders) + "/";
        up += "../";
      }
      path += pick(files);
      const int kinds = std::uniform_int_distribution<int>(0, 7)(random);
      std::string text = (kinds & 4) != 0 ? "---\nup: t.md\n---\n" : "";
      text += std::string(static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 40)(random)), '.') + "\n";
      text += (kinds & 1) != 0 ? "see [[t]]\n" : "";
      text += (kinds & 2) != 0 ? "[back](" + up + "t.md)\n" : "";
      dir.writeFile("w/" + path, text);
      largest = std::max(largest, static_cast<int64_t>(text.size()));
    }
    const Reading whole = readAllPages(root, "t.md", {1000});
    ASSERT_EQ(1, whole.pages) << whole.failure;
    ASSERT_TRUE(whole.complete);
    const int64_t anchorBytes = 7;
    for (int64_t relationLimit = 1; relationLimit <= static_cast<int64_t>(whole.delivered.size()) + 1;
         ++relationLimit) {
      for (const int64_t scanFiles : {int64_t{1}, int64_t{8}, kMaxScanFiles}) {
        for (const int64_t scanBytes : {anchorBytes + largest, kMaxScanBytes}) {
          SCOPED_TRACE("relation_limit " + std::to_string(relationLimit) + ", max_scan_files " +
                       std::to_string(scanFiles) + ", max_scan_bytes " + std::to_string(scanBytes));
          const Reading paged = readAllPages(root, "t.md", {relationLimit, scanFiles, scanBytes});
          EXPECT_EQ(whole.delivered, paged.delivered) << paged.failure;
          EXPECT_TRUE(paged.complete) << paged.failure;
        }
      }
    }
  }
}


TEST(IncomingScan, ContinuationsAdvanceWithTheSameLimits) {
  // A workspace larger than the limits: each page re-verifies what the pages
  // before it scanned without counting it, and scans on within its limits.
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  dir.writeFile("w/t.md", "anchor\n");
  for (int folder = 0; folder < 4; ++folder) {
    for (int note = 0; note < 5; ++note) {
      dir.writeFile("w/f" + std::to_string(folder) + "/n" + std::to_string(note) + ".md", "[[t]]\n");
    }
  }
  // The root's five names and one folder's; the anchor and three notes.
  const Reading reading = readAllPages(root, "t.md", {20, 10, 7 + 3 * 6});
  EXPECT_EQ("", reading.failure);
  EXPECT_TRUE(reading.complete);
  EXPECT_EQ(20u, reading.delivered.size());
  EXPECT_EQ(7, reading.pages);
}

TEST(IncomingScan, CursorsFitWhateverThePathsTheyName) {
  // A cursor carries the source's path and the last path scanned; with a
  // path of thousands of bytes it must still be one the next page takes.
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  std::string deep;
  for (int level = 0; level < 12; ++level) {
    deep += "z" + std::string(240, static_cast<char>('a' + level)) + "/";
  }
  dir.writeFile("w/" + deep + "t.md", "anchor\n[[n]]\n");
  const std::string far = dir.writeFile("w/a.md", "[[" + deep + "t]]\n");
  dir.writeFile("w/n.md", "[[" + deep + "t]]\n");
  dir.writeFile("w/" + deep + "u.md", "[[t]]\n");
  dir.writeFile("w/" + deep + "v.md", "[[t]]\n");
  const std::string anchorPath = deep + "t.md";
  const Reading whole = readAllPages(root, anchorPath, {1000});
  ASSERT_EQ(4u, whole.delivered.size()) << whole.failure;
  // Room for the anchor and any one file: pages stop after each few files.
  const int64_t oneFile = 13 + static_cast<int64_t>(testing::readFile(far)->size());
  for (int64_t relationLimit = 1; relationLimit <= 4; ++relationLimit) {
    for (const int64_t scanBytes : {oneFile, kMaxScanBytes}) {
      const Reading paged = readAllPages(root, anchorPath, {relationLimit, kMaxScanFiles, scanBytes});
      EXPECT_TRUE(whole.delivered == paged.delivered) << relationLimit << " " << scanBytes << ": " << paged.failure;
      EXPECT_TRUE(paged.complete);
    }
  }
  // A text page of that source continues too.
  ReadEngine engine(ConfinedReader::make(root), metadata::ParseCache{});
  Request::Fields fields;
  fields.path = anchorPath;
  fields.lines = 1;
  fields.relations = RelationMode::none;
  fields.relationLimit = 0;
  const ReadSnapshot first = engine.read(Request::make(fields));
  ASSERT_TRUE(first.nextTextCursor);
  EXPECT_LE(first.nextTextCursor->size(), 4096u);
  fields.textCursor = first.nextTextCursor;
  EXPECT_EQ("[[n]]\n", engine.read(Request::make(fields)).excerpt.text);
}

/// A page of `root`'s "t.md" with `fields` (path and mode set here).
RelationsSnapshot scanPage(const std::string& root, Request::Fields fields) {
  fields.path = "t.md";
  fields.relations = RelationMode::incoming;
  const Request request = Request::make(fields);
  ReadEngine engine(ConfinedReader::make(root, {}, {}, ConfinedReader::Links::resolvedInside), metadata::ParseCache{});
  return RelationsEngine(engine).read(request, engine.read(request));
}

/// The error `scanPage` throws.
Error scanPageError(const std::string& root, const Request::Fields& fields) {
  try {
    scanPage(root, fields);
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "the page was read";
  return Error(ErrorCode::invalidArguments, "none", "none");
}

TEST(IncomingScan, LinksInsideTheWorkspaceAreFollowed) {
  // A document that names the anchor by a link to it points at it; a link
  // named like a Markdown file is read under its own name; a link that
  // leads outside is left out. What a link leads to is known on every page,
  // also when the walk has not listed it yet.
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  dir.writeFile("w/t.md", "anchor\n");
  // Before the links in the walk, after them by path.
  dir.writeFile("w/a.md", "[far](zz/far.md)\n");
  dir.writeFile("w/b.md", "[[t]]\n");
  dir.writeFile("w/x.md", "see [[alias]] and [far](zz/far.md)\n");
  dir.writeFile("w/sub/y.md", "[up](../folder/t.md)\n");
  dir.writeFile("w/zz/other.md", "nothing\n");
  dir.writeFile("outside.md", "[[t]]\n");
  ASSERT_EQ(0, ::symlink("t.md", dir.join("w/alias.md").c_str()));
  ASSERT_EQ(0, ::symlink("x.md", dir.join("w/copy.md").c_str()));
  ASSERT_EQ(0, ::symlink(".", dir.join("w/folder").c_str()));
  ASSERT_EQ(0, ::symlink("../alias.md", dir.join("w/zz/far.md").c_str()));
  const Reading whole = readAllPages(root, "t.md", {1000});
  EXPECT_EQ((std::vector<std::string>{"a.md mdlink", "b.md wikilink", "copy.md mdlink", "copy.md wikilink",
                                      "sub/y.md mdlink", "x.md mdlink", "x.md wikilink"}),
            whole.delivered);
  // The first pages stop at "sub" or "zz", before the walk lists "zz/far.md".
  for (int64_t relationLimit = 1; relationLimit <= 7; ++relationLimit) {
    for (const int64_t scanFiles : {int64_t{9}, int64_t{10}}) {
      const Reading paged = readAllPages(root, "t.md", {relationLimit, scanFiles});
      EXPECT_EQ(whole.delivered, paged.delivered) << paged.failure;
    }
  }
  ASSERT_EQ(0, ::symlink(dir.join("outside.md").c_str(), dir.join("w/leak.md").c_str()));
  const RelationsSnapshot page = scanPage(root, {});
  EXPECT_EQ(7u, page.relations.size());
  EXPECT_EQ(1, page.scan.excluded.at("outside_workspace"));
  EXPECT_EQ(std::vector<Reason>{Reason::scanExclusions}, page.reasons);
}

TEST(IncomingScan, ContinuationsNameOnlyTheLimitsThatLetThemOn) {
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  dir.writeFile("w/t.md", "anchor\n");
  dir.writeFile("w/a.md", "[[t]]\n");
  dir.writeFile("w/b.md", "[[t]]\n" + std::string(94, '.'));
  Request::Fields fields;
  fields.relationLimit = 1;
  const RelationsSnapshot whole = scanPage(root, fields);
  ASSERT_TRUE(whole.nextRelationCursor);
  fields.relationsCursor = whole.nextRelationCursor;

  // The part of the scan a cursor re-verifies takes none of the page's
  // limits, however small.
  fields.maxScanFiles = 1;
  fields.maxScanBytes = 8;
  EXPECT_EQ("b.md", scanPage(root, fields).relations.at(0).source);

  // Unless a file of it is now above max_input_bytes: its size is all the
  // page needs.
  fields.maxInputBytes = 99;
  Error error = scanPageError(root, fields);
  EXPECT_EQ(ErrorCode::scanBudgetInsufficient, error.code());
  EXPECT_EQ("The scan budget could not revalidate the previous prefix and reach new relation data.", error.message());
  EXPECT_EQ((RequiredLimits{{"max_input_bytes", 100}}), error.requiredLimits());
  fields.maxInputBytes = 100;
  EXPECT_NO_THROW(scanPage(root, fields));

  // A page that stopped before b.md continues; with limits that cannot take
  // b.md the next one would not get any further, and asks for exactly what
  // b.md needs beside the anchor.
  fields = {};
  fields.maxScanBytes = 7 + 6;
  const RelationsSnapshot stopped = scanPage(root, fields);
  EXPECT_EQ(std::vector<Reason>{Reason::scanByteLimit}, stopped.reasons);
  ASSERT_TRUE(stopped.nextRelationCursor);
  fields.relationsCursor = stopped.nextRelationCursor;
  error = scanPageError(root, fields);
  EXPECT_EQ("The scan budget could not revalidate the previous prefix and reach new relation data.", error.message());
  EXPECT_EQ((RequiredLimits{{"max_scan_bytes", 107}}), error.requiredLimits());
  fields.maxScanBytes = 106;
  EXPECT_EQ(error, scanPageError(root, fields));
  fields.maxScanBytes = 107;
  const RelationsSnapshot last = scanPage(root, fields);
  EXPECT_EQ("b.md", last.relations.at(0).source);
  EXPECT_TRUE(last.relationsComplete);
}

TEST(IncomingScan, ACursorPastTheRelationsIsRefused) {
  // Its checksum is no secret: a cursor forged at an offset past the
  // relations the unchanged workspace holds is refused.
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  dir.writeFile("w/t.md", "anchor\n");
  dir.writeFile("w/a.md", "[[t]]\n");
  dir.writeFile("w/b.md", "[[t]]\n");
  Request::Fields fields;
  fields.relationLimit = 1;
  const RelationsSnapshot first = scanPage(root, fields);
  ASSERT_TRUE(first.cursorTemplate);
  for (const int64_t offset : {2, 3}) {
    fields.relationsCursor = CursorCodec::encode(first.cursorTemplate->replacingRelationOffset(offset));
    if (offset == 2) {
      EXPECT_TRUE(scanPage(root, fields).relations.empty());
      continue;
    }
    const Error error = scanPageError(root, fields);
    EXPECT_EQ(ErrorCode::sourceChanged, error.code());
    EXPECT_EQ("The relation set changed while pages were being read.", error.message());
  }
}

TEST(IncomingScan, AListingThatStopsBeforeAnyFileNamesWhatReachesOne) {
  // The root's three names, then the four of "a" (before "b.md" by path),
  // before the first Markdown file: seven, and six are not enough.
  testing::TempDir dir;
  const std::string root = dir.makeDir("w");
  for (const char* name : {"a/1.txt", "a/2.txt", "a/3.txt", "a/4.txt", "t.md", "b.md"}) {
    dir.writeFile(std::string("w/") + name, "x\n");
  }
  for (const int64_t scanFiles : {1, 2, 3, 6}) {
    Request::Fields fields;
    fields.maxScanFiles = scanFiles;
    const RelationsSnapshot page = scanPage(root, fields);
    EXPECT_FALSE(page.lastScannedPath);
    EXPECT_EQ(std::optional<int64_t>(7), page.listingEntriesNeeded) << scanFiles;
  }
  Request::Fields fields;
  fields.maxScanFiles = 7;
  const RelationsSnapshot page = scanPage(root, fields);
  EXPECT_TRUE(page.lastScannedPath);
  EXPECT_FALSE(page.listingEntriesNeeded);
}

}  // namespace
}  // namespace nimbrook::context
