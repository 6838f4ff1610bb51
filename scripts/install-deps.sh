#!/usr/bin/env bash
# Installs the Debian packages the project needs; quiet when everything is there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang clang-format libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev
  qt6-tools-dev-tools qt6-translations-l10n libgl-dev libqt6opengl6-dev libxkbcommon-dev
  libmodbus-dev mbpoll
  libgtest-dev libgmock-dev
  socat xvfb xauth fonts-liberation
  libtomlplusplus-dev libmosquitto-dev libmicrohttpd-dev libssl-dev mosquitto mosquitto-clients prometheus jq python3-jinja2
  dpkg-dev file help2man man-db lintian desktop-file-utils appstream
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
