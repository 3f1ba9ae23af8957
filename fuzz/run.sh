#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer drivers (clang-14, NIMBROOK_FUZZ=ON, address and
# undefined-behaviour sanitizers) in build-fuzz and runs every target at once,
# at the lowest priority, for the given number of seconds:
#   fuzz/run.sh [seconds] [target ...]        (default 600 s, every target)
# Each target keeps its growing corpus in build-fuzz/corpus/<name> (seeded
# from fuzz/corpus/<name>) and writes an input that fails (crash, sanitizer
# report, property failure, over 1 s or over 2 GB) to
# build-fuzz/findings/<name>/. Copy such an input to fuzz/regressions/<name>/
# with the fix: the replay test of tests/fuzz runs it in `make test`.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
build="${FUZZ_BUILD_DIR:-build-fuzz}"
jobs="${JOBS:-$(nproc)}"

if [ ! -f "$build/build.ninja" ]; then
  # -O1 with line tables: quick to build, fast enough to fuzz, readable stacks.
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
    -DCMAKE_CXX_FLAGS_FUZZ="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_FUZZ="-O1 -gline-tables-only" \
    -DNIMBROOK_FUZZ=ON -DNIMBROOK_BUILD_TESTS=OFF -DNIMBROOK_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for driver in "$build"/fuzz/nimbrook_fuzz_*; do
    targets+=("${driver##*/nimbrook_fuzz_}")
  done
fi

# Recoverable reports are fatal too; leaks are reported.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
pids=()
for name in "${targets[@]}"; do
  mkdir -p "$build/corpus/$name" "$build/findings/$name" "$build/logs"
  # Fork mode keeps fuzzing after a finding, so one unattended run collects
  # them all. At the lowest priority on a busy machine an input can miss the
  # 1 s limit for want of a processor: replay each timeout found with
  # `$build/fuzz/nimbrook_fuzz_<name> <file>` to see whether it is real.
  nice -n 19 "$build/fuzz/nimbrook_fuzz_$name" "$build/corpus/$name" "fuzz/corpus/$name" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name/" >"$build/logs/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for index in "${!pids[@]}"; do
  if ! wait "${pids[$index]}"; then
    status=1
  fi
done
for name in "${targets[@]}"; do
  runs=$(grep -ao '^#[0-9]*' "$build/logs/$name.log" | tail -1 | tr -d '#' || true)
  found=$(find "$build/findings/$name" -type f | wc -l)
  printf '%-20s %10s inputs run  %3d findings (timeouts included)\n' "$name" "${runs:-?}" "$found"
done
# A timeout is real only if the input also takes over 1 s of processor time
# when replayed (the replay's time includes the process's start-up).
for file in "$build"/findings/*/timeout-*; do
  [ -f "$file" ] || continue
  name=$(basename "$(dirname "$file")")
  /usr/bin/time -o "$build/logs/replay-time" -f '%U %S' "$build/fuzz/nimbrook_fuzz_$name" "$file" \
    >/dev/null 2>&1 || true
  # The last line holds the times (a failing replay adds a line before it).
  cpu=$(awk 'END {printf "%.2f", $1 + $2}' "$build/logs/replay-time")
  printf 'timeout %s/%s: %s s of processor time on replay\n' "$name" "${file##*/}" "$cpu"
done
exit "$status"
