#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Restore throughput and memory of the built program against a plain copy of the same bytes, the
# cost of long chains and of -dir.
#
# 1. Full restore. For each image size (GiB): writes an image of that size (half random bytes, a
#    quarter zeros, a quarter text) stored by the demo chain generator as a full backup of 1 MiB
#    blocks, LZ4 and AES-256 under a password, together with the raw image; then, alternating,
#    --runs times each:
#      restore: extract -restore into an empty folder, then sync
#      copy:    cp of the raw image, then sync
#    and prints the wall times, the ratio of the median restore to the median copy and the peak
#    resident memory of extract (GNU time -v). Targets: ratio <= 1.0, peak RSS <= 128 MiB. With
#    --baseline PROGRAM that build's extract restores the same backup right after this one's.
# 2. Long chains (--chains "10 30 100", image of --chain-image-size): one chain of a full backup
#    and max-1 increments; for each count N, the restore of point N (the newest of an N-point
#    chain) against the restore of the full backup, alternating. Prints both medians, their ratio
#    (target <= 1.1) and the peak RSS of every run (target <= 128 MiB, flat in N), and the MD5 of
#    the image restored from point N so that builds can be compared. Each is run for every mode of
#    --chain-salts (default both): shared, one set of key sets for the whole chain; per-file, key
#    sets and a password salt of each file's own with its metadata encrypted under a meta key set of
#    the file, as chains of several writers have. Point N must restore to the same bytes in every
#    mode. With --baseline PROGRAM another build's extract restores both points in each run too,
#    right after this build's, and its medians and ratio are printed beside them.
# 3. -dir of the newest file of a 30-file chain whose files each carry their own key sets and
#    password salt (target: under 0.2 s), and of one whose files share them.
#
# 4. Windows (--only windows, not in the default set): for each image size, the same encrypted
#    full backup restored by extract.exe of build-win/ under wine, beside `cmd /c copy` of the raw
#    image under wine, and beside them this build's extract and cp, alternating, --runs times each;
#    prints the medians and the ratio of the wine restore to the wine copy (target <= 1.5). Needs
#    build-win/ built and its wine prefix made (scripts/test --windows).
#
# --cache cold (default) drops the page cache before every run: all of it when /proc/sys/vm/drop_caches
# is writable (root on the host), else the pages of the files a run reads (posix_fadvise DONTNEED
# through dd, which needs no rights). --cache warm reads both files of a comparison once beforehand
# so that every run reads from memory. The output says which.
# --cpus LIST (taskset's form, e.g. "0,1") runs cp and extract on those processors only.
#
# usage: bench/restore_bench.sh [--sizes "2 4"] [--runs 3] [--work DIR] [--cache cold|warm]
#                               [--chains "10 30 100"] [--chain-image-size 512MiB] [--only full,chain,dir,windows]
#                               [--cpus LIST] [--chain-salts "shared per-file"] [--baseline PROGRAM]
# Builds with scripts/build first unless BENCH_NO_BUILD=1. Needs about 5 x the largest image size
# free in the work folder (default build/restore-bench); the files of a section are removed after it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
sizes="2 4"
runs=3
work="$build_dir/restore-bench"
password="bench-password"
cache=cold
chains="10 30 100"
chain_image_size=512MiB
only="full,chain,dir"
cpus=""
chain_salts="shared per-file"
baseline=""
usage="usage: $0 [--sizes \"2 4\"] [--runs 3] [--work DIR] [--cache cold|warm] [--chains \"10 30 100\"] [--chain-image-size 512MiB] [--only full,chain,dir,windows] [--cpus LIST] [--chain-salts \"shared per-file\"] [--baseline PROGRAM]"
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --chains) chains=$2; shift 2 ;;
    --chain-image-size) chain_image_size=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --chain-salts) chain_salts=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
case "$cache" in cold|warm) ;; *) echo "$usage" >&2; exit 2 ;; esac
for salts in $chain_salts; do case "$salts" in shared|per-file) ;; *) echo "$usage" >&2; exit 2 ;; esac; done
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "--baseline $baseline is no program" >&2; exit 2; }
wants() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then BUILD_DIR=$build_dir "$root/scripts/build" >&2; fi
extract="$build_dir/extract"
generator="$build_dir/extract_demo_chain"
gnu_time=/usr/bin/time
[ -x "$gnu_time" ] || { echo "GNU time (/usr/bin/time) is needed for the peak RSS." >&2; exit 1; }

pin=()
if [ -n "$cpus" ]; then
  command -v taskset >/dev/null || { echo "taskset is needed for --cpus." >&2; exit 1; }
  pin=(taskset -c "$cpus")
fi

can_drop=0
# Root in a container may see the file writable and still be refused: try it.
if [ "$cache" = cold ] && sync && (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then can_drop=1; fi
# Before a timed run: a cold cache when asked (all of it when possible, else the given files'
# pages), otherwise the given files in memory.
prepare_cache() {
  sync
  if [ "$can_drop" = 1 ] && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then return 0; fi
  local file
  if [ "$cache" = cold ]; then
    # count=0 with nocache drops the whole file's clean pages.
    for file in "$@"; do dd if="$file" iflag=nocache count=0 status=none; done
    return 0
  fi
  for file in "$@"; do cat "$file" >/dev/null; done
}
if [ "$can_drop" = 1 ]; then
  cache_note="page cache dropped before every run"
elif [ "$cache" = warm ]; then
  cache_note="warm page cache: the files read are in memory before every run"
else
  cache_note="cold: the pages of the files read are dropped before every run (no write access to /proc/sys/vm/drop_caches)"
fi
if [ -n "$cpus" ]; then cpu_note="cp and extract on processors $cpus"; else cpu_note="all processors"; fi

now_ns() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak_kib_of() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v x="$1" -v limit="$2" 'BEGIN { print (x <= limit) ? "met" : "MISSED" }'; }

# Times one restore (extract -restore + sync) into an empty folder, by the given program or this
# build's; sets run_ns and run_kib.
timed_restore() {
  local backup=$1 out=$2 program=${3:-$extract}
  rm -rf "$out"
  mkdir -p "$out"
  local start
  start=$(now_ns)
  "${pin[@]}" "$gnu_time" -v -o "$work/time.txt" "$program" -restore -vm db01 -password "$password" "$backup" "$out" \
    >"$work/restore.out"
  sync
  run_ns=$(($(now_ns) - start))
  run_kib=$(peak_kib_of "$work/time.txt")
  run_user=$(awk -F': ' '/User time \(seconds\)/ { print $2 }' "$work/time.txt")
  run_sys=$(awk -F': ' '/System time \(seconds\)/ { print $2 }' "$work/time.txt")
}

# Times cp of the image and sync, from the prepared cache; sets copy_ns. The copy is removed after.
timed_copy() {
  local image=$1 copy=$2 start
  rm -f "$copy"
  prepare_cache "$image"
  start=$(now_ns)
  "${pin[@]}" cp "$image" "$copy"
  sync
  copy_ns=$(($(now_ns) - start))
  rm -f "$copy"
}

echo "extract restore benchmark: $(nproc) processors ($cpu_note), load average $(cut -d' ' -f1-3 /proc/loadavg), $cache_note"
mkdir -p "$work"

if wants full; then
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
    base_times=""
    peak_kib=0
    [ -n "$baseline" ] && echo "   baseline: $baseline, run right after this build in every run"
    for run in $(seq 1 "$runs"); do
      timed_copy "$image" "$dir/copy"

      prepare_cache "$backup"
      timed_restore "$backup" "$dir/restored"
      cmp -s "$image" "$dir/restored/db01(vm-102)/db01.img" || { echo "restored image differs from the source" >&2; exit 1; }
      [ "$run_kib" -gt "$peak_kib" ] && peak_kib=$run_kib
      line="   run $run: cp+sync $(seconds "$copy_ns") s, restore+sync $(seconds "$run_ns") s, extract peak RSS $((run_kib / 1024)) MiB"
      copy_times="$copy_times $copy_ns"
      restore_times="$restore_times $run_ns"
      if [ -n "$baseline" ]; then
        prepare_cache "$backup"
        timed_restore "$backup" "$dir/restored" "$baseline"
        cmp -s "$image" "$dir/restored/db01(vm-102)/db01.img" || { echo "baseline's restored image differs" >&2; exit 1; }
        base_times="$base_times $run_ns"
        line="$line; baseline restore+sync $(seconds "$run_ns") s"
      fi
      echo "$line, load $(cut -d' ' -f1 /proc/loadavg)"
    done
    copy_median=$(echo "$copy_times" | median)
    restore_median=$(echo "$restore_times" | median)
    ratio=$(ratio_of "$restore_median" "$copy_median")
    echo "   median: cp+sync $(seconds "$copy_median") s, restore+sync $(seconds "$restore_median") s"
    echo "   ratio restore/cp: $ratio (target <= 1.0: $(verdict "$ratio" 1.0))"
    if [ -n "$baseline" ]; then
      base_median=$(echo "$base_times" | median)
      echo "   baseline: median restore+sync $(seconds "$base_median") s, ratio restore/cp $(ratio_of "$base_median" "$copy_median")"
    fi
    echo "   peak RSS of extract: $((peak_kib / 1024)) MiB (target <= 128 MiB: $(verdict "$peak_kib" $((128 * 1024))))"
    rm -rf "$dir"
  done
fi

if wants chain; then
  longest=0
  for n in $chains; do [ "$n" -gt "$longest" ] && longest=$n; done
  declare -A digests=()
  for salts in $chain_salts; do
    dir="$work/chain"
    rm -rf "$dir"
    mkdir -p "$dir"
    salt_flag=""
    [ "$salts" = per-file ] && salt_flag="--salt-per-file"
    echo
    echo "== chains of up to $longest points of a $chain_image_size image (1 MiB blocks, LZ4, AES-256), key sets and salt $salts"
    [ -n "$baseline" ] && echo "   baseline: $baseline, run right after this build in every run"
    start=$(now_ns)
    "$generator" --machine db01 --increments $((longest - 1)) --image-size "$chain_image_size" --block-size 1MiB \
      --password "$password" $salt_flag "$dir/chain" >"$dir/files.txt"
    echo "   written in $(seconds $(($(now_ns) - start))) s"
    full=$(head -n 1 "$dir/files.txt")
    # Both points restored by one program: full_ns, newest_ns and their peaks.
    restore_both() {
      local program=$1
      prepare_cache "$full"
      timed_restore "$full" "$dir/restored" "$program"
      full_ns=$run_ns
      full_kib=$run_kib
      # Every file of the chain up to point N.
      prepare_cache $(head -n "$n" "$dir/files.txt")
      timed_restore "$newest" "$dir/restored" "$program"
      newest_ns=$run_ns
      newest_kib=$run_kib
      newest_user=$run_user
      newest_sys=$run_sys
    }
    for n in $chains; do
      newest=$(sed -n "${n}p" "$dir/files.txt")
      full_times=""
      newest_times=""
      full_peak=0
      newest_peak=0
      base_full_times=""
      base_newest_times=""
      base_peak=0
      user_times=""
      sys_times=""
      base_user_times=""
      base_sys_times=""
      for run in $(seq 1 "$runs"); do
        restore_both "$extract"
        full_times="$full_times $full_ns"
        newest_times="$newest_times $newest_ns"
        user_times="$user_times $newest_user"
        sys_times="$sys_times $newest_sys"
        [ "$full_kib" -gt "$full_peak" ] && full_peak=$full_kib
        [ "$newest_kib" -gt "$newest_peak" ] && newest_peak=$newest_kib
        if [ "$run" = 1 ]; then
          digest=$(md5sum "$dir/restored/db01(vm-102)/db01.img" | cut -d' ' -f1)
          # The same images whatever the key sets: every mode restores point N to the same bytes.
          if [ -n "${digests[$n]:-}" ] && [ "${digests[$n]}" != "$digest" ]; then
            echo "point $n restored to other bytes with key sets $salts than before" >&2
            exit 1
          fi
          digests[$n]=$digest
        fi
        line="   $n points, run $run: full $(seconds "$full_ns") s ($((full_kib / 1024)) MiB), newest $(seconds "$newest_ns") s ($((newest_kib / 1024)) MiB)"
        if [ -n "$baseline" ]; then
          restore_both "$baseline"
          base_full_times="$base_full_times $full_ns"
          base_newest_times="$base_newest_times $newest_ns"
          base_user_times="$base_user_times $newest_user"
          base_sys_times="$base_sys_times $newest_sys"
          [ "$newest_kib" -gt "$base_peak" ] && base_peak=$newest_kib
          line="$line; baseline full $(seconds "$full_ns") s, newest $(seconds "$newest_ns") s ($((newest_kib / 1024)) MiB)"
        fi
        echo "$line, load $(cut -d' ' -f1 /proc/loadavg)"
      done
      full_median=$(echo "$full_times" | median)
      newest_median=$(echo "$newest_times" | median)
      ratio=$(ratio_of "$newest_median" "$full_median")
      echo "   $n points: median full $(seconds "$full_median") s, newest $(seconds "$newest_median") s, ratio $ratio (target <= 1.1: $(verdict "$ratio" 1.1))"
      echo "   $n points: newest's median CPU user $(echo "$user_times" | median) s, system $(echo "$sys_times" | median) s"
      echo "   $n points: peak RSS full $((full_peak / 1024)) MiB, newest $((newest_peak / 1024)) MiB (target <= 128 MiB: $(verdict "$newest_peak" $((128 * 1024)))); restored image MD5 $digest"
      if [ -n "$baseline" ]; then
        base_full_median=$(echo "$base_full_times" | median)
        base_newest_median=$(echo "$base_newest_times" | median)
        echo "   $n points, baseline: median full $(seconds "$base_full_median") s, newest $(seconds "$base_newest_median") s, ratio $(ratio_of "$base_newest_median" "$base_full_median"), peak RSS newest $((base_peak / 1024)) MiB"
        echo "   $n points, baseline: newest's median CPU user $(echo "$base_user_times" | median) s, system $(echo "$base_sys_times" | median) s"
      fi
    done
    rm -rf "$dir"
  done
fi

if wants dir; then
  for salts in per-file shared; do
    dir="$work/dir-$salts"
    rm -rf "$dir"
    mkdir -p "$dir"
    flag=""
    [ "$salts" = per-file ] && flag="--salt-per-file"
    echo
    echo "== -dir of the newest file of a 30-file chain of a $chain_image_size image, key sets and salt $salts"
    "$generator" --machine db01 --increments 29 --image-size "$chain_image_size" --block-size 1MiB \
      --password "$password" $flag "$dir/chain" >"$dir/files.txt"
    newest=$(tail -n 1 "$dir/files.txt")
    dir_times=""
    dir_peak=0
    for run in $(seq 1 5); do
      prepare_cache $(cat "$dir/files.txt")
      start=$(now_ns)
      "${pin[@]}" "$gnu_time" -v -o "$work/time.txt" "$extract" -dir "$newest" -password "$password" >"$dir/dir.out"
      ns=$(($(now_ns) - start))
      kib=$(peak_kib_of "$work/time.txt")
      [ "$kib" -gt "$dir_peak" ] && dir_peak=$kib
      grep -q db01 "$dir/dir.out" || { echo "-dir did not list db01" >&2; exit 1; }
      dir_times="$dir_times $ns"
      echo "   run $run: $(seconds "$ns") s, peak RSS $((kib / 1024)) MiB, load $(cut -d' ' -f1 /proc/loadavg)"
    done
    dir_median=$(echo "$dir_times" | median)
    echo "   median $(seconds "$dir_median") s (target < 0.2 s: $(awk -v n="$dir_median" 'BEGIN { print (n < 2e8) ? "met" : "MISSED" }')), peak RSS $((dir_peak / 1024)) MiB; listing MD5 $(md5sum <"$dir/dir.out" | cut -d' ' -f1)"
    rm -rf "$dir"
  done
fi

if wants windows; then
  win_build=${WIN_BUILD_DIR:-$root/build-win}
  wine_run="$win_build/wine-run"
  wine=$(sed -n 's/^EXTRACT_WINE64:FILEPATH=//p' "$win_build/CMakeCache.txt")
  [ -x "$wine_run" ] && [ -f "$win_build/extract.exe" ] || { echo "build-win/extract.exe is needed: scripts/test --windows" >&2; exit 1; }
  # Under wine the host's root is drive Z:.
  winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
  for size in $sizes; do
    dir="$work/win-${size}g"
    rm -rf "$dir"
    mkdir -p "$dir"
    echo
    echo "== Windows: ${size} GiB image, its full backup (1 MiB blocks, LZ4, AES-256) restored by extract.exe under wine"
    "$generator" --machine db01 --increments 0 --image-size "${size}GiB" --block-size 1MiB --password "$password" \
      --sources "$dir/sources" "$dir/chain" >/dev/null
    backup=$(ls "$dir"/chain/*.ksf)
    image=$(ls "$dir"/sources/*/db01.img)
    wine_copy_times="" wine_restore_times="" copy_times="" restore_times=""
    for run in $(seq 1 "$runs"); do
      rm -f "$dir/copy"
      prepare_cache "$image"
      start=$(now_ns)
      WINEPREFIX="$win_build/wine" WINEDEBUG=-all "${pin[@]}" "$wine" cmd /c copy /b /y "$(winpath "$image")" \
        "$(winpath "$dir/copy")" >/dev/null </dev/null
      sync
      wine_copy_ns=$(($(now_ns) - start))
      cmp -s "$image" "$dir/copy" || { echo "the copy under wine differs from the source" >&2; exit 1; }
      rm -f "$dir/copy"

      rm -rf "$dir/restored"
      mkdir -p "$dir/restored"
      prepare_cache "$backup"
      start=$(now_ns)
      "${pin[@]}" "$wine_run" "$win_build/extract.exe" -restore -vm db01 -password "$password" "$(winpath "$backup")" \
        "$(winpath "$dir/restored")" >"$work/restore.out" </dev/null
      sync
      wine_restore_ns=$(($(now_ns) - start))
      cmp -s "$image" "$dir/restored/db01(vm-102)/db01.img" || { echo "extract.exe's restored image differs" >&2; exit 1; }

      timed_copy "$image" "$dir/copy"
      prepare_cache "$backup"
      timed_restore "$backup" "$dir/restored"
      cmp -s "$image" "$dir/restored/db01(vm-102)/db01.img" || { echo "restored image differs from the source" >&2; exit 1; }

      wine_copy_times="$wine_copy_times $wine_copy_ns"
      wine_restore_times="$wine_restore_times $wine_restore_ns"
      copy_times="$copy_times $copy_ns"
      restore_times="$restore_times $run_ns"
      echo "   run $run: wine copy $(seconds "$wine_copy_ns") s, extract.exe restore $(seconds "$wine_restore_ns") s;" \
        "cp $(seconds "$copy_ns") s, extract restore $(seconds "$run_ns") s (each +sync), load $(cut -d' ' -f1 /proc/loadavg)"
    done
    wine_copy_median=$(echo "$wine_copy_times" | median)
    wine_restore_median=$(echo "$wine_restore_times" | median)
    copy_median=$(echo "$copy_times" | median)
    restore_median=$(echo "$restore_times" | median)
    ratio=$(ratio_of "$wine_restore_median" "$wine_copy_median")
    echo "   median under wine: copy $(seconds "$wine_copy_median") s, extract.exe restore $(seconds "$wine_restore_median") s"
    echo "   ratio extract.exe/copy under wine: $ratio (target <= 1.5: $(verdict "$ratio" 1.5))"
    echo "   median on Linux: cp $(seconds "$copy_median") s, extract restore $(seconds "$restore_median") s," \
      "ratio $(ratio_of "$restore_median" "$copy_median")"
    rm -rf "$dir"
  done
fi
