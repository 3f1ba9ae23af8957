// SPDX-License-Identifier: MIT
#include "scope/ScopeManifest.hpp"

#include "platform/FileWrites.hpp"
#include "platform/Json.hpp"
#include "platform/Paths.hpp"
#include "state/CommandError.hpp"
#include "state/SmartView.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace nimbrook::scope {
namespace {

using platform::JsonValue;

// A well-formed source revision: "sha256:" followed by 64 lowercase hex digits. The shape tests
// show that upper-case digits, 63 digits or another prefix are refused.
const std::string kRevision = "sha256:" + std::string(64, 'a');

// Builds the baseline valid manifest, with a files origin and two sources. Its complete coverage
// counts agree with the two sources. The upper-case ".MD" extension is accepted here, while
// ".markdown" and ".md.txt" are refused later.
ScopeManifest filesManifest() {
  ScopeManifest manifest;
  manifest.workspaceID = "W-1";
  manifest.observedFrom = "2026-01-01T10:00:00Z";
  manifest.observedTo = "2026-01-01T10:00:01Z";
  manifest.origin.kind = "files";
  manifest.sources = {{"notes/a.md", kRevision}, {"b.MD", kRevision}};
  manifest.coverage.complete = true;
  manifest.coverage.matchedFiles = 2;
  manifest.coverage.selectedFiles = 2;
  manifest.coverage.entriesInspected = 2;
  // The id is derived last, from every other member, so any later edit leaves it stale unless
  // contentID() is called again, as the tests do.
  manifest.id = manifest.contentID();
  return manifest;
}

// Returns true only when decodeValidated throws CommandError, and then also checks that the
// refusal is invalid_scope with the usage exit code. An accepted text returns false, and any other
// exception escapes and fails the test.
bool refused(std::string_view text) {
  try {
    ScopeManifest::decodeValidated(text);
  } catch (const state::CommandError& error) {
    EXPECT_EQ(error.semanticCode, "invalid_scope");
    EXPECT_EQ(error.code, state::ExitCode::usage);
    return true;
  }
  return false;
}

TEST(ScopeManifest, CanonicalEncodingIsStableAndSorted) {
  const ScopeManifest manifest = filesManifest();
  const std::string text = manifest.encoded();
  EXPECT_EQ(text, manifest.encoded());
  // rfind with position 0 is a prefix check: members come out in sorted key order. Defaulted
  // members such as bytes_read 0 and an empty excluded_by_reason are still written, and "id"
  // follows "coverage".
  EXPECT_EQ(text.rfind("{\"coverage\":{\"bytes_read\":0,\"complete\":true,\"entries_inspected\":2,"
                       "\"excluded_by_reason\":{},\"matched_files\":2,\"selected_files\":2},\"id\":\"sha256:",
                       0),
            0U)
      << text;
  // A files origin still writes an empty where array, since the closed-member test refuses an
  // origin without "where".
  EXPECT_NE(text.find("\"origin\":{\"kind\":\"files\",\"where\":[]}"), std::string::npos);
  EXPECT_NE(text.find("notes/a.md"), std::string::npos);
  // Decoding and re-encoding give the same bytes, so the encoding is canonical rather than merely
  // equivalent.
  const ScopeManifest decoded = ScopeManifest::decodeValidated(text);
  EXPECT_EQ(decoded, manifest);
  EXPECT_EQ(decoded.encoded(), text);
  // contentID ignores the id member itself; otherwise sealing could never reach a fixed point.
  ScopeManifest other = manifest;
  other.id = "anything";
  EXPECT_EQ(other.contentID(), manifest.contentID());
}

TEST(ScopeManifest, SealGivesTheIdAndTheEncodingOfTheSealedManifest) {
  const struct {
    const char* name;
    std::function<void(ScopeManifest&)> change;
  } cases[] = {
      {"plain", [](ScopeManifest&) {}},
      {"stale id", [](ScopeManifest& m) { m.id = "sha256:" + std::string(64, 'b'); }},
      {"no matched count",
       [](ScopeManifest& m) {
         // Dropping the matched count also clears complete, because a complete coverage without a
         // matched count is refused by the shape check.
         m.coverage.matchedFiles.reset();
         m.coverage.complete = false;
       }},
      {"exclusions, one named like the id",
       [](ScopeManifest& m) {
         // Exclusion keys are sorted and escaped like any other member. A reason literally named
         // "id" must not disturb the id of the sealed manifest.
         m.coverage.excludedByReason = {{"id", 1}, {"selection_limit", 3}, {"quote \" and {brace}", 2}};
         m.coverage.complete = false;
       }},
      {"escaped and accented texts",
       [](ScopeManifest& m) {
         // Quotes, a tab and non-ASCII text must survive escaping and still hash to the same id
         // after decoding.
         m.sources = {{"a \"quoted\"/\u00E9t\u00E9.md", kRevision}, {"tab\tname.md", kRevision}};
         m.workspaceID = "W/\"1\"";
       }},
      {"query origin",
       [](ScopeManifest& m) {
         m.origin.kind = "query";
         // A query origin needs at least one where rule, unlike a files origin, which must have
         // none.
         m.origin.whereRules = {"status = done", "title contains \"x\""};
       }},
  };
  // For each case, seal() must set id to contentID() and return exactly encoded(), and that text
  // must decode back to the same manifest.
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    ScopeManifest manifest = filesManifest();
    testCase.change(manifest);
    const std::string text = manifest.seal();
    EXPECT_EQ(manifest.id, manifest.contentID());
    EXPECT_EQ(text, manifest.encoded());
    EXPECT_EQ(ScopeManifest::decodeValidated(text), manifest);
  }
  // seal() validates before returning: an observedTo a day before observedFrom throws instead of
  // producing text.
  ScopeManifest backwards = filesManifest();
  backwards.observedTo = "2025-12-31T10:00:00Z";
  EXPECT_THROW(backwards.seal(), state::CommandError);
}

TEST(ScopeManifest, ReformattingKeepsTheIdValidAndEditsBreakIt) {
  JsonValue json = *platform::parseJson(filesManifest().encoded());
  JsonValue& origin = *json.find("origin");
  // Adding a null view_id and pretty-printing changes the bytes but not the content, so the stored
  // id still matches and the text is accepted.
  origin.set("view_id", nullptr);
  const std::string pretty = *platform::writeJson(json, platform::JsonWriteOptions{true, false, true});
  EXPECT_FALSE(refused(pretty));
  // Each edit changes content without recomputing the id, so the stored id no longer matches and
  // decoding refuses it.
  for (const auto& edit : std::vector<std::function<void(JsonValue&)>>{
           [](JsonValue& j) { j.find("sources")->asArray()[0].set("revision", "sha256:" + std::string(64, 'b')); },
           [](JsonValue& j) { j.find("coverage")->set("entries_inspected", 3); },
           [](JsonValue& j) { j.set("workspace_id", "W-2"); },
       }) {
    JsonValue changed = *platform::parseJson(filesManifest().encoded());
    edit(changed);
    EXPECT_TRUE(refused(*platform::writeJson(changed, platform::kCompactJson)));
  }
}

/// Refusals checked with a fresh content id, so the shape check itself refuses.
TEST(ScopeManifest, ShapeRefusals) {
  // Each edit breaks one shape rule. Among them: a complete coverage must have a matched count,
  // and 3 matched against 2 selected is refused. The project revision must be decimal, so "12a"
  // fails, and the project id must look like a UUID. Origins are built positionally as kind, view
  // id, view revision, project id, project revision and where rules.
  const std::vector<std::pair<std::string, std::function<void(ScopeManifest&)>>> cases = {
      {"schema", [](ScopeManifest& m) { m.schema = "nimbrook.scope/v2"; }},
      {"empty workspace", [](ScopeManifest& m) { m.workspaceID.clear(); }},
      {"fractional seconds", [](ScopeManifest& m) { m.observedFrom = "2026-01-01T10:00:00.5Z"; }},
      {"end before start", [](ScopeManifest& m) { m.observedTo = "2026-01-01T09:59:59Z"; }},
      {"duplicate path", [](ScopeManifest& m) { m.sources[1].path = "notes/a.md"; }},
      {"dot dot", [](ScopeManifest& m) { m.sources[1].path = "../b.md"; }},
      {"absolute", [](ScopeManifest& m) { m.sources[1].path = "/b.md"; }},
      {"markdown extension", [](ScopeManifest& m) { m.sources[1].path = "b.markdown"; }},
      {"md.txt", [](ScopeManifest& m) { m.sources[1].path = "b.md.txt"; }},
      {"upper hex", [](ScopeManifest& m) { m.sources[1].revision = "sha256:" + std::string(64, 'A'); }},
      {"63 digits", [](ScopeManifest& m) { m.sources[1].revision = "sha256:" + std::string(63, 'a'); }},
      {"other prefix", [](ScopeManifest& m) { m.sources[1].revision = "sha512:" + std::string(64, 'a'); }},
      {"selected count", [](ScopeManifest& m) { m.coverage.selectedFiles = 3; }},
      {"complete without matched", [](ScopeManifest& m) { m.coverage.matchedFiles.reset(); }},
      {"complete with more matched", [](ScopeManifest& m) { m.coverage.matchedFiles = 3; }},
      {"negative exclusion", [](ScopeManifest& m) { m.coverage.excludedByReason["x"] = -1; }},
      {"negative bytes", [](ScopeManifest& m) { m.coverage.bytesRead = -1; }},
      {"capital kind", [](ScopeManifest& m) { m.origin.kind = "View"; }},
      {"files with rules", [](ScopeManifest& m) { m.origin.whereRules = {"tag = x"}; }},
      {"query without rules", [](ScopeManifest& m) { m.origin.kind = "query"; }},
      {"view without revision", [](ScopeManifest& m) { m.origin = {"view", "v1", std::nullopt, {}, {}, {}}; }},
      {"project bad revision",
       [](ScopeManifest& m) { m.origin = {"project", {}, {}, "6F1D2A3B-0000-4000-8000-000000000001", "12a", {}}; }},
      {"project bad id", [](ScopeManifest& m) { m.origin = {"project", {}, {}, "not-a-uuid", "12", {}}; }},
      // Text holding a NUL would be cut short where it names a file or a field.
      {"nul in a rule", [](ScopeManifest& m) { m.origin = {"query", {}, {}, {}, {}, {std::string("tag = x\0", 8)}}; }},
      {"nul in the workspace id", [](ScopeManifest& m) { m.workspaceID = std::string("W-1\0", 4); }},
  };
  for (const auto& [name, edit] : cases) {
    ScopeManifest manifest = filesManifest();
    edit(manifest);
    // The id is refreshed after the edit so that a refusal cannot come from an id mismatch.
    manifest.id = manifest.contentID();
    EXPECT_TRUE(refused(manifest.encoded())) << name;
  }
  // Boundary cases that must still be accepted. Equal start and end times pass, and an incomplete
  // coverage may report more matched files than selected.
  const std::vector<std::pair<std::string, std::function<void(ScopeManifest&)>>> accepted = {
      {"equal times", [](ScopeManifest& m) { m.observedTo = m.observedFrom; }},
      {"incomplete with more matched",
       [](ScopeManifest& m) {
         m.coverage.complete = false;
         m.coverage.matchedFiles = 9;
       }},
      {"any reason name", [](ScopeManifest& m) { m.coverage.excludedByReason["whatever"] = 1; }},
      // Counts past 2^53 are written exactly, and read back exactly.
      {"bytes past 2^53", [](ScopeManifest& m) { m.coverage.bytesRead = 9007199254740993; }},
      {"query", [](ScopeManifest& m) { m.origin = {"query", {}, {}, {}, {}, {"tag = x"}}; }},
      {"project",
       [](ScopeManifest& m) { m.origin = {"project", {}, {}, "6F1D2A3B-0000-4000-8000-000000000001", "12", {}}; }},
      {"view", [](ScopeManifest& m) { m.origin = {"view", "v1", kRevision, {}, {}, {}}; }},
      {"no sources",
       [](ScopeManifest& m) {
         // An empty source list is valid only if the selected and matched counts drop to zero with
         // it.
         m.sources.clear();
         m.coverage.selectedFiles = 0;
         m.coverage.matchedFiles = 0;
       }},
  };
  for (const auto& [name, edit] : accepted) {
    ScopeManifest manifest = filesManifest();
    edit(manifest);
    manifest.id = manifest.contentID();
    EXPECT_FALSE(refused(manifest.encoded())) << name;
  }
}

// Unknown members are refused at the top level, in origin, in coverage and in each source. So are
// missing members, wrong JSON kinds, a fractional bytes_read, a null complete and a second "kind"
// key appended to origin.
TEST(ScopeManifest, ClosedMemberSetsAtEveryLevel) {
  const std::vector<std::function<void(JsonValue&)>> edits = {
      [](JsonValue& j) { j.set("extra", 1); },
      [](JsonValue& j) { j.find("origin")->set("extra", 1); },
      [](JsonValue& j) { j.find("coverage")->set("extra", 1); },
      [](JsonValue& j) { j.find("sources")->asArray()[0].set("extra", 1); },
      [](JsonValue& j) { j.find("origin")->erase("where"); },
      [](JsonValue& j) { j.erase("origin"); },
      [](JsonValue& j) { j.set("sources", "none"); },
      [](JsonValue& j) { j.find("sources")->asArray()[0] = JsonValue("a.md"); },
      [](JsonValue& j) { j.find("coverage")->set("bytes_read", 1.5); },
      [](JsonValue& j) { j.find("coverage")->set("complete", nullptr); },
      [](JsonValue& j) { j.find("origin")->asObject().emplace_back("kind", "files"); },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    JsonValue json = *platform::parseJson(filesManifest().encoded());
    edits[i](json);
    // The edit index is printed so that a failing edit can be found in the list.
    EXPECT_TRUE(refused(*platform::writeJson(json, platform::kCompactJson))) << i;
  }
  // Empty text, a non-object, truncated JSON and deep nesting must all end as invalid_scope
  // refusals rather than other errors.
  for (const std::string text : {"", "[]", "\"text\"", "{", "[[[[[[[[[[[[[[[[[[[[[["}) {
    EXPECT_TRUE(refused(text)) << text;
  }
}

TEST(ScopeManifest, ReadRefusesLargeFilesAndNeverWaitsOnAFifo) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/scope.json";
  ASSERT_TRUE(platform::writeFileAtomically(path, filesManifest().encoded()));
  EXPECT_EQ(ScopeManifest::read(path), filesManifest());
  std::string padded = filesManifest().encoded();
  // Trailing spaces pad the text to exactly 8388608 bytes. That size is still read, while one byte
  // more is refused, so the limit is inclusive.
  padded += std::string(8388608 - padded.size(), ' ');
  ASSERT_TRUE(platform::writeFileAtomically(path, padded));
  EXPECT_EQ(ScopeManifest::read(path), filesManifest());
  ASSERT_TRUE(platform::writeFileAtomically(path, padded + " "));
  EXPECT_THROW(ScopeManifest::read(path), state::CommandError);
  const std::string fifo = dir.path() + "/fifo.json";
  // Reading a FIFO with no writer must fail at once instead of blocking the test forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(ScopeManifest::read(fifo), state::CommandError);
  // A directory and a missing file are both refused with CommandError.
  EXPECT_THROW(ScopeManifest::read(dir.path()), state::CommandError);
  EXPECT_THROW(ScopeManifest::read(dir.path() + "/missing.json"), state::CommandError);
}

// A registered workspace of id `id` whose folder is `root` (by default one
// that is there).
state::Invocation contextFor(const std::string& id, const std::string& root = "") {
  // The static folder lives for the whole test run and is shared by every call, so the default
  // root always exists.
  static const testing::TempDir folder("scope-binding");
  state::Invocation context;
  state::ManagedWorkspace workspace;
  workspace.id.rawValue = id;
  workspace.standardizedPath = root.empty() ? folder.path() : root;
  context.resolvedWorkspace = workspace;
  return context;
}

TEST(ScopeManifestBinding, ChecksWorkspaceThenCompletenessThenOrigin) {
  // Yields the semantic code of the refusal, falling back to the exit code's name when no semantic
  // code is set, or "bound" when make succeeds.
  const auto semanticOf = [](ScopeManifest manifest, const state::Invocation& context) {
    try {
      ScopeManifest::Binding::make(std::move(manifest), context);
    } catch (const state::CommandError& error) {
      return error.semanticCode.value_or(std::string(state::codeString(error.code)));
    }
    return std::string("bound");
  };
  EXPECT_EQ(semanticOf(filesManifest(), contextFor("W-1")), "bound");
  EXPECT_EQ(semanticOf(filesManifest(), contextFor("W-2")), "invalid_scope");
  // An Invocation with no resolved workspace is refused before the manifest is looked at.
  EXPECT_EQ(semanticOf(filesManifest(), state::Invocation{}), "workspace_not_resolved");
  // A workspace whose folder is gone binds nothing, whatever the manifest.
  EXPECT_EQ(semanticOf(filesManifest(), contextFor("W-1", "/nowhere")), "workspace_not_resolved");
  // The folder check comes before the workspace id comparison: a mismatched id with a missing
  // folder still gives workspace_not_resolved, not invalid_scope.
  EXPECT_EQ(semanticOf(filesManifest(), contextFor("W-2", "/nowhere")), "workspace_not_resolved");
  // Incomplete coverage is reported as scope_unverified before the origin is checked, even though
  // this view origin names a view that is not there.
  ScopeManifest incomplete = filesManifest();
  incomplete.coverage.complete = false;
  incomplete.origin = {"view", "deleted-view", kRevision, {}, {}, {}};
  incomplete.id = incomplete.contentID();
  EXPECT_EQ(semanticOf(incomplete, contextFor("W-1")), "scope_unverified");
  ScopeManifest view = filesManifest();
  view.origin = {"view", "v", kRevision, {}, {}, {}};
  view.id = view.contentID();
  // The state document cannot be read: not found, so the view changed.
  EXPECT_EQ(semanticOf(view, contextFor("W-1")), "scope_changed");
}

// The view revision is a valid revision string derived from the filter rules, their combination
// and the sort. The view name and the rule ids do not change it.
TEST(ScopeManifest, ViewRevisionCoversFilterAndSortButNotIds) {
  state::SmartView view;
  view.id = "view-1";
  view.name = "Open";
  state::FilterRule rule;
  rule.id = "rule-1";
  rule.fieldID = "status";
  rule.filterValue = state::FilterValue::text("open");
  view.rules = {rule};
  const std::string revision = ScopeManifest::viewRevision(view);
  EXPECT_TRUE(ScopeManifest::isRevision(revision));
  // Renaming the view and giving its rule a new id leave the revision the same.
  state::SmartView renamed = view;
  renamed.name = "Renamed";
  renamed.rules[0].id = "rule-2";
  EXPECT_EQ(ScopeManifest::viewRevision(renamed), revision);
  state::SmartView changedValue = view;
  changedValue.rules[0].filterValue = state::FilterValue::text("closed");
  EXPECT_NE(ScopeManifest::viewRevision(changedValue), revision);
  state::SmartView any = view;
  any.ruleCombination = state::FilterRuleCombination::any;
  EXPECT_NE(ScopeManifest::viewRevision(any), revision);
  state::SmartView sorted = view;
  sorted.sort.direction = state::SortDirection::asc;
  EXPECT_NE(ScopeManifest::viewRevision(sorted), revision);
}

}  // namespace
}  // namespace nimbrook::scope
