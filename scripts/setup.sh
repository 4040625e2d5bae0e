#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the fixture scripts need.
# Idempotent: packages already present are left alone, and apt is only asked when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git lld
  libssl-dev openssl
  libicu-dev
  libgtest-dev libgmock-dev googletest
  libre2-dev
  libyaml-cpp-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  python3
  openssh-client putty-tools python3-cryptography
  fuse3 python3-fusepy
  strace
  ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
