// SPDX-License-Identifier: MIT
#include "state/StoreAccess.hpp"

#include "state/CommandError.hpp"
#include "state/WorkspacePersistence.hpp"
#include "state/WorkspacePersistenceError.hpp"

namespace nimbrook::state::StoreAccess {

void Errors::rethrow(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CommandError&) {
    throw;
  } catch (const WorkspacePersistenceError& error) {
    switch (error.kind) {
    case WorkspacePersistenceError::Kind::missing:
      throw CommandError(ExitCode::noWorkspace, error.message);
    case WorkspacePersistenceError::Kind::notFound:
      throw CommandError(ExitCode::notFound, error.message);
    case WorkspacePersistenceError::Kind::conflict:
      break;
    }
    throw CommandError(ExitCode::storeConflict, error.message);
  } catch (const std::exception& error) {
    throw CommandError(ExitCode::storeConflict, error.what());
  } catch (...) {
    throw CommandError(ExitCode::storeConflict, "An unknown error occurred while accessing Nimbrook storage.");
  }
}

ManagedWorkspaceCollection readCollection(const std::string& base) {
  return translateErrors<Errors>([&base] { return WorkspacePersistence::readCollection(base); });
}

}  // namespace nimbrook::state::StoreAccess
