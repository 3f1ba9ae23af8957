// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileStatus.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Path text: standardizing, resolving links, joining and taking apart, and
// the workspace-relative forms and byte-wise predicates every layer uses.
namespace nimbrook::platform {

/// The absolute, lexically standardized form of `path`: a relative path is
/// taken against the current folder; "." components and empty components
/// ("//") are removed; ".." removes the component before it ("/.." is "/");
/// no trailing "/" except for "/" itself. Symbolic links are not resolved
/// and letter case is kept. The empty path is the current folder.
std::string standardizedPath(std::string_view path);

/// `standardizedPath(path)` with symbolic links resolved (as realpath does) as
/// far as the path exists; from the first component that does not exist (or
/// cannot be looked up) on, the rest is appended as it stands. The work is
/// linear in the number of components, and paths longer than PATH_MAX are
/// resolved too. At most 40 links are followed, as the kernel allows.
std::string resolvingSymlinks(std::string_view path);

/// The path `path` names once every symbolic link on the way is followed
/// (as realpath does): fails with the system's error when a component is
/// missing (ENOENT, ENOTDIR), the links loop (ELOOP) or the result would be
/// longer than the system takes (ENAMETOOLONG).
FileResult<std::string> canonicalPath(const std::string& path);

/// `resolvingSymlinks`, adding to `componentSteps` the number of components it
/// looked up one by one (for tests of the work it does).
std::string resolvingSymlinks(std::string_view path, std::size_t& componentSteps);

/// `base` + "/" + `component`, without doubling a "/" at the seam. An empty
/// `base` gives `component`; an empty `component` gives `base`.
std::string joinPath(std::string_view base, std::string_view component);

/// The text after the last "/" (a trailing "/" ignored); "/" for "/".
std::string lastPathComponent(std::string_view path);

/// `path` without its last component and the "/" before it ("/a" gives "/",
/// "a" gives "").
std::string deletingLastPathComponent(std::string_view path);

/// The extension of the last component without the dot ("a/b.tar.gz" gives
/// "gz"), or "" when there is none (".hidden" has none).
std::string pathExtension(std::string_view path);

/// Whether the extension of `path` (as `pathExtension`) is "md" or
/// "markdown" after full lowercasing: a Markdown document where a path is
/// resolved or checked.
bool hasMarkdownExtension(std::string_view path);

/// Whether the file name `name` (no "/") has the extension "md" in any ASCII
/// case ("a.MD", not ".md"): the files a workspace walk indexes. Copies nothing,
/// since every name of a walk goes through it.
bool hasMdExtension(std::string_view name);

/// Whether `path` lies inside `root`: the standardized path equals the
/// standardized root or begins with it followed by "/" (byte comparison).
/// Every path lies inside "/".
bool isInside(std::string_view path, std::string_view root);

/// The text every path strictly inside the folder `folder` (standardized)
/// begins with: the folder followed by "/", and "/" for the root folder. The
/// one answer for "/" of every workspace-relative path.
std::string folderPrefix(std::string_view folder);

/// The workspace-relative path of `path` under `root` ("" for the root
/// itself), or nothing when it is not inside. Both are standardized first.
std::optional<std::string> workspaceRelativePath(std::string_view path, std::string_view root);

// The predicates below compare bytes as given: nothing is standardized, so a
// caller passes paths that already are (or wants the text judged as typed).

/// `relativePath` inside the folder `folder`: `folderPrefix(folder)` followed
/// by `relativePath` ("/" + "a" is "/a", "" + "a" is "/a").
std::string childPath(std::string_view folder, std::string_view relativePath);

/// What follows `prefix` (a `folderPrefix`) in `path` when `path` begins
/// with it ("" for the prefix itself), else `path` unchanged: the
/// workspace-relative form shown for a path that may lie outside.
std::string_view afterFolderPrefix(std::string_view path, std::string_view prefix);

/// Whether `path` is the folder `folder` itself or begins with
/// `folderPrefix(folder)` (every absolute path lies at or below "/").
bool isAtOrBelow(std::string_view path, std::string_view folder);

/// What follows `folderPrefix(folder)` in `path`, when `path` begins with it
/// and goes on past it; nothing otherwise (for the folder itself too).
std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder);

/// Whether `path` is a plain relative path: not empty, not beginning with
/// "/", no NUL, and no empty, "." or ".." component (so no "/" at the end
/// either). What a workspace-relative path from outside must be before it is
/// opened or stored.
bool isSafeRelativePath(std::string_view path);

/// Whether `path` is its own `standardizedPath`: absolute, with no empty, "."
/// or ".." component and no "/" at the end ("/" itself is), so a caller may
/// skip standardizing it.
bool isStandardizedPath(std::string_view path);

/// Whether the file or folder name `name` is hidden: it begins with ".".
bool isHiddenName(std::string_view name);

/// Whether the folder name `name` is a version-control folder (".git", ".hg",
/// ".svn"), which no walk of a workspace enters.
bool isVersionControlFolder(std::string_view name);

/// The user's home folder: HOME when set and not empty, else the user
/// database entry of the effective user, else "/".
std::string homeDirectory();

/// The current working folder (getcwd), or "/" when it cannot be read.
std::string currentDirectory();

}  // namespace nimbrook::platform
