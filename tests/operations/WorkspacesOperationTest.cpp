// SPDX-License-Identifier: MIT
#include "operations/WorkspacesOperation.hpp"

#include <gtest/gtest.h>

namespace nimbrook::operations {
namespace {

// A workspace with only its display name and standardized root set.
state::ManagedWorkspace workspace(const std::string& name, const std::string& root) {
  state::ManagedWorkspace result;
  result.displayName = name;
  result.standardizedPath = root;
  return result;
}

TEST(WorkspacesOperation, PayloadKeepsRegistryOrderAndAsksForEachCount) {
  state::Invocation context;
  context.persistenceBase = "/data";
  context.collection.workspaces = {workspace("B", "/b"), workspace("A", "/a")};
  std::vector<std::string> asked;
  // The callback gets the persistence base and each workspace root and returns an optional count.
  // It is called once per workspace in registry order. A nullopt count stays empty in the row
  // rather than becoming zero.
  const auto answer = workspacesAnswer(context, [&](const std::string& base, const std::string& root) {
    asked.push_back(base + "|" + root);
    return root == "/b" ? std::optional<int64_t>(2) : std::nullopt;
  });
  EXPECT_EQ(answer.listing.schema, "nimbrook.cli/v1");
  EXPECT_EQ(answer.listing.workspaces, (std::vector<records::WorkspaceRow>{{"B", "/b", 2}, {"A", "/a", std::nullopt}}));
  EXPECT_EQ(asked, (std::vector<std::string>{"/data|/b", "/data|/a"}));
  // No resolved workspace is set, so the answer names no active root.
  EXPECT_EQ(answer.activeRoot, std::nullopt);
}

TEST(WorkspacesOperation, AnswerNamesTheResolvedRootAndItsSource) {
  state::Invocation context;
  context.resolvedWorkspace = workspace("Notes", "/w/notes");
  // Each way of resolving the workspace maps to the label shown as its source: the environment
  // variable name, the flag, or "cwd".
  const std::pair<state::WorkspaceResolutionSource, std::string> cases[] = {
      {state::WorkspaceResolutionSource::environment, "NIMBROOK_WORKSPACE"},
      {state::WorkspaceResolutionSource::flag, "--workspace"},
      {state::WorkspaceResolutionSource::workingDirectory, "cwd"},
  };
  for (const auto& [source, label] : cases) {
    context.resolutionSource = source;
    // The count callback is irrelevant here. It returns a plain int, which must convert to the
    // optional count the operation expects.
    const auto answer = workspacesAnswer(context, [](const std::string&, const std::string&) { return 1; });
    EXPECT_EQ(answer.activeRoot, "/w/notes");
    EXPECT_EQ(answer.activeSource, label);
  }
}

}  // namespace
}  // namespace nimbrook::operations
