#!/usr/bin/env bash
# Runs test cases many times while the machine is busy, and counts the runs
# that passed: busy loops, about LOAD_FACTOR (default 4) for each processor,
# run beside the tests, each ended by this script (or, at the latest, after
# HOG_SECONDS, default 3600). Not part of ./test.sh.
#
#   tools/under_load.sh [CTEST_REGEX...]
#
# A regex may match several cases: a run passes when all it matched pass.
# Without arguments it runs the two tray and plugin-window cases that used to
# fail on a busy machine. RUNS (default 10) runs of each case, PARALLEL
# (default 1) runs at a time, each through ctest in a process of its own, in
# BUILD (default build/). The output of every run is kept in LOGS (default
# BUILD/under-load/); the load average is printed every half minute.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
runs=${RUNS:-10}
parallel=${PARALLEL:-1}
factor=${LOAD_FACTOR:-4}
hog_seconds=${HOG_SECONDS:-3600}
if [ $# -gt 0 ]; then
  cases=("$@")
else
  cases=('^Commands\.TrayMenuIsShownWholeAfterItGrows$'
         '^ProgramHostilePlugins\.HostilePackagesInstalledThroughTheWindowLeaveTheProgramUp$')
fi
logs=${LOGS:-$build/under-load}
mkdir -p "$logs"

hogs=()
watcher=
stop() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null; done
  hogs=()
}
trap stop EXIT
trap 'exit 130' INT TERM

count=$(( $(nproc) * factor ))
echo "=== $count busy loops on $(nproc) processors"
for _ in $(seq "$count"); do
  timeout "$hog_seconds" sh -c 'while :; do :; done' &
  hogs+=($!)
done
( while sleep 30; do echo "    load: $(cut -d' ' -f1-3 /proc/loadavg)"; done ) &
watcher=$!
sleep 10

declare -A passed
run_one() {  # case index, run number
  local regex=${cases[$1]} log=$logs/case$1.run$2.log
  if ctest --test-dir "$build" -R "$regex" --output-on-failure --timeout 900 >"$log" 2>&1 &&
     grep -Eq '100% tests passed, 0 tests failed out of [1-9][0-9]*$' "$log"; then
    echo "    $regex run $2: passed"
    return 0
  fi
  echo "    $regex run $2: FAILED ($log)"
  return 1
}

jobs_running=0
results=$(mktemp)
for run in $(seq "$runs"); do
  for i in "${!cases[@]}"; do
    ( run_one "$i" "$run" && echo "$i" >>"$results" ) &
    jobs_running=$((jobs_running + 1))
    if [ "$jobs_running" -ge "$parallel" ]; then
      wait -n
      jobs_running=$((jobs_running - 1))
    fi
  done
done
while [ "$jobs_running" -gt 0 ]; do wait -n; jobs_running=$((jobs_running - 1)); done
kill "$watcher" 2>/dev/null
watcher=

echo "=== Summary ($runs runs each, $parallel at a time, $count busy loops on $(nproc) processors)"
status=0
for i in "${!cases[@]}"; do
  n=$(grep -cx "$i" "$results")
  echo "  ${cases[$i]}: passed $n of $runs"
  [ "$n" -eq "$runs" ] || status=1
done
rm -f "$results"
exit $status
