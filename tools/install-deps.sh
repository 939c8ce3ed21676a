#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any are missing.
set -euo pipefail
packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev qt6-qpa-plugins fonts-liberation
          xvfb xauth trayer xdotool imagemagick   # the tray window and its smoke test
          pkg-config libsystemd-dev               # notifications to the service manager
          dpkg-dev procps systemd                 # the Debian package, demo and install tests
          lintian shellcheck                      # the package and the scripts as Debian judges them
          python3                                 # the soak run
          clang-14 libclang-rt-14-dev             # the fuzz targets
          g++-mingw-w64-x86-64-posix wine64 wine  # the Windows build and its tests under Wine
          nsis                                    # the Windows installer
          util-linux)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
