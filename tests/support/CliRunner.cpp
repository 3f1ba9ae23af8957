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
#include <utility>

extern char** environ;

namespace nimbrook::testing {

namespace {

// Closes a descriptor once; -1 means already closed.
void closeFd(int& fd) {
  // Resetting to -1 makes a second close, by the Pipe destructor or a later cleanup, do nothing.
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
    // O_CLOEXEC keeps these descriptors out of the executed program. dup2 onto 0, 1 and 2 gives
    // copies without the flag, and the failure pipe closes exactly when exec succeeds.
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

// The pointers point into texts, so texts must outlive them and must not change size; the trailing
// nullptr ends the list as execve requires.
std::vector<char*> pointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// A child writing to a closed pipe must not kill the test binary: SIGPIPE is
// ignored while an object of this type lives.
struct SigpipeIgnored {
  struct sigaction previous {};
  // The previous disposition is saved so that the destructor restores it rather than the default.
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
  }
  ~SigpipeIgnored() { ::sigaction(SIGPIPE, &previous, nullptr); }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;
};

// Waits until one of `fds` is ready or `deadline` passes; what ppoll returns.
int waitForAny(std::vector<pollfd>& fds, std::chrono::steady_clock::time_point deadline) {
  // Clamped at zero, so a past deadline polls once without blocking; 2.5 s remaining becomes a
  // timespec of 2 s and 500000000 ns.
  const auto wait =
      std::max(std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()),
               std::chrono::microseconds(0));
  const timespec timeout{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
  return ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
}

// Appends what one read of `fd` gives to `text`; closes `fd` at its end.
void readSome(int& fd, std::string& text) {
  char buffer[65536];
  const ssize_t count = ::read(fd, buffer, sizeof buffer);
  if (count > 0) {
    text.append(buffer, static_cast<size_t>(count));
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    // End of file (count 0) or a hard error closes the descriptor, which takes it out of the
    // caller's loop; EINTR and EAGAIN leave it open for another try.
    closeFd(fd);
  }
}

// Waits for the child `pid` to end and returns its wait status.
int reap(pid_t pid) {
  int status = 0;
  // Retried on EINTR; on any other failure the status stays 0.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Sets `exitCode` or `termSignal` of `result` from the wait status `status`.
void setEnding(int status, CliResult& result) {
  // A status that is neither an exit nor a signal leaves the defaults, exitCode -1 and termSignal
  // 0.
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
}

}  // namespace

CliRunner::CliRunner(std::string program) : m_program(std::move(program)) {
}

// Without the build's NIMBROOK_BINARY a bare name is used. execve does no PATH search, so that
// name is resolved against the child's working directory.
std::string CliRunner::defaultProgram() {
#ifdef NIMBROOK_BINARY
  return NIMBROOK_BINARY;
#else
  return "nimbrook";
#endif
}

CliRunner& CliRunner::setEnv(const std::string& name, const std::string& value) {
  // setEnv and unsetEnv each cancel the other for the same name, so the last call for a name wins.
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

// The parent's ends of a started child's pipes (-1 where there is none).
struct CliRunner::Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  int errors = -1;
};

CliRunner::Child CliRunner::spawn(const std::vector<std::string>& args, bool pipeInput) const {
  // Everything the child needs is prepared before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  std::vector<std::string> argvTexts;
  argvTexts.push_back(m_program);
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<std::string> envTexts;
  // Inherited variables are dropped when they start with NIMBROOK_ or are named by setEnv or
  // unsetEnv, so each name appears at most once after the set values are appended.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An entry without '=' gives its whole text as the name.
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
  // Taken before fork, like argv and envp, so the child needs no allocation.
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
    // Without pipeInput the child reads /dev/null; inPipe, though created, is then closed unused
    // by its destructor.
    int input = pipeInput ? inPipe.readEnd : ::open("/dev/null", O_RDONLY);
    // Any failure before exec sends errno through the failure pipe and exits with 127, so the
    // parent can tell a start failure from the program's own exit.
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
    // execve returns only on failure.
    int error = errno;
    (void)!::write(execFailure.writeEnd, &error, sizeof error);
    ::_exit(127);
  }

  // The parent must drop the child's ends. The output pipes reach end of file only once no writer
  // remains, and the failure pipe's read below would otherwise never see end of file.
  closeFd(outPipe.writeEnd);
  closeFd(errPipe.writeEnd);
  closeFd(inPipe.readEnd);
  closeFd(execFailure.writeEnd);
  // The failure pipe closes on exec: end of file means the program runs.
  int childError = 0;
  ssize_t got = 0;
  // Blocks until exec succeeds (end of file, got 0) or the child writes an errno; reading a full
  // int means the start failed, and the child is reaped before throwing.
  while ((got = ::read(execFailure.readEnd, &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof childError)) {
    reap(pid);
    throw std::runtime_error("cannot start " + m_program + ": " + std::strerror(childError));
  }
  Child child;
  child.pid = pid;
  // Swapping moves each descriptor out of its Pipe, whose destructor then closes only what the
  // parent does not keep.
  std::swap(child.output, outPipe.readEnd);
  std::swap(child.errors, errPipe.readEnd);
  if (pipeInput) {
    std::swap(child.input, inPipe.writeEnd);
  }
  return child;
}

CliResult CliRunner::run(const std::vector<std::string>& args) const {
  Child child = spawn(args, m_standardInput.has_value());
  // Non-blocking writes let a large input go in pieces between reads, so child and parent cannot
  // block each other on full pipes.
  if (child.input >= 0) {
    ::fcntl(child.input, F_SETFL, O_NONBLOCK);
  }
  CliResult result;
  size_t inputOffset = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::seconds(m_timeoutSeconds);
  // Pending while the kill is still to be sent.
  bool killPending = m_killAfter.has_value();
  const auto killAt = started + m_killAfter.value_or(std::chrono::microseconds(0));
  // With SIGPIPE ignored, writing to a child that closed its input fails with an error instead of
  // ending the test binary; that error drops the rest of the input.
  const SigpipeIgnored ignored;

  // The loop ends when both output pipes reach end of file; an open input pipe alone does not keep
  // it going.
  while (child.output >= 0 || child.errors >= 0) {
    std::vector<pollfd> fds;
    if (child.output >= 0) fds.push_back({child.output, POLLIN, 0});
    if (child.errors >= 0) fds.push_back({child.errors, POLLIN, 0});
    if (child.input >= 0) fds.push_back({child.input, POLLOUT, 0});
    const auto now = std::chrono::steady_clock::now();
    // The kill is sent once. The loop goes on, so output written before the kill is still
    // collected until the pipes close.
    if (killPending && now >= killAt) {
      ::kill(child.pid, SIGKILL);
      killPending = false;
    }
    // On timeout the loop stops without draining; timedOut is set and exitCode stays -1.
    if (now >= deadline) {
      ::kill(child.pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    // While the kill is pending, the wait ends at whichever of killAt and deadline comes first.
    const int ready = waitForAny(fds, killPending ? std::min(deadline, killAt) : deadline);
    if (ready < 0 && errno == EINTR) continue;
    for (const pollfd& entry : fds) {
      if (entry.revents == 0) continue;
      if (entry.fd == child.input) {
        const std::string& text = *m_standardInput;
        // An empty input writes 0 bytes, reaches the end at once and closes the pipe, giving the
        // child end of file.
        const ssize_t written = ::write(child.input, text.data() + inputOffset, text.size() - inputOffset);
        if (written > 0) inputOffset += static_cast<size_t>(written);
        if (written < 0 && errno != EAGAIN) inputOffset = text.size();
        if (inputOffset >= text.size()) closeFd(child.input);
        continue;
      }
      if (entry.fd == child.output) {
        readSome(child.output, result.out);
      } else {
        readSome(child.errors, result.err);
      }
    }
  }
  closeFd(child.input);
  closeFd(child.output);
  closeFd(child.errors);
  // Reaped after the pipes are closed; a child killed at the deadline is still collected.
  const int status = reap(child.pid);
  if (!result.timedOut) {
    setEnding(status, result);
  }
  return result;
}

RunningProgram CliRunner::start(const std::vector<std::string>& args) const {
  const Child child = spawn(args, true);
  return RunningProgram(child.pid, child.input, child.output, child.errors);
}

RunningProgram::RunningProgram(pid_t pid, int input, int output, int errors)
    : m_pid(pid), m_input(input), m_output(output), m_errors(errors) {
}

// Setting the moved-from pid and descriptors to -1 makes its destructor neither close nor kill
// anything.
RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_input(std::exchange(other.m_input, -1)),
      m_output(std::exchange(other.m_output, -1)), m_errors(std::exchange(other.m_errors, -1)),
      m_out(std::move(other.m_out)), m_err(std::move(other.m_err)) {
}

RunningProgram::~RunningProgram() {
  closeFd(m_input);
  closeFd(m_output);
  closeFd(m_errors);
  // Kills even a program that already ended, since its pid stays reserved until reap collects it.
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    reap(m_pid);
  }
}

bool RunningProgram::collect(std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> fds;
  if (m_output >= 0) fds.push_back({m_output, POLLIN, 0});
  if (m_errors >= 0) fds.push_back({m_errors, POLLIN, 0});
  if (fds.empty()) {
    return false;
  }
  // A timeout or poll error also returns true, so callers check the deadline themselves.
  if (waitForAny(fds, deadline) <= 0) {
    return true;
  }
  for (const pollfd& entry : fds) {
    if (entry.revents != 0) {
      readSome(entry.fd == m_output ? m_output : m_errors, entry.fd == m_output ? m_out : m_err);
    }
  }
  return true;
}

std::optional<std::string> RunningProgram::exchange(const std::string& line, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const SigpipeIgnored ignored;
  const std::string text = line + "\n";
  for (std::size_t offset = 0; offset < text.size();) {
    // A closed input counts as a failed write and gives no answer.
    const ssize_t written = m_input < 0 ? -1 : ::write(m_input, text.data() + offset, text.size() - offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      return std::nullopt;
    }
    offset += static_cast<std::size_t>(written);
  }
  std::size_t feed = std::string::npos;
  // Earlier reads may already hold a full line, so the buffer is searched before reading more;
  // text after the line feed stays for the next call.
  while ((feed = m_out.find('\n')) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline || m_output < 0 || !collect(deadline)) {
      return std::nullopt;
    }
  }
  std::string answer = m_out.substr(0, feed);
  m_out.erase(0, feed + 1);
  return answer;
}

CliResult RunningProgram::finish(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Closing input tells the program that no more requests come; collect then runs until both pipes
  // reach end of file or the deadline passes.
  closeFd(m_input);
  CliResult result;
  while (std::chrono::steady_clock::now() < deadline && collect(deadline)) {
  }
  // A pipe still open at the deadline means the program did not finish in time.
  if (m_output >= 0 || m_errors >= 0) {
    ::kill(m_pid, SIGKILL);
    result.timedOut = true;
  }
  closeFd(m_output);
  closeFd(m_errors);
  // Clearing m_pid keeps the destructor from killing and reaping a second time.
  const int status = reap(std::exchange(m_pid, -1));
  if (!result.timedOut) {
    setEnding(status, result);
  }
  result.out = std::move(m_out);
  result.err = std::move(m_err);
  return result;
}

}  // namespace nimbrook::testing
