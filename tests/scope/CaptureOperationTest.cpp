// SPDX-License-Identifier: MIT
#include "scope/CaptureOperation.hpp"

#include "platform/Digest.hpp"
#include "state/CommandError.hpp"
#include "support/DataFolderFixture.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nimbrook::scope {
namespace {

using Limits = CaptureOperation::Limits;
using Paths = std::vector<std::string>;

/// A registered workspace "w" in a temporary data folder, and captures on it.
class CaptureOperationTest : public ::testing::Test {
 protected:
  // Each test gets a data folder and a workspace root "w" inside one temporary directory. The
  // invocation points its persistence base at the data folder and resolves workspace W-1 at that
  // root.
  void SetUp() override {
    data = dir.makeDir("data");
    root = dir.makeDir("w");
    context.persistenceBase = data;
    state::ManagedWorkspace workspace;
    workspace.id.rawValue = "W-1";
    workspace.standardizedPath = root;
    context.resolvedWorkspace = workspace;
  }

  // Paths are relative to the workspace root. The full path that writeFile returns is passed back.
  std::string write(const std::string& relative, const std::string& content) const {
    return dir.writeFile("w/" + relative, content);
  }

  // The views text is spliced raw between the brackets of savedViews, so callers pass
  // comma-separated view objects.
  void writeViews(const std::string& views) const {
    testing::writeWorkspaceState(
        data, root, R"({"schemaVersion": 4, "workspacePath": ")" + root + R"(", "savedViews": [)" + views + "]}\n");
  }

  // Every capture below also shows that the text it hands out is the
  // manifest's own encoding.
  static ScopeManifest checked(CaptureOperation::Capture captured) {
    EXPECT_EQ(captured.encoded, captured.manifest.encoded());
    return std::move(captured.manifest);
  }
  // The view and project arguments are absent here and no rules are given, so the file list is the
  // only origin. where passes rules only, plus an optional hook run after each read chunk. view
  // passes only the view text.
  ScopeManifest files(const Paths& paths, const Limits& limits = {}) const {
    return checked(CaptureOperation::capture(context, std::nullopt, std::nullopt, paths, {}, limits));
  }
  ScopeManifest where(const Paths& rules, const Limits& limits = {},
                      const CaptureOperation::AfterReadChunk& hook = {}) const {
    return checked(CaptureOperation::capture(context, std::nullopt, std::nullopt, {}, rules, limits, hook));
  }
  ScopeManifest view(const std::string& text, const Limits& limits = {}) const {
    return checked(CaptureOperation::capture(context, text, std::nullopt, {}, {}, limits));
  }

  // Returns source paths in manifest order, for comparison with expected lists.
  static Paths pathsOf(const ScopeManifest& manifest) {
    Paths paths;
    for (const auto& source : manifest.sources) {
      paths.push_back(source.path);
    }
    return paths;
  }

  testing::TempDir dir;
  std::string data, root;
  state::Invocation context;
};

/// The semantic code of the failure of `body`, else its exit code string;
/// "captured" when it did not fail.
std::string failureOf(const std::function<void()>& body, std::string* message = nullptr) {
  try {
    body();
  } catch (const state::CommandError& error) {
    // The message is copied only when the caller asked for it.
    if (message != nullptr) {
      *message = error.message;
    }
    return error.semanticCode.value_or(std::string(state::codeString(error.code)));
  }
  return "captured";
}

TEST_F(CaptureOperationTest, LimitsThenOneOriginThenWorkspace) {
  // Each limit is paired with whether it is in range. maxFiles must be 1 to 5000 and
  // maxHeaderBytes at least 4. maxChars must be positive. The other values are each one past their
  // upper bound; for example 134217729 is one past 128 MiB.
  const std::vector<std::pair<std::function<void(Limits&)>, bool>> limits = {
      {[](Limits& l) { l.maxFiles = 0; }, false},          {[](Limits& l) { l.maxFiles = 5000; }, true},
      {[](Limits& l) { l.maxFiles = 5001; }, false},       {[](Limits& l) { l.maxInputBytes = 134217729; }, false},
      {[](Limits& l) { l.maxHeaderBytes = 3; }, false},    {[](Limits& l) { l.maxHeaderBytes = 4; }, true},
      {[](Limits& l) { l.maxScanFiles = 100001; }, false}, {[](Limits& l) { l.maxScanBytes = 536870913; }, false},
      {[](Limits& l) { l.maxChars = 4000001; }, false},    {[](Limits& l) { l.maxChars = 0; }, false},
  };
  write("a.md", "a\n");
  for (const auto& [edit, valid] : limits) {
    Limits chosen;
    edit(chosen);
    std::string message;
    // Out-of-range limits are reported before the missing origin.
    EXPECT_EQ(failureOf([&] { CaptureOperation::create(context, {}, {}, {}, {}, chosen); }, &message), "usage_error");
    EXPECT_EQ(message, valid ? "Choose one view, project, file list or query / Elige una vista, proyecto, lista de "
                               "archivos o consulta."
                             : "Invalid scope limits / L\u00EDmites de alcance inv\u00E1lidos.");
  }
  // An empty view text together with a file list is refused as usage_error.
  EXPECT_EQ(failureOf([&] { CaptureOperation::create(context, "", {}, {"a.md"}, {}, {}); }), "usage_error");
  // An empty project id is given, and is no UUID.
  EXPECT_EQ(failureOf([&] { CaptureOperation::create(context, {}, "", {}, {}, {}); }), "usage_error");
  // Limits and origin are valid here, so the missing workspace is what gets reported.
  state::Invocation none;
  EXPECT_EQ(failureOf([&] { CaptureOperation::create(none, {}, {}, {"a.md"}, {}, {}); }), "workspace_not_resolved");
}

TEST_F(CaptureOperationTest, FileListRecordsRelativePathsOnceAndExcludesWhatCannotBeRead) {
  write("a.md", "alpha\n");
  write("notes/B.MD", "beta\n");
  // The list mixes an absolute path inside the root, an upper-case extension, a repeat and a
  // missing file. The absolute path is recorded relative to the root, the repeat is recorded once,
  // and the missing file becomes a source_unavailable exclusion.
  const ScopeManifest manifest = files({root + "/a.md", "notes/B.MD", "a.md", "missing.md"});
  EXPECT_EQ(pathsOf(manifest), (Paths{"a.md", "notes/B.MD"}));
  EXPECT_EQ(manifest.sources[0].revision, "sha256:" + platform::sha256Hex("alpha\n"));
  EXPECT_EQ(manifest.origin.kind, "files");
  // matched and inspected are both 3, one per distinct name listed. bytesRead is 11, made up of
  // "alpha\n" (6) plus "beta\n" (5).
  EXPECT_EQ(manifest.coverage.matchedFiles, 3);
  EXPECT_FALSE(manifest.coverage.complete);
  EXPECT_EQ(manifest.coverage.excludedByReason, (std::map<std::string, int64_t>{{"source_unavailable", 1}}));
  EXPECT_EQ(manifest.coverage.entriesInspected, 3);
  EXPECT_EQ(manifest.coverage.bytesRead, 11);
  EXPECT_EQ(manifest.id, manifest.contentID());
  EXPECT_NO_THROW(manifest.validateShape());

  // A list of readable files only is complete and binds to the same context.
  const ScopeManifest whole = files({"a.md"});
  EXPECT_TRUE(whole.coverage.complete);
  EXPECT_NO_THROW(ScopeManifest::Binding::make(whole, context));
}

TEST_F(CaptureOperationTest, FileListRefusesUnsafeNamesAndNeverFollowsLinks) {
  write("a.md", "---\nstatus: done\n---\n");
  const std::string outside = dir.writeFile("outside/secret.md", "secret\n");
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/link.md").c_str()), 0);
  ASSERT_EQ(::symlink(dir.join("outside").c_str(), (root + "/folder").c_str()), 0);
  // Each bad name refuses the whole capture as invalid_scope instead of becoming an exclusion.
  // They cover a leading "./", a wrong extension, "..", an absolute path outside the root, a
  // doubled slash, a byte that is not valid UTF-8, and an embedded NUL.
  for (const std::string& bad : Paths{"./a.md", "a.markdown", "../outside/secret.md", outside, "notes//a.md",
                                      std::string("caf\xE9.md"), std::string("a.md\0x.md", 9)}) {
    EXPECT_EQ(failureOf([&] { files({"a.md", bad}); }), "invalid_scope") << bad;
  }
  // Links inside the workspace are named safely but never opened.
  const ScopeManifest linked = files({"link.md", "folder/secret.md"});
  // Both links become source_unavailable exclusions and nothing is read, so bytesRead stays 0.
  EXPECT_TRUE(linked.sources.empty());
  EXPECT_EQ(linked.coverage.excludedByReason.at("source_unavailable"), 2);
  EXPECT_EQ(linked.coverage.bytesRead, 0);
  // A walk counts the link and leaves the capture complete.
  const ScopeManifest walked = where({"status = done"});
  EXPECT_EQ(pathsOf(walked), (Paths{"a.md"}));
  EXPECT_TRUE(walked.coverage.complete);
  // Both links are counted, the one to a file as well as the one to a folder.
  EXPECT_EQ(walked.coverage.excludedByReason.at("symlink"), 2);
}

TEST_F(CaptureOperationTest, FileListOverTheScanLimitIsIncomplete) {
  Paths paths;
  for (int index = 0; index < 5; ++index) {
    paths.push_back("n" + std::to_string(index) + ".md");
    write(paths.back(), "x\n");
  }
  Limits limits;
  limits.maxScanFiles = 3;
  // Five listed files with maxScanFiles 3 gives three inspected and selected. The remaining two
  // are recorded as one scan_file_limit exclusion, not one per file, and matchedFiles is left
  // unknown.
  const ScopeManifest manifest = files(paths, limits);
  EXPECT_EQ(pathsOf(manifest), (Paths{"n0.md", "n1.md", "n2.md"}));
  EXPECT_FALSE(manifest.coverage.matchedFiles.has_value());
  EXPECT_FALSE(manifest.coverage.complete);
  EXPECT_EQ(manifest.coverage.excludedByReason.at("scan_file_limit"), 1);
  EXPECT_EQ(manifest.coverage.entriesInspected, 3);
}

TEST_F(CaptureOperationTest, WalkOverTheScanLimitLeavesViewAndQueryIncomplete) {
  for (const char* name : {"a.md", "b.md", "c.md", "d.md"}) {
    write(name, "---\nstatus: done\n---\n");
  }
  // V1 selects status done, sorted by path ascending. This matches the query used for the other
  // cases.
  writeViews(R"({"id": "V1", "emoji": "*", "name": "Done", "rules": [{"field": "status", "op": "es", "value": "done"}],
                 "sort": {"field": "path", "direction": "asc"}})");
  struct Case {
    bool byView;
    int64_t maxScanFiles;
    Paths sources;
    bool complete;
  };
  // The walk takes entries in name order and stops at the limit: only what it
  // reached can match, and how many would have is not known.
  const std::vector<Case> cases = {
      {true, 2, {"a.md", "b.md"}, false},
      {false, 2, {"a.md", "b.md"}, false},
      {false, 1, {"a.md"}, false},
      {true, 4, {"a.md", "b.md", "c.md", "d.md"}, true},
      {false, 4, {"a.md", "b.md", "c.md", "d.md"}, true},
  };
  for (const Case& expected : cases) {
    SCOPED_TRACE((expected.byView ? "view, " : "query, ") + std::to_string(expected.maxScanFiles));
    Limits limits;
    limits.maxScanFiles = expected.maxScanFiles;
    const ScopeManifest manifest = expected.byView ? view("V1", limits) : where({"status = done"}, limits);
    Paths paths = pathsOf(manifest);
    // The paths are sorted first, so only the set of sources is compared, not their order.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, expected.sources);
    // entriesInspected equals the limit in every case, including 4, where every file fits.
    EXPECT_EQ(manifest.coverage.entriesInspected, expected.maxScanFiles);
    EXPECT_EQ(manifest.coverage.complete, expected.complete);
    if (expected.complete) {
      EXPECT_EQ(manifest.coverage.matchedFiles, 4);
      EXPECT_TRUE(manifest.coverage.excludedByReason.empty());
    } else {
      EXPECT_FALSE(manifest.coverage.matchedFiles.has_value());
      EXPECT_EQ(manifest.coverage.excludedByReason, (std::map<std::string, int64_t>{{"scan_file_limit", 1}}));
      // An incomplete capture cannot be bound; it is refused as scope_unverified.
      EXPECT_EQ(failureOf([&] { ScopeManifest::Binding::make(manifest, context); }), "scope_unverified");
    }
  }
}

TEST_F(CaptureOperationTest, HandoffRefusesMoreThanEightMebibytesBeforeCountingCharacters) {
  // The handoff byte limit is 8 MiB.
  constexpr std::size_t kLimit = 8388608;
  // Four-byte characters fill the byte limit with a quarter as many scalars.
  std::string fourByte;
  fourByte.reserve(kLimit + 1);
  while (fourByte.size() < kLimit) {
    fourByte += "\xF0\x9F\x94\x8D";
  }
  // Exactly 8388608 bytes is 2097152 four-byte scalars, well under 4000000 characters, so it
  // passes.
  EXPECT_EQ(failureOf([&] { CaptureOperation::checkHandoff(fourByte, 4000000); }), "captured");
  std::string message;
  // One more byte exceeds the byte limit even though the character count is still small.
  fourByte += "a";
  EXPECT_EQ(failureOf([&] { CaptureOperation::checkHandoff(fourByte, 4000000); }, &message), "scope_manifest_limit");
  EXPECT_EQ(message, "Selection exceeds the handoff byte limit; narrow it / La selecci\u00F3n supera el l\u00EDmite "
                     "de entrega; ac\u00F3tala.");
  // Over both limits: the byte limit is the one reported.
  EXPECT_EQ(failureOf([&] { CaptureOperation::checkHandoff(std::string(kLimit + 1, 'a'), 1); }),
            "scope_manifest_limit");
  // Malformed bytes count as the characters that replace them.
  EXPECT_EQ(failureOf([&] { CaptureOperation::checkHandoff("\xFF\xFE", 3); }), "captured");
  // Two malformed bytes count as two characters and the line feed adds one, so 3 are needed. A
  // budget of 2 fails, and the message starts with that count.
  EXPECT_EQ(failureOf([&] { CaptureOperation::checkHandoff("\xFF\xFE", 2); }, &message), "budget_too_small");
  EXPECT_EQ(message.substr(0, 15), "Scope needs 3 o");
}

TEST_F(CaptureOperationTest, SelectionReadsStayWithinTheirLimits) {
  write("a.md", std::string(10, 'a'));
  write("b.md", std::string(100, 'b'));
  write("c.md", std::string(5, 'c'));
  struct Case {
    std::function<void(Limits&)> limit;
    Paths sources;
    std::map<std::string, int64_t> excluded;
    int64_t bytesRead;
  };
  // The files hold 10, 100 and 5 bytes. By default all 115 are read. maxInputBytes 50 excludes
  // b.md unread, leaving 15. maxScanBytes 16 skips b.md but still fits c.md (10+5). maxScanBytes
  // 12 fits neither b.md nor c.md. maxFiles 2 stops before c.md, so it is never read and 110 bytes
  // are counted.
  const std::vector<Case> cases = {
      {[](Limits&) {}, {"a.md", "b.md", "c.md"}, {}, 115},
      {[](Limits& l) { l.maxInputBytes = 50; }, {"a.md", "c.md"}, {{"input_limit", 1}}, 15},
      {[](Limits& l) { l.maxScanBytes = 16; }, {"a.md", "c.md"}, {{"scan_byte_limit", 1}}, 15},
      {[](Limits& l) { l.maxScanBytes = 12; }, {"a.md"}, {{"scan_byte_limit", 2}}, 10},
      {[](Limits& l) { l.maxFiles = 2; }, {"a.md", "b.md"}, {{"selection_limit", 1}}, 110},
  };
  for (const Case& expected : cases) {
    Limits limits;
    expected.limit(limits);
    const ScopeManifest manifest = files({"a.md", "b.md", "c.md"}, limits);
    EXPECT_EQ(pathsOf(manifest), expected.sources);
    EXPECT_EQ(manifest.coverage.excludedByReason, expected.excluded);
    EXPECT_EQ(manifest.coverage.bytesRead, expected.bytesRead);
    EXPECT_EQ(manifest.coverage.complete, expected.excluded.empty());
    // matchedFiles stays 3 in every case, since limits cut only what is selected.
    EXPECT_EQ(manifest.coverage.matchedFiles, 3);
  }
}

TEST_F(CaptureOperationTest, NamesThatDifferOnlyInNormalizationAreTwoFiles) {
  const std::string composed = "caf\xC3\xA9.md";
  const std::string decomposed = "cafe\xCC\x81.md";
  write(composed, "composed\n");
  write(decomposed, "decomposed\n");
  // The composed and decomposed spellings are different byte strings, so they become two sources
  // with different revisions. The repeated composed name is dropped.
  const ScopeManifest listed = files({composed, decomposed, composed});
  EXPECT_EQ(pathsOf(listed), (Paths{composed, decomposed}));
  EXPECT_TRUE(listed.coverage.complete);
  EXPECT_NE(listed.sources[0].revision, listed.sources[1].revision);
  write("a.md", "---\nstatus: done\n---\n");
  // a.md is the one file whose path lacks "caf", so the two accented names are the only matches.
  const ScopeManifest queried = where({"path contains caf"});
  EXPECT_EQ(queried.sources.size(), 2U);
  EXPECT_NO_THROW(ScopeManifest::Binding::make(queried, context));
}

TEST_F(CaptureOperationTest, QueryReadsHeadersUnlessARuleNeedsTheBody) {
  const std::string a = "---\nstatus: done\n---\n" + std::string(1000, 'x') + " #urgent\n";
  const std::string b = "---\nstatus: open\n---\nshort #later\n";
  write("a.md", a);
  write("b.md", b);
  const auto size = [](const std::string& text) { return static_cast<int64_t>(text.size()); };
  Limits limits;
  // Headers are read up to 64 bytes. a.md is longer than that; b.md fits whole within it.
  limits.maxHeaderBytes = 64;
  const ScopeManifest headers = where({"status = done"}, limits);
  EXPECT_EQ(pathsOf(headers), (Paths{"a.md"}));
  EXPECT_EQ(headers.origin.whereRules, (Paths{"status = done"}));
  EXPECT_TRUE(headers.coverage.complete);
  // a.md: a 64-byte header, then the whole file; b.md read whole in its header.
  EXPECT_EQ(headers.coverage.bytesRead, 64 + size(a) + size(b));
  // A file its header read took whole is hashed for its revision and its
  // bytes are counted once, whether the pass held them (the default budget)
  // or the selection reads it again (a budget just large enough, too small
  // to hold it).
  for (const int64_t budget : {limits.maxScanBytes, 64 + size(b)}) {
    Limits held = limits;
    held.maxScanBytes = budget;
    // b.md's revision is the hash of its whole content, taken from a header read that held the
    // entire file.
    const ScopeManifest open = where({"status = open"}, held);
    EXPECT_EQ(pathsOf(open), (Paths{"b.md"})) << budget;
    EXPECT_EQ(open.sources[0].revision, "sha256:" + platform::sha256Hex(b)) << budget;
    EXPECT_EQ(open.coverage.bytesRead, 64 + size(b)) << budget;
    EXPECT_TRUE(open.coverage.complete) << budget;
  }

  // A tag rule needs the body, so each file is read whole in a single pass. No separate 64-byte
  // header read is counted.
  const ScopeManifest tagged = where({"tags includes urgent"}, limits);
  EXPECT_EQ(pathsOf(tagged), (Paths{"a.md"}));
  // Both files read whole once; a.md is not read again to be selected.
  EXPECT_EQ(tagged.coverage.bytesRead, size(a) + size(b));
  EXPECT_EQ(tagged.sources[0].revision, "sha256:" + platform::sha256Hex(a));

  // a.md is over 1000 bytes, so it cannot be read whole to test the body rule. It is excluded and
  // the capture is incomplete; b.md is read but does not match.
  limits.maxInputBytes = 1000;
  const ScopeManifest tooLarge = where({"tags includes urgent"}, limits);
  EXPECT_TRUE(tooLarge.sources.empty());
  EXPECT_EQ(tooLarge.coverage.excludedByReason.at("input_or_byte_limit"), 1);
  EXPECT_FALSE(tooLarge.coverage.complete);
}

TEST_F(CaptureOperationTest, HeaderReadsThatLeaveTheFrontmatterOpenAreExclusions) {
  // With a 40-byte header cap, a-open.md and d-bom.md still have their frontmatter open and count
  // as header_limit. c-accent.md has a closed header followed by bytes that are not valid UTF-8,
  // and is the one unreadable file.
  write("a-open.md", "---\nstatus: done\nsummary: " + std::string(100, 's') + "\n---\nbody\n");
  write("b-plain.md", std::string(100, 'p') + "\n");
  write("c-accent.md", "---\nstatus: done\n---\n" + std::string(30, '\xC3') + "\n");
  write("d-bom.md", "\xEF\xBB\xBF---\nstatus: done\n" + std::string(100, 'q') + "\n---\n");
  write("e-done.md", "---\nstatus: done\n---\n");
  Limits limits;
  limits.maxHeaderBytes = 40;
  const ScopeManifest manifest = where({"status = done"}, limits);
  EXPECT_EQ(manifest.coverage.excludedByReason.at("header_limit"), 2);
  EXPECT_EQ(manifest.coverage.excludedByReason.at("unreadable"), 1);
  EXPECT_FALSE(manifest.coverage.complete);

  // Three bytes of budget left at the second file: "---" leaves the question
  // open; the third file is neither opened nor counted.
  for (const char* name : {"b-plain.md", "c-accent.md", "d-bom.md"}) {
    // The three odd files are removed, leaving three small files of 21 bytes each.
    ASSERT_EQ(::unlink((root + "/" + name).c_str()), 0);
  }
  write("a-open.md", "---\nstatus: done\n---\n");
  write("b-dash.md", "---\nstatus: done\n---\n");
  write("c-late.md", "---\nstatus: done\n---\n");
  limits.maxScanBytes = 21 + 3;
  limits.maxHeaderBytes = 1000;
  const ScopeManifest budget = where({"status = done"}, limits);
  // b-dash.md gets only its 3 bytes, and c-late.md is never opened. Both still count under
  // scan_byte_limit, for a total of 2.
  EXPECT_EQ(budget.coverage.excludedByReason, (std::map<std::string, int64_t>{{"scan_byte_limit", 2}}));
  EXPECT_EQ(pathsOf(budget), (Paths{"a-open.md"}));
  EXPECT_EQ(budget.coverage.bytesRead, 24);
}

TEST_F(CaptureOperationTest, QueryRuleErrors) {
  write("a.md", "---\nstatus: done\n---\n");
  write("b.md", "---\nstatus: open\n---\n");
  // links-to and linked-from rules are refused as usage errors, even with leading spaces.
  EXPECT_EQ(failureOf([&] { where({"links-to = a.md"}); }), "usage_error");
  EXPECT_EQ(failureOf([&] { where({"  linked-from = a.md"}); }), "usage_error");
  // An unknown field gives not_found_or_invalid after a full walk. When the walk stops at the scan
  // limit, the same rule gives scope_unverified instead.
  EXPECT_EQ(failureOf([&] { where({"owner = ana"}); }), "not_found_or_invalid");
  Limits limits;
  limits.maxScanFiles = 1;
  EXPECT_EQ(failureOf([&] { where({"owner = ana"}, limits); }), "scope_unverified");
  // A rule that matches nothing still yields a complete capture with matchedFiles 0.
  const ScopeManifest none = where({"status = nobody"});
  EXPECT_TRUE(none.sources.empty());
  EXPECT_EQ(none.coverage.matchedFiles, 0);
  EXPECT_TRUE(none.coverage.complete);
}

TEST_F(CaptureOperationTest, ViewByIdThenUniqueNameAndItsOriginHolds) {
  write("a.md", "---\nstatus: done\n---\n");
  write("b.md", "---\nstatus: done\n---\n");
  write("c.md", "---\nstatus: open\n---\n");
  // V2 is named "V1", which checks that an id lookup wins over a name. "open" and "OPEN" make that
  // name ambiguous. V5's rule carries a repair warning.
  writeViews(R"({"id": "V1", "emoji": "*", "name": "Done", "rules": [{"field": "status", "op": "es", "value": "done"}],
                 "sort": {"field": "path", "direction": "asc"}},
                {"id": "V2", "emoji": "*", "name": "V1", "rules": []},
                {"id": "V3", "emoji": "*", "name": "open", "rules": []},
                {"id": "V4", "emoji": "*", "name": "OPEN", "rules": []},
                {"id": "V5", "emoji": "*", "name": "Fixme",
                 "rules": [{"id": "r", "fieldID": "status", "operatorID": "equals", "filterValue": {"text": {"_0": "x"}},
                            "repairState": {"migrationWarning": {"_0": "check"}}}]})");
  const ScopeManifest byID = view("V1");
  EXPECT_EQ(byID.origin.viewID, "V1");
  EXPECT_EQ(pathsOf(byID), (Paths{"a.md", "b.md"}));
  EXPECT_TRUE(ScopeManifest::isRevision(*byID.origin.viewRevision));
  // "done" finds the view named "Done", so name matching ignores case.
  EXPECT_EQ(view("done").origin.viewID, "V1");
  Limits one;
  // maxFiles 1 keeps the first source in the view's path order. matchedFiles still reports both
  // matches.
  one.maxFiles = 1;
  const ScopeManifest cut = view("V1", one);
  EXPECT_EQ(pathsOf(cut), (Paths{"a.md"}));
  EXPECT_EQ(cut.coverage.matchedFiles, 2);
  EXPECT_EQ(cut.coverage.excludedByReason.at("selection_limit"), 1);
  EXPECT_FALSE(cut.coverage.complete);
  // An ambiguous name and a missing name give the same usage error and message.
  for (const char* missing : {"open", "nothing"}) {
    std::string message;
    EXPECT_EQ(failureOf([&] { view(missing); }, &message), "usage_error");
    EXPECT_EQ(message, "View missing or ambiguous; use its ID / La vista no existe o es ambigua; usa su ID.");
  }
  // A view whose rule carries a repair state cannot define a scope.
  EXPECT_EQ(failureOf([&] { view("Fixme"); }), "scope_definition_invalid");
}

TEST_F(CaptureOperationTest, SourceChangedAfterItsReadFailsTheCapture) {
  write("a.md", "---\nstatus: done\n---\n");
  // The hook receives b.md's path while b.md is being read, after a.md's recorded read. Its size
  // argument is ignored.
  write("b.md", "---\nstatus: done\n---\n" + std::string(70000, 'b') + "\n");
  // Sources are read in list order: a.md is read and recorded before b.md.
  const auto editAWhileBIsRead = [&](const std::string& path, std::size_t) {
    if (path == "b.md") {
      write("a.md", "---\nstatus: done\n---\nedited\n");
    }
  };
  // a.md changes after it was recorded, so the whole capture fails as scope_changed and no
  // manifest is returned.
  EXPECT_EQ(failureOf([&] {
              CaptureOperation::create(context, {}, {}, {"a.md", "b.md"}, {}, {}, editAWhileBIsRead);
            }),
            "scope_changed");
  // Edited before its selection read (during the header pass): left out.
  bool edited = false;
  write("a.md", "---\nstatus: done\n---\n");
  // The flag limits the edit to the first hook call, so b.md changes only once, during the header
  // pass.
  const auto editBDuringItsHeader = [&](const std::string& path, std::size_t) {
    if (path == "b.md" && !edited) {
      edited = true;
      write("b.md", "---\nstatus: done\n---\nshort now\n");
    }
  };
  // b.md changed between its header read and its selection read. It is left out as
  // source_unavailable while the capture still succeeds.
  const ScopeManifest manifest = where({"status = done"}, {}, editBDuringItsHeader);
  EXPECT_EQ(pathsOf(manifest), (Paths{"a.md"}));
  EXPECT_EQ(manifest.coverage.excludedByReason.at("source_unavailable"), 1);
}

TEST_F(CaptureOperationTest, OutputBudgetCountsScalarsAndTheLineFeed) {
  write("caf\xC3\xA9.md", "x\n");
  const ScopeManifest manifest = files({"caf\xC3\xA9.md"});
  const std::string encoded = manifest.encoded();
  // The two-byte é counts as one scalar and the line feed adds one. The needed count therefore
  // equals the encoded byte size.
  const auto needed = static_cast<int64_t>(encoded.size()) - 1 + 1;  // one two-byte scalar, one line feed
  Limits limits;
  limits.maxChars = needed;
  // A budget of exactly the needed count passes. One less fails with budget_too_small, and the
  // message states the needed count.
  EXPECT_NO_THROW(files({"caf\xC3\xA9.md"}, limits));
  limits.maxChars = needed - 1;
  std::string message;
  EXPECT_EQ(failureOf([&] { files({"caf\xC3\xA9.md"}, limits); }, &message), "budget_too_small");
  const std::string count = std::to_string(needed);
  EXPECT_EQ(message, "Scope needs " + count +
                         " output characters; raise max_chars or narrow the selection / El alcance requiere " + count +
                         " caracteres; aumenta max_chars o acota la selecci\u00F3n.");
}

}  // namespace
}  // namespace nimbrook::scope
