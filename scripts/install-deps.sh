#!/usr/bin/env bash
# Installs every Debian package KORD needs to build, run and test.
# Idempotent: packages already present are left alone, so running it again is cheap.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config ccache
  # engine
  libasound2-dev libjack-jackd2-dev libavcodec-dev libavformat-dev libavutil-dev
  libswresample-dev libmp3lame-dev libpugixml-dev libcurl4-openssl-dev
  libconcurrentqueue-dev libreaderwriterqueue-dev libsodium-dev
  # user interface
  qt6-base-dev qt6-multimedia-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev jackd2 pulseaudio libasound2-plugins alsa-utils
  sox ffmpeg xvfb jack-capture lame bc time
  # tests of the update check only: their local HTTPS server and its certificates
  python3 openssl
  # fuzz targets (libFuzzer): clang and its run-time libraries
  clang libclang-rt-14-dev
  # windows: Liberation Sans stands in for the Arial of the channel panels
  fonts-liberation2
  # screenshots: xwininfo finds the window on the private X server
  x11-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time priority; answer once, non-interactively.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
