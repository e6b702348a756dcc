#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing the toolkit need,
# only those that are missing.  Run as root (or through sudo).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libjansson-dev libxml2-dev libicu-dev
  libjpeg62-turbo-dev libcharls-dev libopenjp2-7-dev libgdcm-dev
  python3 python3-pydicom python3-numpy dcmtk dicom3tools libgdcm-tools libopenjp2-tools
  libxml2-utils libssl-dev openssl tshark
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  # tshark asks whether ordinary users may capture: they need not.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
