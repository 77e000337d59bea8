#!/usr/bin/env bash
# Installs the Debian packages the agent and its tests need, when any is missing.
# With --browser, also what the browser test needs (Chromium, NSS tools, Node.js).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format
  libboost1.81-dev libboost-json1.81-dev libnghttp2-dev libssl-dev libre2-dev
  libfmt-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev libclang-rt-dev
  iproute2 util-linux openssl curl nghttp2-client wrk
)
if [[ "${1:-}" == "--browser" ]]; then
  packages+=(chromium libnss3-tools nodejs)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
$sudo apt-get update -qq
# Boost 1.81 is Debian 12's; elsewhere the distribution's default Boost (1.81 or newer) serves.
if ! apt-cache show libboost1.81-dev >/dev/null 2>&1; then
  missing=("${missing[@]/libboost1.81-dev/libboost-dev}")
  missing=("${missing[@]/libboost-json1.81-dev/libboost-json-dev}")
fi
echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
