// SPDX-License-Identifier: MIT
#include "scope/AgentCLISelection.hpp"

#include "platform/Files.hpp"
#include "platform/Json.hpp"
#include "state/AgentCLIError.hpp"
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

const std::string kRevision = "sha256:" + std::string(64, 'a');

AgentCLISelection filesManifest() {
  AgentCLISelection manifest;
  manifest.workspaceID = "W-1";
  manifest.observedFrom = "2026-01-01T10:00:00Z";
  manifest.observedTo = "2026-01-01T10:00:01Z";
  manifest.origin.kind = "files";
  manifest.sources = {{"notes/a.md", kRevision}, {"b.MD", kRevision}};
  manifest.coverage.complete = true;
  manifest.coverage.matchedFiles = 2;
  manifest.coverage.selectedFiles = 2;
  manifest.coverage.entriesInspected = 2;
  manifest.id = manifest.contentID();
  return manifest;
}

bool refused(std::string_view text) {
  try {
    AgentCLISelection::decodeValidated(text);
  } catch (const state::AgentCLIError& error) {
    EXPECT_EQ(error.semanticCode, "invalid_scope");
    EXPECT_EQ(error.code, state::AgentCLIExitCode::usage);
    return true;
  }
  return false;
}

// Checks three things: encoding is deterministic, members come out in sorted key order, and
// decoding then re-encoding returns the same bytes.
TEST(AgentCLISelection, CanonicalEncodingIsStableAndSorted) {
  const AgentCLISelection manifest = filesManifest();
  const std::string text = manifest.encoded();
  EXPECT_EQ(text, manifest.encoded());
  // rfind with position 0 can only match at the start, so this checks the text begins with this
  // prefix. Sorted keys put coverage first and id second. Inside coverage the members are also
  // sorted, and bytes_read 0 and an empty excluded_by_reason map are written even though the
  // baseline never sets them.
  EXPECT_EQ(text.rfind("{\"coverage\":{\"bytes_read\":0,\"complete\":true,\"entries_inspected\":2,"
                       "\"excluded_by_reason\":{},\"matched_files\":2,\"selected_files\":2},\"id\":\"sha256:",
                       0),
            0U)
      << text;
  // A files origin still writes its where member, as an empty array.
  EXPECT_NE(text.find("\"origin\":{\"kind\":\"files\",\"where\":[]}"), std::string::npos);
  EXPECT_NE(text.find("notes/a.md"), std::string::npos);
  // The decoded manifest must equal the original, and encoding it again must give identical text.
  const AgentCLISelection decoded = AgentCLISelection::decodeValidated(text);
  EXPECT_EQ(decoded, manifest);
  EXPECT_EQ(decoded.encoded(), text);
  // contentID ignores the id member, so a manifest can be hashed before its id is filled in or
  // after it has gone stale.
  AgentCLISelection other = manifest;
  other.id = "anything";
  EXPECT_EQ(other.contentID(), manifest.contentID());
}

TEST(AgentCLISelection, SealGivesTheIdAndTheEncodingOfTheSealedManifest) {
  // Each case edits the baseline and then seals it. seal must leave id equal to contentID, return
  // exactly encoded(), and produce text that decodes back to the same manifest.
  const struct {
    const char* name;
    std::function<void(AgentCLISelection&)> change;
  } cases[] = {
      {"plain", [](AgentCLISelection&) {}},
      {"stale id", [](AgentCLISelection& m) { m.id = "sha256:" + std::string(64, 'b'); }},
      {"no matched count",
       [](AgentCLISelection& m) {
         // Complete coverage without a matched count is refused (see ShapeRefusals), so dropping
         // the count must also clear complete.
         m.coverage.matchedFiles.reset();
         m.coverage.complete = false;
       }},
      {"exclusions, one named like the id",
       [](AgentCLISelection& m) {
         // Reason names are free text. One equals "id" and one holds a quote and braces, so key
         // escaping and sorting inside the map are exercised by the hash and the encoding.
         m.coverage.excludedByReason = {{"id", 1}, {"selection_limit", 3}, {"quote \" and {brace}", 2}};
         m.coverage.complete = false;
       }},
      {"escaped and accented texts",
       [](AgentCLISelection& m) {
         // Quotes, a tab and non-ASCII characters must come back from decoding byte for byte.
         m.sources = {{"a \"quoted\"/\u00E9t\u00E9.md", kRevision}, {"tab\tname.md", kRevision}};
         m.workspaceID = "W/\"1\"";
       }},
      {"query origin",
       [](AgentCLISelection& m) {
         // A query origin needs at least one where rule, and rules containing quotes are kept as
         // written.
         m.origin.kind = "query";
         m.origin.whereRules = {"status = done", "title contains \"x\""};
       }},
  };
  // SCOPED_TRACE names the failing case, because every case runs the same three checks.
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    AgentCLISelection manifest = filesManifest();
    testCase.change(manifest);
    const std::string text = manifest.seal();
    EXPECT_EQ(manifest.id, manifest.contentID());
    EXPECT_EQ(text, manifest.encoded());
    EXPECT_EQ(AgentCLISelection::decodeValidated(text), manifest);
  }
  // seal validates as well as hashing: an end time before the start time makes it throw instead of
  // producing text.
  AgentCLISelection backwards = filesManifest();
  backwards.observedTo = "2025-12-31T10:00:00Z";
  EXPECT_THROW(backwards.seal(), state::AgentCLIError);
}

TEST(AgentCLISelection, ReformattingKeepsTheIdValidAndEditsBreakIt) {
  // The canonical text is parsed into a generic JSON tree so it can be rewritten without going
  // through the manifest type.
  JsonValue json = *platform::parseJson(filesManifest().encoded());
  JsonValue& origin = *json.find("origin");
  // view_id is a known origin member, so adding it as null is accepted here, unlike the unknown
  // members refused in ClosedMemberSetsAtEveryLevel.
  origin.set("view_id", nullptr);
  // The tree is written out again with non-default writer options, giving a differently laid out
  // text with the same content.
  const std::string pretty = *platform::writeJson(json, platform::JsonWriteOptions{true, false, true});
  // Layout and an explicit null must not change what the stored id is checked against, so this
  // text is still accepted.
  EXPECT_FALSE(refused(pretty));
  // Each edit changes one content field and leaves id as it was. Every result must be refused,
  // which shows decodeValidated recomputes the content id and compares it with the stored one.
  for (const auto& edit : std::vector<std::function<void(JsonValue&)>>{
           [](JsonValue& j) { j.find("sources")->asArray()[0].set("revision", "sha256:" + std::string(64, 'b')); },
           [](JsonValue& j) { j.find("coverage")->set("entries_inspected", 3); },
           [](JsonValue& j) { j.set("workspace_id", "W-2"); },
       }) {
    // A fresh parse for each edit keeps the edits from piling up.
    JsonValue changed = *platform::parseJson(filesManifest().encoded());
    edit(changed);
    EXPECT_TRUE(refused(*platform::writeJson(changed, platform::kCompactJson)));
  }
}

/// Refusals checked with a fresh content id, so the shape check itself refuses.
TEST(AgentCLISelection, ShapeRefusals) {
  // Each case breaks one rule. Times must be whole seconds and must not run backwards. Source
  // paths must be unique, relative and free of "..", and end in ".md" (any case, since the
  // baseline's "b.MD" passes). Revisions must be "sha256:" plus 64 lowercase hex digits. Counts
  // must agree with the sources and complete must mean all were matched. Kinds are lowercase. A
  // files origin takes no rules, while query needs rules, view needs a revision, and project needs
  // a UUID id and a digit-only revision.
  const std::vector<std::pair<std::string, std::function<void(AgentCLISelection&)>>> cases = {
      {"schema", [](AgentCLISelection& m) { m.schema = "nimbrook.scope/v2"; }},
      {"empty workspace", [](AgentCLISelection& m) { m.workspaceID.clear(); }},
      {"fractional seconds", [](AgentCLISelection& m) { m.observedFrom = "2026-01-01T10:00:00.5Z"; }},
      {"end before start", [](AgentCLISelection& m) { m.observedTo = "2026-01-01T09:59:59Z"; }},
      {"duplicate path", [](AgentCLISelection& m) { m.sources[1].path = "notes/a.md"; }},
      {"dot dot", [](AgentCLISelection& m) { m.sources[1].path = "../b.md"; }},
      {"absolute", [](AgentCLISelection& m) { m.sources[1].path = "/b.md"; }},
      {"markdown extension", [](AgentCLISelection& m) { m.sources[1].path = "b.markdown"; }},
      {"md.txt", [](AgentCLISelection& m) { m.sources[1].path = "b.md.txt"; }},
      {"upper hex", [](AgentCLISelection& m) { m.sources[1].revision = "sha256:" + std::string(64, 'A'); }},
      {"63 digits", [](AgentCLISelection& m) { m.sources[1].revision = "sha256:" + std::string(63, 'a'); }},
      {"other prefix", [](AgentCLISelection& m) { m.sources[1].revision = "sha512:" + std::string(64, 'a'); }},
      {"selected count", [](AgentCLISelection& m) { m.coverage.selectedFiles = 3; }},
      {"complete without matched", [](AgentCLISelection& m) { m.coverage.matchedFiles.reset(); }},
      {"complete with more matched", [](AgentCLISelection& m) { m.coverage.matchedFiles = 3; }},
      {"negative exclusion", [](AgentCLISelection& m) { m.coverage.excludedByReason["x"] = -1; }},
      {"negative bytes", [](AgentCLISelection& m) { m.coverage.bytesRead = -1; }},
      {"capital kind", [](AgentCLISelection& m) { m.origin.kind = "View"; }},
      {"files with rules", [](AgentCLISelection& m) { m.origin.whereRules = {"tag = x"}; }},
      {"query without rules", [](AgentCLISelection& m) { m.origin.kind = "query"; }},
      {"view without revision", [](AgentCLISelection& m) { m.origin = {"view", "v1", std::nullopt, {}, {}, {}}; }},
      {"project bad revision",
       [](AgentCLISelection& m) { m.origin = {"project", {}, {}, "6F1D2A3B-0000-4000-8000-000000000001", "12a", {}}; }},
      {"project bad id", [](AgentCLISelection& m) { m.origin = {"project", {}, {}, "not-a-uuid", "12", {}}; }},
      // Text holding a NUL would be cut short where it names a file or a field.
      {"nul in a rule", [](AgentCLISelection& m) { m.origin = {"query", {}, {}, {}, {}, {std::string("tag = x\0", 8)}}; }},
      {"nul in the workspace id", [](AgentCLISelection& m) { m.workspaceID = std::string("W-1\0", 4); }},
  };
  for (const auto& [name, edit] : cases) {
    AgentCLISelection manifest = filesManifest();
    edit(manifest);
    // The id is refreshed after the edit, so a stale id cannot be what triggers the refusal.
    manifest.id = manifest.contentID();
    EXPECT_TRUE(refused(manifest.encoded())) << name;
  }
  // Near misses that must be accepted. They pin where each refused rule's boundary lies: equal
  // times, extra matches when coverage is incomplete, free reason names, large counts, each origin
  // kind with what it needs, and an empty source list.
  const std::vector<std::pair<std::string, std::function<void(AgentCLISelection&)>>> accepted = {
      {"equal times", [](AgentCLISelection& m) { m.observedTo = m.observedFrom; }},
      {"incomplete with more matched", [](AgentCLISelection& m) { m.coverage.complete = false; m.coverage.matchedFiles = 9; }},
      {"any reason name", [](AgentCLISelection& m) { m.coverage.excludedByReason["whatever"] = 1; }},
      // Counts past 2^53 are written exactly, and read back exactly.
      {"bytes past 2^53", [](AgentCLISelection& m) { m.coverage.bytesRead = 9007199254740993; }},
      {"query", [](AgentCLISelection& m) { m.origin = {"query", {}, {}, {}, {}, {"tag = x"}}; }},
      {"project", [](AgentCLISelection& m) { m.origin = {"project", {}, {}, "6F1D2A3B-0000-4000-8000-000000000001", "12", {}}; }},
      {"view", [](AgentCLISelection& m) { m.origin = {"view", "v1", kRevision, {}, {}, {}}; }},
      {"no sources", [](AgentCLISelection& m) {
         // With no sources and complete still true, both selected and matched must drop to 0 to
         // stay consistent.
         m.sources.clear();
         m.coverage.selectedFiles = 0;
         m.coverage.matchedFiles = 0;
       }},
  };
  for (const auto& [name, edit] : accepted) {
    AgentCLISelection manifest = filesManifest();
    edit(manifest);
    manifest.id = manifest.contentID();
    EXPECT_FALSE(refused(manifest.encoded())) << name;
  }
}

TEST(AgentCLISelection, ClosedMemberSetsAtEveryLevel) {
  // One edit per rule. There are unknown members at the top level and in origin, coverage and a
  // source; required members removed; wrong types; a fractional count; null for a boolean; and a
  // duplicated key.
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
  // The index is streamed on failure to show which edit was wrongly accepted.
  for (std::size_t i = 0; i < edits.size(); ++i) {
    JsonValue json = *platform::parseJson(filesManifest().encoded());
    edits[i](json);
    EXPECT_TRUE(refused(*platform::writeJson(json, platform::kCompactJson))) << i;
  }
  // Empty, non-object, truncated and deeply nested texts must also be refused as invalid_scope
  // rather than with some other error.
  for (const std::string text : {"", "[]", "\"text\"", "{", "[[[[[[[[[[[[[[[[[[[[[["}) {
    EXPECT_TRUE(refused(text)) << text;
  }
}

TEST(AgentCLISelection, ReadRefusesLargeFilesAndNeverWaitsOnAFifo) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/scope.json";
  // A manifest written to a regular file reads back equal to the baseline.
  ASSERT_TRUE(platform::writeFileAtomically(path, filesManifest().encoded()));
  EXPECT_EQ(AgentCLISelection::read(path), filesManifest());
  std::string padded = filesManifest().encoded();
  // Trailing spaces pad the file to exactly 8388608 bytes (8 MiB). Trailing whitespace is ignored,
  // and a file of exactly this size is still read.
  padded += std::string(8388608 - padded.size(), ' ');
  ASSERT_TRUE(platform::writeFileAtomically(path, padded));
  EXPECT_EQ(AgentCLISelection::read(path), filesManifest());
  // One byte past that size is refused before any parsing.
  ASSERT_TRUE(platform::writeFileAtomically(path, padded + " "));
  EXPECT_THROW(AgentCLISelection::read(path), state::AgentCLIError);
  const std::string fifo = dir.path() + "/fifo.json";
  // Reading a FIFO must throw rather than block waiting for a writer. A directory and a missing
  // path must also throw.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(AgentCLISelection::read(fifo), state::AgentCLIError);
  EXPECT_THROW(AgentCLISelection::read(dir.path()), state::AgentCLIError);
  EXPECT_THROW(AgentCLISelection::read(dir.path() + "/missing.json"), state::AgentCLIError);
}

// Builds a context whose resolved workspace has the given id. Its path "/nowhere" leaves no state
// document to read.
state::CLIInvocationContext contextFor(const std::string& id) {
  state::CLIInvocationContext context;
  state::ManagedWorkspace workspace;
  workspace.id.rawValue = id;
  workspace.standardizedPath = "/nowhere";
  context.resolvedWorkspace = workspace;
  return context;
}

TEST(AgentCLISelectionBinding, ChecksWorkspaceThenCompletenessThenOrigin) {
  // The manifest is taken by value so each call moves its own copy into make. The lambda yields
  // the semantic code, or the exit code string when there is none, or "bound" on success.
  const auto semanticOf = [](AgentCLISelection manifest, const state::CLIInvocationContext& context) {
    try {
      AgentCLISelection::Binding::make(std::move(manifest), context);
    } catch (const state::AgentCLIError& error) {
      return error.semanticCode.value_or(std::string(state::codeString(error.code)));
    }
    return std::string("bound");
  };
  EXPECT_EQ(semanticOf(filesManifest(), contextFor("W-1")), "bound");
  // A workspace id mismatch gives invalid_scope. With no resolved workspace at all, the result is
  // workspace_not_resolved.
  EXPECT_EQ(semanticOf(filesManifest(), contextFor("W-2")), "invalid_scope");
  EXPECT_EQ(semanticOf(filesManifest(), state::CLIInvocationContext{}), "workspace_not_resolved");
  // Coverage is incomplete and the view does not exist. Getting scope_unverified shows
  // completeness is checked before the origin is ever looked up.
  AgentCLISelection incomplete = filesManifest();
  incomplete.coverage.complete = false;
  incomplete.origin = {"view", "deleted-view", kRevision, {}, {}, {}};
  incomplete.id = incomplete.contentID();
  EXPECT_EQ(semanticOf(incomplete, contextFor("W-1")), "scope_unverified");
  // Complete coverage lets binding go on to the origin check.
  AgentCLISelection view = filesManifest();
  view.origin = {"view", "v", kRevision, {}, {}, {}};
  view.id = view.contentID();
  // The state document cannot be read: not found, so the view changed.
  EXPECT_EQ(semanticOf(view, contextFor("W-1")), "scope_changed");
}

TEST(AgentCLISelection, ViewRevisionCoversFilterAndSortButNotIds) {
  state::SmartView view;
  view.id = "view-1";
  view.name = "Open";
  state::FilterRule rule;
  rule.id = "rule-1";
  rule.fieldID = "status";
  rule.filterValue = state::FilterValue::text("open");
  view.rules = {rule};
  // The revision has the same well-formed shape as a source revision.
  const std::string revision = AgentCLISelection::viewRevision(view);
  EXPECT_TRUE(AgentCLISelection::isRevision(revision));
  // Changing the display name and rule ids leaves the revision unchanged. Changing a filter value,
  // the rule combination or the sort direction each changes it.
  state::SmartView renamed = view;
  renamed.name = "Renamed";
  renamed.rules[0].id = "rule-2";
  EXPECT_EQ(AgentCLISelection::viewRevision(renamed), revision);
  state::SmartView changedValue = view;
  changedValue.rules[0].filterValue = state::FilterValue::text("closed");
  EXPECT_NE(AgentCLISelection::viewRevision(changedValue), revision);
  state::SmartView any = view;
  any.ruleCombination = state::FilterRuleCombination::any;
  EXPECT_NE(AgentCLISelection::viewRevision(any), revision);
  state::SmartView sorted = view;
  sorted.sort.direction = state::SortDirection::asc;
  EXPECT_NE(AgentCLISelection::viewRevision(sorted), revision);
}

}  // namespace
}  // namespace nimbrook::scope
