#!/usr/bin/env bash
# Peak memory of the scan of one large file of certificate blocks: for each size, a file of that many MiB of
# PEM certificates (four made once with openssl, repeated in turn), scanned alone with the standard-output sink
# (its output to a file beside, then compared) or with the accumulator sink (SINK=accumulator: over plain HTTP to
# bench/accumulator_sink.py, which logs the length and SHA-256 of every body), under /usr/bin/time -v. Prints the
# file's size, the peak resident set size, their ratio and the wall time; with OTHER, the same for the second
# build, run right after the first on the same file, and whether the two printed (or sent) the same records.
#
#   bench/run_peak_memory.sh [MIB ...]        default: 256 1024
#   SINK=accumulator bench/run_peak_memory.sh 64 256
#
# Environment: SINK=stdout (default) or accumulator, SKIP_BUILD=1 (use the binary already in build/bench),
# SCANNER=PATH (measure another build of the scanner), OTHER=PATH (a second build, e.g. one kept from before a
# change), KEEP_FILES=1 (keep the generated files in build/bench/peak-memory; by default each is deleted after its
# runs), JOBS (build jobs, default 4). Needs openssl, python3 and /usr/bin/time; a 1 GiB file needs 1 GiB of disk
# and some 3 GiB of memory.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build="$repo/build/bench"
scanner=${SCANNER:-"$build/fs-scanner/bin/scanner-main/tessaval-fs-scanner"}
other=${OTHER:-}
work="$build/peak-memory"
sink=${SINK:-stdout}
[[ $sink == stdout || $sink == accumulator ]] || { echo "run_peak_memory.sh: SINK is stdout or accumulator" >&2; exit 1; }
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(256 1024)

for tool in openssl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run_peak_memory.sh: '$tool' is missing" >&2; exit 1; }
done

if [[ -z ${SKIP_BUILD:-} ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCANNER_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-4}" --target tessaval-fs-scanner >/dev/null
fi
for s in "$scanner" $other; do
  [[ -x $s ]] || { echo "run_peak_memory.sh: no scanner at $s" >&2; exit 1; }
done

mkdir -p "$work"
if [[ ! -s $work/cert4.pem ]]; then
  for i in 1 2 3 4; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
      -subj "/CN=peak$i.bench.example/O=Bench" -keyout /dev/null -out "$work/cert$i.pem" >/dev/null 2>&1
  done
fi

# With the accumulator sink: the local service, its log of bodies in $work/bodies.txt.
port=
if [[ $sink == accumulator ]]; then
  rm -f "$work/bodies.txt" "$work/service.txt"
  python3 "$here/accumulator_sink.py" "$work/bodies.txt" >"$work/service.txt" &
  service=$!
  trap 'kill "$service" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    port=$(sed -n 's/^PORT //p' "$work/service.txt")
    [[ -n $port ]] && break
    sleep 0.1
  done
  [[ -n $port ]] || { echo "run_peak_memory.sh: the accumulator service did not start" >&2; exit 1; }
fi

# Peak RSS (KiB) and wall time of one scan of directory $2 by scanner $1, its records in $3 (the lines of the
# standard-output sink, or the accumulator's log of the bodies sent).
measure() {
  local config="$work/config.yaml"
  if [[ $sink == accumulator ]]; then
    printf 'included_root_paths:\n- %s\nexcluded_path_regexes: []\nsend_to_stdout: false\nhost: 127.0.0.1\nport: %s\n' \
      "$2" "$port" >"$config"
    : >"$work/bodies.txt"
    /usr/bin/time -v "$1" -c "$config" >/dev/null 2>"$work/time.txt"
    grep '^/v1/accumulate_metadata ' "$work/bodies.txt" >"$3"
  else
    printf 'included_root_paths:\n- %s\nexcluded_path_regexes: []\nsend_to_stdout: true\n' "$2" >"$config"
    /usr/bin/time -v "$1" -c "$config" >"$3" 2>"$work/time.txt"
  fi
  local rss wall
  rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
  wall=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  echo "$rss $wall"
}

printf '%-8s %-12s %10s %7s %10s' "MiB" "blocks" "peak MiB" "x size" "wall"
[[ -z $other ]] || printf ' | %10s %7s %10s  %s' "other MiB" "x size" "wall" "records"
printf '\n'
for mib in "${sizes[@]}"; do
  dir="$work/file-$mib"
  rm -rf "$dir"
  mkdir -p "$dir"
  blocks=$(python3 - "$work" "$dir/certs.pem" "$mib" <<'PY'
import sys
work, out, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
blocks = [open(f"{work}/cert{i}.pem", "rb").read() for i in range(1, 5)]
size, n = mib << 20, 0
with open(out, "wb") as f:
    while f.tell() < size:
        f.write(blocks[n % 4])
        n += 1
print(n)
PY
)
  bytes=$(stat -c %s "$dir/certs.pem")
  read -r rss wall < <(measure "$scanner" "$dir" "$work/out-a.txt")
  printf '%-8s %-12s %10.1f %7.2f %10s' "$mib" "$blocks" "$(awk "BEGIN { print $rss / 1024 }")" \
    "$(awk "BEGIN { print $rss * 1024 / $bytes }")" "$wall"
  if [[ -n $other ]]; then
    read -r orss owall < <(measure "$other" "$dir" "$work/out-b.txt")
    same=differ
    if [[ $sink == accumulator ]]; then
      [[ -s $work/out-a.txt ]] && cmp -s "$work/out-a.txt" "$work/out-b.txt" && same=same
    else
      cmp -s <(grep '^Ok' "$work/out-a.txt") <(grep '^Ok' "$work/out-b.txt") && same=same
    fi
    printf ' | %10.1f %7.2f %10s  %s' "$(awk "BEGIN { print $orss / 1024 }")" \
      "$(awk "BEGIN { print $orss * 1024 / $bytes }")" "$owall" "$same"
  fi
  printf '\n'
  [[ -n ${KEEP_FILES:-} ]] || rm -rf "$dir"
done
rm -f "$work/out-a.txt" "$work/out-b.txt"
