#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing.
# Safe to run again: with everything present it only asks dpkg.
# "--tests" adds what only the tests need; other arguments are more packages.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    qt6-base-dev
    libopencv-core-dev libopencv-ml-dev
    libeigen3-dev libspectra-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest
    fonts-dejavu-core poppler-utils
)
# The workflow test runs the Snakefile; snakemake pulls in many Python packages, so only for tests.
test_packages=(snakemake)
if [[ ${1:-} == --tests ]]; then
    shift
    packages+=("${test_packages[@]}")
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "setup: need root or sudo to install ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
