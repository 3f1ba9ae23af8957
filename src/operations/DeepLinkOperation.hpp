// SPDX-License-Identifier: MIT
#pragma once

#include "operations/NimbrookLinkBuilder.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The deep link of one file as `link` and `open` ask for it, and the hand-off
/// of a link to the desktop application.
namespace nimbrook::operations {

/// A file's deep link as a front end asks for it.
struct DeepLinkRequest {
  /// The workspace root path; absent: resolved from the current directory.
  std::optional<std::string> workspace;
  /// Absolute, or relative to the resolved workspace root.
  std::string path;
  std::optional<int64_t> line;
  std::optional<int64_t> column;
  /// Replaces the label derived from the file name.
  std::optional<std::string> label;
};

/// Resolves the invocation context (a workspace is optional), turns `path`
/// into the file's absolute path and builds its link, labelled by `label`
/// (cleaned) or the file name. Reads no file. Throws `state::CommandError`:
/// the resolution's errors, `state::WorkspaceUnavailableError` when a
/// workspace was resolved whose folder is gone, and noWorkspace (3)
/// "Relative paths need a resolved workspace. Run inside a workspace or pass
/// an absolute path." for a relative path without a workspace;
/// `DeepLinkParseError` when no link can be formed.
NimbrookLinkOutput deepLink(const DeepLinkRequest& request);

/// The absolute, standardized path of `path`: as given when it begins with
/// "/", else below `root`. Nothing checks that the file exists or lies
/// inside the root. Throws the noWorkspace error of `deepLink` for a relative
/// path without a root.
std::string linkFilePath(std::string_view path, const std::optional<std::string>& root);

/// The label made of a file's name: its last component without the
/// extension, "_" and "-" shown as spaces, cleaned by
/// `NimbrookLinkBuilder::sanitizedLabel`.
std::string derivedLabel(std::string_view filePath);

/// Hands deep links to the desktop application. On Linux the launcher is
/// xdg-open, looked for in a fixed list of folders (never along PATH) and run
/// with no shell, the link as its only argument and its standard streams on
/// /dev/null. The environment variable NIMBROOK_TEST_LAUNCHER (an absolute
/// path) replaces it; only test harnesses set it.
namespace NimbrookAppLauncher {

/// How long a launcher may run before it is stopped.
inline constexpr std::chrono::milliseconds kWaitBound{10000};

/// The launcher this process would run, or nothing when none is installed.
std::optional<std::string> launcher();

/// Runs the launcher on `url` and waits for it, at most `bound`. Throws
/// `std::runtime_error` when no launcher is installed or it cannot be
/// started (the runtime reports it with exit 2), and `state::CommandError`
/// notFound (4) "Could not open <url>. Is Nimbrook installed?" when it ends
/// with a non-zero status, or "Could not open <url>: <launcher> did not
/// finish within <n> seconds." when it had to be stopped.
void open(const std::string& url, std::chrono::milliseconds bound = kWaitBound);

}  // namespace NimbrookAppLauncher

}  // namespace nimbrook::operations
