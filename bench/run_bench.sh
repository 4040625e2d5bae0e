#!/usr/bin/env bash
# Benchmark of the scanner against the floor walk (bench_floor_walk) on generated trees or any directory.
#
#   bench/run_bench.sh [TREE ...]       default: 10000 30000 100000
#
# Each TREE is one of:
#   N            a generated tree of N files, flat shape (64 files to a directory, 3 % findings)
#   system:N     a generated tree of N files shaped like a system directory (deep, small, few findings)
#   /some/dir    an existing directory, scanned as it is (any argument starting with / or .)
#
# Environment: RUNS (timed runs of each program per tree, default 3), SEED (tree seed, default 20261216),
# KEEP_TREES=1 (leave the generated trees in place), TREE_CACHE=DIR (keep generated trees under DIR and reuse
# them on later runs with the same shape, N and seed), SKIP_BUILD=1 (use the binaries already in build/bench),
# DAL_IMPL (passed to the scanner as --dal-impl, e.g. syncStatelessFilesystemTraversal; default: the
# configuration's AsyncStatelessFilesystemTraversal), READ_AHEAD=off (scan with the pipeline's read-ahead off,
# through bench_scan, a build of the scanner that takes that one extra setting; default on), SCANNER=PATH
# (time another build of the scanner, e.g. an older one, instead of build/bench's), OTHER=PATH (a second build
# timed in the same runs, alternating with the first: first the one, then the other, then the other way round;
# shown beside it).
#
# For every tree it warms the cache with one run of each program (the scanner's output of that run is kept to
# count the records), then runs the floor, the scan and ripgrep (rg -l -uuu -a -- '-----BEGIN' TREE: every
# byte of every file searched, with its own threads) RUNS times each, alternately, under /usr/bin/time -v,
# the scan writing to /dev/null through the standard-output sink. It prints the best (smallest) wall time of
# each, files per second (the floor's count of regular files), the ratio scan/floor, the scan's CPU time
# (user + system) in that best run, the largest peak RSS of all runs, and the ratio scan/rg. Every run is
# printed too, with the load average before it.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build="$repo/build/bench"
scanner=${SCANNER:-"$build/fs-scanner/bin/scanner-main/tessaval-fs-scanner"}
other=${OTHER:-}
floor="$build/bench/bench_floor_walk"
material="$build/bench-material"
runs=${RUNS:-3}
seed=${SEED:-20261216}
dal_args=()
[[ -z ${DAL_IMPL:-} ]] || dal_args=(--dal-impl "$DAL_IMPL")
other_args=("${dal_args[@]}")
if [[ ${READ_AHEAD:-on} == off ]]; then
  scanner="$build/bench/bench_scan"
  dal_args+=(--bench-read-ahead=off)
fi
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10000 30000 100000)

for tool in /usr/bin/time openssl python3 cmake ninja rg; do
  if ! command -v "$tool" >/dev/null; then
    echo "run_bench.sh: '$tool' is missing (Debian: apt-get install time openssl python3 cmake ninja-build ripgrep)" >&2
    exit 1
  fi
done

if [[ -z ${SKIP_BUILD:-} ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCANNER_TESTS=OFF >/dev/null
  cmake --build "$build" --target tessaval-fs-scanner bench_floor_walk bench_scan >/dev/null
fi
[[ -x $scanner && -x $floor ]] || { echo "run_bench.sh: no binaries under $build" >&2; exit 1; }
[[ -z $other || -x $other ]] || { echo "run_bench.sh: OTHER=$other is no program" >&2; exit 1; }

# Cryptographic material, made once and copied into every tree.
if [[ ! -f $material/.complete ]]; then
  rm -rf "$material"
  mkdir -p "$material"
  work=$(mktemp -d)
  (
    cd "$work"
    q() { "$@" >/dev/null 2>&1; }
    q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Bench CA/O=Bench"
    q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key
    q openssl req -new -key leaf.key -out leaf.csr -subj "/CN=leaf.bench.example/O=Bench"
    q openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 365
    q openssl x509 -in leaf.pem -outform DER -out leaf.der
    q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key
    q openssl pkey -in rsa.key -pubout -out rsa_pub.pem
    q openssl ec -in leaf.key -out ec_sec1.key
    q openssl genpkey -algorithm ED25519 -out ed25519.key
    q openssl pkcs8 -topk8 -in rsa.key -out rsa_enc.p8 -passout pass:bench -v2 aes-256-cbc
    q openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile ca.pem -out bundle.p12 -passout pass:bench
    q openssl crl2pkcs7 -nocrl -certfile ca.pem -certfile leaf.pem -out chain.p7b
    q openssl ecparam -name prime256v1 -out ec.params
    q openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh.params
    cat leaf.pem ca.pem > chain.crt
  )
  for f in ca.pem leaf.pem leaf.der leaf.csr rsa.key rsa_pub.pem ec_sec1.key ed25519.key rsa_enc.p8 bundle.p12 \
           chain.p7b ec.params dh.params chain.crt; do
    cp "$work/$f" "$material/$f"
  done
  rm -rf "$work"
  touch "$material/.complete"
fi

now() { date +%s.%N; }
field() { sed -n "s/.*$2: //p" "$1"; }
min() { sort -g | head -n 1; }
max() { sort -g | tail -n 1; }

load() { cut -d ' ' -f 1-3 /proc/loadavg; }

results=()
for spec in "${sizes[@]}"; do
  base=$(mktemp -d "${TMPDIR:-/tmp}/scanner-bench.XXXXXX")
  [[ -n ${KEEP_TREES:-} ]] || trap 'rm -rf "$base"' EXIT
  case $spec in
    /* | .*)
      tree=$(cd "$spec" && pwd)
      n=$tree
      echo "== $tree (as it is)"
      ;;
    *)
      shape=flat n=$spec
      if [[ $spec == *:* ]]; then shape=${spec%%:*} n=${spec#*:}; fi
      if [[ -n ${TREE_CACHE:-} ]]; then
        tree="$TREE_CACHE/$shape-$n-$seed"
      else
        tree="$base/tree"
      fi
      if [[ -f $tree.complete ]]; then
        echo "== $shape N=$n: reusing the tree in $tree"
      else
        echo "== $shape N=$n: generating the tree in $tree"
        rm -rf "$tree"
        python3 "$here/gen_tree.py" "$tree" "$n" "$material" "$seed" "$shape"
        [[ -z ${TREE_CACHE:-} ]] || touch "$tree.complete"
      fi
      [[ $shape == flat ]] || n="$shape:$n"
      ;;
  esac
  cat >"$base/scan.config.yaml" <<YAML
dal_impl: AsyncStatelessFilesystemTraversal
included_root_paths:
- $tree
excluded_path_regexes: []
network_scan_enabled: false
filesystem_scan_enabled: true
send_to_stdout: true
YAML

  # Warm-up: fills the page cache and the dentry/inode caches; its output is checked, not timed.
  "$floor" "$tree" >"$base/floor.out" || true  # an existing tree may hold files the floor can't open
  rg -l -uuu -a -- '-----BEGIN' "$tree" >/dev/null 2>&1 || true
  "$scanner" -c "$base/scan.config.yaml" "${dal_args[@]}" >"$base/scan.out" 2>"$base/scan.err"
  records=$(grep -c '^Ok(' "$base/scan.out" || true)
  failed=$(grep -c '^Err(' "$base/scan.out" || true)
  echo "   floor: $(cat "$base/floor.out")"
  echo "   scan: $records records, $failed errors; $(grep -E 'inspected_entries_count|traversed_entries_count' "$base/scan.out" | tr -s ' ' | tr '\n' ';')"
  if [[ -n $other ]]; then
    "$other" -c "$base/scan.config.yaml" "${other_args[@]}" >"$base/other.out" 2>"$base/other.err"
    echo "   other: $(grep -c '^Ok(' "$base/other.out" || true) records, $(grep -c '^Err(' "$base/other.out" || true) errors; $(grep -E 'inspected_entries_count|traversed_entries_count' "$base/other.out" | tr -s ' ' | tr '\n' ';')"
  fi

  floor_walls=() scan_walls=() rg_walls=() floor_rss=() scan_rss=() scan_cpu=() other_walls=() other_rss=() other_cpu=()
  # One timed run of a scanner: its wall time, CPU time (user + system) and peak RSS in the named arrays.
  timed_scan() {
    local -n walls=$1 cpus=$2 rss=$3
    local which=$4
    shift 4
    local a b
    a=$(now)
    /usr/bin/time -v -o "$base/scan.time" "$which" -c "$base/scan.config.yaml" "$@" >/dev/null 2>"$base/scan.err"
    b=$(now)
    walls+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b - a }')")
    rss+=("$(field "$base/scan.time" 'Maximum resident set size (kbytes)')")
    cpus+=("$(awk '{ s += $1 } END { print s }' <<<"$(field "$base/scan.time" 'User time (seconds)')
$(field "$base/scan.time" 'System time (seconds)')")")
  }
  for ((r = 1; r <= runs; r++)); do
    # Wall times are taken here (time -v rounds them to 10 ms); time -v gives peak RSS and CPU times.
    t0=$(now)
    /usr/bin/time -v -o "$base/floor.time" "$floor" "$tree" >/dev/null || true
    t1=$(now)
    if [[ -n $other && $((r % 2)) -eq 0 ]]; then
      timed_scan other_walls other_cpu other_rss "$other" "${other_args[@]}"
      timed_scan scan_walls scan_cpu scan_rss "$scanner" "${dal_args[@]}"
    else
      timed_scan scan_walls scan_cpu scan_rss "$scanner" "${dal_args[@]}"
      [[ -z $other ]] || timed_scan other_walls other_cpu other_rss "$other" "${other_args[@]}"
    fi
    t2=$(now)
    rg -l -uuu -a -- '-----BEGIN' "$tree" >/dev/null 2>&1 || true  # 1 when nothing matches, 2 on unreadable files
    t3=$(now)
    floor_walls+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')")
    rg_walls+=("$(awk -v a="$t2" -v b="$t3" 'BEGIN { printf "%.4f", b - a }')")
    floor_rss+=("$(field "$base/floor.time" 'Maximum resident set size (kbytes)')")
    echo "   run $r (load $(load)): floor ${floor_walls[-1]} s, ${floor_rss[-1]} KiB; scan ${scan_walls[-1]} s (cpu ${scan_cpu[-1]} s), ${scan_rss[-1]} KiB;${other:+ other ${other_walls[-1]:-} s (cpu ${other_cpu[-1]:-} s), ${other_rss[-1]:-} KiB;} rg ${rg_walls[-1]} s"
  done
  files=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' "$base/floor.out")
  fw=$(printf '%s\n' "${floor_walls[@]}" | min)
  rw=$(printf '%s\n' "${rg_walls[@]}" | min)
  best=0
  for ((r = 1; r < runs; r++)); do
    awk -v a="${scan_walls[r]}" -v b="${scan_walls[best]}" 'BEGIN { exit !(a < b) }' && best=$r
  done
  sw=${scan_walls[best]}
  sc=${scan_cpu[best]}
  fr=$(printf '%s\n' "${floor_rss[@]}" | max)
  sr=$(printf '%s\n' "${scan_rss[@]}" | max)
  line=$(awk -v name="$n" -v n="$files" -v fw="$fw" -v sw="$sw" -v sc="$sc" -v fr="$fr" -v sr="$sr" -v rw="$rw" 'BEGIN {
    printf "%14s %9.3f %10.0f %9.3f %9.2f %10.0f %7.2f %8.1f %10.1f %9.1f %8.3f %8.2f",
      name, fw, n / (fw > 0 ? fw : 0.005), sw, sc, n / (sw > 0 ? sw : 0.005), sw / (fw > 0 ? fw : 0.005),
      1e6 * sw / n, sr / 1024, fr / 1024, rw, sw / (rw > 0 ? rw : 0.005) }')
  if [[ -n $other ]]; then
    best=0
    for ((r = 1; r < runs; r++)); do
      awk -v a="${other_walls[r]}" -v b="${other_walls[best]}" 'BEGIN { exit !(a < b) }' && best=$r
    done
    orr=$(printf '%s\n' "${other_rss[@]}" | max)
    line+=$(awk -v sw="$sw" -v ow="${other_walls[best]}" -v oc="${other_cpu[best]}" -v orr="$orr" 'BEGIN {
      printf " %9.3f %9.2f %10.1f %10.2f", ow, oc, orr / 1024, sw / (ow > 0 ? ow : 0.005) }')
  fi
  results+=("$line")
  if [[ -z ${KEEP_TREES:-} ]]; then rm -rf "$base"; trap - EXIT; else echo "   kept $base"; fi
  echo "   load after: $(load)"
done

echo
echo "Best of $runs runs (wall times in s; scan_cpu = user + system of the best scan; RSS = largest peak, MiB)"
echo "Scanner: $scanner ${dal_args[*]}${other:+; other: $other ${other_args[*]}}; load average now $(load)"
printf '%14s %9s %10s %9s %9s %10s %7s %8s %10s %9s %8s %8s' N floor_s floor_f/s scan_s scan_cpu scan_f/s ratio us/file scan_RSS floor_RSS rg_s scan/rg
[[ -z $other ]] || printf ' %9s %9s %10s %10s' other_s other_cpu other_RSS scan/other
echo
printf '%s\n' "${results[@]}"
