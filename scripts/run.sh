#!/usr/bin/env bash
# Builds the system and starts it on the demo folder demo/: Beaconhall (demo/GPRS) listening on
# port 4500 and, when there is a display, Ringwarden on the same data folder (demo/Data).
# A few simulated vehicle devices report at once, so rows appear in the window and in
# demo/Data/Aktualne.txt. Ctrl+C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target Beaconhall Ringwarden devicesim

demo=$PWD/demo
mkdir -p "$demo/Data" "$demo/GPRS"
cp -f build/positioning/ui/Beaconhall "$demo/GPRS/Beaconhall"
cp -f build/supervisor/ui/Ringwarden "$demo/Ringwarden"
if [ ! -f "$demo/GPRS/serwer.ini" ]; then
  printf '[Ustawienia]\r\nPort=4500\r\nOdpytywac=1\r\nKasowac=1\r\nGodzina=0\r\nKatalog=../Data\r\n' >"$demo/GPRS/serwer.ini"
fi
if [ ! -f "$demo/Ringwarden.ini" ]; then
  printf '[online]\r\ndestfolder=%s\r\n[gprs]\r\ndni=3\r\nparametr=start\r\n' "$demo/Data" >"$demo/Ringwarden.ini"
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: Beaconhall runs without a window (-platform offscreen); Ringwarden needs a display."
  (cd "$demo/GPRS" && exec ./Beaconhall start -platform offscreen) &
  pids+=($!)
else
  (cd "$demo/GPRS" && exec ./Beaconhall start) &
  pids+=($!)
  (cd "$demo" && exec ./Ringwarden) &
  pids+=($!)
fi

sleep 2
echo "Five simulated devices (SIM0 .. SIM4) report their positions and hand over eight pages each;"
echo "page 3 arrives bad and is asked for again. Downloads take about half a minute (the server's real pauses)."
build/tools/devicesim/devicesim --host 127.0.0.1 --port 4500 --fleet 5 --pages 8 --bad-page 3 &
pids+=($!)
echo "Table: $demo/Data/Aktualne.txt   archives: $demo/Data/*.sve   logs: $demo/GPRS/*.txt"
echo "More devices: build/tools/devicesim/devicesim --help.  Ctrl+C stops the system."
wait
