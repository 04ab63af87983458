#!/usr/bin/env bash
# Installs what is missing, builds Norvane and runs every test: all labels in
# the normal build, the non-GUI unit tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer in a clang tree that also builds the fuzz targets
# and runs each briefly, and the concurrency tests under ThreadSanitizer.
set -uo pipefail
top=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
status=0
summary=()

"$top/tools/bootstrap.sh" || exit 1

run_tree() {  # name, build dir, ctest label regex, cmake arguments...
  local name=$1 dir=$2 labels=$3
  shift 3
  echo "=== $name: configure and build"
  if ! cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null || ! cmake --build "$dir" -j "$jobs"; then
    echo "=== $name: BUILD FAILED"
    status=1
    summary+=("$name: build failed")
    return
  fi
  echo "=== $name: tests ($labels)"
  local log="$dir/ctest-summary.log"
  ctest --test-dir "$dir" -L "$labels" -j "$jobs" --output-on-failure --timeout 300 \
    --no-tests=ignore 2>&1 | tee "$log"
  if [ "${PIPESTATUS[0]}" -ne 0 ]; then status=1; fi
  summary+=("$name: $(grep -E 'tests passed|No tests were found' "$log" | tail -1)")
}

run_tree "main build" "$top/build" 'unit|concurrency|gui|net|e2e|package'
# The AddressSanitizer tree is built with clang (libFuzzer); a tree configured
# with another compiler is started afresh.
if [ -f "$top/build-asan/CMakeCache.txt" ] &&
   ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$top/build-asan/CMakeCache.txt"; then
  rm -rf "$top/build-asan"
fi
run_tree "address+undefined sanitizers, fuzz targets" "$top/build-asan" 'unit|concurrency|fuzz' \
  -DNORVANE_SANITIZE=address -DNORVANE_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run_tree "thread sanitizer" "$top/build-tsan" 'concurrency' -DNORVANE_SANITIZE=thread

echo
echo "=== Summary"
for line in "${summary[@]}"; do echo "  $line"; done
exit $status
