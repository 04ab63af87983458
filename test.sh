#!/usr/bin/env bash
# Installs what is missing, builds Norvane and runs every test: all labels in
# the normal build, the non-GUI unit tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the concurrency tests under ThreadSanitizer.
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

run_tree "main build" "$top/build" 'unit|concurrency|gui|net|e2e'
run_tree "address+undefined sanitizers" "$top/build-asan" 'unit|concurrency' -DNORVANE_SANITIZE=address
run_tree "thread sanitizer" "$top/build-tsan" 'concurrency' -DNORVANE_SANITIZE=thread

echo
echo "=== Summary"
for line in "${summary[@]}"; do echo "  $line"; done
exit $status
