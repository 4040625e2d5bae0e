#!/usr/bin/env bash
# What a scan of real trees gives under the smallest cgroup memory limits: for each limit, walker and CPU set, RUNS
# scans in a cgroup of their own made below this shell's memory cgroup (removed afterwards), each compared with a
# scan of the same trees without a limit. Prints one line for each: the exit status (a signal shows as 128 + its
# number), the records, the error items, and whether every record missing is named by an error item (the file's
# out-of-memory item, or a directory above it) and no record is new; or the program's last line when it ended at
# start.
#
#   bench/run_small_limits.sh [MIB ...]        default: 8 10 12
#
# Environment: ROOTS (default "/usr /etc"), SCANNER=PATH (default build/release's), WALKERS (default: both), CPUS
# (taskset CPU lists, default "2-14 5"), RUNS (default 4), FRESH=1 (the scanner and its libraries are copied and
# dropped from the page cache before each run, so that their pages are charged to the scan's cgroup as a
# container's image is). Needs root, cgroup v1's memory controller or cgroup v2's, and python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
scanner=${SCANNER:-"$repo/build/release/fs-scanner/bin/scanner-main/tessaval-fs-scanner"}
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(8 10 12)
walkers=(${WALKERS:-asyncStatelessFilesystemTraversal syncStatelessFilesystemTraversal})
cpu_sets=(${CPUS:-2-14 5})
runs=${RUNS:-4}
roots=(${ROOTS:-/usr /etc})
work=$(mktemp -d "${TMPDIR:-/tmp}/small-limits.XXXXXX")
cgroup=
cleanup() {
  [[ -z $cgroup ]] || rmdir "$cgroup" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

{
  echo "included_root_paths:"
  for r in "${roots[@]}"; do echo "- $r"; done
  echo "excluded_path_regexes: []"
  echo "send_to_stdout: true"
} >"$work/c.yaml"

env_prefix=()
if [[ ${FRESH:-0} == 1 ]]; then
  mkdir "$work/libs"
  cp "$scanner" "$work/scanner"
  ldd "$scanner" | awk '/=>/ { print $3 }' | while read -r lib; do cp "$lib" "$work/libs/"; done
  scanner="$work/scanner"
  env_prefix=(env "LD_LIBRARY_PATH=$work/libs")
fi
drop_cache() {
  [[ ${FRESH:-0} == 1 ]] || return 0
  python3 - "$scanner" "$work"/libs/* <<'PY'
import os, sys
for p in sys.argv[1:]:
    fd = os.open(p, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
PY
}

v1=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup)
if [[ -n $v1 ]]; then
  mnt=$(awk '$9 == "cgroup" && $NF ~ /(^|,)memory(,|$)/ { print $5; exit }' /proc/self/mountinfo)
  own="$mnt$v1" limit_file=memory.limit_in_bytes swap_file=memory.memsw.limit_in_bytes
else
  mnt=$(awk '$9 == "cgroup2" { print $5; exit }' /proc/self/mountinfo)
  own="$mnt$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)" limit_file=memory.max swap_file=memory.swap.max
fi

for walker in "${walkers[@]}"; do
  "$scanner" -c "$work/c.yaml" --dal-impl "$walker" >"$work/unlimited-$walker.txt" 2>/dev/null
done

for mib in "${sizes[@]}"; do
  for cpus in "${cpu_sets[@]}"; do
    for walker in "${walkers[@]}"; do
      for run in $(seq "$runs"); do
        cgroup="$own/small-limits-$$"
        mkdir "$cgroup"
        echo $((mib << 20)) >"$cgroup/$limit_file"
        if [[ -n $v1 ]]; then echo $((mib << 20)) >"$cgroup/$swap_file" 2>/dev/null || true; else echo 0 >"$cgroup/$swap_file" 2>/dev/null || true; fi
        drop_cache
        status=0
        sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' sh "$cgroup" "${env_prefix[@]}" taskset -c "$cpus" \
          "$scanner" -c "$work/c.yaml" --dal-impl "$walker" >"$work/out.txt" 2>"$work/err.txt" || status=$?
        rmdir "$cgroup"
        cgroup=
        verdict=$(python3 - "$work/unlimited-$walker.txt" "$work/out.txt" "$work/err.txt" <<'PY'
import collections, re, sys
def lines(p):
    return open(p, errors="surrogateescape").read().splitlines()
base = collections.Counter(l for l in lines(sys.argv[1]) if l.startswith("Ok("))
out = lines(sys.argv[2])
got = collections.Counter(l for l in out if l.startswith("Ok("))
items = [l for l in out if l.startswith("Err(")]
files, dirs = set(), set()
for e in items:
    m = re.search(r'Out of memory while (?:inspecting|writing the record of) file \\"(.*)\\""', e)
    if m:
        files.add(m.group(1))
    for m in re.finditer(r"(?:traversing through (?:path|directory)|reading entries of|reading entry's) '?\\?\"?([^'\\\"]+)", e):
        dirs.add(m.group(1))
def named(line):
    m = re.search(r'file_path: "((?:[^"\\]|\\.)*)"', line)
    p = m.group(1) if m else ""
    return p in files or any(p == d or p.startswith(d + "/") for d in dirs)
unnamed = sum(n for l, n in (base - got).items() if not named(l))
new = sum((got - base).values())
if not out:
    err = [l for l in lines(sys.argv[3]) if l.strip()]
    print("ended at start: " + (err[-1] if err else "(no line)"))
else:
    verdict = "every missing record named" if unnamed == 0 and new == 0 else f"{unnamed} records lost unnamed, {new} new"
    print(f"records {sum(got.values())}/{sum(base.values())}, items {len(items)}, {verdict}")
PY
)
        printf '%3s MiB  %-6s CPUs %-5s run %s  exit %3s  %s\n' "$mib" "${walker%%Stateless*}" "$cpus" "$run" "$status" "$verdict"
      done
    done
  done
done
