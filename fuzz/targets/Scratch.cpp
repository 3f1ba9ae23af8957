// SPDX-License-Identifier: MIT
#include "FuzzTargets.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace nimbrook::fuzz {

// Each call returns the same folder, made once per process under TMPDIR (or /tmp when it is unset
// or empty); mkdtemp fills in the six X's with a unique name, and a failure throws.
const std::string& scratchFolder() {
  static const std::string kFolder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nimbrook-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create the fuzz scratch folder");
    }
    // The folder is removed when the process ends; a crashed run leaves it.
    static const std::string kRemoveAtExit = pattern;
    // The path is copied into a static because std::atexit takes a plain function pointer, so the
    // lambda cannot capture it.
    std::atexit([] { std::system(("rm -rf '" + kRemoveAtExit + "'").c_str()); });
    return pattern;
  }();
  return kFolder;
}

void writeScratchFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked only after the write, so a failed open and a short write both throw.
  if (!out) {
    throw std::runtime_error("cannot write the fuzz scratch file " + path);
  }
}

// A missing or unreadable file yields an empty string, not an error.
std::string readScratchFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace nimbrook::fuzz
