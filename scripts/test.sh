#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build and once
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

scripts/setup.sh build-asan -DQUORLINK_SANITIZE=ON -DQUORLINK_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j "$jobs"
