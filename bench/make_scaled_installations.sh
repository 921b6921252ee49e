#!/usr/bin/env bash
# Makes scaled copies of the demo installation for bench/boot_bench.cpp, with
# halvo-pack, for the Linux player:
#   modules-1mb, modules-10mb                the seven code modules (packaged, and the two that the demo
#                                            server offers) grown to about 1 MB and 10 MB of Lua source each
#   entries-10, entries-1000, entries-10000  every archive of the boot holding that many assets
# usage: make_scaled_installations.sh HALVO_PACK DEMO_SOURCE_DIR DEMO_BUILD_DIR OUT_DIR
#   DEMO_BUILD_DIR is the demo's build folder (its packaged/ and its configured code/).
set -euo pipefail

if [ $# -ne 4 ]; then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
pack=$1
demo=$2
demo_build=$3
out=$4
packaged=$demo_build/packaged
server_version=5.2.1.2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A copy of the demo installation for the Linux player alone.
copy_installation() {
  rm -rf "$1"
  mkdir -p "$1"
  cp -r "$packaged"/. "$1"
  rm -rf "$1"/Code/AndroidQelvan "$1"/AssetBundles/AndroidQelvan "$1"/Server/AndroidQelvan
}

# Lua source of about $1 bytes: many small functions with varied names and
# numbers, compressible like real code.
filler() {
  awk -v target="$1" 'BEGIN {
    srand(20240601)
    print "local Filler = {}"
    for (i = 0; size < target; i++) {
      line = sprintf("function Filler.f%d(x, y)\n  local t = { a = %d, b = \"%d\" }\n  if x > %d then return t.a * y else return #t.b + x end\nend\n",
                     i, int(rand() * 100000), int(rand() * 1e9), int(rand() * 1000))
      printf "%s", line
      size += length(line)
    }
  }'
}

# grow SOURCE BYTES OUT: the module with filler after its header line, packed.
grow() {
  local grown=$work/$(basename "$3").lua
  { head -n 1 "$1"; filler "$2"; tail -n +2 "$1"; } >"$grown"
  "$pack" module "$grown" "$3" >/dev/null
}

# The module name in a source's header line "--! module <Name> ...".
module_name() { head -n 1 "$1" | awk '{ print $3 }'; }

make_modules() {
  local dir=$out/modules-$1 bytes=$2
  copy_installation "$dir"
  local source
  for source in "$demo"/code/*.lua "$demo_build"/code/5.2.1.1/*.lua; do
    grow "$source" "$bytes" "$dir/Code/Linux/5_2_1$(module_name "$source").dll.bytes"
  done
  local names=()
  for source in "$demo_build"/code/$server_version/*.lua; do
    local name=5_2_1$(module_name "$source").dll.bytes
    grow "$source" "$bytes" "$dir/Server/Linux/$server_version/$name"
    names+=("$name")
  done
  local IFS=,
  cmake -DSERVER="$dir/Server/Linux" -DVERSION=$server_version -DNAMES="${names[*]}" \
    -DOUT="$dir/Server/Linux/md5.json" -P "$demo/server_manifest.cmake"
}

make_entries() {
  local dir=$out/entries-$1 count=$1
  copy_installation "$dir"
  local archive
  for archive in "$demo"/archives/*/; do
    local name
    name=$(basename "$archive")
    local folder=$work/entries-$count/$name
    mkdir -p "$folder"
    cp -r "$archive". "$folder"
    local have i
    have=$(find "$folder" -type f | wc -l)
    for ((i = have; i < count; i++)); do
      printf 'filler text %d\n' "$i" >"$folder/filler$i.txt"
    done
    "$pack" archive "$folder" "$dir/AssetBundles/Linux/$name.ab" >/dev/null
  done
}

make_modules 1mb $((1 << 20))
make_modules 10mb $((10 << 20))
for count in 10 1000 10000; do make_entries $count; done
echo "scaled installations in $out"
