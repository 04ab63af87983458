#!/usr/bin/env bash
# Runs one fuzz target for NORVANE_FUZZ_SECONDS seconds (5 unless set) on its
# seed corpus. Inputs it finds go to fuzz-work/<target>/corpus beside the
# binary (kept between runs, never into the repository); an input that makes
# it fail is written to fuzz-work/<target>/found/ and fails the run.
set -euo pipefail
target=$1
seeds=$2
shift 2
# Further arguments are the target's own libFuzzer options.
seconds=${NORVANE_FUZZ_SECONDS:-5}
work="$(dirname "$target")/fuzz-work/$(basename "$target")"
mkdir -p "$work/corpus" "$work/found"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/found/" "$@" "$work/corpus" "$seeds"
