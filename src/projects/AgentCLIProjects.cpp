// SPDX-License-Identifier: MIT
#include "projects/AgentCLIProjects.hpp"

#include "platform/Files.hpp"
#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectGroupTransactionError.hpp"
#include "projects/ProjectJsonCoding.hpp"
#include "projects/ProjectPersistenceError.hpp"
#include "state/AgentCLIError.hpp"
#include "state/CLIInvocationContext.hpp"

namespace nimbrook::projects::AgentCLIProjects {

namespace {

using state::AgentCLIError;
using state::AgentCLIExitCode;

// Shared by both revision-conflict error types, so the user sees one message for either.
constexpr const char* kRevisionConflictMessage =
    "Project organization changed. Read the committed revision and retry.";
// The fallback message for every failure that rethrowTranslated does not map to a specific code.
constexpr const char* kStorageUnavailableMessage =
    "Project storage is unavailable, invalid, newer, locked, or could not be committed. Retry "
    "after resolving storage access.";

// projects is emplaced even when the store holds no groups, so an empty store still answers with
// an empty projects array rather than leaving both fields unset.
Result allProjects(const WorkspaceProjectCollection& collection) {
  Result result;
  result.organizationRevision = collection.organizationRevision;
  result.projects.emplace();
  for (const auto& group : collection.projects) {
    result.projects->push_back(Project::from(group));
  }
  return result;
}

// The projects a text layout lists, and the one whose members it lists.
std::vector<const Project*> listedProjects(const Result& result) {
  // Prefers projects when set, otherwise the single project, and gives an empty list when neither
  // is set.
  std::vector<const Project*> listed;
  if (result.projects) {
    for (const auto& project : *result.projects) {
      listed.push_back(&project);
    }
  } else if (result.project) {
    listed.push_back(&*result.project);
  }
  return listed;
}

// Counts member paths stored as available over all members: two available of three gives "2/3".
std::string availableOverAssigned(const Project& project) {
  return std::to_string(project.documentPaths.size()) + "/" +
         std::to_string(project.members.size());
}

}  // namespace

Project Project::from(const ProjectGroup& group) {
  Project project;
  project.projectID = group.id;
  project.displayName = group.displayName;
  project.membershipRevision = group.membershipRevision;
  // The conditional picks which vector receives the path, so each member lands in exactly one of
  // the two lists, in member order.
  for (const auto& member : group.members) {
    (member.availability == ProjectDocumentAvailability::available
         ? project.documentPaths
         : project.unavailableDocumentPaths)
        .push_back(member.relativePath);
  }
  // Members are copied whole, unknown stored members included; toJson drops those only on its
  // printed copies.
  project.members = group.members;
  return project;
}

platform::JsonValue Project::toJson() const {
  platform::JsonValue object = platform::JsonValue::object();
  object.set("projectID", projectID);
  object.set("displayName", displayName);
  object.set("membershipRevision", membershipRevision);
  object.set("documentPaths", encodeStringArray(documentPaths));
  object.set("unavailableDocumentPaths", encodeStringArray(unavailableDocumentPaths));
  platform::JsonValue memberArray = platform::JsonValue::array();
  for (const auto& member : members) {
    // Printed as the model declares it: unknown stored members stay in the store.
    ProjectDocumentReference printed = member;
    printed.unknownMembers.clear();
    memberArray.push(printed.toJson());
  }
  object.set("members", std::move(memberArray));
  return object;
}

// projects and project are written only when set, so the JSON carries whichever of the two keys
// the answer holds.
platform::JsonValue Result::toJson() const {
  platform::JsonValue object = platform::JsonValue::object();
  object.set("schema", schema);
  object.set("organizationRevision", organizationRevision);
  if (projects) {
    platform::JsonValue array = platform::JsonValue::array();
    for (const auto& entry : *projects) {
      array.push(entry.toJson());
    }
    object.set("projects", std::move(array));
  }
  if (project) {
    object.set("project", project->toJson());
  }
  return object;
}

ProjectGroupRepository repository(const state::CLIInvocationContext& context) {
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  // The store is keyed by the standardized workspace path and placed in the parent folder of the
  // standardized persistence base, not in the base itself.
  const std::string root = platform::standardizedPath(workspace.standardizedPath);
  const std::string base =
      platform::deletingLastPathComponent(platform::standardizedPath(context.persistenceBase));
  return ProjectGroupRepository(root, base);
}

Result read(const state::CLIInvocationContext& context, const std::optional<std::string>& id) {
  // Everything in the lambda, including failures from repository, committed and the notFound
  // below, leaves as an AgentCLIError.
  return translate([&] {
    const ProjectGroupRepository store = repository(context);
    const ProjectPersistenceLoad load = store.committed();
    if (!id) {
      return allProjects(load.collection);
    }
    // Ids are compared as exact strings, so a lower-case id never matches the stored upper-case
    // text; the first match wins.
    for (const auto& group : load.collection.projects) {
      if (group.id == *id) {
        Result result;
        result.organizationRevision = load.collection.organizationRevision;
        result.project = Project::from(group);
        return result;
      }
    }
    throw ProjectGroupError(ProjectGroupError::Kind::notFound);
  });
}

Result mutate(const state::CLIInvocationContext& context, const ProjectGroupMutation& mutation,
              std::optional<uint64_t> expected) {
  return translate([&] {
    const ProjectGroupRepository store = repository(context);
    // The collection returned by the transaction is what gets listed, so the answer shows the
    // state this mutation committed.
    return allProjects(store.transaction(mutation, expected));
  });
}

std::string escapedCell(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Bytes are copied one by one and only the four listed characters are escaped, so "a|b" becomes
  // "a\|b" and multi-byte UTF-8 passes through unchanged.
  for (const char c : text) {
    switch (c) {
    case '\n':
      escaped += "\\n";
      break;
    case '\r':
      escaped += "\\r";
      break;
    case '\t':
      escaped += "\\t";
      break;
    case '|':
      escaped += "\\|";
      break;
    default:
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::string renderTable(const Result& result) {
  std::string text = "organizationRevision: " + std::to_string(result.organizationRevision) + "\n";
  // The revision and header lines end in a line feed; the data lines below get one only between
  // them.
  text += "projectID\tname\tmembershipRevision\tavailable/assigned\n";
  std::vector<std::string> lines;
  for (const Project* project : listedProjects(result)) {
    lines.push_back(project->projectID + "\t" + escapedCell(project->displayName) + "\t" +
                    std::to_string(project->membershipRevision) + "\t" +
                    availableOverAssigned(*project));
  }
  // The member table follows only when a single project was read, since a listing sets projects.
  if (result.project && !result.projects) {
    lines.push_back("memberID\tpath\tavailability");
    for (const auto& member : result.project->members) {
      lines.push_back(member.id + "\t" + escapedCell(member.relativePath) + "\t" +
                      std::string(rawValue(member.availability)));
    }
  }
  // A separator goes before every line but the first, which leaves no trailing line feed.
  for (size_t index = 0; index < lines.size(); ++index) {
    text += (index == 0 ? "" : "\n") + lines[index];
  }
  return text;
}

std::string renderMarkdown(const Result& result) {
  std::string text =
      "Organization revision: " + std::to_string(result.organizationRevision) + "\n\n";
  // Project ids and revisions go into cells unescaped; only names and member paths pass through
  // escapedCell, whose "\|" keeps a pipe from splitting a cell.
  text += "| Project UUID | Name | Membership revision | Available/assigned |\n";
  text += "| --- | --- | --- | --- |\n";
  std::vector<std::string> rows;
  for (const Project* project : listedProjects(result)) {
    rows.push_back("| " + project->projectID + " | " + escapedCell(project->displayName) + " | " +
                   std::to_string(project->membershipRevision) + " | " +
                   availableOverAssigned(*project) + " |");
  }
  for (size_t index = 0; index < rows.size(); ++index) {
    text += (index == 0 ? "" : "\n") + rows[index];
  }
  if (result.project && !result.projects) {
    // A blank line separates the member table from the project table.
    text += "\n\n| Member UUID | Relative path | Availability |\n| --- | --- | --- |";
    for (const auto& member : result.project->members) {
      text += "\n| " + member.id + " | " + escapedCell(member.relativePath) + " | " +
              std::string(rawValue(member.availability)) + " |";
    }
  }
  return text;
}

void rethrowTranslated() {
  try {
    // A bare throw re-raises the exception in flight so the handlers below can sort it by type;
    // with none in flight it calls std::terminate.
    throw;
  } catch (const AgentCLIError&) {
    throw;
  } catch (const ProjectGroupError& error) {
    switch (error.kind()) {
    case ProjectGroupError::Kind::alreadyAssigned:
      throw AgentCLIError(AgentCLIExitCode::storeConflict,
                          "A document already belongs to another project; explicit reassignment "
                          "is required.",
                          "project_membership_conflict");
    case ProjectGroupError::Kind::notFound:
      throw AgentCLIError(AgentCLIExitCode::notFound, "The project or member was not found.",
                          "project_not_found");
    case ProjectGroupError::Kind::invalidCollection:
      throw AgentCLIError(AgentCLIExitCode::usage,
                          "The project collection or complete UUID order is invalid.");
    case ProjectGroupError::Kind::invalidPath:
      throw AgentCLIError(AgentCLIExitCode::usage,
                          "Use a supported Markdown path inside the authorized workspace.");
    case ProjectGroupError::Kind::invalidName:
      throw AgentCLIError(AgentCLIExitCode::usage,
                          "Project names must contain 1–120 characters after trimming whitespace.");
    // These two kinds leave the switch and reach the storage-unavailable throw at the end.
    case ProjectGroupError::Kind::readOnly:
    case ProjectGroupError::Kind::revisionOverflow:
      break;
    }
  } catch (const ProjectGroupTransactionError& error) {
    // Other transaction and persistence kinds, and exceptions of any other type, fall out of their
    // handlers to the final throw.
    if (error.kind() == ProjectGroupTransactionError::Kind::revisionConflict) {
      throw AgentCLIError(AgentCLIExitCode::storeConflict, kRevisionConflictMessage,
                          "project_revision_conflict");
    }
  } catch (const ProjectPersistenceError& error) {
    if (error.kind() == ProjectPersistenceError::Kind::conflict) {
      throw AgentCLIError(AgentCLIExitCode::storeConflict, kRevisionConflictMessage,
                          "project_revision_conflict");
    }
  } catch (...) {
  }
  throw AgentCLIError(AgentCLIExitCode::storeConflict, kStorageUnavailableMessage,
                      "project_storage_unavailable");
}

}  // namespace nimbrook::projects::AgentCLIProjects
