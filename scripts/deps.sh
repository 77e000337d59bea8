#!/usr/bin/env bash
# Installs the Debian packages the agent and its tests need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format
  libboost1.81-dev libboost-json1.81-dev libnghttp2-dev libssl-dev libre2-dev
  libfmt-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev libclang-rt-14-dev
  iproute2 util-linux openssl curl nghttp2-client wrk
)
if [[ "${1:-}" == "--browser" ]]; then
  packages+=(chromium libnss3-tools nodejs)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
