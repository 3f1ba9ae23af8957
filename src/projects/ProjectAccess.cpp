// SPDX-License-Identifier: MIT
#include "projects/ProjectAccess.hpp"

#include "platform/Paths.hpp"
#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectGroupTransactionError.hpp"
#include "projects/ProjectJsonCoding.hpp"
#include "projects/ProjectPersistenceError.hpp"
#include "state/CommandError.hpp"
#include "state/Invocation.hpp"
#include "state/WorkspaceAccess.hpp"

namespace nimbrook::projects::ProjectAccess {

namespace {

using state::CommandError;
using state::ExitCode;

// Revision conflicts of both error types share this text.
constexpr const char* kRevisionConflictMessage = "Project organization changed. Read the committed revision and retry.";
constexpr const char* kStorageUnavailableMessage =
    "Project storage is unavailable, invalid, newer, locked, or could not be committed. Retry "
    "after resolving storage access.";

// projects is set even for an empty store, so a listing always carries the array.
Result allProjects(const WorkspaceProjectCollection& collection) {
  Result result;
  result.organizationRevision = collection.organizationRevision;
  result.projects.emplace();
  for (const auto& group : collection.projects) {
    result.projects->push_back(projectRecord(group));
  }
  return result;
}

}  // namespace

// Each member goes to exactly one path list by its stored availability and is also recorded as a
// records::ProjectMember holding the availability as its raw text.
Project projectRecord(const ProjectGroup& group) {
  Project project;
  project.projectID = group.id;
  project.displayName = group.displayName;
  project.membershipRevision = group.membershipRevision;
  for (const auto& member : group.members) {
    (member.availability == ProjectDocumentAvailability::available ? project.documentPaths
                                                                   : project.unavailableDocumentPaths)
        .push_back(member.relativePath);
    // Printed as the model declares it: unknown stored members stay in the store.
    project.members.push_back(records::ProjectMember{member.id, member.relativePath, member.fileIdentity,
                                                     std::string(rawValue(member.availability)),
                                                     member.lastKnownRelativePath});
  }
  return project;
}

ProjectGroupRepository repository(const state::Invocation& context) {
  // Requires a registered workspace; the store sits in the parent folder of the standardized
  // persistence base.
  const state::ManagedWorkspace& workspace = context.requireRegisteredWorkspace();
  const std::string root = platform::standardizedPath(workspace.standardizedPath);
  const std::string base = platform::deletingLastPathComponent(platform::standardizedPath(context.persistenceBase));
  return ProjectGroupRepository(root, base);
}

Result read(const state::Invocation& context, const std::optional<std::string>& id) {
  // Failures from the body go through state::translateErrors, parameterized by Errors.
  return state::translateErrors<Errors>([&] {
    const ProjectGroupRepository store = repository(context);
    const ProjectPersistenceLoad load = store.committed();
    if (!id) {
      return allProjects(load.collection);
    }
    for (const auto& group : load.collection.projects) {
      // Exact string match on the stored id; the request overload passes the ID through
      // requireUUID first, so letter case in user input does not matter there.
      if (group.id == *id) {
        Result result;
        result.organizationRevision = load.collection.organizationRevision;
        result.project = projectRecord(group);
        return result;
      }
    }
    throw ProjectGroupError(ProjectGroupError::Kind::notFound);
  });
}

Result mutate(const state::Invocation& context, const ProjectGroupMutation& mutation,
              std::optional<uint64_t> expected) {
  return state::translateErrors<Errors>([&] {
    const ProjectGroupRepository store = repository(context);
    return allProjects(store.transaction(mutation, expected));
  });
}

std::string requireUUID(std::string_view text) {
  // canonicalUUID upper-cases the hex letters, so a lower-case ID matches the stored upper-case
  // one; any text not in the 36-character 8-4-4-4-12 form is a usage error.
  auto uuid = canonicalUUID(text);
  if (!uuid) {
    throw CommandError(ExitCode::usage, "A project or member ID must be a UUID.");
  }
  return *uuid;
}

Result read(const ReadRequest& request) {
  // The workspace is resolved before the ID is checked, so a workspace failure is reported ahead
  // of a malformed ID.
  const state::Invocation context = state::WorkspaceAccess::resolve(request.workspace);
  if (!request.projectID) {
    return read(context, std::nullopt);
  }
  return read(context, requireUUID(*request.projectID));
}

Result write(const WriteRequest& request) {
  // Only a create may omit the expected revision; this check runs before the workspace is
  // resolved, so it fails even when no workspace can be found.
  if (!request.expectedRevision && !request.mutation.isCreate()) {
    throw CommandError(ExitCode::usage, "--if-revision is required. Read projects list or show first.");
  }
  const state::Invocation context = state::WorkspaceAccess::resolve(request.workspace);
  // Adding members reads their files; the other changes touch only the store.
  if (request.mutation.readsMemberFiles()) {
    context.requireWorkspace();
  }
  // expectedRevision is passed unchanged; nullopt reaches the store only for a create.
  return mutate(context, request.mutation, request.expectedRevision);
}

// Takes the failure as an exception_ptr and rethrows it itself, so unlike rethrowTranslated it
// need not run inside a catch block.
void Errors::rethrow(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CommandError&) {
    throw;
  } catch (const ProjectGroupError& error) {
    switch (error.kind()) {
    case ProjectGroupError::Kind::alreadyAssigned:
      throw CommandError(ExitCode::storeConflict,
                         "A document already belongs to another project; explicit reassignment "
                         "is required.",
                         "project_membership_conflict");
    case ProjectGroupError::Kind::notFound:
      throw CommandError(ExitCode::notFound, "The project or member was not found.", "project_not_found");
    case ProjectGroupError::Kind::invalidCollection:
      throw CommandError(ExitCode::usage, "The project collection or complete UUID order is invalid.");
    case ProjectGroupError::Kind::invalidPath:
      throw CommandError(ExitCode::usage, "Use a supported Markdown path inside the authorized workspace.");
    case ProjectGroupError::Kind::invalidName:
      throw CommandError(ExitCode::usage, "Project names must contain 1–120 characters after trimming whitespace.");
    // readOnly and revisionOverflow, like non-conflict transaction and persistence kinds and
    // exceptions of other types, fall through to the storage-unavailable error at the end.
    case ProjectGroupError::Kind::readOnly:
    case ProjectGroupError::Kind::revisionOverflow:
      break;
    }
  } catch (const ProjectGroupTransactionError& error) {
    if (error.kind() == ProjectGroupTransactionError::Kind::revisionConflict) {
      throw CommandError(ExitCode::storeConflict, kRevisionConflictMessage, "project_revision_conflict");
    }
  } catch (const ProjectPersistenceError& error) {
    // A persistence conflict gets the same exit code, message and semantic code as a transaction
    // revision conflict.
    if (error.kind() == ProjectPersistenceError::Kind::conflict) {
      throw CommandError(ExitCode::storeConflict, kRevisionConflictMessage, "project_revision_conflict");
    }
  } catch (...) {
  }
  throw CommandError(ExitCode::storeConflict, kStorageUnavailableMessage, "project_storage_unavailable");
}

}  // namespace nimbrook::projects::ProjectAccess
