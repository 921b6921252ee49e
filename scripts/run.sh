#!/usr/bin/env bash
# The main job: installs what is missing, builds everything (release preset)
# and boots the demo installation in halvo-player, which prints the boot's log
# stage by stage and ends with its summary once the boot has handed over to
# the game. Arguments replace the default run and go to halvo-player as they
# are (see --help).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
player="$root/build/release/player/halvo-player"

if (($# > 0)); then
  exec "$player" "$@"
fi
# The data folder outlives the run: the first boot downloads the newer
# modules from the demo's server folder, later boots load them from there.
exec "$player" \
  --packaged "$root/build/release/demo/packaged" \
  --data "$root/build/release/demo-data" \
  --fps 60
