#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the live snapshot against its baselines on generated workspaces and
# prints the ratios. Whole processes are timed; each figure is the median of
# several runs. Usage:
#
#   bench/run.sh [file counts...]        (default: 10000)
#
# Environment: BUILD_DIR (default: build), RUNS (default: 5), BENCH_DIR (where
# workspaces are generated; default: a temporary folder, removed at the end).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
runs=${RUNS:-5}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000)

generator="$build/bench/nimbrook_bench_generate"
driver="$build/bench/nimbrook_bench_snapshot"
for program in "$generator" "$driver"; do
  [ -x "$program" ] || { echo "missing $program: build the project first (make build)" >&2; exit 1; }
done

work=${BENCH_DIR:-}
cleanup=0
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrook-bench.XXXXXX")
  cleanup=1
fi
mkdir -p "$work"
[ "$cleanup" = 1 ] && trap 'rm -rf "$work"' EXIT

# Seconds (wall clock) that "$@" takes, output discarded.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))" | awk '{ printf "%.4f", $1 / 1e6 }'
}

# Median of `runs` timings of "$@"; `prepare` (a function name or :) runs before each.
median() {
  local prepare=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    "$prepare"
    times+=("$(seconds "$@")")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

walk() { find "$workspace" -name '*.md' -printf '%s %T@\n'; }
cmark_all() {
  find "$workspace" -name '*.md' -print0 |
    xargs -0 cmark-gfm -e table -e strikethrough -e tasklist --smart
}
drop_cache() { rm -f "$cache"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), runs per figure: $runs"
for count in "${counts[@]}"; do
  workspace="$work/ws-$count"
  cache="$work/cache-$count/cli-cache/snapshot.json"
  [ -d "$workspace" ] || "$generator" "$workspace" "$count" > /dev/null
  bytes=$(find "$workspace" -name '*.md' -printf '%s\n' | awk '{ s += $1 } END { print s }')

  t_walk=$(median : walk)
  if command -v cmark-gfm > /dev/null; then
    t_cmark=$(median : cmark_all)
  else
    t_cmark=0
    echo "cmark-gfm not installed (Debian package cmark-gfm): no parser baseline" >&2
  fi
  t_cold=$(median drop_cache "$driver" "$workspace" --cache "$cache")
  "$driver" "$workspace" --cache "$cache" > /dev/null
  t_warm=$(median : "$driver" "$workspace" --cache "$cache")
  t_nocache=$(median : "$driver" "$workspace")
  rss_cold=$(drop_cache; "$driver" "$workspace" --cache "$cache" | awk '{ print $6 }')
  rss_warm=$("$driver" "$workspace" --cache "$cache" | awk '{ print $6 }')
  cache_bytes=$(stat -c %s "$cache")

  echo
  echo "== $count files, $bytes bytes of Markdown, cache $cache_bytes bytes"
  printf '%-38s %9ss\n' "walk (find -printf size, mtime)" "$t_walk"
  printf '%-38s %9ss\n' "cmark-gfm, one process, all files" "$t_cmark"
  printf '%-38s %9ss   %sx walk\n' "warm snapshot (cache valid)" "$t_warm" "$(ratio "$t_warm" "$t_walk")"
  printf '%-38s %9ss   %sx cmark-gfm\n' "cold snapshot (no cache, writes it)" "$t_cold" "$(ratio "$t_cold" "$t_cmark")"
  printf '%-38s %9ss\n' "snapshot without cache" "$t_nocache"
  printf '%-38s %9s KiB  %sx workspace bytes\n' "peak memory, cold" "$rss_cold" "$(ratio "$((rss_cold * 1024))" "$bytes")"
  printf '%-38s %9s KiB  %sx workspace bytes\n' "peak memory, warm" "$rss_warm" "$(ratio "$((rss_warm * 1024))" "$bytes")"

  # ---------------------------------------------------------------------------
  # QUERY TIMINGS (to be added once `nimbrook query` exists): time the real
  # command on the same workspace, cold and warm, next to the figures above.
  # The command needs a registered workspace and a data folder, e.g.:
  #   data="$work/data-$count"; export NIMBROOK_CLI_BASE_OVERRIDE="$data"
  #   (register "$workspace" in "$data/multi-workspace/workspaces.json")
  #   t_query=$(median : "$build/src/nimbrook" query --workspace "$workspace" --format json)
  #   printf '%-38s %9ss   %sx walk\n' "nimbrook query (warm)" "$t_query" "$(ratio "$t_query" "$t_walk")"
  # ---------------------------------------------------------------------------
done
