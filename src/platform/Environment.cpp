// SPDX-License-Identifier: MIT
#include "platform/Environment.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <vector>

namespace nimbrook::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<SystemUser> systemUser() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit; 16384 bytes is then the first try.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // ERANGE means the buffer was too small, so it doubles and the lookup repeats; any other error,
  // or no entry, leaves found null.
  while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) {
    return std::nullopt;
  }
  // Null fields become empty text rather than failing the lookup.
  return SystemUser{found->pw_name != nullptr ? found->pw_name : "", found->pw_dir != nullptr ? found->pw_dir : ""};
}

std::optional<std::string> systemUserName() {
  std::optional<SystemUser> user = systemUser();
  // An entry with an empty name counts as no name.
  if (!user || user->name.empty()) {
    return std::nullopt;
  }
  return std::move(user->name);
}

}  // namespace nimbrook::platform
