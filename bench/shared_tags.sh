#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the graph commands over shared tags, whole processes, for one or more
# nimbrook binaries side by side: `path` between the first and the last of
# 8,000 notes that all carry one tag (over tag edges, and every route), the
# graph report with tag edges on them, every route between two notes two tag
# hops apart over 7,998 middles (capped at 200), and `graph export
# --include-tag-edges` on 3,000 notes of one tag (4.5 million tag edges; the output is hashed, so the
# binaries can be compared byte for byte). Each figure is one warm run (the
# parse cache written by a run before), wall clock and peak resident memory
# from /usr/bin/time -v. Usage:
#
#   bench/shared_tags.sh <nimbrook binary>...
#
# Environment: BENCH_DIR (where workspaces are generated; default: a temporary
# folder, removed at the end).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: $0 <nimbrook binary>..." >&2; exit 64; }

work=${BENCH_DIR:-}
cleanup=0
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrook-tags-bench.XXXXXX")
  cleanup=1
fi
mkdir -p "$work"
[ "$cleanup" = 1 ] && trap 'rm -rf "$work"' EXIT

for count in 8000 3000; do
  [ -d "$work/ws-$count" ] || "$here/generate_shared_tags.sh" "$work/ws-$count" "$count"
done
[ -d "$work/ws-two-hops" ] || "$here/generate_shared_tags.sh" "$work/ws-two-hops" 8000 two-hops

# Writes a registry in data folder $1 that registers the workspace $2.
register() {
  mkdir -p "$1/multi-workspace"
  cat > "$1/multi-workspace/workspaces.json" <<JSON
{"schemaVersion": 1, "createdAt": 0, "updatedAt": 0, "workspaces": [{
  "id": "0D3B5C1E-2A4F-4B6D-8E9F-1A2B3C4D5E6F", "displayName": "tags",
  "standardizedPath": "$2", "bookmark": "",
  "color": {"startHex": "#000000", "endHex": "#FFFFFF", "source": "automatic"},
  "fileCount": 0, "changeBadgeCount": 0, "isBroken": false, "schemaVersion": 1}]}
JSON
}

# Prints "<seconds> s, <MB> MB peak[, <hash>]" for one run of the command;
# with "hash", the start of the SHA-256 of what it printed, the snapshot time
# masked. The output goes to a file first, so that no reader slows it down.
measure() {
  local output=$1; shift
  local log hash=""
  log=$(mktemp)
  /usr/bin/time -v "$@" > "$work/out" 2> "$log"
  if [ "$output" = hash ]; then
    hash=$(grep -v '"generatedAt"' "$work/out" | sha256sum | cut -c1-12)
  fi
  rm -f "$work/out"
  awk -v hash="$hash" '
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = (n == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
    /Maximum resident set size/ { rss = $NF / 1024 }
    END { printf "%.2f s, %.0f MB peak%s\n", s, rss, (hash == "" ? "" : ", " hash) }' "$log"
  rm -f "$log"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for binary in "$@"; do
  echo "== $binary"
  for name in 8000 two-hops 3000; do
    data="$work/data-$name-$(printf '%s' "$binary" | sha256sum | cut -c1-8)"
    ws="$work/ws-$name"
    register "$data" "$ws"
    export NIMBROOK_CLI_BASE_OVERRIDE="$data"
    count=$(find "$ws" -name '*.md' | wc -l)
    last=$(printf 'group-%03d/note-%05d.md' $(( (count - 1) / 100 )) "$count")
    "$binary" graph report --workspace "$ws" > /dev/null  # writes the parse cache
    if [ "$name" = two-hops ]; then
      echo "path --edge-types tag --all, two hops ($count notes): $(measure hash "$binary" path \
        group-000/note-00001.md "$last" --workspace "$ws" --edge-types tag --all --format json)"
    elif [ "$name" = 8000 ]; then
      echo "path --edge-types tag ($count notes): $(measure hash "$binary" path group-000/note-00001.md "$last" \
        --workspace "$ws" --edge-types tag)"
      echo "path --edge-types tag --all ($count notes): $(measure hash "$binary" path group-000/note-00001.md "$last" \
        --workspace "$ws" --edge-types tag --all --format json)"
      echo "graph report --edge-types wikilink,tag ($count notes): $(measure hash "$binary" graph report \
        --workspace "$ws" --edge-types wikilink,tag --format json)"
    else
      echo "graph export --include-tag-edges ($count notes): $(measure hash "$binary" graph export \
        --workspace "$ws" --include-tag-edges)"
    fi
  done
done
