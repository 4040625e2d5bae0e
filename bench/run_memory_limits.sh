#!/usr/bin/env bash
# What a 64 MiB bundle of certificates gives under memory limits: for each limit, a scan of a tree holding the
# bundle and five small files (the bundle's certificate alone), under a cgroup memory limit (a cgroup made below
# this shell's own memory cgroup, removed afterwards) or under `ulimit -v`, with both walkers. Prints for each
# run the exit status, the bundle's records or "item" (its out-of-memory line), and the small files' records.
#
#   bench/run_memory_limits.sh cgroup|ulimit|parent|neighbour [MIB ...]
#
#   cgroup     the scan in a cgroup with that limit
#   ulimit     the scan under ulimit -v of that many MiB
#   parent     the scan in a child cgroup, without a limit, of a parent with that limit, in a mount namespace
#              where the child is bind-mounted over the memory controller's mount point (cgroup v1): the limit
#              is above every cgroup the scan sees
#   neighbour  the scan in a cgroup with that limit, beside another process holding 40 % of it
#
# Environment: SCANNER=PATH (default build/bench's), CERT=rsa4096 (a bundle of RSA-4096 certificates instead of
# the P-256 one), WALKERS (default: both). Needs root, openssl and python3.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
scanner=${SCANNER:-"$repo/build/bench/fs-scanner/bin/scanner-main/tessaval-fs-scanner"}
mode=${1:?cgroup, ulimit, parent or neighbour}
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
  p256) openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj "/CN=limits.example" \
          -keyout /dev/null -out "$work/cert.pem" >/dev/null 2>&1 ;;
  rsa4096) openssl req -x509 -newkey rsa:4096 -nodes -days 3650 -subj "/CN=limits.example" \
          -keyout /dev/null -out "$work/cert.pem" >/dev/null 2>&1 ;;
  *) echo "run_memory_limits.sh: CERT is p256 or rsa4096" >&2; exit 1 ;;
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
printf 'included_root_paths:\n- %s\nexcluded_path_regexes: []\nsend_to_stdout: true\n' "$work/tree" >"$work/c.yaml"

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

report() {  # LABEL STATUS OUT
  local big small
  big=$(grep -c "^Ok.*file_path: \"$work/tree/big.pem\"" "$3" || true)
  grep -q "Out of memory while inspecting file .*big.pem" "$3" && big="item"
  small=$(grep '^Ok' "$3" | grep -c 'small-' || true)
  printf '%-40s exit %3s  bundle %-6s small files %s/5\n' "$1" "$2" "$big" "$small"
}

for mib in "${sizes[@]}"; do
  bytes=$((mib << 20))
  for walker in "${walkers[@]}"; do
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
          sh -c 'echo $$ > "$1/cgroup.procs" && exec python3 -c "
import sys, time
held = bytearray(b\"\\x01\") * int(sys.argv[1])
print(\"ready\", flush=True)
time.sleep(3600)" "$2"' sh "$dir" $((bytes * 4 / 10)) >"$work/neighbour.txt" &
          neighbour=$!
          for _ in $(seq 100); do grep -q ready "$work/neighbour.txt" && break; sleep 0.1; done
        fi
        sh -c 'echo $$ > "$1/cgroup.procs" && shift && exec "$@"' sh "$dir" \
          "$scanner" -c "$work/c.yaml" --dal-impl "$walker" >"$out" 2>/dev/null || status=$?
        if [[ -n $neighbour ]]; then kill "$neighbour"; wait "$neighbour" 2>/dev/null || true; neighbour=; fi
        rmdir "$dir"; unset 'cgroups[-1]'
        ;;
      parent)
        [[ -n $v1 ]] || { echo "run_memory_limits.sh: parent needs cgroup v1's memory controller" >&2; exit 1; }
        dir="$own/limits-$$-$mib"
        make_cgroup "$dir" "$bytes"
        make_cgroup "$dir/child"
        sh -c 'echo $$ > "$1/cgroup.procs" && exec unshare -m --propagation private sh -c '\''mount --bind "$1" "$2" && shift 2 && exec "$@"'\'' sh "$@"' \
          sh "$dir/child" "$mnt" "$scanner" -c "$work/c.yaml" --dal-impl "$walker" >"$out" 2>/dev/null || status=$?
        rmdir "$dir/child" "$dir"; unset 'cgroups[-1]' 'cgroups[-1]'
        ;;
      *) echo "run_memory_limits.sh: no mode $mode" >&2; exit 1 ;;
    esac
    report "$mode $mib MiB ${walker%%Stateless*} ($cert)" "$status" "$out"
  done
done
