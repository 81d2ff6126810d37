#!/usr/bin/env bash
# Restore throughput and memory of the built program against a plain copy of the same bytes.
#
# For each image size (GiB): writes an image of that size (half random bytes, a quarter zeros, a
# quarter text) stored by the demo chain generator as a full backup of 1 MiB blocks, LZ4 and
# AES-256 under a password, together with the raw image; then, in the same run and alternating,
# three times each:
#   restore: extract -restore into an empty folder, then sync
#   copy:    cp of the raw image, then sync
# and prints the wall times, the ratio of the median restore to the median copy and the peak
# resident memory of extract (GNU time -v). Targets: ratio <= 1.0, peak RSS <= 128 MiB.
# For the first size it also writes a chain of one full backup and 29 increments of the same
# image and times -dir of the newest increment (target: under 0.2 s).
#
# The page cache is dropped before every run when /proc/sys/vm/drop_caches is writable (root on
# the host); otherwise it is not, and the output says so: the raw image and the backup file may
# then be read from memory, in both measurements alike.
#
# usage: bench/restore_bench.sh [--sizes "2 4"] [--runs 3] [--work DIR]
# Builds with scripts/build first unless BENCH_NO_BUILD=1. Needs about 5 x the image size free
# in the work folder (default build/restore-bench); the files of a size are removed after it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
sizes="2 4"
runs=3
work="$build_dir/restore-bench"
password="bench-password"
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--sizes \"2 4\"] [--runs 3] [--work DIR]" >&2; exit 2 ;;
  esac
done

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then BUILD_DIR=$build_dir "$root/scripts/build" >&2; fi
extract="$build_dir/extract"
generator="$build_dir/extract_demo_chain"
gnu_time=/usr/bin/time
[ -x "$gnu_time" ] || { echo "GNU time (/usr/bin/time) is needed for the peak RSS." >&2; exit 1; }

drop_caches() {
  sync
  if [ -w /proc/sys/vm/drop_caches ] && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then return 0; fi
  return 1
}
if drop_caches; then
  cache_note="page cache dropped before every run"
else
  cache_note="page cache NOT dropped (no write access to /proc/sys/vm/drop_caches): reads may come from memory"
fi

now_ns() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "extract restore benchmark: $(nproc) processors, $cache_note"
mkdir -p "$work"
first=1
for size in $sizes; do
  dir="$work/${size}g"
  rm -rf "$dir"
  mkdir -p "$dir"
  echo
  echo "== ${size} GiB image: writing the raw image and its full backup (1 MiB blocks, LZ4, AES-256)"
  start=$(now_ns)
  "$generator" --machine db01 --increments 0 --image-size "${size}GiB" --block-size 1MiB --password "$password" \
    --sources "$dir/sources" "$dir/chain" >/dev/null
  echo "   written in $(seconds $(($(now_ns) - start))) s"
  backup=$(ls "$dir"/chain/*.ksf)
  image=$(ls "$dir"/sources/*/db01.img)
  echo "   raw image $(du -h --apparent-size "$image" | cut -f1), backup file $(du -h "$backup" | cut -f1)"

  restore_times=""
  copy_times=""
  peak_kib=0
  for run in $(seq 1 "$runs"); do
    rm -rf "$dir/copy" "$dir/restored"
    mkdir "$dir/restored"
    drop_caches || true
    start=$(now_ns)
    cp "$image" "$dir/copy"
    sync
    copy_ns=$(($(now_ns) - start))
    rm -f "$dir/copy"

    drop_caches || true
    start=$(now_ns)
    "$gnu_time" -v -o "$dir/time.txt" "$extract" -restore -vm db01 -password "$password" "$backup" "$dir/restored" \
      >"$dir/restore.out"
    sync
    restore_ns=$(($(now_ns) - start))
    cmp -s "$image" "$dir/restored/db01(vm-102)/db01.img" || { echo "restored image differs from the source" >&2; exit 1; }
    kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/time.txt")
    [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
    echo "   run $run: cp+sync $(seconds "$copy_ns") s, restore+sync $(seconds "$restore_ns") s, extract peak RSS $((kib / 1024)) MiB"
    copy_times="$copy_times $copy_ns"
    restore_times="$restore_times $restore_ns"
  done
  copy_median=$(echo "$copy_times" | median)
  restore_median=$(echo "$restore_times" | median)
  ratio=$(awk -v r="$restore_median" -v c="$copy_median" 'BEGIN { printf "%.2f", r / c }')
  verdict_ratio=$(awk -v x="$ratio" 'BEGIN { print (x <= 1.0) ? "met" : "MISSED" }')
  verdict_rss=$([ "$peak_kib" -le $((128 * 1024)) ] && echo met || echo MISSED)
  echo "   median: cp+sync $(seconds "$copy_median") s, restore+sync $(seconds "$restore_median") s"
  echo "   ratio restore/cp: $ratio (target <= 1.0: $verdict_ratio)"
  echo "   peak RSS of extract: $((peak_kib / 1024)) MiB (target <= 128 MiB: $verdict_rss)"
  rm -rf "$dir/restored" "$dir/copy"

  if [ "$first" = 1 ]; then
    first=0
    echo
    echo "== -dir of a chain of one full backup and 29 increments of the ${size} GiB image"
    "$generator" --machine db01 --increments 29 --image "$image" --block-size 1MiB --password "$password" \
      "$dir/chain30" >/dev/null
    newest=$(ls "$dir"/chain30/*.ksi | tail -n 1)
    dir_times=""
    for run in $(seq 1 5); do
      start=$(now_ns)
      "$extract" -dir "$newest" -password "$password" >"$dir/dir.out"
      ns=$(($(now_ns) - start))
      grep -q db01 "$dir/dir.out" || { echo "-dir did not list db01" >&2; exit 1; }
      dir_times="$dir_times $ns"
      echo "   run $run: $(seconds "$ns") s"
    done
    dir_median=$(echo "$dir_times" | median)
    echo "   median $(seconds "$dir_median") s (target < 0.2 s: $(awk -v n="$dir_median" 'BEGIN { print (n < 2e8) ? "met" : "MISSED" }'))"
    rm -rf "$dir/chain30"
  fi
  rm -rf "$dir"
done
