#!/bin/sh
# Builds the program and starts the window.
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTKV_BUILD_TESTS=OFF -DTKV_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tkv-stime tkv-stime-cli
exec build/bin/tkv-stime "$@"
