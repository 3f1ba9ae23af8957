// SPDX-License-Identifier: MIT
// Builds one live snapshot of a workspace through the library, the way a
// command does, and prints what it found. For bench/run.sh, which times the
// whole process.
//
//   nimbrook_bench_snapshot <workspace> [--cache <file>] [--graph]

#include "metadata/LiveSnapshot.hpp"
#include "platform/Memory.hpp"

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

int main(int argc, char** argv) {
  namespace engine = nimbrook::metadata::LiveSnapshot;
  nimbrook::platform::tuneAllocator();  // as the command's main does
  if (argc < 2) {
    std::cerr << "usage: nimbrook_bench_snapshot <workspace> [--cache <file>] [--graph]\n";
    return 64;
  }
  std::optional<std::string> cache;
  bool graph = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc) {
      cache = argv[++i];
    } else if (std::strcmp(argv[i], "--graph") == 0) {
      graph = true;
    }
  }
  const auto now = nimbrook::platform::Date::now();
  std::size_t entries = 0;
  std::size_t links = 0;
  // Like a command, the snapshot is left to the system when the process ends.
  if (graph) {
    const auto& snapshot = *new engine::GraphSnapshot(engine::liveGraphSnapshot(argv[1], cache, now));
    entries = snapshot.query.entries.size();
    links = snapshot.query.linkGraph.reverseByPath.size();
  } else {
    const auto& snapshot =
        *new nimbrook::metadata::MetadataIndexQuerySnapshot(engine::liveSnapshot(argv[1], cache, now));
    entries = snapshot.entries.size();
    links = snapshot.linkGraph.reverseByPath.size();
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::cout << "entries " << entries << " linked " << links << " maxrss_kib " << usage.ru_maxrss << "\n";
  return 0;
}
