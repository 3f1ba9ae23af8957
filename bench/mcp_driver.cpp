// SPDX-License-Identifier: MIT
// Sends identical tool calls to one `nimbrook mcp` process over its standard
// streams, one at a time, and reports the time they took, the processor time
// the server spent on them and the server's resident memory at chosen points.
//
//   nimbrook_bench_mcp [--tool <name>] [--arguments <json object>] [--warm <calls>]
//                      <nimbrook> <workspace> <calls> [checkpoint...]
//
// The call defaults to nimbrook_query with {"filters": [status = done]}.
// `--warm` makes that many calls first, not counted (as a process runs on a
// warm parse cache, a server's first call builds what later calls reuse).
// Prints one line: "calls <n> seconds <s> ms_per_call <ms> cpu_ms_per_call
// <ms>" followed by " rss_kib@<k> <kib>" for each checkpoint (a number of
// calls done). The processor time (user + system of the server and its
// threads) counts the calls only, not the start or `initialize`. The data
// folder comes from the environment (NIMBROOK_CLI_BASE_OVERRIDE).
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readLine(int fd, std::string& buffer) {
  char block[65536];
  while (true) {
    const auto feed = buffer.find('\n');
    if (feed != std::string::npos) {
      std::string line = buffer.substr(0, feed);
      buffer.erase(0, feed + 1);
      return line;
    }
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) {
      std::fprintf(stderr, "the server ended early\n");
      std::exit(1);
    }
    buffer.append(block, static_cast<std::size_t>(n));
  }
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      std::fprintf(stderr, "could not write to the server\n");
      std::exit(1);
    }
    done += static_cast<std::size_t>(n);
  }
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return -1;
}

// User + system time of `pid` (all its threads) in milliseconds.
double processorMilliseconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold blanks.
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) {  // utime, stime
      ticks += std::strtod(field.c_str(), nullptr);
    }
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool = "nimbrook_query";
  std::string arguments = R"({"filters":[{"field":"status","operator":"=","value":"done"}]})";
  long warm = 0;
  int first = 1;
  while (first + 1 < argc) {
    const std::string option = argv[first];
    if (option == "--tool") {
      tool = argv[first + 1];
    } else if (option == "--arguments") {
      arguments = argv[first + 1];
    } else if (option == "--warm") {
      warm = std::strtol(argv[first + 1], nullptr, 10);
    } else {
      break;
    }
    first += 2;
  }
  if (argc - first < 3) {
    std::fprintf(stderr,
                 "usage: %s [--tool <name>] [--arguments <json>] [--warm <calls>] <nimbrook> <workspace> <calls> "
                 "[checkpoint...]\n",
                 argv[0]);
    return 2;
  }
  const char* nimbrook = argv[first];
  const std::string workspace = argv[first + 1];
  const long calls = std::strtol(argv[first + 2], nullptr, 10);
  std::set<long> checkpoints;
  for (int i = first + 3; i < argc; ++i) {
    checkpoints.insert(std::strtol(argv[i], nullptr, 10));
  }
  int in[2];
  int out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    return 1;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execl(nimbrook, nimbrook, "mcp", "--workspace", workspace.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string buffer;
  writeAll(in[1], "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{}}\n");
  readLine(out[0], buffer);
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
                              R"(","arguments":)" + arguments + "}}\n";
  for (long call = 0; call < warm; ++call) {
    writeAll(in[1], request);
    readLine(out[0], buffer);
  }
  std::string report;
  const double startProcessor = processorMilliseconds(child);
  const auto start = std::chrono::steady_clock::now();
  for (long call = 1; call <= calls; ++call) {
    writeAll(in[1], request);
    const std::string answer = readLine(out[0], buffer);
    if (answer.find("\"isError\":false") == std::string::npos) {
      std::fprintf(stderr, "the call failed: %.300s\n", answer.c_str());
      return 1;
    }
    if (checkpoints.count(call) != 0) {
      const long resident = residentKiB(child);
      report += " rss_kib@" + std::to_string(call) + " " + std::to_string(resident);
      // Progress for long runs, as each checkpoint passes.
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "after %ld calls: %ld KiB resident, %.2f ms per call so far\n", call, resident,
                   elapsed * 1000.0 / static_cast<double>(call));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double processor = processorMilliseconds(child) - startProcessor;
  close(in[1]);
  int status = 0;
  waitpid(child, &status, 0);
  std::printf("calls %ld seconds %.4f ms_per_call %.2f cpu_ms_per_call %.2f%s\n", calls, seconds,
              seconds * 1000.0 / static_cast<double>(calls), processor / static_cast<double>(calls), report.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
