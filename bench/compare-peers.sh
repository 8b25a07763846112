#!/usr/bin/env bash
# Quorvel beside the programs a photographer would use instead, on data sets
# made here by code, printed as one table:
#
#   bash bench/compare-peers.sh [build folder] [work folder]
#
# A benchmark, never part of CI. It installs the peers it lacks (apt-get),
# builds the bench programs, makes its data sets once in the work folder
# (default: $TMPDIR/quorvel-peers, about 5 GB; kept for the next run) and then,
# row by row, runs the project and the peer in turn on the same cores, five
# times each, and prints medians.
#
#   QUORVEL_BENCH_CORES  the cores every run is pinned to (taskset), default 0-3
#   QUORVEL_BENCH_RUNS   runs per side and row, default 5
#   QUORVEL_BENCH_ONLY   only the rows whose work matches this pattern (bash
#                        regular expression), e.g. "RAW|export"
#
# Times: the project's are measured inside the bench program around the work
# itself (start-up and data set generation left out), except hash grouping,
# which runs `orbisk-call` as a whole process; a peer's are the wall time of
# its processes. Peak RSS: the largest resident size of the process (for
# several processes in flight, of the largest one). Every input is read into
# the page cache before each run, so no side reads from the disk.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/quorvel-peers}
cores=${QUORVEL_BENCH_CORES:-0-3}
runs=${QUORVEL_BENCH_RUNS:-5}
only=${QUORVEL_BENCH_ONLY:-}

# ---------------------------------------------------------------- the peers

install_peers() {
  local missing=()
  command -v vipsthumbnail > /dev/null || missing+=(libvips-tools)
  command -v exiftool > /dev/null || missing+=(libimage-exiftool-perl)
  command -v dcraw > /dev/null || missing+=(dcraw)
  command -v findimagedupes > /dev/null || missing+=(findimagedupes)
  [ -x /usr/bin/convert ] || missing+=(imagemagick)
  [ -x /usr/bin/time ] || missing+=(time)
  command -v taskset > /dev/null || missing+=(util-linux)
  if ((${#missing[@]})); then
    echo "installing the peers: ${missing[*]}"
    local sudo=
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

install_peers
# ImageMagick's own program, not a wrapper that may stand before it in PATH.
magick=/usr/bin/convert
srgb_icc=/usr/share/color/icc/ghostscript/srgb.icc

cmake --build "$build" --target bench_previews listing_bench render_bench export_bench orbisk-call > /dev/null
previews_bench=$build/bench/bench_previews
listing_bench=$build/bench/listing_bench
render_bench=$build/bench/render_bench
export_bench=$build/bench/export_bench
orbisk_call=$build/tools/orbisk-call/orbisk-call

# ---------------------------------------------------------------- data sets

mkdir -p "$work"
work=$(cd "$work" && pwd)
tmp=$work/run
mkdir -p "$tmp"
shm=$(mktemp -d /dev/shm/quorvel-peers.XXXXXX 2> /dev/null || mktemp -d)
trap 'rm -rf "$shm"' EXIT

# made DIR COMMAND...: runs the command once to fill DIR, unless an earlier run
# finished it.
made() {
  local dir=$1
  shift
  [ -e "$dir/.complete" ] && return
  echo "making $dir"
  rm -rf "$dir"
  "$@"
  touch "$dir/.complete"
}

made "$work/jpegs" "$previews_bench" make-jpegs "$work/jpegs" 200 6000 4000
made "$work/raws" "$previews_bench" make-raws "$work/raws" 50
for n in 1000 10000 50000; do
  made "$work/list-$n" "$listing_bench" --make "$work/list-$n" "$n"
done
made "$work/scenes" "$previews_bench" make-scenes "$work/scenes" 200 5
# The edited render starts from a decoded picture: the peers read and write
# uncompressed files (PPM, vips's own format) so that they are timed on the
# same work as far as their command lines allow.
make_render_sources() {
  mkdir -p "$work/render"
  vips copy "$work/jpegs/IMG_0000.jpg" "$work/render/picture.v"
  vips copy "$work/jpegs/IMG_0000.jpg" "$work/render/picture.ppm"
}
made "$work/render" make_render_sources
# The export source: the 24 MP JPEG with a Display P3 profile that
# export_bench makes for itself, kept once for the peers.
make_export_source() {
  local kept
  kept=$("$export_bench" edited --runs 1 --keep | sed -n 's/^kept: //p')
  mkdir -p "$work/export"
  cp "$kept/p3.jpg" "$work/export/p3.jpg"
  rm -rf "$kept"
}
made "$work/export" make_export_source
made "$work/bulk" "$previews_bench" make-jpegs "$work/bulk" 20 6000 4000

# ---------------------------------------------------------------- measuring

# read_in DIR...: every file of the folders into the page cache.
read_in() {
  find "$@" -maxdepth 1 -type f -exec cat {} + > /dev/null
}

# timed COMMAND...: one run on the benchmark cores; sets $ms (the bench
# program's own time: its "total_ms" line, or what the sed expression in
# $reported finds in its output; else the wall time) and $kib (peak RSS).
reported=
timed() {
  local start end
  start=$(date +%s%N)
  if ! taskset -c "$cores" /usr/bin/time -f "%M" -o "$tmp/rss" "$@" > "$tmp/out" 2> "$tmp/err"; then
    echo "failed: $*" >&2
    tail -5 "$tmp/err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  if [ -n "$reported" ]; then
    ms=$(sed -n "$reported" "$tmp/out")
    [ -n "$ms" ] || { echo "no time in the output of: $*" >&2; cat "$tmp/out" >&2; exit 1; }
  else
    ms=$(awk '/^total_ms / { print $2 }' "$tmp/out")
  fi
  [ -n "$ms" ] || ms=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e6 }')
  kib=$(tail -1 "$tmp/rss")
}

median() {
  tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

rows=()

# row WORK PREPARE PROJECT PEER [REPORTED]: PREPARE runs before every run of
# either side; PROJECT and PEER are commands for `eval`, alternating run by
# run; REPORTED (a sed expression) finds the project's time in its output when
# it prints no "total_ms" line.
row() {
  local work_text=$1 prepare=$2 project=$3 peer=$4 project_reported=${5:-}
  if [ -n "$only" ] && ! [[ $work_text =~ $only ]]; then return; fi
  local project_ms=() peer_ms=() project_kib=() peer_kib=() i
  for ((i = 0; i < runs; i++)); do
    eval "$prepare"
    reported=$project_reported
    eval "timed $project"
    project_ms+=("$ms") project_kib+=("$kib")
    eval "$prepare"
    reported=
    eval "timed $peer"
    peer_ms+=("$ms") peer_kib+=("$kib")
  done
  local a b ka kb
  a=$(echo "${project_ms[*]}" | median)
  b=$(echo "${peer_ms[*]}" | median)
  ka=$(echo "${project_kib[*]}" | median)
  kb=$(echo "${peer_kib[*]}" | median)
  rows+=("$(awk -v w="$work_text" -v a="$a" -v b="$b" -v ka="$ka" -v kb="$kb" \
    'BEGIN { printf "%-64s %11.1f %11.1f %7.2f %9.0f %9.0f", w, a, b, a / b, ka / 1024, kb / 1024 }')")
  echo "${rows[-1]}"
}

# Quorvel keeps its settings and caches in a folder of its own here.
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

printf '%-64s %11s %11s %7s %9s %9s\n' "work" "project ms" "peer ms" "ratio" "proj MiB" "peer MiB"

# Folder listing sorted by capture time: warm (capture times cached) against
# the stat floor, cold (none cached) against a reader of every file's date.
for n in 1000 10000 50000; do
  dir=$work/list-$n
  row "listing ${n} files, warm, vs find -printf" "read_in $dir" \
    "$listing_bench --list $dir warm" \
    "find $dir -printf '%T@ %s %p\n'"
  row "listing ${n} files, cold, vs exiftool -fast2 -DateTimeOriginal" "read_in $dir" \
    "$listing_bench --list $dir cold" \
    "exiftool -q -fast2 -DateTimeOriginal $dir"
done

# Thumbnails of 200 × 24 MP JPEGs, at most 640 px: one at a time, and 4 in
# flight (4 peer processes, each a quarter of the files).
jpegs=$work/jpegs
clear_thumbnails() {
  rm -rf "$jpegs"/.bench-cache-* "$tmp/thumbs"
  mkdir -p "$tmp/thumbs"
  read_in "$jpegs"
}
row "thumbnails 200 x 24 MP JPEG, 1 in flight, vs vipsthumbnail" clear_thumbnails \
  "$previews_bench thumbnails $jpegs 1" \
  "vipsthumbnail -s 640 -o $tmp/thumbs/%s.png $jpegs/*.jpg"
row "thumbnails 200 x 24 MP JPEG, 4 in flight, vs vipsthumbnail x4" clear_thumbnails \
  "$previews_bench thumbnails $jpegs 4" \
  "sh -c 'ls $jpegs/*.jpg | xargs -P4 -n50 vipsthumbnail -s 640 -o $tmp/thumbs/%s.png'"

# RAW display previews of 50 DNG files with a full-size embedded JPEG; dcraw
# runs once per file, as it takes one file at a time.
raws=$work/raws
clear_previews() {
  rm -rf "$raws"/.bench-cache-* "$tmp/previews"
  mkdir -p "$tmp/previews"
  read_in "$raws"
}
printf '%s\n' 'to=$1; shift; for f in "$@"; do dcraw -e -c "$f" > "$to/$(basename "$f").jpg"; done' > "$tmp/dcraw-previews.sh"
row "RAW previews 50 x 24 MP DNG, 1 in flight, vs exiftool -b -PreviewImage" clear_previews \
  "$previews_bench previews $raws 1" \
  "exiftool -q -b -PreviewImage -w $tmp/previews/%f.jpg $raws/*.dng"
row "RAW previews 50 x 24 MP DNG, 4 in flight, vs exiftool x4" clear_previews \
  "$previews_bench previews $raws 4" \
  "sh -c 'ls $raws/*.dng | xargs -P4 -n13 exiftool -q -b -PreviewImage -w $tmp/previews/%f.jpg'"
row "RAW previews 50 x 24 MP DNG, 1 in flight, vs dcraw -e" clear_previews \
  "$previews_bench previews $raws 1" \
  "sh $tmp/dcraw-previews.sh $tmp/previews $raws/*.dng"
row "RAW previews 50 x 24 MP DNG, 4 in flight, vs dcraw -e x4" clear_previews \
  "$previews_bench previews $raws 4" \
  "sh -c 'ls $raws/*.dng | xargs -P4 -n13 sh $tmp/dcraw-previews.sh $tmp/previews'"

# Edited render of a 24 MP picture: turned 3°, cropped to 90 %, brighter with
# more contrast, long edge 3000 px. The project renders a picture in memory;
# the peers read and write uncompressed files.
render=$work/render
read_render() { read_in "$render"; rm -f "$shm"/*.v; }
render_time='s/^apply_edits.*: *\([0-9.]*\) ms$/\1/p'
row "edited render 24 MP, turn 3°, crop, develop, 3000 px, vs ImageMagick" read_render \
  "$render_bench --only apply_edits --bits 8 --runs 1" \
  "$magick $render/picture.ppm -distort SRT 3 -gravity center -crop 90%x90%+0+0 +repage -brightness-contrast 10x15 -resize 3000x3000 $shm/out.ppm" \
  "$render_time"
row "edited render 24 MP, turn 3°, crop, develop, 3000 px, vs vips" read_render \
  "$render_bench --only apply_edits --bits 8 --runs 1" \
  "sh -c 'vips similarity $render/picture.v $shm/a.v --angle 3 && vips extract_area $shm/a.v $shm/b.v 400 354 5400 3600 && vips linear --uchar -- $shm/b.v $shm/c.v 1.25 -16 && vips resize $shm/c.v $shm/out.v 0.5556'" \
  "$render_time"

# Export of a 24 MP JPEG with a Display P3 profile to an sRGB JPEG at quality
# 90, long edge 3000 px, turned 2°, cropped, brighter, more contrast; each
# side reads the JPEG file and writes one. export_bench makes its source and
# runs three exports; its time is the one of this export alone, its peak RSS
# the whole run's.
source=$work/export/p3.jpg
read_export() { read_in "$work/export"; rm -f "$shm"/*.v "$shm"/*.jpg; }
export_time='s/^24 MP JPEG (P3) -> JPEG q90 long edge 3000, edited: *\([0-9.]*\) ms$/\1/p'
row "export 24 MP JPEG, edited, q90 3000 px, vs vips" read_export \
  "$export_bench edited --runs 1" \
  "sh -c 'vips icc_transform $source $shm/a.v srgb && vips similarity $shm/a.v $shm/b.v --angle 2 && vips extract_area $shm/b.v $shm/c.v 368 303 5400 3600 && vips linear --uchar -- $shm/c.v $shm/d.v 1.3 -16 && vips resize $shm/d.v $shm/out.jpg[Q=90] 0.5556'" \
  "$export_time"
row "export 24 MP JPEG, edited, q90 3000 px, vs ImageMagick" read_export \
  "$export_bench edited --runs 1" \
  "$magick $source $([ -e "$srgb_icc" ] && echo "-profile $srgb_icc") -distort SRT 2 -gravity center -crop 90%x90%+0+0 +repage -brightness-contrast 10x15 -resize 3000x3000 -quality 90 $shm/out.jpg" \
  "$export_time"

# The bulk export road: 20 × 24 MP JPEGs cropped to their middle 80 % and
# halved, JPEG quality 90, one file after the other (vips crops into its own
# format and resizes from there, the way its command line chains operations).
bulk=$work/bulk
clear_bulk() { rm -rf "$tmp/bulk-out" "$shm"/*.v; mkdir -p "$tmp/bulk-out"; read_in "$bulk"; }
printf '%s\n' 'to=$1; shift; for f in "$@"; do vips crop "$f" "$to/crop.v" 600 400 4800 3200 && vips resize "$to/crop.v" "$to/$(basename "$f")[Q=90]" 0.5; done' > "$tmp/vips-bulk.sh"
printf '%s\n' 'to=$1; shift; for f in "$@"; do '"$magick"' "$f" -crop 4800x3200+600+400 +repage -resize 50% -quality 90 "$to/$(basename "$f")"; done' > "$tmp/magick-bulk.sh"
row "export 20 x 24 MP JPEG, crop 80 %, half, q90, vs vips" clear_bulk \
  "$export_bench bulk $bulk $tmp/bulk-out" \
  "sh $tmp/vips-bulk.sh $tmp/bulk-out $bulk/*.jpg"
row "export 20 x 24 MP JPEG, crop 80 %, half, q90, vs ImageMagick" clear_bulk \
  "$export_bench bulk $bulk $tmp/bulk-out" \
  "sh $tmp/magick-bulk.sh $tmp/bulk-out $bulk/*.jpg"

# Similar-photo grouping of 1,000 photographs (200 scenes, 5 shots each) by
# difference hash: cold with no hashes stored, warm with the folder's hashes
# (the peer's fingerprint file) from an earlier run.
scenes=$work/scenes
paths_json=$(find "$scenes" -maxdepth 1 -name '*.jpg' | sort | awk 'BEGIN { printf "[" } { printf "%s\"%s\"", (NR > 1 ? "," : ""), $0 } END { printf "]" }')
printf '%s' "{\"paths\":$paths_json,\"options\":null,\"jobId\":1}" > "$tmp/grouping.json"
group_cmd="sh -c '$orbisk_call begin_similar_grouping {} group_similar_images \"\$(cat $tmp/grouping.json)\"'"
cold_grouping() { rm -rf "$scenes/quorvel" "$tmp/fingerprints"; read_in "$scenes"; }
row "hash grouping 1000 JPEG, cold, vs findimagedupes" cold_grouping \
  "$group_cmd" \
  "findimagedupes -q $scenes"
warm_grouping() { read_in "$scenes"; }
eval "$group_cmd" > /dev/null 2>&1
findimagedupes -q -f "$tmp/fingerprints" "$scenes" > /dev/null
row "hash grouping 1000 JPEG, warm, vs findimagedupes -f" warm_grouping \
  "$group_cmd" \
  "findimagedupes -q -f $tmp/fingerprints $scenes"

echo
echo "Quorvel against its peers: medians of $runs interleaved runs on cores $cores ($(nproc) in the machine)"
printf '%-64s %11s %11s %7s %9s %9s\n' "work" "project ms" "peer ms" "ratio" "proj MiB" "peer MiB"
printf '%s\n' "${rows[@]}"
