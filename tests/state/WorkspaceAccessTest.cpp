// SPDX-License-Identifier: MIT
#include "state/WorkspaceAccess.hpp"

#include "platform/Digest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace nimbrook::state {
namespace {

// Only the exact text "1" disables the cache; other truthy spellings, a trailing space, an empty
// value and an unset variable all leave it on.
TEST(WorkspaceAccess, NoCacheOnlyForExactlyOne) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true}, {"true", false}, {"yes", false}, {"0", false}, {"1 ", false}, {"", false}, {std::nullopt, false},
  };
  for (const auto& [value, expected] : cases) {
    ProcessEnvironment environment;
    if (value) environment["NIMBROOK_NO_CACHE"] = *value;
    EXPECT_EQ(WorkspaceAccess::noCacheEnabled(environment), expected) << value.value_or("<unset>");
  }
}

// The cache file sits under cli-cache in the persistence base and is named by the SHA-256 hex of
// the root with its trailing slash removed; with the cache disabled there is no location at all.
TEST(WorkspaceAccess, CacheLocationIsKeyedByTheStandardizedRegisteredRoot) {
  Invocation context;
  context.persistenceBase = "/data";
  ManagedWorkspace workspace;
  workspace.standardizedPath = "/w/notes/";
  EXPECT_EQ(WorkspaceAccess::cacheLocation(context, workspace, {}),
            "/data/cli-cache/" + platform::sha256Hex("/w/notes") + ".json");
  EXPECT_EQ(WorkspaceAccess::cacheLocation(context, workspace, {{"NIMBROOK_NO_CACHE", "1"}}), std::nullopt);
}

// Both cacheFile and rootPath standardise the path first, so a "./" segment and a trailing slash
// give the same key as the plain root.
TEST(WorkspaceAccess, CacheFileAndRootPathStandardizeTheRoot) {
  const std::string expected = "/data/cli-cache/" + platform::sha256Hex("/w/notes") + ".json";
  EXPECT_EQ(WorkspaceAccess::cacheFile("/w/notes", "/data"), expected);
  EXPECT_EQ(WorkspaceAccess::cacheFile("/w/./notes/", "/data"), expected);
  ManagedWorkspace workspace;
  workspace.standardizedPath = "/w/./notes/";
  EXPECT_EQ(WorkspaceAccess::rootPath(workspace), "/w/notes");
}

}  // namespace
}  // namespace nimbrook::state
