#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need; with the argument "browser"
# also the browser the fleet page's tests drive (large, so only the test command's stage asks for it).
# Idempotent: does nothing when all are present; runs apt-get update once otherwise.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ccache mold
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-serialport-dev qt6-translations-l10n
  # Qt HttpServer's CMake package asks for Qt WebSockets' too.
  qt6-httpserver-dev qt6-websockets-dev
  # The fleet's map page: Leaflet and its marker gathering, compiled into Beaconhall.
  libjs-leaflet libjs-leaflet.markercluster
  libasio-dev libzip-dev libsodium-dev libsqlite3-dev libpq-dev libxlsxwriter-dev libsystemd-dev
  libcurl4-openssl-dev
  postgresql gpsbabel
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  python3-openpyxl python3-aiosmtpd zip unzip xvfb xauth x11-utils xdotool imagemagick procps poppler-utils
  # The fleet pages' tests: a test certificate, and a client that checks it.
  openssl curl
  # Window tests run with both: Noto Sans Mono becomes "monospace" where it is installed.
  fonts-dejavu-core fonts-noto-mono
)

if [ "${1:-}" = browser ]; then
  # Headless Chromium driven through its WebDriver by Debian's python3 and Selenium.
  packages+=(chromium chromium-driver python3-selenium)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
