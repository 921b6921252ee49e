#!/usr/bin/env bash
# The main job: installs what is missing, builds the release preset and runs
# halvo-player. Without arguments it plays the sample scene for three seconds;
# arguments replace that and go to halvo-player as they are (see --help).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
player="$root/build/release/player/halvo-player"

if (($# > 0)); then
  exec "$player" "$@"
fi
exec "$player" \
  --scene "$root/player/scenes/camera_and_canvas.json" \
  --packaged "$root/player/scenes" \
  --data "$root/build/release/player-data" \
  --fps 60 --seconds 3
