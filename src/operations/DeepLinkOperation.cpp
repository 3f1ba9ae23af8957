// SPDX-License-Identifier: MIT
#include "operations/DeepLinkOperation.hpp"

#include "platform/Environment.hpp"
#include "platform/Paths.hpp"
#include "platform/Process.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceAccess.hpp"

#include <array>
#include <stdexcept>

namespace nimbrook::operations {

namespace {

using state::CommandError;
using state::ExitCode;

// Searched in this order by launcher(); the first executable path wins.
constexpr std::array<const char*, 3> kLauncherCandidates = {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open",
                                                            "/bin/xdg-open"};

}  // namespace

// An absolute path is only standardized and needs no workspace. A relative one is joined to `root`
// before standardizing, and without a root it fails with `noWorkspace`.
std::string linkFilePath(std::string_view path, const std::optional<std::string>& root) {
  if (path.starts_with('/')) {
    return platform::standardizedPath(path);
  }
  if (!root) {
    throw CommandError(ExitCode::noWorkspace,
                       "Relative paths need a resolved workspace. Run inside a workspace or pass an absolute path.");
  }
  return platform::standardizedPath(platform::joinPath(*root, path));
}

// Drops the extension and the character before it, and turns underscores and dashes into spaces.
// For example, `meeting_notes-2.md` becomes `meeting notes 2` before sanitizing.
std::string derivedLabel(std::string_view filePath) {
  std::string name = platform::lastPathComponent(filePath);
  const std::string extension = platform::pathExtension(name);
  if (!extension.empty()) {
    name.resize(name.size() - extension.size() - 1);
  }
  for (char& c : name) {
    if (c == '_' || c == '-') {
      c = ' ';
    }
  }
  return NimbrookLinkBuilder::sanitizedLabel(name);
}

NimbrookLinkOutput deepLink(const DeepLinkRequest& request) {
  const state::Invocation context = state::WorkspaceAccess::resolve(request.workspace);
  // Without a workspace an absolute path still makes a link; with one, the
  // link names its root, which must be there.
  std::optional<std::string> root;
  if (context.resolvedWorkspace) {
    // Runs only when a workspace was resolved; requireWorkspace and rootPath may still throw, so
    // an unusable root stops the link instead of silently omitting it.
    root = state::WorkspaceAccess::rootPath(context.requireWorkspace());
  }
  const std::string file = linkFilePath(request.path, root);
  // An explicit label is sanitized as given; otherwise the label comes from the standardized file
  // path.
  const std::string label = request.label ? NimbrookLinkBuilder::sanitizedLabel(*request.label) : derivedLabel(file);
  return NimbrookLinkBuilder::build({label, root, file, request.line, request.column});
}

namespace NimbrookAppLauncher {

std::optional<std::string> launcher() {
  // A non-empty override is returned without the executable check applied to the fixed paths.
  if (auto injected = platform::environmentVariable("NIMBROOK_TEST_LAUNCHER"); injected && !injected->empty()) {
    return injected;
  }
  for (const char* candidate : kLauncherCandidates) {
    if (platform::isExecutableFile(candidate)) {
      return std::string(candidate);
    }
  }
  return std::nullopt;
}

// Hands `url` to the launcher as one argument and waits at most `bound`. A failure to run raises
// `runtime_error`; a timeout or a nonzero exit raises `CommandError` with `notFound`.
void open(const std::string& url, std::chrono::milliseconds bound) {
  const std::optional<std::string> program = launcher();
  if (!program) {
    throw std::runtime_error(
        "Cannot hand the link to Nimbrook: xdg-open was not found in /usr/bin, /usr/local/bin or /bin.");
  }
  const platform::Result<platform::ProgramEnd> end = platform::runProgram(*program, {url}, bound);
  if (!end) {
    throw std::runtime_error(end.error().message);
  }
  if (!end->finished) {
    // The seconds use integer division, so a bound of 1500 ms reads as 1 second and one under 1000
    // ms reads as 0.
    throw CommandError(ExitCode::notFound, "Could not open " + url + ": " + platform::lastPathComponent(*program) +
                                               " did not finish within " + std::to_string(bound.count() / 1000) +
                                               " seconds.");
  }
  if (end->status != 0) {
    throw CommandError(ExitCode::notFound, "Could not open " + url + ". Is Nimbrook installed?");
  }
}

}  // namespace NimbrookAppLauncher

}  // namespace nimbrook::operations
