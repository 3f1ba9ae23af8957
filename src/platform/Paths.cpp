// SPDX-License-Identifier: MIT
#include "platform/Paths.hpp"

#include "platform/Environment.hpp"
#include "platform/FileSystemCalls.hpp"
#include "platform/Unicode.hpp"

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <linux/openat2.h>
#include <pwd.h>

namespace nimbrook::platform {

// Splits at every "/" and keeps empty components, so "/a//b/" gives "", "a", "", "b", "" and ""
// gives one empty component; the views point into `path`, which must outlive them.
std::vector<std::string_view> splitComponents(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  // The bound admits start == size, reached just after a trailing "/", so that the empty last
  // component is kept; the break on the final piece ends the loop.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    components.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  return components;
}

namespace {

// The kernel's own bound on links followed while resolving one path.
constexpr int kMaxLinksFollowed = 40;

/// Whether each "/"-separated component of `path` from `start` on is neither
/// empty nor "." nor "..".
bool hasPlainComponents(std::string_view path, std::size_t start) {
  // One component per pass from `start`: "a//b" fails on its empty middle component and "a/" on
  // its empty last one, so a trailing "/" is rejected too.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component.empty() || component == "." || component == "..") {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    start = slash + 1;
  }
}

/// Whether `path` (shorter than PATH_MAX) exists with no symbolic link in
/// any component: then it is its own resolved form. One system call; false
/// whenever it cannot tell.
bool existsWithoutLinks(const std::string& path) {
#ifdef SYS_openat2
  // The kernel refuses a longer path outright; false sends the caller to the
  // component-by-component walk, which has no such bound.
  if (path.size() >= PATH_MAX) {
    return false;
  }
  struct open_how how {};
  // Without O_NOFOLLOW, so that a link in the last component fails too.
  how.flags = O_PATH | O_CLOEXEC;
  // With these flags a symbolic link in any component, /proc's magic links included, makes the
  // open fail, so success shows no link lay on the way.
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int opened = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, systemPath(path), &how, sizeof how));
  // Every failure lands here alike (a missing component, a link, a kernel without openat2), and
  // the caller then resolves the slow way; only whether the open succeeded matters, not the
  // descriptor.
  if (opened < 0) {
    return false;
  }
  ::close(opened);
  return true;
#else
  (void)path;
  // Built without openat2, the fast check always declines and every path takes the component walk.
  return false;
#endif
}

/// Resolves the absolute, standardized `path` one component at a time beneath
/// a descriptor of the folder reached so far, so that each step costs the
/// same however deep it is (realpath looks every prefix up from "/" again,
/// and gives up at PATH_MAX). A link's target is spliced in front of the
/// components still to come.
std::string resolveComponents(const std::string& path, std::size_t& componentSteps) {
  // The leading empty component of the absolute path is dropped; the standardized input holds no
  // "." or "..", so only link targets bring those in.
  std::vector<std::string_view> components;
  for (const std::string_view component : splitComponents(path)) {
    if (!component.empty()) {
      components.push_back(component);
    }
  }
  FileDescriptor directory(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string resolved;  // "" stands for "/"
  bool reachedNonDirectory = false;
  // One budget for the whole path, not per component: after 40 links the next one fails.
  int linksLeft = kMaxLinksFollowed;
  std::vector<std::string> pending;  // names still to look up, the next one last
  // readlinkat adds no NUL, so the returned length is the only end of the target; a target filling
  // the whole buffer may be cut off and is treated as a failure below.
  std::array<char, PATH_MAX> target{};

  for (std::size_t index = 0; index < components.size(); ++index) {
    // What `resolved` was before this component went through a link; a
    // component that does not resolve leaves `resolved` as it was otherwise.
    std::optional<std::string> beforeLink;
    // Only the descriptor of "/" can be closed here, since every other failure returns; the path
    // then comes back unresolved, e.g. "/a/b" as "" + "/a" + "/b".
    bool failed = !directory.isOpen();
    // Each original component enters the stack, and the inner loop runs until it and every name
    // its links brought in are resolved.
    pending.emplace_back(components[index]);
    while (!failed && !pending.empty()) {
      const std::string name = std::move(pending.back());
      pending.pop_back();
      // Counts every name taken off the stack, skipped ones and parts of link targets included.
      ++componentSteps;
      // Empty parts come from link targets such as "x//y", a trailing "/", or the leading "" of an
      // absolute target.
      if (name.empty() || name == ".") {
        continue;
      }
      // A name after a component that turned out to be no folder, as in "/dir/file/x", cannot be
      // looked up, so the rest is kept as typed.
      if (reachedNonDirectory) {
        failed = true;
        break;
      }
      // ".." arrives only through a link target; the text loses its last component and the
      // descriptor moves to the parent together, so both keep naming the same folder; at the root
      // both stay at "/".
      if (name == "..") {
        const std::size_t slash = resolved.rfind('/');
        resolved.resize(slash == std::string::npos ? 0 : slash);
        directory.reset(::openat(directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        failed = !directory.isOpen();
        continue;
      }
      // Success means `name` is a link in the folder reached so far, and a relative target is then
      // resolved from that same folder.
      const ssize_t length = ::readlinkat(directory.get(), systemPath(name), target.data(), target.size());
      if (length >= 0) {
        if (static_cast<std::size_t>(length) == target.size() || --linksLeft < 0) {
          failed = true;
          break;
        }
        // Kept for the first link only, so on failure the component shows as typed: for "/a/l/x"
        // with l linking to "missing/y", the lookup of "missing" fails and the result is "/a" +
        // "/l" + "/x".
        if (!beforeLink) {
          beforeLink = resolved;
        }
        // The parts are copied into `pending` as strings, since the next readlinkat overwrites the
        // `target` these views point into.
        const std::string_view linked(target.data(), static_cast<std::size_t>(length));
        const std::vector<std::string_view> parts = splitComponents(linked);
        // Pushed last part first, so the first part of the target is popped next: "p/q" is looked
        // up as "p", then "q".
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
          pending.emplace_back(*part);
        }
        // An absolute target starts over at the root; its leading empty part is skipped above.
        if (linked.starts_with('/')) {
          resolved.clear();
          directory.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
          failed = !directory.isOpen();
        }
        continue;
      }
      if (errno != EINVAL) {  // EINVAL: it exists and is not a link
        failed = true;
        break;
      }
      // The name was just found to be no link; ENOTDIR means it exists as something other than a
      // folder, after which no further name can resolve.
      const int next = ::openat(directory.get(), systemPath(name), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        directory.reset(next);
      } else if (errno == ENOTDIR) {
        reachedNonDirectory = true;
      } else {
        failed = true;
        break;
      }
      // A non-folder is appended too, while the descriptor stays at the folder holding it.
      resolved += '/';
      resolved += name;
    }
    if (failed) {
      pending.clear();
      // From the failing component on, the remaining original components are appended as given,
      // after the text reached before it (or before its first link).
      std::string result = beforeLink ? std::move(*beforeLink) : std::move(resolved);
      for (std::size_t rest = index; rest < components.size(); ++rest) {
        result += '/';
        result += components[rest];
      }
      return result;
    }
  }
  // No components at all, as for "/", leave `resolved` empty.
  return resolved.empty() ? std::string("/") : resolved;
}

}  // namespace

std::string standardizedPath(std::string_view path) {
  std::string absolute;
  if (path.empty() || path.front() != '/') {
    absolute = currentDirectory();
    if (!path.empty()) {
      absolute += "/";
      absolute += path;
    }
    // `path` now views `absolute`, which lives until the return.
    path = absolute;
  }
  // One pass over the components: "." and empty ones are dropped, ".." takes
  // the last kept one back off (none above the root).
  std::string result;
  result.reserve(path.size());
  const std::size_t size = path.size();
  std::size_t index = 0;
  while (index < size) {
    if (path[index] == '/') {
      ++index;
      continue;
    }
    const std::size_t start = index;
    while (index < size && path[index] != '/') {
      ++index;
    }
    const std::size_t length = index - start;
    if (length == 1 && path[start] == '.') {
      continue;
    }
    if (length == 2 && path[start] == '.' && path[start + 1] == '.') {
      // ".." cuts at the last "/": "/a/b" becomes "/a", "/a" becomes "" (the root), and an empty
      // result stays empty, so "/a/./b/../c" gives "/a/c" and "/.." gives "/".
      result.resize(result.empty() ? 0 : result.rfind('/'));
      continue;
    }
    result += '/';
    result.append(path.data() + start, length);
  }
  // Every component removed, or none to begin with, stands for the root.
  if (result.empty()) {
    return "/";
  }
  return result;
}

FileResult<std::string> canonicalPath(const std::string& path) {
  // A NUL would end the C string early and realpath would resolve a different, shorter path.
  if (path.find('\0') != std::string::npos) {
    return systemError(EINVAL, "Cannot resolve " + path);
  }
  // With a null buffer realpath allocates the result with malloc; it is freed below once copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return systemError(errno, "Cannot resolve " + path);
  }
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string resolvingSymlinks(std::string_view path) {
  std::size_t componentSteps = 0;
  return resolvingSymlinks(path, componentSteps);
}

std::string resolvingSymlinks(std::string_view path, std::size_t& componentSteps) {
  std::string standardized = standardizedPath(path);
  // For the common path without links, one system call settles it and `componentSteps` stays as it
  // was.
  if (existsWithoutLinks(standardized)) {
    return standardized;
  }
  return resolveComponents(standardized, componentSteps);
}

std::string joinPath(std::string_view base, std::string_view component) {
  if (base.empty()) {
    return std::string(component);
  }
  if (component.empty()) {
    return std::string(base);
  }
  std::string result(base);
  // Only the seam is looked at: "a/" + "/b" and "a" + "b" both give "a/b"; slashes elsewhere are
  // kept.
  if (result.back() == '/' && component.front() == '/') {
    result.pop_back();
  } else if (result.back() != '/' && component.front() != '/') {
    result.push_back('/');
  }
  result += component;
  return result;
}

std::string lastPathComponent(std::string_view path) {
  // Stops at one character so that "/" and "///" both end as "/"; "a/b/" gives "b" and "" gives
  // "".
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path == "/") {
    return "/";
  }
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
  // Trailing slashes go first, so "/a/b/" gives "/a", and "a/b" gives "a".
  while (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
  }
  if (path == "/") {
    return "/";
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return "";
  }
  if (slash == 0) {
    return "/";
  }
  return std::string(path.substr(0, slash));
}

std::string pathExtension(std::string_view path) {
  const std::string name = lastPathComponent(path);
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension; "b." gives "" since nothing follows
  // the dot.
  if (dot == std::string::npos || dot == 0 || name == "/") {
    return "";
  }
  return name.substr(dot + 1);
}

bool hasMarkdownExtension(std::string_view path) {
  const std::string extension = lowercased(pathExtension(path));
  return extension == "md" || extension == "markdown";
}

bool hasMdExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Exactly two characters must follow the last dot: "x.md" has size 4 and its dot at 1, so 4 - 1
  // = 3; "x.mdx" and ".md" fail.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot != 3) {
    return false;
  }
  return (name[dot + 1] == 'm' || name[dot + 1] == 'M') && (name[dot + 2] == 'd' || name[dot + 2] == 'D');
}

bool isInside(std::string_view path, std::string_view root) {
  return workspaceRelativePath(path, root).has_value();
}

std::string folderPrefix(std::string_view folder) {
  std::string prefix(folder);
  // "" and "/" both give "/", and "/w" gives "/w/".
  if (prefix.empty() || prefix.back() != '/') {
    prefix.push_back('/');
  }
  return prefix;
}

std::optional<std::string> workspaceRelativePath(std::string_view path, std::string_view root) {
  const std::string standardizedRoot = standardizedPath(root);
  const std::string standardized = standardizedPath(path);
  if (standardized == standardizedRoot) {
    return std::string();
  }
  // The view points into `standardized` and is copied before that string goes out of scope.
  if (const std::optional<std::string_view> below = pathBelow(standardized, standardizedRoot)) {
    return std::string(*below);
  }
  return std::nullopt;
}

std::string childPath(std::string_view folder, std::string_view relativePath) {
  std::string path(folder);
  // An empty folder gets a "/" too, so "" + "a" gives "/a".
  if (path.empty() || path.back() != '/') {
    path.push_back('/');
  }
  path += relativePath;
  return path;
}

std::string_view afterFolderPrefix(std::string_view path, std::string_view prefix) {
  // The view returned points into `path`.
  return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

bool isAtOrBelow(std::string_view path, std::string_view folder) {
  if (path == folder) {
    return true;
  }
  // A folder already ending in "/", such as "/", needs only a byte prefix match.
  if (!folder.empty() && folder.back() == '/') {
    return path.starts_with(folder);
  }
  // "/ab" is not below "/a": the byte right after the folder must be "/".
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder) {
  // The length of the folder plus the "/" that must follow it: "/w" gives 3, "/" gives 1.
  const std::size_t prefix = folder.empty() || folder.back() != '/' ? folder.size() + 1 : folder.size();
  // The size check comes first so that path[prefix - 1] is in range; "/w/x" gives "x", while "/w/"
  // and "/wx" give nothing.
  if (path.size() <= prefix || !path.starts_with(folder) || path[prefix - 1] != '/') {
    return std::nullopt;
  }
  return path.substr(prefix);
}

bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    return false;
  }
  return hasPlainComponents(path, 0);
}

bool isStandardizedPath(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return false;
  }
  // Components are checked after the leading "/"; "/" alone passes, "/a/" fails on its empty last
  // component.
  return path.size() == 1 || hasPlainComponents(path, 1);
}

bool isHiddenName(std::string_view name) {
  return name.starts_with('.');
}

bool isVersionControlFolder(std::string_view name) {
  return name == ".git" || name == ".hg" || name == ".svn";
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  if (home != nullptr && *home != '\0') {
    return home;
  }
  const std::optional<SystemUser> user = systemUser();
  if (user && !user->homeDirectory.empty()) {
    return user->homeDirectory;
  }
  return "/";
}

std::string currentDirectory() {
  // Starts at 4096 bytes and doubles while getcwd reports ERANGE; any other error, such as a
  // removed working folder, gives "/".
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      return buffer.data();
    }
    if (errno != ERANGE) {
      return "/";
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace nimbrook::platform
