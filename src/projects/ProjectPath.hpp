// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileURL.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::projects {

/// The rules that decide which paths and names the project model accepts.
/// Paths are plain absolute file-system paths here; "file" URL text appears
/// only in the stored `workspaceID` (`fileURLText`).
namespace ProjectPath {

/// Throws `ProjectGroupError::Kind::invalidPath` unless `path` is an
/// acceptable stored relative path: valid UTF-8, not empty, no leading "/", no NUL, every
/// "/"-separated piece non-empty and neither "." nor "..", and a last
/// component whose extension, lower-cased, is "md" or "markdown".
void validateRelative(std::string_view path);

/// The path of `file` relative to `root` after both are standardized and
/// their symbolic links resolved. Throws `invalidPath` when the resolved file
/// is not strictly inside the resolved root, is not a regular file, or its
/// relative path breaks `validateRelative`.
std::string validatedFile(const std::string& file, const std::string& root);

/// A stable text for the identity of the file at `path` itself (symbolic
/// links not followed): "<device>:<inode>". Absent when it cannot be read.
std::optional<std::string> fileIdentity(const std::string& path);

/// Whether names on the volume holding `path` are case-sensitive. Linux
/// volumes are, unless the folder is marked case-folding; an unanswerable
/// question counts as case-sensitive.
bool isCaseSensitive(const std::string& path);

/// The name trimmed of Unicode white space and line breaks at both ends.
/// Throws `invalidName` when `name` is not valid UTF-8, or the trimmed name is
/// empty or longer than 120 user-perceived characters.
std::string validatedName(std::string_view name);

/// The "file" URL text of the directory `path`: "file://", the path with
/// bytes outside the URL path set percent-encoded, and a final "/".
std::string fileURLText(const std::string& directoryPath);

/// The file-system path of a "file" URL text, and whether a text reads as
/// a URL.
using platform::filePathFromURL;
using platform::isURLText;

}  // namespace ProjectPath

}  // namespace nimbrook::projects
