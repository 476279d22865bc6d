#!/usr/bin/env bash
# Installs what the build needs, builds the companion and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFH_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"

exec build/release/fernhollow-companion "$@"
