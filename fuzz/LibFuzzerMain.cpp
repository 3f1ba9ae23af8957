// SPDX-License-Identifier: MIT
// The libFuzzer driver of one target, chosen at build time by
// NIMBROOK_FUZZ_TARGET. A property failure or an exception that escapes the
// target aborts, so libFuzzer keeps the input.
#include "FuzzTargets.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace {

constexpr std::string_view kTargetName = NIMBROOK_FUZZ_TARGET;

constexpr auto selectedTarget() {
  for (const auto& target : nimbrook::fuzz::kTargets) {
    if (std::string_view(target.name) == kTargetName) {
      return target.run;
    }
  }
  return static_cast<void (*)(std::string_view)>(nullptr);
}

constexpr auto kRun = selectedTarget();
static_assert(kRun != nullptr, "NIMBROOK_FUZZ_TARGET names no target of kTargets");

}  // namespace

// One run before fuzzing starts, so that the one-time set-up of the target
// (ICU data, parsers, fixtures) is not charged to the first input's time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  try {
    kRun("---\ntitle: warm-up\n---\n# Warm-up\n");
  } catch (...) {
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    kRun(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nimbrook fuzz target %s: %s\n", kTargetName.data(), error.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "nimbrook fuzz target %s: an exception of unknown type escaped\n", kTargetName.data());
    std::abort();
  }
  return 0;
}
