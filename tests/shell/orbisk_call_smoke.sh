#!/bin/sh
# orbisk-call runs the programs' start-up and then one command: the cache
# statistics and the cache limits work from a fresh user, a start-up failure
# ends with exit code 1 and its message.
set -u
call="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
unset XDG_RUNTIME_DIR ORBISK_RESOURCE_DIR
failed=0
expect() {  # expect NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected [$2], got [$3]"
    failed=1
  fi
}

out=$("$call" get_cache_stats '{}'); expect "get_cache_stats exit" 0 $?
expect "get_cache_stats reply" '{"sizeBytes":0,"fileCount":0}' "$out"
expect "private cache folder" 700 "$(stat -c %a "$home/cache/dev.local.orbisk")"

mkdir -p "$home/cache/dev.local.orbisk/orbisk-cache"
printf 'x' > "$home/cache/dev.local.orbisk/orbisk-cache/thumb-0.jpg"
touch -d '2000-01-01' "$home/cache/dev.local.orbisk/orbisk-cache/thumb-0.jpg"
out=$("$call" set_cache_config '{"maxSizeMb":1,"maxAgeDays":1}'); expect "set_cache_config exit" 0 $?
expect "set_cache_config reply" 'null' "$out"
expect "pruned by age" no "$([ -e "$home/cache/dev.local.orbisk/orbisk-cache/thumb-0.jpg" ] && echo yes || echo no)"

out=$("$call" set_cache_config '{"maxSizeMb":"1","maxAgeDays":1}' 2>&1); expect "bad argument exit" 1 $?
case "$out" in "invalid argument \`maxSizeMb\` for command set_cache_config"*) ;; *) expect "bad argument" "argument failure" "$out" ;; esac

# An argument nested 60,000 deep is refused by its name; copying it would have
# taken one stack frame per level.
deep=$(awk 'BEGIN { for (i = 0; i < 60000; i++) printf "["; for (i = 0; i < 60000; i++) printf "]" }')
out=$("$call" save_sidecar "{\"imagePath\":\"$home/a.jpg\",\"data\":$deep}" 2>&1); expect "deep argument exit" 1 $?
expect "deep argument" "invalid argument \`data\` for command save_sidecar: nested more than 32 levels deep" "$out"

mkdir -p "$home/config/dev.local.orbisk"
printf '{"directory":"relative/orbisk-cache"}' > "$home/config/dev.local.orbisk/cache-location.json"
err=$("$call" get_cache_stats '{}' 2>&1 >/dev/null); expect "fatal setup exit" 1 $?
expect "fatal setup message" "キャッシュ保存先には絶対パスが必要です" "$err"

mkdir -p "$home/drive/orbisk-cache"
printf 'other' > "$home/drive/orbisk-cache/stray.jpg"
printf '{"directory":null,"pending":"%s"}' "$home/drive/orbisk-cache" > "$home/config/dev.local.orbisk/cache-location.json"
out=$("$call" get_cache_stats '{}' 2>"$home/stderr"); expect "failed move exit" 0 $?
expect "failed move keeps the old cache" '{"sizeBytes":0,"fileCount":0}' "$out"
grep -q "キャッシュの移動に失敗しました。元の保存先を使用します。" "$home/stderr" || expect "move message on stderr" found missing

exit $failed
