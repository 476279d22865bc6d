#!/usr/bin/env bash
# Reads the same SavedVariables file with lua_read_bench and with Lua 5.4's
# own loader (loadfile and run, which builds the same tables), in one run,
# and prints both speeds (each the fastest of its rounds) and their ratio.
#   bench/lua54_compare.sh BUILD_DIR [FILE]
# BUILD_DIR is a build configured with -DFH_BENCH=ON; FILE defaults to the
# fixture there, written with gen_savedvariables.py when it is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR [FILE]}
file=${2:-$build/bench/savedvariables.lua}
bench=$build/bench/lua_read_bench
runs=${LUA_RUNS:-10}

command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed" >&2; exit 1; }
[ -x "$bench" ] || cmake --build "$build" --target lua_read_bench
if [ ! -s "$file" ]; then
  mkdir -p "$(dirname "$file")"
  python3 "$here/gen_savedvariables.py" "$file"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

FH_BENCH_NO_CHILDREN=1 FH_BENCH_ROUNDS=${ROUNDS:-3} "$bench" "$file" --benchmark_filter='^lua/' \
  --benchmark_min_time=2 --benchmark_out="$tmp/bench.json" --benchmark_out_format=json >/dev/null
# The fastest round.
ours=$(python3 -c 'import json,sys
runs=json.load(open(sys.argv[1]))["benchmarks"]
for b in runs:
    if b.get("error_occurred"): sys.exit("lua_read_bench: " + b.get("error_message", "failed"))
print("%.1f" % (max(b["bytes_per_second"] for b in runs) / 1e6))' "$tmp/bench.json")

cat >"$tmp/load.lua" <<'LUA'
local path, runs = arg[1], tonumber(arg[2])
local size = assert(io.open(path, "rb")):seek("end")
local f = assert(loadfile(path)); f()  -- warm the file cache
local start = os.clock()
for _ = 1, runs do
  local chunk = assert(loadfile(path))
  chunk()
  FernhollowDB = nil
  collectgarbage()
end
print(string.format("%.1f", size * runs / (os.clock() - start) / 1e6))
LUA
# Lua's side in as many rounds as ours, each a process of its own on the
# next CPU in turn (as lua_read_bench spreads its rounds); the fastest round.
read -r -a cpus <<<"$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')"
theirs=0
for ((round = 0; round < ${ROUNDS:-3}; round++)); do
  cpu=${cpus[round % ${#cpus[@]}]}
  got=$(taskset -c "$cpu" lua5.4 "$tmp/load.lua" "$file" "$runs")
  theirs=$(python3 -c 'import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))' "$theirs" "$got")
done

echo "file:               $file ($(stat -c %s "$file") bytes)"
echo "read_saved_variable: $ours MB/s"
echo "Lua 5.4 loadfile:    $theirs MB/s"
python3 -c 'import sys
r = float(sys.argv[1]) / float(sys.argv[2])
print("ratio (ours / Lua): %.2f   (goal >= 8: %s)" % (r, "met" if r >= 8 else "NOT met"))' "$ours" "$theirs"
