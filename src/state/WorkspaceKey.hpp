// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace nimbrook::state {

/// The key that names a workspace's folder and cache files in the data folder:
/// the lowercase hexadecimal SHA-256 of the UTF-8 bytes of `workspacePath`,
/// taken exactly as passed (callers pass the standardized root path).
std::string workspaceKey(std::string_view workspacePath);

}  // namespace nimbrook::state
