#!/usr/bin/env bash
# Installs the Debian packages KORD needs: to build and run it, and with
# --tests also to run its tests, fuzz targets and benchmarks.
# Supported: Debian 12 (bookworm) and distributions built on it with apt (the
# package names are Debian's). Runs as root, or as a user with sudo.
# Idempotent: packages already present are left alone, so running it again is cheap.
#
#   bash scripts/install-deps.sh [--tests]
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config ccache
  # engine
  libasound2-dev libjack-jackd2-dev libavcodec-dev libavformat-dev libavutil-dev
  libswresample-dev libmp3lame-dev libpugixml-dev libcurl4-openssl-dev
  libconcurrentqueue-dev libreaderwriterqueue-dev libsodium-dev
  # the catalogue hashes recordings with OpenSSL's SHA-256 (opened on first use)
  libssl-dev
  # the status JSON, the metrics endpoint, systemd's readiness and watchdog
  nlohmann-json3-dev libmicrohttpd-dev libsystemd-dev
  # the fleet's catalogue in PostgreSQL: its client library
  libpq-dev
  # the JACK server the JACK card joins
  jackd2
  # kordwdm reaches PulseAudio and PipeWire sources through ALSA's pulse plugin
  libasound2-plugins
  # user interface; Liberation Sans stands in for the Arial of the channel panels;
  # xdg-open hands web pages and folders to the desktop's programs
  qt6-base-dev qt6-multimedia-dev fonts-liberation2 xdg-utils
)
if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=(
    # tests
    googletest libgtest-dev libgmock-dev ffmpeg
    # the catalogue's tests and benchmark: a private PostgreSQL server (initdb, pg_ctl, psql)
    postgresql
    # kordwdm's tests: a private PulseAudio server, pacat and pactl, amixer
    pulseaudio pulseaudio-utils alsa-utils
    # tests of the update check only: their local HTTPS server and its certificates
    python3 openssl
    # the install test checks the installed desktop entries
    desktop-file-utils
    # fuzz targets (libFuzzer): clang and its run-time libraries
    clang libclang-rt-14-dev
    # benchmarks, run by hand: the reference recorder and encoder, timing
    jack-capture lame bc time
    # the write floor's io_uring mode
    liburing-dev
    # screenshots: a private X server, xwininfo finds the window on it
    xvfb x11-utils
  )
elif [ -n "${1:-}" ]; then
  echo "usage: install-deps.sh [--tests]" >&2
  exit 2
fi

if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  echo "install-deps: this script needs Debian's apt (Debian 12 or a distribution built on it);" >&2
  echo "install-deps: elsewhere install the equivalents of: ${PACKAGES[*]}" >&2
  exit 1
fi
. /etc/os-release 2>/dev/null || true
case "${ID:-}:${VERSION_ID:-}" in
  debian:12) ;;
  *) echo "install-deps: made for Debian 12, found ${PRETTY_NAME:-an unknown system}; trying anyway" ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The metrics endpoint's test scrapes it with a private Prometheus server and
# checks its text with promtool, both from Debian's prometheus package. The
# package is unpacked into .tools/ beside the sources, not installed:
# installing it would start a Prometheus service on this machine.
tools() {
  [ "${1:-}" = "--tests" ] || return 0
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/.tools/prometheus"
  { [ -x /usr/bin/prometheus ] || [ -x "$dir/usr/bin/prometheus" ]; } && return 0
  local tmp
  tmp=$(mktemp -d)
  chmod 755 "$tmp"  # apt's download user writes into it
  if (cd "$tmp" && apt-get download -qq prometheus 2>/dev/null) && mkdir -p "$dir" &&
    dpkg -x "$tmp"/prometheus_*.deb "$dir"; then
    echo "install-deps: Debian's prometheus unpacked into $dir (not installed)"
  else
    echo "install-deps: could not fetch Debian's prometheus; the metrics test against it is skipped" >&2
  fi
  rm -rf "$tmp"
}

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  tools "${1:-}"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root, or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time priority; answer once, non-interactively.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
tools "${1:-}"
