#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the whole test
# suite. Extra arguments go to ctest (for instance -R 'Frame').
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
ctest --test-dir "$root/build/release" --output-on-failure -j "$(nproc)" "$@"
