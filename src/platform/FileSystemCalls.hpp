// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Helpers the file sources of platform/ share; nothing outside platform/
// includes this.
namespace nimbrook::platform {

/// The failure of a system call with `code` (an errno) on `what`:
/// "<what>: <system error text>".
FileError systemError(int code, const std::string& what);

/// The kind of a file by its mode bits.
FileKind kindOfMode(uint32_t mode);

/// statx of `path` relative to `directory` with `flags`; falls back to
/// fstatat where statx is missing (no birth time then).
FileResult<FileStatus> statxAt(int directory, const char* path, int flags, const std::string& shownPath);
/// The same, the path shown in a failure made only for one.
FileResult<FileStatus> statxAt(int directory, const char* path, int flags,
                               const std::function<std::string()>& shownPath);

/// The components of `path` between its "/" (empty ones included).
std::vector<std::string_view> splitComponents(std::string_view path);

}  // namespace nimbrook::platform
