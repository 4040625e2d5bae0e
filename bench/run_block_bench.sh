#!/usr/bin/env bash
# Cost of one PEM block of each kind the extractor list reads: for every kind, a file of COPIES copies of
# one block (made once with openssl, ssh-keygen and gpg), scanned alone; the whole scan's wall time divided
# by COPIES, best of RUNS.
#
#   bench/run_block_bench.sh [KIND ...]        default: every kind
#
# Environment: RUNS (timed runs per kind, default 3), COPIES (blocks per file, default 2000), SKIP_BUILD=1
# (use the binaries already in build/bench), SCANNER=PATH (time another build of the scanner, e.g. one kept
# from before a change), OTHER=PATH (a second build timed in the same runs, alternating with the first, and
# shown beside it), TASKSET=CPUS (run the scans under taskset -c CPUS).
#
# Every figure includes the process's start-up (about 0.1 s of the 2,000 blocks' time: 0.05 ms a block);
# the table shows the scan of an empty directory too, and each kind's time as a multiple of a certificate
# block's. The material is kept in build/bench/block-material and reused.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build="$repo/build/bench"
scanner=${SCANNER:-"$build/fs-scanner/bin/scanner-main/tessaval-fs-scanner"}
other=${OTHER:-}
material="$build/block-material"
runs=${RUNS:-3}
copies=${COPIES:-2000}
pin=()
[[ -z ${TASKSET:-} ]] || pin=(taskset -c "$TASKSET")

all_kinds=(cert ec_pub ec_sec1 ec_pkcs8 rsa_pub rsa_pkcs1 rsa_pkcs8 enc_pkcs8 csr dh_params ec_params
           ed25519_priv ed25519_pub openssh_ed25519 openssh_rsa pgp_public pgp_secret)
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=("${all_kinds[@]}")

for tool in openssl ssh-keygen gpg python3; do
  command -v "$tool" >/dev/null || { echo "run_block_bench.sh: '$tool' is missing" >&2; exit 1; }
done

if [[ -z ${SKIP_BUILD:-} ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCANNER_TESTS=OFF >/dev/null
  cmake --build "$build" --target tessaval-fs-scanner >/dev/null
fi
[[ -x $scanner ]] || { echo "run_block_bench.sh: no scanner at $scanner" >&2; exit 1; }

# One block of each kind, made once.
if [[ ! -f $material/.complete ]]; then
  rm -rf "$material"
  mkdir -p "$material"
  (
    cd "$material"
    q() { "$@" >/dev/null 2>&1; }
    q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec_pkcs8.pem
    q openssl req -x509 -new -key ec_pkcs8.pem -out cert.pem -days 3650 -subj "/CN=block.bench.example/O=Bench"
    q openssl req -new -key ec_pkcs8.pem -out csr.pem -subj "/CN=block.bench.example/O=Bench"
    q openssl ec -in ec_pkcs8.pem -out ec_sec1.pem
    q openssl pkey -in ec_pkcs8.pem -pubout -out ec_pub.pem
    q openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa_pkcs8.pem
    q openssl rsa -in rsa_pkcs8.pem -traditional -out rsa_pkcs1.pem
    q openssl pkey -in rsa_pkcs8.pem -pubout -out rsa_pub.pem
    q openssl pkcs8 -topk8 -in rsa_pkcs8.pem -out enc_pkcs8.pem -passout pass:bench -v2 aes-256-cbc
    q openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh_params.pem
    q openssl ecparam -name prime256v1 -out ec_params.pem
    q openssl genpkey -algorithm ED25519 -out ed25519_priv.pem
    q openssl pkey -in ed25519_priv.pem -pubout -out ed25519_pub.pem
    q ssh-keygen -q -t ed25519 -N '' -C bench -f openssh_ed25519
    q ssh-keygen -q -t rsa -b 2048 -N '' -C bench -f openssh_rsa
    mv openssh_ed25519 openssh_ed25519.pem
    mv openssh_rsa openssh_rsa.pem
    rm -f openssh_*.pub
    gnupg=$(mktemp -d)
    q gpg --homedir "$gnupg" --batch --pinentry-mode loopback --passphrase '' \
      --quick-gen-key 'Bench <bench@example.org>' ed25519 sign never
    gpg --homedir "$gnupg" --batch --armor --export >pgp_public.pem 2>/dev/null
    gpg --homedir "$gnupg" --batch --pinentry-mode loopback --passphrase '' --armor --export-secret-keys \
      >pgp_secret.pem 2>/dev/null
    gpgconf --homedir "$gnupg" --kill all >/dev/null 2>&1 || true
    rm -rf "$gnupg"
  )
  for kind in "${all_kinds[@]}"; do
    [[ -s $material/$kind.pem ]] || { echo "run_block_bench.sh: no $kind block was made" >&2; exit 1; }
  done
  touch "$material/.complete"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/block-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
load() { cut -d ' ' -f 1-3 /proc/loadavg; }

# A directory holding one file of COPIES blocks of KIND (an empty directory for "empty"), with its
# configuration.
prepare() {
  local kind=$1 dir="$work/$1"
  mkdir -p "$dir/tree"
  if [[ $kind != empty ]]; then
    python3 - "$material/$kind.pem" "$dir/tree/$kind.pem" "$copies" <<'PY'
import sys
block = open(sys.argv[1], "rb").read()
if not block.endswith(b"\n"):
    block += b"\n"
open(sys.argv[2], "wb").write(block * int(sys.argv[3]))
PY
  fi
  cat >"$dir/scan.config.yaml" <<YAML
dal_impl: AsyncStatelessFilesystemTraversal
included_root_paths:
- $dir/tree
excluded_path_regexes: []
network_scan_enabled: false
filesystem_scan_enabled: true
send_to_stdout: true
YAML
}

# Best wall time of RUNS scans of KIND's directory by each scanner, alternating.
results=()
cert_ms=() empty_s=()
scanners=("$scanner")
[[ -z $other ]] || scanners+=("$other")
for kind in empty "${kinds[@]}"; do
  prepare "$kind"
  dir="$work/$kind"
  records=$("$scanner" -c "$dir/scan.config.yaml" 2>/dev/null | grep -c '^Ok(' || true)
  best=()
  for ((s = 0; s < ${#scanners[@]}; s++)); do best+=(999999); done
  for ((r = 1; r <= runs; r++)); do
    for ((s = 0; s < ${#scanners[@]}; s++)); do
      t0=$(now)
      "${pin[@]}" "${scanners[s]}" -c "$dir/scan.config.yaml" >/dev/null 2>&1
      t1=$(now)
      best[s]=$(awk -v a="$t0" -v b="$t1" -v m="${best[s]}" 'BEGIN { d = b - a; printf "%.4f", d < m ? d : m }')
    done
  done
  echo "   $kind (load $(load)): records $records; best ${best[*]} s" >&2
  if [[ $kind == empty ]]; then
    empty_s=("${best[@]}")
    continue
  fi
  per=()
  for ((s = 0; s < ${#scanners[@]}; s++)); do
    per+=("$(awk -v t="${best[s]}" -v n="$copies" 'BEGIN { printf "%.3f", 1000 * t / n }')")
  done
  [[ $kind != cert ]] || cert_ms=("${per[@]}")
  results+=("$kind ${per[*]}")
done

echo
echo "ms per block: best of $runs scans of one file of $copies blocks, divided by $copies; load now $(load)"
echo "scanner: $scanner${other:+; other: $other}${TASKSET:+; taskset -c $TASKSET}"
echo "empty directory: ${empty_s[*]} s"
header="kind ms/block x_cert"
[[ -z $other ]] || header="$header other_ms/block other_x_cert"
printf '%-16s %14s %8s %16s %14s\n' $header
for line in "${results[@]}"; do
  read -r kind a b <<<"$line"
  ratio_a=$(awk -v x="$a" -v c="${cert_ms[0]:-0}" 'BEGIN { printf "%.1f", (c > 0 ? x / c : 0) }')
  if [[ -n $other ]]; then
    ratio_b=$(awk -v x="$b" -v c="${cert_ms[1]:-0}" 'BEGIN { printf "%.1f", (c > 0 ? x / c : 0) }')
    printf '%-16s %14s %8s %16s %14s\n' "$kind" "$a" "$ratio_a" "$b" "$ratio_b"
  else
    printf '%-16s %14s %8s\n' "$kind" "$a" "$ratio_a"
  fi
done
