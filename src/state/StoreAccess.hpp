// SPDX-License-Identifier: MIT
#pragma once

#include "state/ErrorTranslation.hpp"
#include "state/ManagedWorkspaceCollection.hpp"

#include <exception>
#include <string>

/// The command layer's door to the data-folder stores: every store operation
/// runs through `translateErrors<Errors>`, so store failures only ever surface
/// as `CommandError` with the right exit status.
namespace nimbrook::state::StoreAccess {

/// The data-folder stores' mapping (see state/ErrorTranslation.hpp).
struct Errors {
  /// Rethrows the exception `failure` as an `CommandError`:
  /// - `WorkspacePersistenceError` of kind missing, notFound, conflict: its
  ///   message with exit status 3, 4, 6 (no semantic code);
  /// - `CommandError`: unchanged;
  /// - any other exception: exit status 6 with its description.
  [[noreturn]] static void rethrow(std::exception_ptr failure);
};

/// `WorkspacePersistence::readCollection(base)` run under `Errors`.
ManagedWorkspaceCollection readCollection(const std::string& base);

}  // namespace nimbrook::state::StoreAccess
