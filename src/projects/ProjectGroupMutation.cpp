// SPDX-License-Identifier: MIT
#include "projects/ProjectGroupMutation.hpp"

#include "platform/Paths.hpp"
#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectJsonCoding.hpp"
#include "projects/ProjectPath.hpp"

#include <algorithm>
#include <unordered_set>

namespace nimbrook::projects {

namespace {

using Kind = ProjectGroupError::Kind;

// State shared by every change of one apply call: the collection being edited, the workspace root
// path derived from its workspaceID, and whether path keys compare case-sensitively on that root.
struct Context {
  WorkspaceProjectCollection& collection;
  std::string root;
  bool caseSensitive;
};

Context makeContext(WorkspaceProjectCollection& collection) {
  // A workspaceID that yields no file path gives an empty root, and Add then checks files against
  // that empty root.
  std::string root = ProjectPath::filePathFromURL(collection.workspaceID).value_or("");
  const bool caseSensitive = ProjectPath::isCaseSensitive(root);
  return Context{collection, std::move(root), caseSensitive};
}

// Linear search by exact id text; because ids are stored as upper-case canonical UUIDs, plain
// string equality is enough. Throws notFound when no project matches.
ProjectGroup& lookUp(WorkspaceProjectCollection& collection, const std::string& projectID) {
  for (auto& project : collection.projects) {
    if (project.id == projectID) {
      return project;
    }
  }
  throw ProjectGroupError(Kind::notFound);
}

// Whether `order` names each of `ids` exactly once and nothing else.
bool isExactPermutation(const std::vector<std::string>& order, const std::vector<std::string>& ids) {
  // Example: order {A,B,B} against ids {A,B,C} has equal sizes but repeats B, so it fails; {A,B,D}
  // has no repeat, but C is never seen, so it fails too.
  if (order.size() != ids.size()) {
    return false;
  }
  std::unordered_set<std::string> seen;
  for (const auto& id : order) {
    if (!seen.insert(id).second) {
      return false;
    }
  }
  return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return seen.contains(id); });
}

// One overload per alternative of the mutation variant, picked by std::visit in apply. Each
// overload edits context.collection in place and throws ProjectGroupError at the first failure.
struct Applier {
  Context& context;

  void operator()(const ProjectGroupMutation::Create& change) const {
    ProjectGroup project;
    // A fresh project starts with membership revision 0; the repository's transaction assigns the
    // committed revision afterwards.
    project.id = newUUID();
    project.displayName = ProjectPath::validatedName(change.name);
    project.isExpanded = true;
    project.membershipRevision = 0;
    context.collection.projects.push_back(std::move(project));
  }

  void operator()(const ProjectGroupMutation::Rename& change) const {
    ProjectGroup& project = lookUp(context.collection, change.projectID);
    project.displayName = ProjectPath::validatedName(change.name);
  }

  void operator()(const ProjectGroupMutation::Delete& change) const {
    // Looking the project up first makes an unknown id throw notFound, instead of erase_if quietly
    // removing nothing.
    lookUp(context.collection, change.projectID);
    std::erase_if(context.collection.projects,
                  [&](const ProjectGroup& project) { return project.id == change.projectID; });
    if (context.collection.selectedProjectID == change.projectID) {
      context.collection.selectedProjectID.reset();
    }
  }

  void operator()(const ProjectGroupMutation::Add& change) const {
    ProjectGroup& target = lookUp(context.collection, change.projectID);
    std::vector<std::string> checked;
    checked.reserve(change.paths.size());
    // Every path is checked and resolved before any membership changes, so one bad path throws
    // before the target or any other project is touched.
    for (const auto& path : change.paths) {
      ProjectPath::validateRelative(path);
      checked.push_back(ProjectPath::validatedFile(platform::childPath(context.root, path), context.root));
    }
    for (const auto& relative : checked) {
      // Matching uses projectPathKey with the volume's case sensitivity, so whether two spellings
      // name one document follows the workspace root's file system.
      const std::string key = projectPathKey(relative, context.caseSensitive);
      ProjectGroup* holder = nullptr;
      size_t memberIndex = 0;
      // Stops at the first project and member holding the key, since a document belongs to at most
      // one project.
      for (auto& project : context.collection.projects) {
        for (size_t index = 0; index < project.members.size(); ++index) {
          if (projectPathKey(project.members[index].relativePath, context.caseSensitive) == key) {
            holder = &project;
            memberIndex = index;
            break;
          }
        }
        if (holder) {
          break;
        }
      }
      // A document already in the target is skipped. If the same new path is listed twice, the
      // first pass appends it and the second finds the target as holder and skips it.
      if (holder == &target) {
        continue;
      }
      if (holder) {
        if (!change.reassign) {
          throw ProjectGroupError(Kind::alreadyAssigned);
        }
        // A moved member keeps its id, identity and availability. The source project drops its
        // last-active id if that id pointed at the moved member.
        ProjectDocumentReference moved = holder->members[memberIndex];
        holder->members.erase(holder->members.begin() + static_cast<ptrdiff_t>(memberIndex));
        if (holder->lastActiveMemberID == moved.id) {
          holder->lastActiveMemberID.reset();
        }
        target.members.push_back(std::move(moved));
        continue;
      }
      // A document held by no project becomes a new member with a fresh id and the identity read
      // from the file.
      ProjectDocumentReference member;
      member.id = newUUID();
      member.relativePath = relative;
      member.fileIdentity = ProjectPath::fileIdentity(platform::childPath(context.root, relative));
      member.availability = ProjectDocumentAvailability::available;
      target.members.push_back(std::move(member));
    }
  }

  void operator()(const ProjectGroupMutation::Remove& change) const {
    ProjectGroup& project = lookUp(context.collection, change.projectID);
    std::unordered_set<std::string> keys;
    // Repeated or differently spelled paths that share one key collapse into a single entry in the
    // set.
    for (const auto& path : change.paths) {
      ProjectPath::validateRelative(path);
      keys.insert(projectPathKey(path, context.caseSensitive));
    }
    std::unordered_set<std::string> memberKeys;
    for (const auto& member : project.members) {
      memberKeys.insert(projectPathKey(member.relativePath, context.caseSensitive));
    }
    // Every requested path must already be a member, and this is checked before anything is
    // erased, so a notFound leaves the members unchanged.
    for (const auto& key : keys) {
      if (!memberKeys.contains(key)) {
        throw ProjectGroupError(Kind::notFound);
      }
    }
    std::erase_if(project.members, [&](const ProjectDocumentReference& member) {
      return keys.contains(projectPathKey(member.relativePath, context.caseSensitive));
    });
    // A last-active id whose member was just removed would name a non-member, so it is cleared.
    if (project.lastActiveMemberID &&
        std::none_of(project.members.begin(), project.members.end(),
                     [&](const auto& member) { return member.id == *project.lastActiveMemberID; })) {
      project.lastActiveMemberID.reset();
    }
  }

  void operator()(const ProjectGroupMutation::Reorder& change) const {
    ProjectGroup& project = lookUp(context.collection, change.projectID);
    std::vector<std::string> ids;
    for (const auto& member : project.members) {
      ids.push_back(member.id);
    }
    // Example: members [X,Y] accept memberIDs [Y,X]; [Y] or [X,X] throws invalidCollection.
    if (!isExactPermutation(change.memberIDs, ids)) {
      throw ProjectGroupError(Kind::invalidCollection);
    }
    std::vector<ProjectDocumentReference> ordered;
    ordered.reserve(project.members.size());
    for (const auto& id : change.memberIDs) {
      // The permutation check guarantees each id has a match, so find_if always finds one here.
      ordered.push_back(*std::find_if(project.members.begin(), project.members.end(),
                                      [&](const auto& member) { return member.id == id; }));
    }
    project.members = std::move(ordered);
  }

  void operator()(const ProjectGroupMutation::ReorderGroups& change) const {
    std::vector<std::string> ids;
    for (const auto& project : context.collection.projects) {
      ids.push_back(project.id);
    }
    if (!isExactPermutation(change.projectIDs, ids)) {
      throw ProjectGroupError(Kind::invalidCollection);
    }
    // The projects are copied into the new order, and the copy replaces the list only after every
    // id has been placed.
    std::vector<ProjectGroup> ordered;
    ordered.reserve(ids.size());
    for (const auto& id : change.projectIDs) {
      auto& projects = context.collection.projects;
      ordered.push_back(
          *std::find_if(projects.begin(), projects.end(), [&](const auto& project) { return project.id == id; }));
    }
    context.collection.projects = std::move(ordered);
  }
};

}  // namespace

// The root and its case sensitivity are resolved once per call, then the change held by the
// variant runs.
void ProjectGroupMutation::apply(WorkspaceProjectCollection& collection) const {
  Context context = makeContext(collection);
  std::visit(Applier{context}, change);
}

}  // namespace nimbrook::projects
