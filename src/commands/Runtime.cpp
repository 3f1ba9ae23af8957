// SPDX-License-Identifier: MIT
#include "commands/Runtime.hpp"

#include "commands/CommandLineSupport.hpp"
#include "platform/Unicode.hpp"
#include "records/CommandRecords.hpp"
#include "state/CommandError.hpp"

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

namespace nimbrook::commands::Runtime {

namespace payload = nimbrook::records;

namespace {

std::string envelopeText(const state::CommandError& error) {
  const std::string code = error.semanticCode ? *error.semanticCode : std::string(codeString(error.code));
  // A message may quote a path or an environment value that is not UTF-8;
  // the envelope must stay valid JSON, so such bytes become U+FFFD there.
  const std::string message =
      platform::isValidUTF8(error.message) ? error.message : platform::decodeUTF8Lossy(error.message);
  try {
    return payload::encodeToString(payload::ErrorResult{std::string(payload::kSchema), {code, message}});
  } catch (const payload::EncodingError&) {
    // The error's own status and message still follow on standard error.
    return "{}";
  }
}

/// What bodies kept, oldest first. Reached through a pointer that is never
/// deleted, so ending the process destroys none of it.
std::vector<std::shared_ptr<void>>& keptOwners() {
  static auto* owners = new std::vector<std::shared_ptr<void>>();
  return *owners;
}

/// What becomes of the values a body kept once the body has ended.
enum class KeptValues { destroyed, leftToTheSystem };

/// Writes one message line where the front end shows its errors.
using ErrorWriter = std::function<void(std::string_view)>;

int outcome(bool jsonErrors, const Body& body, std::ostream& out, const ErrorWriter& writeError) {
  try {
    body();
    return 0;
  } catch (const PresentedFailure& failure) {
    out << failure.output();
    out.flush();
    if (!failure.error().empty()) {
      writeError(failure.error());
    }
    return failure.status();
  } catch (const state::CommandError& error) {
    if (jsonErrors) {
      out << envelopeText(error) << '\n';
    }
    out.flush();
    writeError("nimbrook: " + error.message + "\n");
    return static_cast<int>(error.code);
  } catch (const std::exception& error) {
    out.flush();
    writeError(std::string("nimbrook: ") + error.what() + "\n");
    return 2;
  } catch (...) {
    out.flush();
    writeError("nimbrook: An unknown error occurred.\n");
    return 2;
  }
}

int executeKeeping(bool jsonErrors, const Body& body, std::ostream& out, const ErrorWriter& writeError,
                   KeptValues kept) {
  auto& owners = keptOwners();
  const std::size_t before = owners.size();
  const int status = outcome(jsonErrors, body, out, writeError);
  if (kept == KeptValues::destroyed) {
    while (owners.size() > before) {
      owners.pop_back();
    }
  }
  return status;
}

}  // namespace

int execute(bool jsonErrors, const Body& body, std::ostream& out, std::ostream& err) {
  return executeKeeping(
      jsonErrors, body, out, [&err](std::string_view text) { err << text << std::flush; }, KeptValues::destroyed);
}

void keepOwner(std::shared_ptr<void> owner) {
  keptOwners().push_back(std::move(owner));
}

namespace {

std::function<void(bool, const Body&)>& runInterceptor() {
  static std::function<void(bool, const Body&)> interceptor;
  return interceptor;
}

}  // namespace

void interceptRuns(std::function<void(bool jsonErrors, const Body& body)> interceptor) {
  runInterceptor() = std::move(interceptor);
}

void run(bool jsonErrors, const Body& body) {
  if (const auto& interceptor = runInterceptor()) {
    interceptor(jsonErrors, body);
    std::abort();
  }
  const int status = executeKeeping(jsonErrors, body, std::cout, writeStandardError, KeptValues::leftToTheSystem);
  std::cout.flush();
  std::exit(status);
}

}  // namespace nimbrook::commands::Runtime
