// SPDX-License-Identifier: MIT
#include "commands/WorkspacesCommand.hpp"

#include <gtest/gtest.h>

namespace nimbrook::commands {
namespace {

// Builds a registry entry with only the display name and standardized root set, so each row's name
// and path come from these two fields alone.
state::ManagedWorkspace workspace(const std::string& name, const std::string& root) {
  state::ManagedWorkspace result;
  result.displayName = name;
  result.standardizedPath = root;
  return result;
}

TEST(WorkspacesCommand, PayloadKeepsRegistryOrderAndAsksForEachCount) {
  state::CLIInvocationContext context;
  context.persistenceBase = "/data";
  context.collection.workspaces = {workspace("B", "/b"), workspace("A", "/a")};
  std::vector<std::string> asked;
  // The counter gets the persistence base and the workspace root, and returns a count only for
  // "/b", so the "/a" row keeps an empty count instead of zero.
  const auto listing = workspacesPayload(context, [&](const std::string& base, const std::string& root) {
    asked.push_back(base + "|" + root);
    return root == "/b" ? std::optional<int64_t>(2) : std::nullopt;
  });
  EXPECT_EQ(listing.schema, "nimbrook.cli/v1");
  EXPECT_EQ(listing.workspaces,
            (std::vector<output::AgentCLIPayload::WorkspaceRow>{{"B", "/b", 2}, {"A", "/a", std::nullopt}}));
  // The counter is called once per workspace, in registry order rather than sorted by name, with
  // the base ahead of the root.
  EXPECT_EQ(asked, (std::vector<std::string>{"/data|/b", "/data|/a"}));
}

TEST(WorkspacesCommand, TextMarksRowsWithTheResolvedRootAndItsSource) {
  state::CLIInvocationContext context;
  context.resolvedWorkspace = workspace("Notes", "/w/notes");
  context.resolutionSource = state::WorkspaceResolutionSource::environment;
  const output::AgentCLIPayload::Workspaces listing{
      "nimbrook.cli/v1", {{"Notes", "/w/notes", 1}, {"Other", "/w/other", std::nullopt}, {"Again", "/w/notes", 0}}};
  // A row is marked active when its root equals the resolved workspace's path, so "Again" is
  // marked too because it shares "/w/notes". A count appears as "(N views)" whenever present, zero
  // included.
  EXPECT_EQ(workspacesText(context, listing),
            "Notes (1 views)  [active: NIMBROOK_WORKSPACE]\n  /w/notes\n"
            "Other\n  /w/other\n"
            "Again (0 views)  [active: NIMBROOK_WORKSPACE]\n  /w/notes\n");
  // The flag source is labelled "--workspace". A row with no count drops the parenthesis entirely.
  context.resolutionSource = state::WorkspaceResolutionSource::flag;
  EXPECT_EQ(workspacesText(context, {"nimbrook.cli/v1", {{"Notes", "/w/notes", std::nullopt}}}),
            "Notes  [active: --workspace]\n  /w/notes\n");
  // An empty listing gives a single hint line in place of rows.
  EXPECT_EQ(workspacesText(context, {"nimbrook.cli/v1", {}}), "No registered workspaces. Add one in Nimbrook first.\n");
}

}  // namespace
}  // namespace nimbrook::commands
