#!/usr/bin/env bash
# tests/golden/record.sh <build-dir> <out-dir>
#
# Records what the image pipeline makes of every test fixture, through
# orbisk-call as the program runs it: every export road (each fixture in each
# format, plus an edited and resized export and one without metadata), the
# overwrite, thumbnails, screen stand-ins, RAW display previews, edited
# previews, histograms, horizons, focus warnings, EXIF details and the EXIF
# index, the listing JSON (by name and by capture time) of the fixture folder,
# and the embeddings of both similarity models with the groups they give. The
# models are made by quorvel-golden-models with fixed weights (no download).
# Each reply (or failure text) goes to <out-dir>/<case>.txt, each file a
# command wrote beside it, so two recordings compare byte for byte
# with tests/golden/compare.sh.
#
# The work happens in one fixed scratch folder (cache keys hold the paths and
# times of the files), so run one recording at a time. The fixtures are
# recorded four at once, each with a home (and cache) of its own.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: record.sh <build-dir> <out-dir>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
call="$build/tools/orbisk-call/orbisk-call"
make_fixtures="$build/tests/pipeline/fixtures/quorvel-fixtures"
make_models="$build/tests/analysis/quorvel-golden-models"
for program in "$call" "$make_fixtures" "$make_models"; do
  [[ -x "$program" ]] || { echo "record.sh: $program is missing; build first" >&2; exit 1; }
done
if [[ -n "$(ls -A "$out")" ]]; then
  echo "record.sh: $out is not empty" >&2
  exit 1
fi

work="${TMPDIR:-/tmp}/quorvel-golden"
rm -rf "$work"
mkdir -p "$work/in" "$work/home"
trap 'rm -rf "$work"' EXIT
"$make_fixtures" "$work/in" >/dev/null
# One time for every file, so the cache keys do not depend on when the run was.
touch -d '2024-05-01 12:00:00 UTC' "$work/in"/* "$work/in"

# The program's resources with the made MobileNetV3 model beside them.
mkdir -p "$work/resources"
ln -s "$build/nikon-sdk" "$work/resources/nikon-sdk"
models="$work/home/folder/data/dev.local.orbisk/models"
mkdir -p "$models"
ORBISK_MODEL_SHA256=$("$make_models" "$work/resources" "$models")

export ORBISK_RESOURCE_DIR="$work/resources" ORBISK_MODEL_SHA256 LC_ALL=C.UTF-8 call work out
unset XDG_RUNTIME_DIR

# home <name>: a home of its own for what follows.
home() {
  export HOME="$work/home/$1" XDG_CONFIG_HOME="$work/home/$1/config" XDG_DATA_HOME="$work/home/$1/data"
  export XDG_CACHE_HOME="$work/home/$1/cache"
  mkdir -p "$HOME"
}

# run <case> <command> <json>: the reply (or the failure and its exit code)
# with the scratch folder written as @, and every file the reply names copied.
# Cache names hash the times of cached files written during the run, so the
# reply shows them as <key>; the cached files themselves are compared.
# Several commands in a row run in one process: run <case> <command> <json> <command> <json> …
run() {
  local name=$1 reply status=0
  shift
  reply=$("$call" "$@" 2>"$HOME/stderr") || status=$?
  {
    echo "$reply"
    [[ $status -eq 0 ]] || { echo "exit $status"; grep -v '"channel"' "$HOME/stderr" || true; }
  } | sed -E "s|$work|@|g; s|(orbisk-cache/[a-z]*-?)[0-9a-f]{16}|\\1<key>|g" >"$out/$name.txt"
  local path n=0
  # Files the command wrote (the fixtures it was given are recorded once, by the run).
  for path in $(grep -oE "\"$work/[^\"]+\"" <<<"$reply" | tr -d '"' | grep -v "^$work/in/" | sort -u); do
    if [[ -f "$path" ]]; then
      n=$((n + 1))
      cp "$path" "$out/$name.file$n.${path##*.}"
    fi
  done
}

# export <case> <image> <format> [<sidecar> <resize> <metadata>]: into a fresh folder.
export_case() {
  local name=$1 image=$2 format=$3 sidecar=${4:-'{}'} resize=${5:-null} metadata=${6:-null}
  local dir="$work/out/$name"
  mkdir -p "$dir"
  run "$name" export_image "{\"imagePath\":\"$image\",\"sidecar\":$sidecar,\"outputDir\":\"$dir\",\"format\":\"$format\",\"quality\":90,\"resize\":$resize,\"appendIfExists\":false,\"metadata\":$metadata}"
}

edited='{"develop":{"exposure":0.4,"contrast":0.2,"highlights":-0.3,"shadows":0.25,"saturation":0.15},"transform":{"rotation":3.5,"orientationRotation":90,"crop":{"x":0.1,"y":0.05,"width":0.7,"height":0.8},"fillRotation":true}}'
transform='{"rotation":2.0,"orientationRotation":270,"crop":{"x":0.2,"y":0.1,"width":0.6,"height":0.7},"fillRotation":false}'
develop='{"exposure":-0.3,"contrast":0.3,"highlights":0.2,"shadows":-0.1,"saturation":-0.2,"toneProfile":"vivid"}'
resize='{"mode":"longEdge","value":40,"noUpscale":true}'
strip='{"stripExif":true,"stripXmpIptc":true,"colorProfile":null}'

# record_image <image>: every road for one fixture.
record_image() {
  local image=$1 base format copy
  base=$(basename "$image")
  home "$base"
  for format in jpeg png webp tiff8 tiff16; do
    export_case "export-$format-$base" "$image" "$format"
  done
  export_case "export-jpeg-edited-$base" "$image" jpeg "$edited" "$resize"
  export_case "export-tiff16-edited-$base" "$image" tiff16 "$edited" "$resize"
  export_case "export-jpeg-stripped-$base" "$image" jpeg '{}' null "$strip"
  run "thumbnail-$base" get_thumbnail "{\"imagePath\":\"$image\",\"regenerate\":false}"
  run "screen-$base" get_thumbnail "{\"imagePath\":\"$image\",\"regenerate\":false,\"size\":1024}"
  run "display-$base" decode_raw_for_display "{\"imagePath\":\"$image\"}"
  run "display-turned-$base" decode_raw_for_display "{\"imagePath\":\"$image\",\"transform\":$transform}"
  run "developed-$base" develop_generic_preview "{\"imagePath\":\"$image\",\"develop\":$develop,\"transform\":$transform}"
  run "histogram-$base" compute_histogram "{\"imagePath\":\"$image\"}"
  run "histogram-edited-$base" compute_histogram "{\"imagePath\":\"$image\",\"sidecar\":$edited}"
  run "horizon-$base" detect_horizon "{\"imagePath\":\"$image\"}"
  run "exif-$base" read_exif "{\"imagePath\":\"$image\"}"
  # The overwrite changes the file itself: on a copy, which is recorded after.
  copy="$work/overwrite/$base"
  mkdir -p "$work/overwrite"
  cp -p "$image" "$copy"
  run "overwrite-$base" overwrite_image "{\"imagePath\":\"$copy\",\"sidecar\":$edited}"
  cp "$copy" "$out/overwrite-$base.file"
}
export edited transform develop resize strip
export -f home run export_case record_image

images=()
for image in "$work/in"/*; do images+=("$image"); done
list=$(printf '"%s",' "${images[@]}")

home folder
run listing browse_directory "{\"path\":\"$work/in\",\"sortKey\":\"fileName\"}"
run listing-taken browse_directory "{\"path\":\"$work/in\",\"sortKey\":\"takenAt\"}"
run exif-index read_exif_index "{\"paths\":[${list%,}]}"
run export-support check_export_support "{\"imagePaths\":[${list%,}]}"
run focus get_focus_warnings "{\"paths\":[${list%,}],\"cachedOnly\":false}"
for algorithm in aiCosine dinoV2SmallCosine; do
  run "groups-$algorithm" begin_similar_grouping '{}' group_similar_images \
    "{\"paths\":[${list%,}],\"options\":{\"algorithm\":\"$algorithm\",\"threshold\":90},\"jobId\":1}"
done
# The pass fills the cache files in whatever order its images finish: compared with sorted keys.
for cache in "$work/in/quorvel"/embeddings_*.json; do
  python3 -c 'import json, sys; json.dump(json.load(open(sys.argv[1])), sys.stdout, indent=1, sort_keys=True)' \
    "$cache" >"$out/$(basename "$cache")"
done
for image in "${images[@]}"; do cp "$image" "$out/fixture-$(basename "$image")"; done
printf '%s\0' "${images[@]}" | xargs -0 -n1 -P4 bash -c 'record_image "$1"' record_image
echo "recorded $(ls "$out" | wc -l) files into $out"
