#!/usr/bin/env bash
# Cost of one PEM block of each kind the extractor list reads: for every kind, a file of COPIES copies of
# one block (made once with openssl, ssh-keygen and gpg), scanned alone; the whole scan's wall time divided
# by COPIES, best of RUNS. The malformed kinds (make_malformed_blocks.py) are hand-made from those blocks:
# forms naming id-Ed25519 that no tool writes, RSA and EC keys as PKCS#8 version 2, and for every key kind
# a file of COPIES different blocks, each cut short (<kind>_cut) or with one bit flipped (<kind>_flip).
#
#   bench/run_block_bench.sh [KIND ...]        default: every kind
#
# Environment: RUNS (timed runs per kind, default 3), COPIES (blocks per file, default 2000), SKIP_BUILD=1
# (use the binaries already in build/bench), SCANNER=PATH (time another build of the scanner, e.g. one kept
# from before a change), OTHER=PATH (a second build timed in the same runs, alternating with the first, and
# shown beside it), TASKSET=CPUS (run the scans under taskset -c CPUS), WORST=N (bench_variant_costs of this
# build times every cut and bit flip of each key kind's block and writes the N costliest; the default kinds
# then include <kind>_worst, a file of those N blocks in turn).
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

tool_kinds=(cert ec_pub ec_sec1 ec_pkcs8 rsa_pub rsa_pkcs1 rsa_pkcs8 enc_pkcs8 csr dh_params ec_params
            ed25519_priv ed25519_pub openssh_ed25519 openssh_rsa pgp_public pgp_secret)
key_kinds=(rsa_pub rsa_pkcs1 rsa_pkcs8 ec_pub ec_sec1 ec_pkcs8 ed25519_priv ed25519_pub enc_pkcs8 dh_params
           ec_params)
malformed_kinds=(ed25519_null_params ed25519_extra_id ed25519_key31 ed25519_key33 ed25519_attributes ed25519_v1
                 ed25519_v0_pub ed25519_v2 ed25519_v2_attributes ed25519_v2_explicit ed25519_pub_null_params
                 ed25519_pub_key31 ed25519_pub_key33 ed25519_pub_unused_bits rsa_pkcs8_v2 ec_pkcs8_v2
                 rsa_pkcs1_pub integer_pairs)
for kind in "${key_kinds[@]}"; do malformed_kinds+=("${kind}_cut" "${kind}_flip"); done
all_kinds=("${tool_kinds[@]}" "${malformed_kinds[@]}")
worst_kinds=()
[[ -z ${WORST:-} ]] || for kind in "${key_kinds[@]}"; do worst_kinds+=("${kind}_worst"); done
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=("${all_kinds[@]}" "${worst_kinds[@]}")

for tool in openssl ssh-keygen gpg python3; do
  command -v "$tool" >/dev/null || { echo "run_block_bench.sh: '$tool' is missing" >&2; exit 1; }
done

if [[ -z ${SKIP_BUILD:-} ]]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSCANNER_TESTS=OFF >/dev/null
  cmake --build "$build" --target tessaval-fs-scanner >/dev/null
  [[ -z ${WORST:-} ]] || cmake --build "$build" --target bench_variant_costs >/dev/null
fi
[[ -x $scanner ]] || { echo "run_block_bench.sh: no scanner at $scanner" >&2; exit 1; }

# One block of each kind, made once (the material of the malformed kinds depends on COPIES).
if [[ ! -f $material/.complete || $(cat "$material/.complete") != "$copies" ]]; then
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
  python3 "$here/make_malformed_blocks.py" "$material" "$copies"
  for kind in "${all_kinds[@]}"; do
    [[ -s $material/$kind.pem ]] || { echo "run_block_bench.sh: no $kind block was made" >&2; exit 1; }
  done
  echo "$copies" >"$material/.complete"
fi

# The costliest variants of each key kind's block, as this build reads them (written again every time).
if [[ -n ${WORST:-} ]]; then
  (cd "$material" && "$build/bench/bench_variant_costs" --worst "$WORST" --write . cert.pem \
     "${key_kinds[@]/%/.pem}" >"$material/variant_costs.txt")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/block-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
load() { cut -d ' ' -f 1-3 /proc/loadavg; }

# A directory holding one file of COPIES blocks of KIND (an empty directory for "empty"), with its
# configuration: the blocks of KIND's material, repeated in turn.
prepare() {
  local kind=$1 dir="$work/$1"
  mkdir -p "$dir/tree"
  if [[ $kind != empty ]]; then
    python3 - "$material/$kind.pem" "$dir/tree/$kind.pem" "$copies" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read()
if not text.endswith(b"\n"):
    text += b"\n"
ends = [m.end() for m in re.finditer(rb"-----END [^\n]*\n", text)]
blocks = [text[a:b] for a, b in zip([0] + ends, ends)] or [text]
copies = int(sys.argv[3])
open(sys.argv[2], "wb").write(b"".join(blocks[i % len(blocks)] for i in range(copies)))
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

# Seconds one scan of DIR by SCANNER takes, and the smaller of two numbers.
time_scan() {
  local t0 t1
  t0=$(now)
  "${pin[@]}" "$1" -c "$2/scan.config.yaml" >/dev/null 2>&1
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# Best wall time of RUNS scans of KIND's directory by each scanner, alternating. Every scan of a kind follows
# a scan of the certificate block's directory by the same scanner, and the kind's multiple of a certificate
# block is taken against the best of those: the load of a shared machine moves during a run, and a multiple
# means something only against a certificate block timed beside it.
prepare cert
results=()
empty_s=()
scanners=("$scanner")
[[ -z $other ]] || scanners+=("$other")
for kind in empty "${kinds[@]}"; do
  [[ $kind == cert ]] || prepare "$kind"
  dir="$work/$kind"
  records=$("$scanner" -c "$dir/scan.config.yaml" 2>/dev/null | grep -c '^Ok(' || true)
  best=() beside=()
  for ((s = 0; s < ${#scanners[@]}; s++)); do best+=(999999) beside+=(999999); done
  for ((r = 1; r <= runs; r++)); do
    for ((s = 0; s < ${#scanners[@]}; s++)); do
      if [[ $kind != empty && $kind != cert ]]; then
        beside[s]=$(least "${beside[s]}" "$(time_scan "${scanners[s]}" "$work/cert")")
      fi
      best[s]=$(least "${best[s]}" "$(time_scan "${scanners[s]}" "$dir")")
    done
  done
  beside_text=
  [[ $kind == empty || $kind == cert ]] || beside_text="; certificate beside ${beside[*]} s"
  echo "   $kind (load $(load)): records $records; best ${best[*]} s$beside_text" >&2
  if [[ $kind == empty ]]; then
    empty_s=("${best[@]}")
    continue
  fi
  [[ $kind != cert ]] || beside=("${best[@]}")
  line=$kind
  for ((s = 0; s < ${#scanners[@]}; s++)); do
    line+=" $(awk -v t="${best[s]}" -v c="${beside[s]}" -v n="$copies" \
                'BEGIN { printf "%.3f %.1f", 1000 * t / n, t / c }')"
  done
  results+=("$line")
done

echo
echo "ms per block: best of $runs scans of one file of $copies blocks, divided by $copies; load now $(load)"
echo "scanner: $scanner${other:+; other: $other}${TASKSET:+; taskset -c $TASKSET}"
echo "empty directory: ${empty_s[*]} s; x_cert: against the certificate block timed alternately with the kind"
header="kind ms/block x_cert" format='%-24s %10s %8s\n'
[[ -z $other ]] || header="$header other_ms/block other_x_cert" format='%-24s %10s %8s %16s %14s\n'
# shellcheck disable=SC2059,SC2086
printf "$format" $header
for line in "${results[@]}"; do
  # shellcheck disable=SC2059,SC2086
  printf "$format" $line
done
