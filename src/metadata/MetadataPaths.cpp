// SPDX-License-Identifier: MIT
#include "metadata/MetadataPaths.hpp"

#include "platform/Unicode.hpp"

#include <algorithm>

namespace nimbrook::metadata {

// An order of 0 means the two are equal in code-point order of their NFC forms; the byte
// comparison then keeps distinct byte strings apart, so two spellings differing only in
// normalisation still get a fixed order.
bool pathLess(std::string_view a, std::string_view b) {
  const int order = platform::compareCodePointOrder(a, b);
  return order != 0 ? order < 0 : a < b;
}

void sortPathsUnique(std::vector<std::string>& paths) {
  if (paths.size() < 2) {
    return;
  }
  // Lists written by this system are sorted already; checking is cheaper than sorting.
  const auto less = [](const std::string& a, const std::string& b) { return pathLess(a, b); };
  // adjacent_find with !less stops at the first pair that is not strictly ascending; finding none
  // means the list is already sorted and free of duplicates.
  if (std::adjacent_find(paths.begin(), paths.end(),
                         [&](const std::string& a, const std::string& b) { return !less(a, b); }) == paths.end()) {
    return;
  }
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return pathLess(a, b); });
  // std::unique compares with ==, so only byte-equal neighbours go; because ties are broken by
  // bytes, equal paths sit next to each other after the sort.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// The result views into path. With no slash it is empty; "/a" gives "/" because its slash is at
// index 0; "/a/b.md" gives "/a".
std::string_view parentFolder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return {};
  }
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace nimbrook::metadata
