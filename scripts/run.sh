#!/usr/bin/env bash
# Installs what the build needs, builds the companion and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFH_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"

program=build/release/fernhollow-companion
if [[ ! -x $program ]]; then
  echo "built; the program itself is not part of this build yet"
  exit 0
fi
exec "$program" "$@"
