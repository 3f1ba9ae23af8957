// SPDX-License-Identifier: MIT
#include "projects/WorkspaceProjectCollection.hpp"

#include "platform/JsonDecode.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectJsonCoding.hpp"
#include "projects/ProjectPath.hpp"

#include <unordered_set>

namespace nimbrook::projects {

namespace {

// The keys decoded by name. Every other top-level key of the stored object goes to
// `unknownMembers`, so `toJson` can write it back unchanged.
constexpr std::string_view kKnownKeys[] = {"schemaVersion", "workspaceID", "organizationRevision", "projects",
                                           "selectedProjectID"};

[[noreturn]] void invalidCollection() {
  throw ProjectGroupError(ProjectGroupError::Kind::invalidCollection);
}

}  // namespace

// On a volume that ignores case, "Notes/A.md" and "notes/a.md" both give the key "notes/a.md", so
// `validated` rejects a store that lists both.
std::string projectPathKey(std::string_view relativePath, bool caseSensitive) {
  if (caseSensitive) {
    return std::string(relativePath);
  }
  return platform::lowercased(relativePath);
}

WorkspaceProjectCollection WorkspaceProjectCollection::empty(const std::string& root) {
  WorkspaceProjectCollection collection;
  // The ID is built from `root` exactly as passed. `validated` compares it with the root after
  // symbolic links are resolved, so it passes only when `root` is already resolved.
  collection.workspaceID = ProjectPath::fileURLText(root);
  return collection;
}

const WorkspaceProjectCollection& WorkspaceProjectCollection::validated(const std::string& root,
                                                                        std::optional<bool> caseSensitive) const {
  const bool sensitive = caseSensitive ? *caseSensitive : ProjectPath::isCaseSensitive(root);
  if (schemaVersion != 1) {
    invalidCollection();
  }
  // The stored ID must name this very root once links are resolved, so a store carried over from
  // another folder is rejected.
  if (workspaceID != ProjectPath::fileURLText(platform::resolvingSymlinks(root))) {
    invalidCollection();
  }
  std::unordered_set<std::string> projectIDs;
  for (const auto& project : projects) {
    if (!projectIDs.insert(project.id).second) {
      invalidCollection();
    }
  }
  if (selectedProjectID && !projectIDs.contains(*selectedProjectID)) {
    invalidCollection();
  }
  // Both sets span all projects, not one. A path key or member ID used twice anywhere, even in two
  // different projects, makes the store invalid, so a file belongs to at most one project.
  std::unordered_set<std::string> pathKeys;
  std::unordered_set<std::string> memberIDs;
  for (const auto& project : projects) {
    // The stored name must already be in the form `validatedName` gives it. A name that this would
    // alter fails here.
    if (ProjectPath::validatedName(project.displayName) != project.displayName) {
      invalidCollection();
    }
    if (project.lastActiveMemberID) {
      bool found = false;
      for (const auto& member : project.members) {
        found = found || member.id == *project.lastActiveMemberID;
      }
      if (!found) {
        invalidCollection();
      }
    }
    for (const auto& member : project.members) {
      // Each path is checked for form before the duplicate test, so a malformed path fails with
      // its own error rather than as a duplicate.
      ProjectPath::validateRelative(member.relativePath);
      if (member.lastKnownRelativePath) {
        ProjectPath::validateRelative(*member.lastKnownRelativePath);
      }
      if (!pathKeys.insert(projectPathKey(member.relativePath, sensitive)).second) {
        invalidCollection();
      }
      if (!memberIDs.insert(member.id).second) {
        invalidCollection();
      }
    }
  }
  return *this;
}

WorkspaceProjectCollection WorkspaceProjectCollection::fromJson(const platform::JsonValue& value) {
  platform::requireObject(value, "collection");
  WorkspaceProjectCollection collection;
  collection.schemaVersion = platform::requiredInt(value, "schemaVersion");
  collection.workspaceID = platform::requiredString(value, "workspaceID");
  // A workspace ID that is not URL text fails at decode, before `validated` ever compares it with
  // a root.
  if (!ProjectPath::isURLText(collection.workspaceID)) {
    throw platform::JsonDecodeError("Invalid URL string.");
  }
  collection.organizationRevision = decodeRequiredUnsigned(value, "organizationRevision");
  for (const auto& project : platform::requireArray(platform::requiredMember(value, "projects"), "projects")) {
    collection.projects.push_back(ProjectGroup::fromJson(project));
  }
  collection.selectedProjectID = decodeOptionalUUID(value, "selectedProjectID");
  collection.unknownMembers = unknownMembersOf(value, kKnownKeys);
  return collection;
}

platform::JsonValue WorkspaceProjectCollection::toJson() const {
  // The unknown members are laid down first and the known keys set over them, so a known key
  // always carries this collection's value.
  platform::JsonValue object(unknownMembers);
  object.set("schemaVersion", schemaVersion);
  object.set("workspaceID", workspaceID);
  object.set("organizationRevision", organizationRevision);
  platform::JsonValue projectArray = platform::JsonValue::array();
  for (const auto& project : projects) {
    projectArray.push(project.toJson());
  }
  object.set("projects", std::move(projectArray));
  // No selection leaves the key out of the document rather than writing a null.
  if (selectedProjectID) {
    object.set("selectedProjectID", *selectedProjectID);
  }
  return object;
}

}  // namespace nimbrook::projects
