#!/usr/bin/env bash
# Fuzzes the readers of outside data with clang's libFuzzer under ASan and UBSan, for a time
# budget per target; the targets run side by side.
#   tests/fuzz/run.sh [seconds] [expr|ini|table|template ...]   (default 60 s, every target)
# A run starts from cases/<target> (named cases), corpus/<target> and what earlier runs found, then
# rewrites corpus/<target> as a small set of inputs that covers what they all cover; the suite
# replays both folders.
# Inputs that fail are left in build-fuzz/findings/<target>/ and fuzzing goes on past them.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
budget=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(expr ini table template)

if ! command -v clang++ >/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends clang
fi

build=$top/build-fuzz
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVY_FUZZ=ON -DVY_SANITIZE=ON -DVY_WERROR=OFF -DVY_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target fuzz_table_seeds "${targets[@]/#/fuzz_}"

declare -A max_len=([expr]=1024 [ini]=2048 [table]=16384 [template]=1024)
declare -A forks=([expr]=1 [ini]=1 [table]=2 [template]=1)  # the table target is the slowest
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
# Scratch files of the targets, on tmpfs when there is one; a crashed run leaves its own behind.
TMPDIR=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/vy-fuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
for t in "${targets[@]}"; do
  (
    src=$top/tests/fuzz corpus=$top/tests/fuzz/corpus/$t work=$build/work/$t findings=$build/findings/$t
    mkdir -p "$corpus" "$src/cases/$t" "$work" "$findings"
    [ "$t" = table ] && "$build/tests/fuzz/fuzz_table_seeds" "$work"
    fuzz=("$build/tests/fuzz/fuzz_$t" -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$t]}")
    dict=()
    [ -f "$src/$t.dict" ] && dict=(-dict="$src/$t.dict")
    "${fuzz[@]}" "${dict[@]}" -fork="${forks[$t]}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -max_total_time="$budget" -artifact_prefix="$findings/" "$work" "$corpus" "$src/cases/$t" \
      >"$build/fuzz_$t.log" 2>&1 || true
    merged=$build/merged/$t
    rm -rf "$merged" && mkdir -p "$merged"
    # Kept: one input per newly covered edge (hit counts aside), so that the folder stays small;
    # the full set stays in $work for the next run.
    "${fuzz[@]}" -merge=1 -use_counters=0 "$merged" "$src/cases/$t" "$corpus" "$work" >>"$build/fuzz_$t.log" 2>&1
    # The merge names inputs by their SHA-1; the named cases are kept under their own names.
    named=$(cd "$src/cases/$t" && sha1sum -- * 2>/dev/null | cut -d' ' -f1 || true)
    find "$corpus" -type f -delete
    for f in "$merged"/*; do grep -qx "$(basename "$f")" <<<"$named" || cp "$f" "$corpus/"; done
    echo "$t: $(ls "$corpus" | wc -l) inputs kept, $(ls "$findings" | wc -l) findings in $findings"
  ) &
done
wait
