// SPDX-License-Identifier: MIT
#include "commands/AgentCLIRuntime.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/CommonOptions.hpp"
#include "output/AgentCLIPayload.hpp"
#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "state/AgentCLIContextResolver.hpp"
#include "state/AgentCLIError.hpp"
#include "state/WorkspaceKey.hpp"

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

namespace nimbrook::commands::AgentCLIRuntime {

namespace payload = nimbrook::output::AgentCLIPayload;

namespace {

std::string envelopeText(const state::AgentCLIError& error) {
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
  } catch (const state::AgentCLIError& error) {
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

void keepOwner(std::shared_ptr<void> owner) { keptOwners().push_back(std::move(owner)); }

void run(bool jsonErrors, const Body& body) {
  const int status = executeKeeping(jsonErrors, body, std::cout, writeStandardError, KeptValues::leftToTheSystem);
  std::cout.flush();
  std::exit(status);
}

bool noCacheEnabled(const state::ProcessEnvironment& environment) {
  const auto found = environment.find("NIMBROOK_NO_CACHE");
  return found != environment.end() && found->second == "1";
}

state::CLIInvocationContext context(const CommonOptions& options) {
  return state::AgentCLIContextResolver::resolve(platform::currentDirectory(), options.workspace, std::nullopt,
                                                 platform::homeDirectory(), state::processEnvironment());
}

std::optional<std::string> cacheURL(const state::CLIInvocationContext& context,
                                    const state::ManagedWorkspace& workspace,
                                    const state::ProcessEnvironment& environment) {
  if (noCacheEnabled(environment)) {
    return std::nullopt;
  }
  const std::string root = platform::standardizedPath(workspace.standardizedPath);
  return platform::joinPath(platform::joinPath(context.persistenceBase, "cli-cache"),
                            state::workspaceKey(root) + ".json");
}

}  // namespace nimbrook::commands::AgentCLIRuntime
