#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test:
#   1. the whole build (desktop included) with warnings as errors, all tests;
#   2. the unit tests again built with AddressSanitizer and UBSan;
#   3. the same unit tests built with ThreadSanitizer;
#   4. each libFuzzer target for a bounded time.
# Ends with one summary line over all of them.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/deps.sh test || exit 1
if [[ -f tests/page/package-lock.json ]]; then
  (cd tests/page && npm ci --no-audit --no-fund --loglevel=error) || exit 1
fi

passed=0
failed=0
# Runs ctest in a build folder and adds its counts to the totals.
run_ctest() {
  local dir=$1; shift
  local log; log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$log"
  local line; line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -1)
  if [[ -z $line ]]; then
    echo "no test summary from $dir"
    failed=$((failed + 1))
  else
    local total fails
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
  fi
  rm -f "$log"
}
build() {  # build <dir> [--target T] -- <cmake args...>
  local dir=$1; shift
  local targets=()
  while [[ $# -gt 0 && $1 != -- ]]; do targets+=("$1"); shift; done
  [[ ${1:-} == -- ]] && shift
  mkdir -p "$dir"
  if ! cmake -S "$root" -B "$dir" -DFH_WERROR=ON "$@" >"$dir/configure.log" 2>&1; then
    tail -40 "$dir/configure.log"; return 1
  fi
  if ! cmake --build "$dir" -j"$jobs" "${targets[@]}" >"$dir/build.log" 2>&1; then
    grep -E -A5 'error|Error' "$dir/build.log" | head -80; return 1
  fi
}

echo "== full build and tests"
if build build/test -- -DCMAKE_BUILD_TYPE=Debug; then
  run_ctest build/test
else
  echo "build failed: build/test"; failed=$((failed + 1))
fi

echo "== unit tests with AddressSanitizer and UBSan"
if build build/asan -- -DCMAKE_BUILD_TYPE=Debug -DFH_DESKTOP=OFF -DFH_SANITIZE=address,undefined; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan
else
  echo "build failed: build/asan"; failed=$((failed + 1))
fi

echo "== unit tests with ThreadSanitizer"
if build build/tsan -- -DCMAKE_BUILD_TYPE=Debug -DFH_DESKTOP=OFF -DFH_SANITIZE=thread; then
  TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" run_ctest build/tsan
else
  echo "build failed: build/tsan"; failed=$((failed + 1))
fi

echo "== fuzzing"
if build build/fuzz -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
     -DFH_DESKTOP=OFF -DFH_TESTS=OFF -DFH_FUZZ=ON -DFH_SANITIZE=address,undefined; then
  for fuzzer in build/fuzz/tests/fuzz/*_fuzz; do
    [[ -x $fuzzer ]] || continue
    name=$(basename "$fuzzer")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=()
    [[ -d tests/fuzz/seeds/$name ]] && seeds=("tests/fuzz/seeds/$name")
    if "$fuzzer" -max_total_time=20 -timeout=10 -rss_limit_mb=2048 "$corpus" "${seeds[@]}" \
         >"build/fuzz/$name.log" 2>&1; then
      echo "fuzz $name: ok"; passed=$((passed + 1))
    else
      echo "fuzz $name: FAILED"; tail -40 "build/fuzz/$name.log"; failed=$((failed + 1))
    fi
  done
else
  echo "build failed: build/fuzz"; failed=$((failed + 1))
fi

echo
echo "all: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
