// SPDX-License-Identifier: MIT
#include "commands/CommandTable.hpp"

int main(int argc, char** argv) {
  return nimbrook::commands::runMain(argc, argv);
}
