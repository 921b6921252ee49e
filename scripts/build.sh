#!/usr/bin/env bash
# Configures and builds one preset (default: release), all of it or only the
# targets named after the preset. Usage: scripts/build.sh [preset [target...]]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-release}"
shift || true

targets=()
if (($# > 0)); then
  targets=(--target "$@")
fi

cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)" "${targets[@]}"
