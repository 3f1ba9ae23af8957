// SPDX-License-Identifier: MIT
// Sends identical nimbrook_query calls to one `nimbrook mcp` process over its
// standard streams, one at a time, and reports the time they took and the
// server's resident memory at chosen points.
//
//   nimbrook_bench_mcp <nimbrook> <workspace> <calls> [checkpoint...]
//
// Prints one line: "calls <n> seconds <s> ms_per_call <ms>" followed by
// " rss_kib@<k> <kib>" for each checkpoint (a number of calls done). The data
// folder comes from the environment (NIMBROOK_CLI_BASE_OVERRIDE).
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <nimbrook> <workspace> <calls> [checkpoint...]\n", argv[0]);
    return 2;
  }
  const std::string workspace = argv[2];
  const long calls = std::strtol(argv[3], nullptr, 10);
  std::set<long> checkpoints;
  for (int i = 4; i < argc; ++i) {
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
    execl(argv[1], argv[1], "mcp", "--workspace", workspace.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string buffer;
  writeAll(in[1], "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{}}\n");
  readLine(out[0], buffer);
  const std::string request =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"nimbrook_query\","
      "\"arguments\":{\"filters\":[{\"field\":\"status\",\"operator\":\"=\",\"value\":\"done\"}]}}}\n";
  std::string report;
  const auto start = std::chrono::steady_clock::now();
  for (long call = 1; call <= calls; ++call) {
    writeAll(in[1], request);
    const std::string answer = readLine(out[0], buffer);
    if (answer.find("\"isError\":false") == std::string::npos) {
      std::fprintf(stderr, "the call failed: %.300s\n", answer.c_str());
      return 1;
    }
    if (checkpoints.count(call) != 0) {
      report += " rss_kib@" + std::to_string(call) + " " + std::to_string(residentKiB(child));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(in[1]);
  int status = 0;
  waitpid(child, &status, 0);
  std::printf("calls %ld seconds %.4f ms_per_call %.2f%s\n", calls, seconds, seconds * 1000.0 / static_cast<double>(calls),
              report.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
