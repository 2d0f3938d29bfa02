#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12 (run as root, or with sudo present).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake g++ pkg-config \
  qt6-base-dev libgl-dev \
  libcli11-dev googletest libgtest-dev libgmock-dev libbenchmark-dev \
  fonts-dejavu-core \
  stm32flash
