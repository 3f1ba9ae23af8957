// SPDX-License-Identifier: MIT
#include "commands/CommandTable.hpp"
#include "platform/Memory.hpp"

int main(int argc, char** argv) {
  // Tuned before any command runs, so every later allocation uses it.
  nimbrook::platform::tuneAllocator();
  return nimbrook::commands::runMain(argc, argv);
}
