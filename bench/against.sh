#!/usr/bin/env bash
# Builds another commit's release mendex, for mendex_bench --against, from a clone of this
# repository at that commit in a scratch directory, and prints the binary's path.
#   bench/against.sh [COMMIT [DIR]]   COMMIT 6f87470 by default (the build the benchmark's
#                                     targets are set against); DIR ${TMPDIR:-/tmp}/mendex-COMMIT
# A DIR that already holds the clone is checked out at COMMIT again and rebuilt, which costs
# little when nothing changed. Only mendex is built: neither the tests nor the benchmark.
set -euo pipefail
commit=${1:-6f87470}
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
dir=${2:-${TMPDIR:-/tmp}/mendex-$commit}
[ -d "$dir/.git" ] || git clone --quiet --no-checkout "$repo" "$dir"
git -C "$dir" checkout --quiet --detach "$commit"
cd "$dir"
cmake --preset release --no-warn-unused-cli -DMENDEX_TESTS=OFF -DMENDEX_BENCH=OFF >/dev/null
cmake --build --preset release --target mendex >/dev/null
echo "$dir/build/release/mendex"
