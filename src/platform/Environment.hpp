// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace nimbrook::platform {

/// The value of environment variable `name`: nothing when it is not set, the
/// empty text when it is set and empty.
std::optional<std::string> environmentVariable(const std::string& name);

/// The effective user's entry in the user database (getpwuid).
struct SystemUser {
  std::string name;
  std::string homeDirectory;
};

/// The effective user's entry, or nothing when the database has none.
std::optional<SystemUser> systemUser();

/// The login name of the effective user from the user database (getpwuid),
/// or nothing when the database has no entry. For when USER is not set.
std::optional<std::string> systemUserName();

}  // namespace nimbrook::platform
