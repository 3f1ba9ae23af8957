// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Result.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace nimbrook::platform {

/// Runs the program at the absolute path `executable` with `arguments` (not
/// counting the program name, which is `executable`), no shell and no PATH
/// search, standard input, output and error on /dev/null, the environment
/// inherited, and waits for it. Returns its exit status (128 + the signal
/// number when a signal ended it). Fails when the program cannot be started,
/// with a message naming it and the system error.
Result<int> runProgram(const std::string& executable, const std::vector<std::string>& arguments);

/// How a program run with a time bound ended.
struct ProgramEnd {
  /// It ended within the bound; otherwise it was killed when the bound passed.
  bool finished = false;
  /// Its exit status as `runProgram` gives it, when it finished.
  int status = 0;
};

/// `runProgram` that waits at most `bound`: a program still running then is
/// killed (SIGKILL) and reaped, and the answer says it did not finish.
Result<ProgramEnd> runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds bound);

/// Whether `path` names a regular file that this process may execute.
bool isExecutableFile(const std::string& path);

}  // namespace nimbrook::platform
