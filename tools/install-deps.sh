#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need, once.
# Only missing packages are fetched, so a second run costs a dpkg query.
set -euo pipefail

PACKAGES=(
  # native build
  build-essential cmake pkg-config g++
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev libdbus-1-dev libx11-dev
  nlohmann-json3-dev libbrotli-dev libgtest-dev libgmock-dev
  # the stand-in daemon and its tests
  python3 python3-venv python3-aiohttp python3-yaml python3-pytest
  # the terminal emulator that reads Claude Code's sign-in screen
  python3-pyte
  # the sandbox every command an agent runs goes into
  bubblewrap
  # running the app and the end-to-end tests without a desktop
  xvfb xauth dbus dbus-daemon dbus-x11 at-spi2-core procps xdg-utils
  chromium imagemagick fonts-dejavu-core fonts-noto-color-emoji
  # the shell's integration tests (a TLS test site)
  openssl
  # the app benchmark (focus moves between windows under Xvfb); the package test reads the
  # window's class with it
  xdotool
  # make deb: Debian's package tools, the package checker and the desktop-file and AppStream
  # validators
  dpkg-dev binutils lintian desktop-file-utils appstream
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

# Node.js 20.19 or newer drives the interface build; Debian's own is older, so
# only install it where no node is present at all.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
