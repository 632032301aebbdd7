#!/bin/sh
# Builds everything and runs every test: the toolkit-free part under
# AddressSanitizer and UndefinedBehaviorSanitizer, the same part cross-built for
# Windows and run under Wine, the whole Linux build through ctest, and last the
# release files (Debian package, Windows installer, portable archive).
set -e
cd "$(dirname "$0")/.."
sh tools/deps.sh
sh tools/check-layers.sh
sh tools/check-format.sh
JOBS="$(nproc)"

# Options stated in full, as in the run command, which shares this folder.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTKV_BUILD_GUI=ON -DTKV_BUILD_TESTS=ON -DTKV_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$JOBS"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTKV_SANITIZE=ON -DTKV_BUILD_GUI=OFF -DTKV_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j"$JOBS"

# Needs build/bin/tkv-devsim from the Linux build.
sh tools/wine-test.sh

QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$JOBS"

# The release files, made and checked as a user would.
sh tools/release-test.sh
