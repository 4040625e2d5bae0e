#!/usr/bin/env bash
# What a 64 MiB bundle of certificates gives under memory limits: for each limit, a scan of a tree holding the
# bundle (copies of one certificate block) and five small files (the block alone), under a cgroup memory limit (a
# cgroup made below this shell's own memory cgroup, removed afterwards) or under `ulimit -v`, with both walkers.
# Prints first the block, the bundle and the CPUs the scan may run on (the margin under `ulimit -v` grows with
# them: run the script under `taskset -c` to choose them), then for each run the exit status, the bundle's records
# or "item" (its out-of-memory line, of inspecting it or of writing its record), and the small files' records.
#
#   bench/run_memory_limits.sh cgroup|ulimit|parent|neighbour|sibling [MIB ...]
#
#   cgroup     the scan in a cgroup with that limit
#   ulimit     the scan under ulimit -v of that many MiB
#   parent     the scan in a child cgroup, without a limit, of a parent with that limit, in a mount namespace
#              where the child is bind-mounted over the memory controller's mount point (cgroup v1): the limit
#              is above every cgroup the scan sees
#   neighbour  the scan in a cgroup with that limit, beside another process holding 40 % of it (with GROW, one
#              that holds 10 % and grows to 60 % within GROW seconds of the scan's start)
#   sibling    as parent, and beside the child a second child of the parent (a second container of a pod),
#              with a process holding 40 % of the limit: the scan can't see what that one holds
#
# Environment:
#   CERT     p256 (the default): the end-to-end tests' P-256 certificate, a block of 684 bytes
#            (fs-scanner/bin/scanner-main/tests/fixtures/tree-cert.pem); rsa4096: an RSA-4096 certificate of the
#            same subject, 1,915 bytes (bench/fixtures/rsa4096-cert.pem); or the path of any PEM file
#   ROOTS    scan these directories (such as "/usr /etc") in place of the bundle's tree: each run then prints
#            the records, the out-of-memory lines and the other error lines; with KEEP=DIR each run's output is
#            kept there
#   RUNS     runs of each limit and walker (default 1)
#   GROW     see neighbour
#   BIND=0   parent and sibling without the bind mount: the scan sees the parent's cgroup and what it holds
#   SCANNER  the program (default build/bench's); WALKERS (default: both)
# Needs root and python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
scanner=${SCANNER:-"$repo/build/bench/fs-scanner/bin/scanner-main/tessaval-fs-scanner"}
mode=${1:?cgroup, ulimit, parent, neighbour or sibling}
shift
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(96 128 160 256)
walkers=(${WALKERS:-asyncStatelessFilesystemTraversal syncStatelessFilesystemTraversal})
cert=${CERT:-p256}
work=$(mktemp -d "${TMPDIR:-/tmp}/memory-limits.XXXXXX")
cgroups=()
neighbour=
cleanup() {
  [[ -z $neighbour ]] || { kill "$neighbour" 2>/dev/null || true; wait "$neighbour" 2>/dev/null || true; }
  for ((i = ${#cgroups[@]} - 1; i >= 0; i--)); do rmdir "${cgroups[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

case $cert in
  p256) cp "$repo/fs-scanner/bin/scanner-main/tests/fixtures/tree-cert.pem" "$work/cert.pem" ;;
  rsa4096) cp "$here/fixtures/rsa4096-cert.pem" "$work/cert.pem" ;;
  *) [[ -f $cert ]] || { echo "run_memory_limits.sh: CERT is p256, rsa4096 or a file" >&2; exit 1; }
     cp "$cert" "$work/cert.pem" ;;
esac
mkdir -p "$work/tree/sub"
python3 - "$work/cert.pem" "$work/tree/big.pem" <<'PY'
import sys
cert = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as f:
    while f.tell() < 64 << 20:
        f.write(cert)
PY
for i in 1 2 3; do cp "$work/cert.pem" "$work/tree/small-$i.pem"; done
for i in 4 5; do cp "$work/cert.pem" "$work/tree/sub/small-$i.pem"; done
roots=(${ROOTS:-"$work/tree"})
{ printf 'included_root_paths:\n'; printf -- '- %s\n' "${roots[@]}"; printf 'excluded_path_regexes: []\nsend_to_stdout: true\n'; } >"$work/c.yaml"
runs=${RUNS:-1}
cpus=$(nproc)
if [[ -n ${ROOTS:-} ]]; then
  echo "roots ${roots[*]}; $cpus CPUs (nproc)"
else
  copies=$(python3 -c 'import os, sys; print(os.path.getsize(sys.argv[2]) // os.path.getsize(sys.argv[1]))' \
    "$work/cert.pem" "$work/tree/big.pem")
  echo "block $(stat -c %s "$work/cert.pem") bytes ($cert), bundle $(stat -c %s "$work/tree/big.pem") bytes ($copies copies); $cpus CPUs (nproc)"
fi

# The memory controller's mount point and this shell's cgroup below it (cgroup v1), or the unified hierarchy's.
v1=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup)
if [[ -n $v1 ]]; then
  mnt=$(awk '$9 == "cgroup" && $NF ~ /(^|,)memory(,|$)/ { print $5; exit }' /proc/self/mountinfo)
  own="$mnt$v1" limit_file=memory.limit_in_bytes swap_file=memory.memsw.limit_in_bytes swap_value=limit
else
  mnt=$(awk '$9 == "cgroup2" { print $5; exit }' /proc/self/mountinfo)
  own="$mnt$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)" limit_file=memory.max swap_file=memory.swap.max swap_value=0
fi

make_cgroup() {  # DIR [BYTES]
  mkdir "$1"
  cgroups+=("$1")
  if [[ -n ${2:-} ]]; then
    echo "$2" >"$1/$limit_file"
    if [[ $swap_value == limit ]]; then echo "$2" >"$1/$swap_file" 2>/dev/null || true; else echo 0 >"$1/$swap_file" 2>/dev/null || true; fi
  fi
}

# A process in cgroup DIR that holds FROM bytes and then (GROW) grows to TO bytes within GROW seconds, touching
# every page; started before the scan, once it holds FROM.
start_holder() {  # DIR FROM [TO]
  sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec python3 -c "$@"' sh "$1" '
import sys, time
held = [bytearray(b"\x01") * int(sys.argv[1])]
print("ready", flush=True)
more, seconds = int(sys.argv[2]) - int(sys.argv[1]), float(sys.argv[3])
for _ in range(20 if more > 0 else 0):
    time.sleep(seconds / 20)
    held.append(bytearray(b"\x01") * (more // 20))
time.sleep(3600)' "$2" "${3:-$2}" "${GROW:-0}" >"$work/holder.txt" &
  neighbour=$!
  for _ in $(seq 100); do grep -q ready "$work/holder.txt" && break; sleep 0.1; done
}

# Ends the holder; its fate is "killed" when the kernel had killed it already (SIGKILL), else "alive".
stop_holder() {
  local code=0
  kill "$neighbour" 2>/dev/null || true
  wait "$neighbour" 2>/dev/null || code=$?
  neighbour=
  if [[ $code == 137 ]]; then fate=killed; else fate=alive; fi
}

report() {  # LABEL STATUS OUT
  local big small
  if [[ -n ${ROOTS:-} ]]; then
    [[ -z ${KEEP:-} ]] || cp "$3" "$KEEP/${1// /-}.$(date +%s%N).txt"
    printf '%-40s exit %-3s  records %s  out-of-memory lines %s  other error lines %s\n' "$1" "$2" \
      "$(grep -c '^Ok' "$3" || true)" "$(grep -c '^Err.*Out of memory' "$3" || true)" \
      "$(grep '^Err' "$3" | grep -vc 'Out of memory' || true)"
    return
  fi
  big=$(grep -c "^Ok.*file_path: \"$work/tree/big.pem\"" "$3" || true)
  grep -q "Out of memory while \(inspecting file\|writing the record of file\) .*big.pem" "$3" && big="item"
  small=$(grep '^Ok' "$3" | grep -c 'small-' || true)
  printf '%-40s exit %-3s  bundle %-6s small files %s/5\n' "$1" "$2" "$big" "$small"
}

for mib in "${sizes[@]}"; do
  bytes=$((mib << 20))
  for walker in "${walkers[@]}"; do
    for ((run = 1; run <= runs; run++)); do
      out="$work/out.txt"
      status=0
      case $mode in
        ulimit)
          (ulimit -v $((mib * 1024)); exec "$scanner" -c "$work/c.yaml" --dal-impl "$walker") >"$out" 2>/dev/null || status=$?
          ;;
        cgroup | neighbour)
          dir="$own/limits-$$-$mib"
          make_cgroup "$dir" "$bytes"
          if [[ $mode == neighbour ]]; then
            if [[ -n ${GROW:-} ]]; then start_holder "$dir" $((bytes / 10)) $((bytes * 6 / 10))
            else start_holder "$dir" $((bytes * 4 / 10)); fi
          fi
          sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' sh "$dir" \
            "$scanner" -c "$work/c.yaml" --dal-impl "$walker" >"$out" 2>/dev/null || status=$?
          if [[ -n $neighbour ]]; then stop_holder; status="$status, neighbour $fate"; fi
          rmdir "$dir"; unset 'cgroups[-1]'
          ;;
        parent | sibling)
          [[ -n $v1 ]] || { echo "run_memory_limits.sh: $mode needs cgroup v1's memory controller" >&2; exit 1; }
          dir="$own/limits-$$-$mib"
          make_cgroup "$dir" "$bytes"
          make_cgroup "$dir/child"
          if [[ $mode == sibling ]]; then
            make_cgroup "$dir/sibling"
            start_holder "$dir/sibling" $((bytes * 4 / 10))
          fi
          if [[ ${BIND:-1} == 0 ]]; then
            sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' sh "$dir/child" \
              "$scanner" -c "$work/c.yaml" --dal-impl "$walker" >"$out" 2>/dev/null || status=$?
          else
            sh -c 'echo $$ > "$1/cgroup.procs" && exec unshare -m --propagation private sh -c '\''mount --bind "$1" "$2" && shift 2 && exec "$@"'\'' sh "$@"' \
              sh "$dir/child" "$mnt" "$scanner" -c "$work/c.yaml" --dal-impl "$walker" >"$out" 2>/dev/null || status=$?
          fi
          if [[ $mode == sibling ]]; then
            stop_holder; status="$status, sibling $fate"
            rmdir "$dir/sibling"; unset 'cgroups[-1]'
          fi
          rmdir "$dir/child" "$dir"; unset 'cgroups[-1]' 'cgroups[-1]'
          ;;
        *) echo "run_memory_limits.sh: no mode $mode" >&2; exit 1 ;;
      esac
      report "$mode $mib MiB ${walker%%Stateless*}" "$status" "$out"
    done
  done
done
