// SPDX-License-Identifier: MIT
#include "support/TempDir.hpp"

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace nimbrook::testing {

namespace {

namespace fs = std::filesystem;

// Gives the owner full access to every folder below `root` again, so that a
// test which removed permissions does not leave its folder behind.
void restoreOwnerAccess(const fs::path& root) {
  // Iterator errors land in ec and end the walk rather than throwing, so cleanup cannot abort the
  // destructor.
  std::error_code ec;
  ::chmod(root.c_str(), 0700);
  // The root is opened up first because the iterator cannot list a folder its owner may not read;
  // folders that stay unreadable are skipped.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat info {};
    // lstat keeps a symbolic link to a folder from being followed, so only folders inside the tree
    // are changed; files keep their modes, since deleting a file needs rights only on its folder.
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      ::chmod(it->path().c_str(), 0700);
    }
  }
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/";
  pattern += prefix;
  pattern += "-XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder from " + pattern);
  }
  char resolved[PATH_MAX];
  // Resolving symbolic links makes path() match what getcwd() reports, for example when the
  // temporary base is itself a link.
  if (::realpath(buffer.data(), resolved) == nullptr) {
    throw std::runtime_error("cannot resolve the temporary folder " + std::string(buffer.data()));
  }
  m_path = resolved;
}

TempDir::~TempDir() {
  if (m_keep || std::getenv("NIMBROOK_KEEP_TEST_DIRS") != nullptr) {
    return;
  }
  std::error_code ec;
  restoreOwnerAccess(m_path);
  fs::remove_all(m_path, ec);
}

std::string TempDir::join(std::string_view relative) const {
  std::string result = m_path;
  result += '/';
  result += relative;
  return result;
}

std::string TempDir::writeFile(std::string_view relative, std::string_view content) const {
  const std::string target = join(relative);
  std::error_code ec;
  fs::create_directories(fs::path(target).parent_path(), ec);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing before the check lets a failed flush surface as an error.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + target);
  }
  return target;
}

std::string TempDir::makeDir(std::string_view relative) const {
  const std::string target = join(relative);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) {
    throw std::runtime_error("cannot create " + target + ": " + ec.message());
  }
  return target;
}

}  // namespace nimbrook::testing
