#!/usr/bin/env bash
# Installs what building, running, packaging and testing need on Debian 12 (run as root, or with
# sudo present).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake g++ pkg-config \
  qt6-base-dev libgl-dev libudev-dev \
  libcli11-dev nlohmann-json3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev \
  libpugixml-dev \
  fonts-dejavu-core locales \
  stm32flash \
  dpkg-dev desktop-file-utils appstream shared-mime-info \
  man-db groff-base zsh
# A locale with a decimal comma, so the tests can show that number texts ignore the user's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  $SUDO locale-gen
fi
# --cross: also the Windows cross compiler and Wine, for the cross build and its Wine test.
if [ "${1:-}" = "--cross" ]; then
  $SUDO apt-get install -y --no-install-recommends mingw-w64 wine wine64
fi
