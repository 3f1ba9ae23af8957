// SPDX-License-Identifier: MIT
#include "support/CliRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace nimbrook::testing {

namespace {

// Closes a descriptor once; -1 means already closed.
void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
    }
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  ~Pipe() {
    closeFd(readEnd);
    closeFd(writeEnd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

std::vector<char*> pointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

CliRunner::CliRunner(std::string program) : m_program(std::move(program)) {
}

std::string CliRunner::defaultProgram() {
#ifdef NIMBROOK_BINARY
  return NIMBROOK_BINARY;
#else
  return "nimbrook";
#endif
}

CliRunner& CliRunner::setEnv(const std::string& name, const std::string& value) {
  m_unsetEnv.erase(name);
  m_setEnv[name] = value;
  return *this;
}

CliRunner& CliRunner::unsetEnv(const std::string& name) {
  m_setEnv.erase(name);
  m_unsetEnv.insert(name);
  return *this;
}

CliRunner& CliRunner::workingDirectory(const std::string& path) {
  m_workingDirectory = path;
  return *this;
}

CliRunner& CliRunner::standardInput(const std::string& text) {
  m_standardInput = text;
  return *this;
}

CliRunner& CliRunner::timeoutSeconds(int seconds) {
  m_timeoutSeconds = seconds;
  return *this;
}

CliRunner& CliRunner::killAfter(std::chrono::microseconds delay) {
  m_killAfter = delay;
  return *this;
}

CliResult CliRunner::run(const std::vector<std::string>& args) const {
  // Everything the child needs is prepared before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  std::vector<std::string> argvTexts;
  argvTexts.push_back(m_program);
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name.rfind("NIMBROOK_", 0) == 0 || m_unsetEnv.count(name) != 0 || m_setEnv.count(name) != 0) {
      continue;
    }
    envTexts.push_back(text);
  }
  for (const auto& [name, value] : m_setEnv) {
    envTexts.push_back(name + "=" + value);
  }
  std::vector<char*> argv = pointersOf(argvTexts);
  std::vector<char*> envp = pointersOf(envTexts);
  const char* directory = m_workingDirectory ? m_workingDirectory->c_str() : nullptr;

  Pipe outPipe;
  Pipe errPipe;
  Pipe inPipe;
  Pipe execFailure;  // carries errno when chdir or exec fails in the child

  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  }
  if (pid == 0) {
    int input = m_standardInput ? inPipe.readEnd : ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(outPipe.writeEnd, STDOUT_FILENO) < 0 ||
        ::dup2(errPipe.writeEnd, STDERR_FILENO) < 0) {
      int error = errno;
      (void)!::write(execFailure.writeEnd, &error, sizeof error);
      ::_exit(127);
    }
    if (directory != nullptr && ::chdir(directory) != 0) {
      int error = errno;
      (void)!::write(execFailure.writeEnd, &error, sizeof error);
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    int error = errno;
    (void)!::write(execFailure.writeEnd, &error, sizeof error);
    ::_exit(127);
  }

  closeFd(outPipe.writeEnd);
  closeFd(errPipe.writeEnd);
  closeFd(inPipe.readEnd);
  closeFd(execFailure.writeEnd);
  if (!m_standardInput) {
    closeFd(inPipe.writeEnd);
  } else {
    ::fcntl(inPipe.writeEnd, F_SETFL, O_NONBLOCK);
  }

  CliResult result;
  size_t inputOffset = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(m_timeoutSeconds);
  // Pending while the kill is still to be sent.
  bool killPending = m_killAfter.has_value();
  const auto killAt = started + m_killAfter.value_or(std::chrono::microseconds(0));
  // A child writing to a closed stdin must not kill the test binary.
  struct sigaction ignorePipe {};
  struct sigaction previousPipe {};
  ignorePipe.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignorePipe, &previousPipe);

  while (outPipe.readEnd >= 0 || errPipe.readEnd >= 0) {
    std::vector<pollfd> fds;
    if (outPipe.readEnd >= 0) fds.push_back({outPipe.readEnd, POLLIN, 0});
    if (errPipe.readEnd >= 0) fds.push_back({errPipe.readEnd, POLLIN, 0});
    if (inPipe.writeEnd >= 0) fds.push_back({inPipe.writeEnd, POLLOUT, 0});
    const auto now = std::chrono::steady_clock::now();
    if (killPending && now >= killAt) {
      ::kill(pid, SIGKILL);
      killPending = false;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(
        (killPending ? std::min(deadline, killAt) : deadline) - now);
    if (now >= deadline) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    const auto wait = std::max(remaining, std::chrono::microseconds(0));
    const timespec timeout{static_cast<time_t>(wait.count() / 1000000),
                           static_cast<long>(wait.count() % 1000000) * 1000};
    const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    for (const pollfd& entry : fds) {
      if (entry.revents == 0) continue;
      if (entry.fd == inPipe.writeEnd) {
        const std::string& text = *m_standardInput;
        const ssize_t written = ::write(inPipe.writeEnd, text.data() + inputOffset, text.size() - inputOffset);
        if (written > 0) inputOffset += static_cast<size_t>(written);
        if (written < 0 && errno != EAGAIN) inputOffset = text.size();
        if (inputOffset >= text.size()) closeFd(inPipe.writeEnd);
        continue;
      }
      char buffer[65536];
      const ssize_t count = ::read(entry.fd, buffer, sizeof buffer);
      if (count > 0) {
        (entry.fd == outPipe.readEnd ? result.out : result.err).append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (entry.fd == outPipe.readEnd)
          closeFd(outPipe.readEnd);
        else
          closeFd(errPipe.readEnd);
      }
    }
  }
  closeFd(inPipe.writeEnd);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGPIPE, &previousPipe, nullptr);

  int childError = 0;
  if (::read(execFailure.readEnd, &childError, sizeof childError) == static_cast<ssize_t>(sizeof childError)) {
    throw std::runtime_error("cannot start " + m_program + ": " + std::strerror(childError));
  }
  if (!result.timedOut) {
    if (WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.termSignal = WTERMSIG(status);
    }
  }
  return result;
}

}  // namespace nimbrook::testing
