// SPDX-License-Identifier: MIT
#pragma once

#include "state/ManagedWorkspaceCollection.hpp"

#include <exception>
#include <string>

/// The command layer's door to the data-folder stores: every store operation
/// runs through `perform`, so store failures only ever surface as
/// `AgentCLIError` with the right exit status.
namespace nimbrook::state::AgentCLIPersistence {

/// Rethrows the exception `failure` as an `AgentCLIError`:
/// - `WorkspacePersistenceError` of kind missing, notFound, conflict: its
///   message with exit status 3, 4, 6 (no semantic code);
/// - `AgentCLIError`: unchanged;
/// - any other exception: exit status 6 with its description.
[[noreturn]] void rethrowAsAgentCLIError(std::exception_ptr failure);

/// Runs `operation` and returns its value; its failures come out as
/// `AgentCLIError` only (see `rethrowAsAgentCLIError`).
template <typename Operation>
decltype(auto) perform(Operation&& operation);

/// `WorkspacePersistence::readCollection(base)` run under `perform`.
ManagedWorkspaceCollection readCollection(const std::string& base);

// Inline implementations

template <typename Operation>
decltype(auto) perform(Operation&& operation) {
  try {
    return operation();
  } catch (...) {
    rethrowAsAgentCLIError(std::current_exception());
  }
}

}  // namespace nimbrook::state::AgentCLIPersistence
