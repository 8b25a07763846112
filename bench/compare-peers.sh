#!/usr/bin/env bash
# Quorvel beside the programs a photographer would use instead, like for like,
# printed as one table:
#
#   bash bench/compare-peers.sh [build folder] [data folder]
#
# A benchmark, never part of CI. It installs the peers it lacks (apt-get),
# builds the bench programs and orbisk-call, makes its data sets once in the
# data folder (default: bench-data beside the checkout, about 5 GB; kept and
# reused by the next run) and then, work by work, runs every side in turn on
# the same cores, five times each, interleaved, and prints medians.
#
# Like for like:
# - Every side is timed as whole processes from outside (wall clock around the
#   command): the project as `orbisk-call`, start-up, argument reading and the
#   cache set-up included, every peer as the processes its command line needs.
# - Both sides read the same input files and write files: the project's
#   thumbnails and previews go into its cache folder, exports into a folder;
#   every intermediate file of a peer chain lies on disk in the data folder,
#   never in a tmpfs.
# - The same work: the same crop, output size, JPEG quality and chroma
#   subsampling on both sides. After the runs the outputs are compared (pixel
#   size, sampling factors) and a row whose outputs differ is marked "DIFFERS".
# - "in-process": the project's bench program timing the same work inside
#   one process (start-up and cache set-up left out), where it explains where
#   the time goes; "floor": the least a program can do for the work (`cat` of
#   the bytes the work must read, `djpeg` of the pixels it must decode, `find
#   -printf` of a folder's entries).
# - Memory: the peak resident size of every process, from one more run with
#   /usr/bin/time around each process. A chain run one process after another
#   counts its largest process; N processes in flight count the sum of the N
#   largest (an upper bound of what is resident at once). "cpu s" is the user
#   and system time of all processes of that run.
# - Every input is read into the page cache before each run, so no side reads
#   from the disk; written files stay in the page cache for the kernel to
#   write in its own time, on both sides, except the project's exports, which
#   its atomic writer flushes to the disk before their rename.
#
#   QUORVEL_BENCH_CORES   the cores every run is pinned to (taskset), default 0-3
#   QUORVEL_BENCH_RUNS    runs per side, default 5
#   QUORVEL_BENCH_ONLY    only the works whose title matches this pattern (bash
#                         regular expression), e.g. "RAW|export"
#   QUORVEL_BENCH_SKIP    leaves out the sides whose name matches this pattern,
#                         e.g. "ImageMagick"
#   QUORVEL_BENCH_PROFILE when 1, one more run of the project's side of every
#                         work under `perf record`, its top functions printed
#                         below the work (perf reports in the data folder)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
data=${2:-$root/../bench-data}
cores=${QUORVEL_BENCH_CORES:-0-3}
runs=${QUORVEL_BENCH_RUNS:-5}
only=${QUORVEL_BENCH_ONLY:-}
skip=${QUORVEL_BENCH_SKIP:-}
profile=${QUORVEL_BENCH_PROFILE:-0}

# ---------------------------------------------------------------- the peers

install_peers() {
  local missing=()
  command -v vipsthumbnail > /dev/null || missing+=(libvips-tools)
  pkg-config --exists vips 2> /dev/null || missing+=(libvips-dev pkg-config)
  command -v exiftool > /dev/null || missing+=(libimage-exiftool-perl)
  command -v dcraw > /dev/null || missing+=(dcraw)
  command -v findimagedupes > /dev/null || missing+=(findimagedupes)
  command -v djpeg > /dev/null || missing+=(libjpeg-turbo-progs)
  [ -x /usr/bin/convert ] || missing+=(imagemagick)
  [ -e /usr/share/color/icc/ghostscript/srgb.icc ] || missing+=(libgs-common)
  [ -x /usr/bin/time ] || missing+=(time)
  command -v taskset > /dev/null || missing+=(util-linux)
  [ "$profile" != 1 ] || command -v perf > /dev/null || missing+=(linux-perf)
  if ((${#missing[@]})); then
    echo "installing the peers: ${missing[*]}"
    local sudo=
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

install_peers
# ImageMagick's own programs, not wrappers that may stand before them in PATH.
magick=/usr/bin/convert
identify=/usr/bin/identify
srgb_icc=/usr/share/color/icc/ghostscript/srgb.icc

cmake --build "$build" --target bench_previews listing_bench export_bench orbisk-call > /dev/null
previews_bench=$build/bench/bench_previews
listing_bench=$build/bench/listing_bench
export_bench=$build/bench/export_bench
orbisk_call=$build/tools/orbisk-call/orbisk-call

mkdir -p "$data"
data=$(cd "$data" && pwd)
tmp=$data/run
rm -rf "$tmp"
mkdir -p "$tmp"/scripts "$tmp"/args
case $(stat -f -c %T "$tmp") in
  tmpfs | ramfs) echo "the data folder $data is in memory ($(stat -f -c %T "$tmp")); give one on a disk" >&2; exit 2 ;;
esac

# The libvips peer in one process (bench/vips_peer.c), built here: it is a
# peer, not part of the project.
vips_peer=$tmp/vips_peer
cc -O2 -o "$vips_peer" "$root/bench/vips_peer.c" $(pkg-config --cflags --libs vips) -lm

# ---------------------------------------------------------------- data sets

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

made "$data/jpegs" "$previews_bench" make-jpegs "$data/jpegs" 200 6000 4000
made "$data/raws" "$previews_bench" make-raws "$data/raws" 50
for n in 1000 10000 50000; do
  made "$data/list-$n" "$listing_bench" --make "$data/list-$n" "$n"
done
made "$data/scenes" "$previews_bench" make-scenes "$data/scenes" 200 5
# The export source: a photo-like 24 MP JPEG of the thumbnails' set with the
# Display P3 profile of export_bench's source put in by exiftool.
make_export_source() {
  mkdir -p "$data/export"
  "$export_bench" make-source "$data/export/fixture.jpg"
  exiftool -q -b -ICC_Profile "$data/export/fixture.jpg" > "$data/export/p3.icc"
  cp "$data/jpegs/IMG_0000.jpg" "$data/export/p3.jpg"
  exiftool -q -overwrite_original "-ICC_Profile<=$data/export/p3.icc" "$data/export/p3.jpg"
  rm "$data/export/fixture.jpg"
}
made "$data/export" make_export_source
made "$data/bulk" "$previews_bench" make-jpegs "$data/bulk" 20 6000 4000

# ---------------------------------------------------------------- measuring

# Quorvel keeps its settings and caches in folders of its own here, one set
# per work (see home).
home() {
  export XDG_CONFIG_HOME=$data/home/$1/config XDG_DATA_HOME=$data/home/$1/data XDG_CACHE_HOME=$data/home/$1/cache
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
}

# read_in PATH...: every file of the folders (or the files) into the page cache.
# The first time in a run the files are dropped from the cache and read again,
# so that every run finds what reading them from the disk leaves: pages that
# have been in the cache for hours can be there as single small pages, which
# every side (cat too) reads at a third of the speed, and which state the
# cache was in changed the figures from one run of this script to the next.
declare -A read_in_before
read_in() {
  if [[ -z ${read_in_before["$*"]:-} ]]; then
    find -H "$@" -maxdepth 1 -type f -exec dd iflag=nocache count=0 status=none if={} \;
    read_in_before["$*"]=1
  fi
  find -H "$@" -maxdepth 1 -type f -exec cat {} + > /dev/null
}

load() { cut -d' ' -f1 /proc/loadavg; }

median() {
  tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "" }'
}

# The sides of the work being measured: name, command (for bash -c; `$T`
# stands before every process, see memory), kind (project, inproc, peer,
# floor) and processes in flight (for the memory sum).
side_names=() side_cmds=() side_kinds=() side_flight=()
side() {
  [ -z "$skip" ] || ! [[ $1 =~ $skip ]] || [ "$3" = project ] || return 0
  side_names+=("$1") side_cmds+=("$2") side_kinds+=("$3") side_flight+=("${4:-1}")
}
reset_sides() { side_names=() side_cmds=() side_kinds=() side_flight=(); }

# run_side I: one timed run of side I on the benchmark cores; sets $ms (the
# wall time, or for the in-process side the bench program's "total_ms").
run_side() {
  local i=$1 start end
  start=$(date +%s%N)
  if ! T= taskset -c "$cores" bash -c "${side_cmds[$i]}" > "$tmp/out" 2> "$tmp/err"; then
    echo "failed: ${side_cmds[$i]}" >&2
    tail -5 "$tmp/err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  if [ "${side_kinds[$i]}" = inproc ]; then
    ms=$(awk '/^total_ms / { print $2 }' "$tmp/out")
    [ -n "$ms" ] || { echo "no total_ms from: ${side_cmds[$i]}" >&2; exit 1; }
  else
    ms=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
  fi
}

# memory I: one run of side I with /usr/bin/time before every process; sets
# $mib (see the top) and $cpu (seconds of user and system time).
memory() {
  local i=$1 log=$tmp/memory.log
  rm -f "$log"
  if ! T="/usr/bin/time -a -o $log -f %M,%U,%S" taskset -c "$cores" bash -c "${side_cmds[$i]}" > /dev/null 2> "$tmp/err"; then
    echo "failed: ${side_cmds[$i]}" >&2
    tail -5 "$tmp/err" >&2
    exit 1
  fi
  # GNU time writes "Command exited with non-zero status" lines too.
  mib=$(grep -E '^[0-9]+,' "$log" | cut -d, -f1 | sort -rn | head -n "${side_flight[$i]}" |
    awk '{ s += $1 } END { printf "%.0f", s / 1024 }')
  cpu=$(grep -E '^[0-9]+,' "$log" | awk -F, '{ s += $2 + $3 } END { printf "%.2f", s }')
}

# perf_profile I: one run of side I under perf; prints its top functions.
perf_profile() {
  local i=$1 report=$data/profiles/$2.perf
  mkdir -p "$(dirname "$report")"
  T= taskset -c "$cores" perf record -q -F 999 -g -o "$report" -- bash -c "${side_cmds[$i]}" > /dev/null 2> "$tmp/err" || true
  echo "    profile of ${side_names[$i]} (perf report -i $report):"
  perf report -i "$report" --stdio --no-children -g none --sort comm,dso,symbol --percent-limit 2 2> /dev/null |
    grep -E '^ +[0-9.]+%' | sed -E 's/([[:space:]]+-)*[[:space:]]*$//; s/ {3,}/  /g' | head -15 | sed 's/^/      /'
}

results=()
printf -v results_file '%s/results-%(%Y%m%d-%H%M%S)T.tsv' "$data" -1
printf 'work\tside\tkind\tms\tmib\tcpu_s\tload\tsame\n' > "$results_file"

# selected TITLE: whether QUORVEL_BENCH_ONLY lets the work of this title run
# (for set-up work before its sides are measured).
selected() { [ -z "$only" ] || [[ $1 =~ $only ]]; }

# measure TITLE PREPARE [OUTPUT]: PREPARE (a function given the side's name)
# runs before every run of every side; OUTPUT (a function given the side's
# name) prints the path of one of the files that side wrote (nothing for a
# side that writes none): after each side's memory run its form (format, pixel
# size, sampling factors) is noted, and the row is marked when the forms differ.
measure() {
  local title=$1 prepare=$2 output=${3:-}
  if ! selected "$title"; then
    reset_sides
    return
  fi
  local n=${#side_names[@]} r i k
  local -a all_ms mibs cpus
  local load_before
  load_before=$(load)
  for ((i = 0; i < n; i++)); do all_ms[i]=""; done
  for ((r = 0; r < runs; r++)); do
    # Each run starts with another side, so that none always follows the same one.
    for ((k = 0; k < n; k++)); do
      i=$(((k + r) % n))
      $prepare "${side_names[$i]}"
      run_side "$i"
      all_ms[i]+="$ms "
    done
  done
  local same=yes first_form= form file
  : > "$tmp/check"
  for ((i = 0; i < n; i++)); do
    mibs[i]=- cpus[i]=-
    [ "${side_kinds[$i]}" != inproc ] || continue
    $prepare "${side_names[$i]}"
    memory "$i"
    mibs[i]=$mib cpus[i]=$cpu
    [ -n "$output" ] || continue
    file=$($output "${side_names[$i]}")
    [ -n "$file" ] || continue
    form=$(output_form "$file")
    printf '%s: %s\n' "${side_names[$i]}" "${form:-no output ($file)}" >> "$tmp/check"
    [ -n "$first_form" ] || first_form=$form
    [ -n "$form" ] && [ "$form" = "$first_form" ] || same=no
  done
  local load_after
  load_after=$(load)
  # The table: the project's line, then one line per peer and floor.
  local p=-1 proj_ms inproc_ms=- proj_mib proj_cpu
  for ((i = 0; i < n; i++)); do
    [ "${side_kinds[$i]}" = project ] && p=$i
    [ "${side_kinds[$i]}" = inproc ] && inproc_ms=$(echo "${all_ms[$i]}" | median)
  done
  proj_ms=$(echo "${all_ms[$p]}" | median) proj_mib=${mibs[$p]} proj_cpu=${cpus[$p]}
  local block
  block=$(printf '%s   [load %s -> %s]%s\n' "$title" "$load_before" "$load_after" "$([ $same = yes ] || echo '   DIFFERS')")
  block+=$'\n'$(printf '  %-58s %10.1f ms %9s %7s %8s MiB %7s s cpu' "${side_names[$p]}" "$proj_ms" \
    "$([ "$inproc_ms" = - ] && echo - || printf '%.1f' "$inproc_ms")" "" "$proj_mib" "$proj_cpu")
  for ((i = 0; i < n; i++)); do
    local kind=${side_kinds[$i]} m
    m=$(echo "${all_ms[$i]}" | median)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$title" "${side_names[$i]}" "$kind" "$m" "${mibs[$i]}" "${cpus[$i]}" \
      "$load_before" "$same" >> "$results_file"
    [ "$kind" = peer ] || [ "$kind" = floor ] || continue
    local label="vs ${side_names[$i]}"
    [ "$kind" = floor ] && label="floor: ${side_names[$i]}"
    block+=$'\n'$(awk -v l="$label" -v a="$proj_ms" -v b="$m" -v ka="$proj_mib" -v kb="${mibs[$i]}" -v c="${cpus[$i]}" \
      'BEGIN { printf "  %-58s %10.1f ms %9s %6.2fx %8s MiB %7s s cpu", l, b, "", a / b, kb, c;
               if (ka + 0 > 0 && kb + 0 > 0) printf "   memory %5.2fx", ka / kb }')
  done
  [ $same = yes ] || block+=$'\n'$(sed 's/^/    /' "$tmp/check")
  echo "$block"
  results+=("$block")
  if [ "$profile" = 1 ]; then
    $prepare "${side_names[$p]}"
    perf_profile "$p" "$(echo "$title" | tr -c 'A-Za-z0-9' '_' | cut -c1-60)"
  fi
  reset_sides
}

# output_form FILE: format, pixel size and sampling factors of an image file
# (ImageMagick names 4:2:0 "2x2", libjpeg's writers "2x2,1x1,1x1").
output_form() {
  { "$identify" -format '%m %w x %h %[jpeg:sampling-factor]' "$1" 2> /dev/null || true; } | sed 's/\(,1x1\)*$//'
}

# first_file FOLDER PATTERN: the first file of that name in the folder, in name
# order (a path that is not there when there is none).
first_file() {
  local found
  found=$(find "$1" -name "$2" 2> /dev/null | sort | head -1 || true)
  echo "${found:-$1/$2}"
}

# orbisk_script SCRIPT N COMMAND TEMPLATE PATH...: writes SCRIPT, N orbisk-call
# processes in flight, each running COMMAND once per path of its consecutive
# share of the paths (as xargs -n would share them), one after the other; the
# JSON arguments are TEMPLATE with the path for its %s.
orbisk_script() {
  local script=$1 n=$2 command=$3 template=$4 per i p args
  shift 4
  per=$((($# + n - 1) / n))
  {
    echo 'pids=()'
    for ((i = 0; i < n; i++)); do
      args=$script.args-$i
      for p in "${@:i*per+1:per}"; do
        printf '%s\n' "$command"
        # shellcheck disable=SC2059
        printf "$template\n" "$p"
      done > "$args"
      echo "mapfile -t a < '$args'; \$T '$orbisk_call' \"\${a[@]}\" > /dev/null & pids+=(\$!)"
    done
    echo 'status=0; for p in "${pids[@]}"; do wait "$p" || status=1; done; exit $status'
  } > "$script"
}

header() {
  printf '%-60s %13s %9s %7s %12s %13s\n' "" "wall (median)" "in-proc" "proj/x" "peak" "cpu"
}

echo
echo "Quorvel against its peers: medians of $runs interleaved runs on cores $cores ($(getconf _NPROCESSORS_ONLN) in the machine)"
header

# ---------------------------------------------------------------- start-up

home startup
startup_prepare() { :; }
side "orbisk-call get_cache_config" "\$T '$orbisk_call' get_cache_config > /dev/null" project
side "exiftool -ver" "\$T exiftool -ver > /dev/null" peer
side "/bin/true" "\$T /bin/true" floor
measure "start-up: one process answering one small request" startup_prepare

# ---------------------------------------------------------------- listings

# Folder listing sorted by capture time: warm (capture times cached in the
# per-user cache file by an earlier run) and cold (no cache file).
for n in 1000 10000 50000; do
  dir=$data/list-$n
  printf '{"path":"%s","sortKey":"takenAt","sortDirection":"asc"}' "$dir" > "$tmp/args/list-$n.json"
  home "list-warm-$n"
  if selected "listing $n JPEG files by capture time, warm"; then
    read_in "$dir"
    "$orbisk_call" browse_directory "$(cat "$tmp/args/list-$n.json")" > /dev/null 2>&1
  fi
  warm_prepare() { read_in "$dir"; }
  side "orbisk-call browse_directory takenAt" "\$T '$orbisk_call' browse_directory \"\$(cat '$tmp/args/list-$n.json')\" > /dev/null" project
  side "listing_bench warm" "'$listing_bench' --list '$dir' warm" inproc
  side "find -printf" "\$T find '$dir' -printf '%T@ %s %p\n' > /dev/null" floor
  measure "listing $n JPEG files by capture time, warm" warm_prepare

  home "list-cold-$n"
  cold_prepare() {
    rm -rf "$XDG_CACHE_HOME"
    mkdir -p "$XDG_CACHE_HOME"
    read_in "$dir"
  }
  side "orbisk-call browse_directory takenAt" "\$T '$orbisk_call' browse_directory \"\$(cat '$tmp/args/list-$n.json')\" > /dev/null" project
  side "listing_bench cold" "'$listing_bench' --list '$dir' cold" inproc
  side "exiftool -fast2 -DateTimeOriginal" "\$T exiftool -q -fast2 -DateTimeOriginal '$dir' > /dev/null" peer
  side "find -printf" "\$T find '$dir' -printf '%T@ %s %p\n' > /dev/null" floor
  measure "listing $n JPEG files by capture time, cold" cold_prepare
done

# ---------------------------------------------------------------- thumbnails

# Thumbnails of 200 × 24 MP JPEGs, PNG of at most 640 px, from an empty cache:
# one at a time (one process for all files), and 4 in flight (4 processes,
# each a quarter of the files).
jpegs=$data/jpegs
jpeg_files=("$jpegs"/*.jpg)
home thumbnails
thumbnail_prepare() {
  rm -rf "$XDG_CACHE_HOME" "$jpegs"/.bench-cache-* "$tmp/thumbs"
  mkdir -p "$XDG_CACHE_HOME" "$tmp/thumbs/vips"
  read_in "$jpegs"
}
thumbnail_output() {
  case $1 in
    orbisk-call*) first_file "$XDG_CACHE_HOME" 'thumb-*.png' ;;
    vipsthumbnail*) echo "$tmp/thumbs/vips/$(basename "${jpeg_files[0]}" .jpg).png" ;;
  esac
}
thumb_json='{"imagePath":"%s","regenerate":false}'
orbisk_script "$tmp/scripts/thumbs-1.sh" 1 get_thumbnail "$thumb_json" "${jpeg_files[@]}"
orbisk_script "$tmp/scripts/thumbs-4.sh" 4 get_thumbnail "$thumb_json" "${jpeg_files[@]}"
printf '%s\n' 'for f in "$@"; do $T djpeg -scale 1/8 -outfile /dev/null "$f"; done' > "$tmp/scripts/djpeg-scaled.sh"

side "orbisk-call get_thumbnail x 200" "bash '$tmp/scripts/thumbs-1.sh'" project
side "bench_previews thumbnails, 1 thread" "'$previews_bench' thumbnails '$jpegs' 1" inproc
side "vipsthumbnail -s 640 (PNG)" "\$T vipsthumbnail -s 640 -o '$tmp/thumbs/vips/%s.png' '$jpegs'/*.jpg" peer
side "djpeg -scale 1/8, one process a file" "sh '$tmp/scripts/djpeg-scaled.sh' '$jpegs'/*.jpg" floor
measure "thumbnails 200 x 24 MP JPEG, 1 in flight" thumbnail_prepare thumbnail_output

side "orbisk-call get_thumbnail x 50, 4 processes" "bash '$tmp/scripts/thumbs-4.sh'" project 4
side "bench_previews thumbnails, 4 threads" "'$previews_bench' thumbnails '$jpegs' 4" inproc
side "vipsthumbnail -s 640 (PNG), 4 processes" "ls '$jpegs'/*.jpg | xargs -P4 -n50 \$T vipsthumbnail -s 640 -o '$tmp/thumbs/vips/%s.png'" peer 4
side "djpeg -scale 1/8, 4 in flight" "ls '$jpegs'/*.jpg | xargs -P4 -n50 sh '$tmp/scripts/djpeg-scaled.sh'" floor 4
measure "thumbnails 200 x 24 MP JPEG, 4 in flight" thumbnail_prepare thumbnail_output

# ---------------------------------------------------------------- RAW previews

# Display previews of 50 DNG files with a full-size embedded JPEG: the project
# searches the whole file and writes the preview into its cache; exiftool and
# dcraw write it into a folder (dcraw takes one file a process).
raws=$data/raws
raw_files=("$raws"/*.dng)
home previews
preview_prepare() {
  rm -rf "$XDG_CACHE_HOME" "$raws"/.bench-cache-* "$tmp/previews"
  mkdir -p "$XDG_CACHE_HOME" "$tmp/previews"/{exiftool,dcraw}
  read_in "$raws"
}
preview_output() {
  case $1 in
    orbisk-call*) first_file "$XDG_CACHE_HOME" '*.jpg' ;;
    exiftool*) echo "$tmp/previews/exiftool/$(basename "${raw_files[0]}" .dng).jpg" ;;
    dcraw*) echo "$tmp/previews/dcraw/$(basename "${raw_files[0]}").jpg" ;;
  esac
}
preview_json='{"imagePath":"%s","transform":null}'
orbisk_script "$tmp/scripts/previews-1.sh" 1 decode_raw_for_display "$preview_json" "${raw_files[@]}"
orbisk_script "$tmp/scripts/previews-4.sh" 4 decode_raw_for_display "$preview_json" "${raw_files[@]}"
printf '%s\n' 'to=$1; shift; for f in "$@"; do $T dcraw -e -c "$f" > "$to/$(basename "$f").jpg"; done' > "$tmp/scripts/dcraw-previews.sh"

side "orbisk-call decode_raw_for_display x 50" "bash '$tmp/scripts/previews-1.sh'" project
side "bench_previews previews, 1 thread" "'$previews_bench' previews '$raws' 1" inproc
side "exiftool -b -PreviewImage -w" "\$T exiftool -q -b -PreviewImage -w '$tmp/previews/exiftool/%f.jpg' '$raws'/*.dng" peer
side "dcraw -e, one process a file" "sh '$tmp/scripts/dcraw-previews.sh' '$tmp/previews/dcraw' '$raws'/*.dng" peer
side "cat of the files" "\$T cat '$raws'/*.dng > /dev/null" floor
measure "RAW previews 50 x 24 MP DNG, 1 in flight" preview_prepare preview_output

side "orbisk-call decode_raw_for_display x 13, 4 processes" "bash '$tmp/scripts/previews-4.sh'" project 4
side "bench_previews previews, 4 threads" "'$previews_bench' previews '$raws' 4" inproc
side "exiftool -b -PreviewImage -w, 4 processes" "ls '$raws'/*.dng | xargs -P4 -n13 \$T exiftool -q -b -PreviewImage -w '$tmp/previews/exiftool/%f.jpg'" peer 4
side "dcraw -e, 4 in flight" "ls '$raws'/*.dng | xargs -P4 -n13 sh '$tmp/scripts/dcraw-previews.sh' '$tmp/previews/dcraw'" peer 4
side "cat of the files, 4 in flight" "ls '$raws'/*.dng | xargs -P4 -n13 \$T cat > /dev/null" floor 4
measure "RAW previews 50 x 24 MP DNG, 4 in flight" preview_prepare preview_output

# ---------------------------------------------------------------- edited export

# One export of a 24 MP JPEG with a Display P3 profile to an sRGB JPEG: turned
# 2° with the zoom that hides the corners, the middle 90 % cropped, exposure
# +0.5 EV and contrast +15, long edge 2048 px, quality 90, 4:2:0. The vips
# command chain writes each step into its own format on disk (the way its
# command line chains operations); vips_peer runs the same operations in one
# libvips pipeline; ImageMagick in one command.
source=$data/export/p3.jpg
long_edge=2048
home export
export_prepare() {
  rm -rf "$tmp/export"
  mkdir -p "$tmp/export"/{project,inproc,chain,vips,magick,floor}
  read_in "$source"
}
export_output() {
  case $1 in
    orbisk-call*) echo "$tmp/export/project/p3.jpg" ;;
    vips\ command*) echo "$tmp/export/chain/p3.jpg" ;;
    libvips*) echo "$tmp/export/vips/p3.jpg" ;;
    ImageMagick*) echo "$tmp/export/magick/p3.jpg" ;;
  esac
}
edited_sidecar='{"transform":{"rotation":2,"fillRotation":true,"crop":{"x":0.05,"y":0.05,"width":0.9,"height":0.9}},"develop":{"exposure":0.5,"contrast":15}}'
printf '{"imagePath":"%s","sidecar":%s,"outputDir":"%s","format":"jpeg","quality":90,"resize":{"mode":"longEdge","value":%d,"noUpscale":true},"appendIfExists":false,"metadata":null}' \
  "$source" "$edited_sidecar" "$tmp/export/project" "$long_edge" > "$tmp/args/export.json"
# The geometry of the fill rotation and the crop, for the peers' command lines.
read -r zoom_a zoom_b zoom_c zoom_d crop_area scale < <(awk -v le="$long_edge" 'BEGIN {
  w = 6000; h = 4000; a = 2 * atan2(0, -1) / 180; c = cos(a); s = sin(a); z = s * (w / h) + c
  cw = 5400; ch = 3600
  printf "%.9f %.9f %.9f %.9f %d,%d,%d,%d %.9f\n", z * c, -z * s, z * s, z * c, 300, 200, cw, ch, le / cw }')
cat > "$tmp/scripts/vips-edited.sh" <<EOF
set -e
d=$tmp/export/chain
\$T vips icc_transform '$source' \$d/a.v srgb --embedded --intent relative
\$T vips affine \$d/a.v \$d/b.v "$zoom_a $zoom_b $zoom_c $zoom_d" --interpolate bicubic --idx -3000 --idy -2000 --odx 3000 --ody 2000 --oarea "${crop_area//,/ }"
\$T vips colourspace \$d/b.v \$d/c.v scrgb
\$T vips linear -- \$d/c.v \$d/d.v $(awk 'BEGIN { printf "%.6f %.6f", sqrt(2) * 1.15, 0.18 * (1 - 1.15) }')
\$T vips linear \$d/d.v \$d/e.v 0.18 1
\$T vips divide \$d/d.v \$d/e.v \$d/f.v
\$T vips colourspace \$d/f.v \$d/g.v srgb
\$T vips resize \$d/g.v "\$d/p3.jpg[Q=90,subsample-mode=on]" $scale
rm -f \$d/?.v
EOF
side "orbisk-call export_image" "\$T '$orbisk_call' export_image \"\$(cat '$tmp/args/export.json')\" > /dev/null" project
side "export_bench edited-one" "'$export_bench' edited-one '$source' '$tmp/export/inproc' $long_edge" inproc
side "vips command chain (8 processes, .v on disk)" "bash '$tmp/scripts/vips-edited.sh'" peer
side "libvips in one process (vips_peer)" "\$T '$vips_peer' edited '$source' '$tmp/export/vips/p3.jpg' $long_edge" peer
side "ImageMagick convert" "\$T $magick '$source' -profile '$srgb_icc' -virtual-pixel black -define distort:viewport=5400x3600+300+200 -distort SRT '3000,2000 $(awk -v a="$zoom_a" -v b="$zoom_b" 'BEGIN { printf "%.9f", sqrt(a * a + b * b) }') 2' +repage -colorspace RGB -evaluate multiply $(awk 'BEGIN { printf "%.6f", sqrt(2) * 1.15 }') -evaluate add -2.7% \\( +clone -evaluate multiply 0.18 -evaluate add 100% \\) -compose DivideDst -composite -colorspace sRGB -resize ${long_edge}x${long_edge} -quality 90 -sampling-factor 4:2:0 '$tmp/export/magick/p3.jpg'" peer
side "djpeg of the source (full decode)" "\$T djpeg -outfile /dev/null '$source'" floor
measure "export 24 MP P3 JPEG: turn 2°, crop 90 %, develop, 2048 px, q90" export_prepare export_output

# ---------------------------------------------------------------- bulk export

# The bulk export road: 20 × 24 MP JPEGs cropped to their middle 80 % and
# halved (2400 × 1600), JPEG quality 90 4:2:0, EXIF carried, one file after the
# other: the project as one process for the 20, vips as a crop into its own
# format on disk and a resize (2 processes a picture), vips_peer as one libvips
# process for the 20, ImageMagick as one process a picture.
bulk=$data/bulk
bulk_files=("$bulk"/*.jpg)
home bulk
bulk_prepare() {
  rm -rf "$tmp/bulk"
  mkdir -p "$tmp/bulk"/{project,inproc,chain,vips,magick}
  read_in "$bulk"
}
bulk_output() {
  local name
  name=$(basename "${bulk_files[0]}")
  case $1 in
    orbisk-call*) echo "$tmp/bulk/project/$name" ;;
    vips\ crop*) echo "$tmp/bulk/chain/$name" ;;
    libvips*) echo "$tmp/bulk/vips/$name" ;;
    ImageMagick*) echo "$tmp/bulk/magick/$name" ;;
  esac
}
orbisk_script "$tmp/scripts/bulk-project.sh" 1 export_image \
  '{"imagePath":"%s","sidecar":{"transform":{"crop":{"x":0.1,"y":0.1,"width":0.8,"height":0.8}}},"outputDir":"'"$tmp/bulk/project"'","format":"jpeg","quality":90,"resize":{"mode":"percent","value":50,"noUpscale":true},"appendIfExists":false,"metadata":null}' \
  "${bulk_files[@]}"
printf '%s\n' 'to=$1; shift; for f in "$@"; do $T vips crop "$f" "$to/crop.v" 600 400 4800 3200 && $T vips resize "$to/crop.v" "$to/$(basename "$f")[Q=90,subsample-mode=on]" 0.5; done; rm -f "$to/crop.v"' > "$tmp/scripts/vips-bulk.sh"
printf '%s\n' 'to=$1; shift; for f in "$@"; do $T '"$magick"' "$f" -crop 4800x3200+600+400 +repage -resize 50% -quality 90 -sampling-factor 4:2:0 "$to/$(basename "$f")"; done' > "$tmp/scripts/magick-bulk.sh"
printf '%s\n' 'for f in "$@"; do $T djpeg -outfile /dev/null "$f"; done' > "$tmp/scripts/djpeg-full.sh"
side "orbisk-call export_image x 20" "bash '$tmp/scripts/bulk-project.sh'" project
side "export_bench bulk" "'$export_bench' bulk '$bulk' '$tmp/bulk/inproc'" inproc
side "vips crop + resize (2 processes a file, .v on disk)" "sh '$tmp/scripts/vips-bulk.sh' '$tmp/bulk/chain' '$bulk'/*.jpg" peer
side "libvips in one process (vips_peer)" "\$T '$vips_peer' bulk '$tmp/bulk/vips' '$bulk'/*.jpg" peer
side "ImageMagick convert, one process a file" "sh '$tmp/scripts/magick-bulk.sh' '$tmp/bulk/magick' '$bulk'/*.jpg" peer
side "djpeg of the sources (full decode)" "sh '$tmp/scripts/djpeg-full.sh' '$bulk'/*.jpg" floor
measure "bulk export 20 x 24 MP JPEG: crop 80 %, half, q90" bulk_prepare bulk_output

# ---------------------------------------------------------------- grouping

# Similar-photo grouping of 1,000 photographs (200 scenes, 5 shots each) by
# difference hash: cold with no hashes stored, warm with the folder's hashes
# (the peer's fingerprint file) from an earlier run.
# (The folder itself, not a link to it: findimagedupes does not follow one.)
scenes=$(cd "$data/scenes" && pwd -P)
home grouping
paths_json=$(find "$scenes" -maxdepth 1 -name '*.jpg' | sort | awk 'BEGIN { printf "[" } { printf "%s\"%s\"", (NR > 1 ? "," : ""), $0 } END { printf "]" }')
printf '%s' "{\"paths\":$paths_json,\"options\":null,\"jobId\":1}" > "$tmp/args/grouping.json"
group_cmd="\$T '$orbisk_call' begin_similar_grouping {} group_similar_images \"\$(cat '$tmp/args/grouping.json')\" > /dev/null"
grouping_cold() {
  rm -rf "$scenes/quorvel" "$XDG_CACHE_HOME" "$tmp/fingerprints"
  mkdir -p "$XDG_CACHE_HOME"
  read_in "$scenes"
}
side "orbisk-call group_similar_images" "$group_cmd" project
side "findimagedupes" "\$T findimagedupes -q '$scenes' > /dev/null" peer
side "djpeg -scale 1/8, 4 in flight" "ls '$scenes'/*.jpg | xargs -P4 -n250 sh '$tmp/scripts/djpeg-scaled.sh'" floor 4
measure "grouping 1000 JPEG (2.7 MP) by dHash, cold" grouping_cold

grouping_warm() { read_in "$scenes"; }
if selected "grouping 1000 JPEG (2.7 MP) by dHash, warm"; then
  grouping_cold
  T= bash -c "$group_cmd" 2> /dev/null
  findimagedupes -q -f "$tmp/fingerprints" "$scenes" > /dev/null
fi
side "orbisk-call group_similar_images" "$group_cmd" project
side "findimagedupes -f (fingerprints kept)" "\$T findimagedupes -q -f '$tmp/fingerprints' '$scenes' > /dev/null" peer
side "find -printf" "\$T find '$scenes' -printf '%T@ %s %p\n' > /dev/null" floor
measure "grouping 1000 JPEG (2.7 MP) by dHash, warm" grouping_warm

echo
echo "Quorvel against its peers: medians of $runs interleaved runs on cores $cores ($(getconf _NPROCESSORS_ONLN) in the machine)"
echo "proj/x: the project's wall time over the line's; memory: the project's peak over the line's"
header
printf '%s\n' "${results[@]}"
echo "every median: $results_file"
