// SPDX-License-Identifier: MIT
#include "commands/CommandTable.hpp"

namespace nimbrook::commands {

int runMain(int, char**) {
  return 0;
}

}  // namespace nimbrook::commands
