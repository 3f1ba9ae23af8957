// SPDX-License-Identifier: MIT
#include "platform/Process.hpp"

#include "platform/FileStatus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

// The process's environment, passed to every child as it is.
extern char** environ;

namespace nimbrook::platform {

namespace {

// A normal exit gives its code, a death by signal 128 plus the signal number as shells report it
// (SIGKILL, 9, gives 137); any other status is returned raw.
int statusOf(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return status;
}

Result<pid_t> spawn(const std::string& executable, const std::vector<std::string>& arguments) {
  // posix_spawn below does no PATH search, so a relative name would be taken against the current
  // folder.
  if (executable.empty() || executable.front() != '/') {
    return Failure{"Cannot run " + executable + ": the program path must be absolute"};
  }
  // The child would see each text only up to its first NUL.
  const auto holdsNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  if (holdsNul(executable) || std::any_of(arguments.begin(), arguments.end(), holdsNul)) {
    return Failure{"Cannot run " + executable + ": an argument holds a NUL character"};
  }
  // argv[0] is the program path itself; the pointers point into `executable` and `arguments`,
  // which outlive the spawn call, and a null pointer ends the list.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's three standard streams are opened on /dev/null, so it reads none of the caller's
  // input and writes nothing into its output.
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // A caller that ignores SIGPIPE (the MCP server) must not pass that on:
  // the child starts with the default action.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The default set above takes effect only with this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  // posix_spawn (not posix_spawnp): no PATH search.
  const int spawnError = ::posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), environ);
  // Released whether the spawn succeeded or not.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno.
  if (spawnError != 0) {
    return Failure{"Cannot run " + executable + ": " + std::strerror(spawnError)};
  }
  // The child is not yet reaped; each runProgram waits for it.
  return child;
}

}  // namespace

Result<int> runProgram(const std::string& executable, const std::vector<std::string>& arguments) {
  Result<pid_t> child = spawn(executable, arguments);
  if (!child) {
    return child.error();
  }
  int status = 0;
  // A wait cut short by a signal is retried.
  while (::waitpid(*child, &status, 0) < 0) {
    if (errno != EINTR) {
      return Failure{"Cannot wait for " + executable + ": " + std::strerror(errno)};
    }
  }
  return statusOf(status);
}

Result<ProgramEnd> runProgram(const std::string& executable, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds bound) {
  Result<pid_t> child = spawn(executable, arguments);
  if (!child) {
    return child.error();
  }
  // The steady clock is not moved by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Polled rather than woken by SIGCHLD, so that no signal disposition of
  // the caller (a server) is touched; the pause grows to 20 ms.
  auto pause = std::chrono::microseconds(200);
  int status = 0;
  while (true) {
    // With WNOHANG, 0 means still running; that and EINTR fall through to the deadline check.
    const pid_t ended = ::waitpid(*child, &status, WNOHANG);
    if (ended == *child) {
      return ProgramEnd{true, statusOf(status)};
    }
    if (ended < 0 && errno != EINTR) {
      return Failure{"Cannot wait for " + executable + ": " + std::strerror(errno)};
    }
    // Killed and then reaped, so no zombie is left; the program may overrun the bound by up to one
    // pause.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(*child, SIGKILL);
      while (::waitpid(*child, &status, 0) < 0 && errno == EINTR) {
      }
      return ProgramEnd{false, 0};
    }
    std::this_thread::sleep_for(pause);
    // The pause doubles: 200, 400, 800 µs and so on up to 12.8 ms, then stays at 20 ms, so a
    // program that ends quickly is seen within a fraction of a millisecond.
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  // Directories with the execute bit fail the S_ISREG check; access checks with the real user and
  // group IDs.
  return ::stat(systemPath(path), &info) == 0 && S_ISREG(info.st_mode) && ::access(systemPath(path), X_OK) == 0;
}

}  // namespace nimbrook::platform
