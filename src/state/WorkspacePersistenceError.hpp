// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

namespace nimbrook::state {

/// The one failure of the data-folder stores (the registry read and the
/// workspace state store). `what()` is the message, complete and ready to show.
/// The command layer never lets it escape: `StoreAccess::Errors`
/// turns it into an `CommandError` with exit status 3, 4 or 6.
class WorkspacePersistenceError : public std::runtime_error {
 public:
  enum class Kind {
    /// Nothing stored where it should be (exit 3).
    missing,
    /// A named thing absent from the store (exit 4).
    notFound,
    /// A store that cannot be read, locked or written consistently (exit 6).
    conflict,
  };

  WorkspacePersistenceError(Kind failureKind, std::string failureMessage)
      : std::runtime_error(failureMessage), kind(failureKind), message(std::move(failureMessage)) {}

  Kind kind;
  std::string message;
};

}  // namespace nimbrook::state
