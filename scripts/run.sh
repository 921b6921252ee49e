#!/usr/bin/env bash
# The main job: installs what is missing, builds what the boot needs (the
# player, the packer and the demo installation, release preset) and boots the
# demo installation in halvo-player, which prints the boot's log stage by
# stage and ends with its summary once the boot has handed over to the game.
# Arguments go to halvo-player after the demo's defaults; an option given
# again replaces its default (see --help).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release halvo-player halvo-pack halvo-demo
player="$root/build/release/player/halvo-player"

# Whether the arguments after the first give the option named first, as
# "--name value" or "--name=value".
given() {
  local name="$1"
  shift
  local argument
  for argument in "$@"; do
    if [[ "$argument" == "$name" || "$argument" == "$name="* ]]; then
      return 0
    fi
  done
  return 1
}

# The data folder outlives the run: the first boot downloads the newer
# modules from the demo's server folder, later boots load them from there.
# It belongs to the demo installation, so another --packaged drops it too
# (the player then keeps one data folder per installation).
defaults=()
if ! given --packaged "$@"; then
  defaults+=(--packaged "$root/build/release/demo/packaged")
  given --data "$@" || defaults+=(--data "$root/build/release/demo-data")
fi
given --fps "$@" || defaults+=(--fps 60)

exec "$player" "${defaults[@]}" "$@"
