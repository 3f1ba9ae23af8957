#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each MCP tool against its command run as a whole process, on one workspace:
# query, view results, search, context, refs and path, with the same
# question on both sides.
#
#   bench/mcp_tools.sh <workspace> [calls] [runs]
#
# Needs NIMBROOK_CLI_BASE_OVERRIDE naming a data folder in which the
# workspace is registered and holds a saved view "Done" (status = done); run.sh
# sets both up. For each pair it prints the process's median wall clock and
# processor time over `runs` runs (default 7), then the tool call's mean over
# `calls` calls through one server (default 30), after two calls left out: the
# process runs on a warm parse cache, and a server's first call builds what
# later calls reuse. Prefix the script with
# `taskset -c 0,1` to measure on two cores. BUILD_DIR names the build
# (default build).
set -euo pipefail

workspace=${1:?usage: mcp_tools.sh <workspace> [calls] [runs]}
calls=${2:-30}
runs=${3:-7}
build=${BUILD_DIR:-build}
nimbrook=$build/src/nimbrook
driver=$build/bench/nimbrook_bench_mcp
for program in "$nimbrook" "$driver"; do
  [ -x "$program" ] || { echo "missing $program: build the project first (make build)" >&2; exit 1; }
done

first=$(cd "$workspace" && find . -name '*.md' | sort | sed -n '1p' | sed 's|^\./||')
last=$(cd "$workspace" && find . -name '*.md' | sort | tail -n 1 | sed 's|^\./||')

# Median "wall_ms cpu_ms" of `runs` runs of "$@" (after one warm-up run).
process() {
  "$@" > /dev/null 2>&1 || true
  local wall=() cpu=() line
  for _ in $(seq "$runs"); do
    line=$(/usr/bin/time -f '%e %U %S' "$@" 2>&1 > /dev/null | tail -n 1)
    wall+=("$(echo "$line" | awk '{ print $1 * 1000 }')")
    cpu+=("$(echo "$line" | awk '{ print ($2 + $3) * 1000 }')")
  done
  printf '%s %s' "$(printf '%s\n' "${wall[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
    "$(printf '%s\n' "${cpu[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')"
}

# Mean "wall_ms cpu_ms" of a tool call.
tool() {
  local name=$1 arguments=$2
  "$driver" --tool "$name" --arguments "$arguments" --warm 2 "$nimbrook" "$workspace" "$calls" |
    awk '{ printf "%.1f %.1f", $6, $8 }'
}

pair() {
  local label=$1 name=$2 arguments=$3
  shift 3
  local p t
  p=$(process "$nimbrook" "$@")
  t=$(tool "$name" "$arguments")
  echo "$label $p $t" | awk '{ printf "%-14s process %8.1f ms %8.1f ms cpu   tool call %8.1f ms %8.1f ms cpu   %5.2fx wall %5.2fx cpu\n",
    $1, $2, $3, $4, $5, $4 / $2, $5 / $3 }'
}

echo "machine: $(nproc) cores usable, load $(cut -d' ' -f1-3 /proc/loadavg); process: median of $runs, tool: mean of $calls calls"
pair query nimbrook_query '{"filters":[{"field":"status","operator":"=","value":"done"}],"limit":50}' \
  query --workspace "$workspace" --where "status = done" --format json --limit 50
pair view-results nimbrook_view_results '{"view":"Done","limit":50}' \
  view results Done --workspace "$workspace" --format json --limit 50
pair search nimbrook_search '{"query":"latency budget"}' \
  search "latency budget" --workspace "$workspace"
pair context nimbrook_context "{\"path\":\"$first\"}" \
  context "$first" --workspace "$workspace"
pair refs nimbrook_refs "{\"path\":\"$first\"}" \
  refs "$first" --workspace "$workspace" --format json
pair path nimbrook_path "{\"from\":\"$first\",\"to\":\"$last\"}" \
  path "$first" "$last" --workspace "$workspace" --format json
