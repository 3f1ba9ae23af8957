// SPDX-License-Identifier: MIT
#include "state/AgentCLIPersistence.hpp"

#include "state/AgentCLIError.hpp"
#include "state/WorkspacePersistence.hpp"
#include "state/WorkspacePersistenceError.hpp"

namespace nimbrook::state::AgentCLIPersistence {

// Maps missing to exit status 3, notFound to 4, and conflict to 6, and passes an AgentCLIError
// through unchanged. Any other std::exception becomes status 6 with its what() text, and anything
// else becomes status 6 with a fixed message.
void Errors::rethrow(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AgentCLIError&) {
    throw;
  } catch (const WorkspacePersistenceError& error) {
    switch (error.kind) {
    case WorkspacePersistenceError::Kind::missing:
      throw AgentCLIError(AgentCLIExitCode::noWorkspace, error.message);
    case WorkspacePersistenceError::Kind::notFound:
      throw AgentCLIError(AgentCLIExitCode::notFound, error.message);
    case WorkspacePersistenceError::Kind::conflict:
      break;
    }
    throw AgentCLIError(AgentCLIExitCode::storeConflict, error.message);
  } catch (const std::exception& error) {
    throw AgentCLIError(AgentCLIExitCode::storeConflict, error.what());
  } catch (...) {
    throw AgentCLIError(AgentCLIExitCode::storeConflict, "An unknown error occurred while accessing Nimbrook storage.");
  }
}

// Any failure of the store read leaves this function only through the mapping above.
ManagedWorkspaceCollection readCollection(const std::string& base) {
  return translateErrors<Errors>([&base] { return WorkspacePersistence::readCollection(base); });
}

}  // namespace nimbrook::state::AgentCLIPersistence
