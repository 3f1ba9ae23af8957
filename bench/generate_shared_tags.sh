#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes a workspace of <count> small notes that all carry one shared tag
# ("tags: [common]"), spread over folders of 100: the case where every pair
# of notes is a tag edge. With "two-hops", the last note carries "other"
# instead and every note between the first and the last carries both, so the
# first and the last are two tag hops apart over count - 2 shortest routes.
# Usage: bench/generate_shared_tags.sh <folder> <count> [two-hops]
set -euo pipefail
folder=$1
count=$2
mode=${3:-}
mkdir -p "$folder"
awk -v folder="$folder" -v count="$count" -v mode="$mode" 'BEGIN {
  for (i = 1; i <= count; i++) {
    dir = sprintf("%s/group-%03d", folder, int((i - 1) / 100))
    if ((i - 1) % 100 == 0) {
      system("mkdir -p \"" dir "\"")
    }
    tags = "common"
    if (mode == "two-hops" && i == count) {
      tags = "other"
    } else if (mode == "two-hops" && i > 1) {
      tags = "common, other"
    }
    path = sprintf("%s/note-%05d.md", dir, i)
    printf "---\ntitle: Note %d\ntags: [%s]\n---\n# Note %d\n\nA short body.\n", i, tags, i > path
    close(path)
  }
}'
