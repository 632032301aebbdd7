#!/bin/sh
# Builds the program and starts the window.
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
# Same configuration as the test command, so the two share one build folder
# without rebuilding everything when used in turn.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_BUILD_GUI=ON -DTKV_BUILD_TESTS=ON -DTKV_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target tkv-stime tkv-stime-cli tkv-devsim
exec build/bin/tkv-stime "$@"
