#!/usr/bin/env bash
# Builds the system and runs the whole chain on the demo folder demo/:
#   Beaconhall (demo/GPRS, port 4500) with twelve simulated GPRS vehicles SIM0 .. SIM11 driving around
#   Warsaw and reporting every few seconds (SIM10 and SIM11 fall silent), shown on its map;
#   two simulated GSM modems (modemsim) on pseudo-terminals, linked as demo/ttyModem1 and 2;
#   Ringwarden (demo/) polling at once, its readers `online` dialling MOD1 .. MOD3 through the modems.
# Without a display both windows run on a virtual one (Xvfb), placed once side by side, Beaconhall's
# at 1366 by 768 for its map; on a display of yours they open where they were left (okno.ini) and are
# never moved. Either way screenshots of both windows go to demo/screenshots/ every minute, and one
# line per vehicle is printed. Ctrl+C stops everything, readers included. The demo's administrator
# password is "demo".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The devices keep Polish winter time, which Beaconhall turns into Polish local time: on Polish time
# their reports read as now.
export TZ="${TZ:-Europe/Warsaw}"

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target Beaconhall Ringwarden devicesim modemsim online historyplay

demo=$PWD/demo
data=$demo/Data
mkdir -p "$data" "$demo/GPRS" "$demo/screenshots"
cp -f build/positioning/ui/Beaconhall "$demo/GPRS/Beaconhall"
cp -f build/supervisor/ui/Ringwarden "$demo/Ringwarden"
cp -f build/tools/online/online "$demo/online"

if [ ! -f "$demo/GPRS/serwer.ini" ]; then
  printf '[Ustawienia]\r\nPort=4500\r\nOdpytywac=1\r\nKasowac=1\r\nGodzina=0\r\nKatalog=../Data\r\n' >"$demo/GPRS/serwer.ini"
  # In the demo a vehicle silent for two minutes turns grey (by default after an hour).
  printf '[Mapa]\r\nBezRaportuMinut=2\r\n' >>"$demo/GPRS/serwer.ini"
fi
printf 'ATZ\r\nATE0\r\nconnect_timeout=30\r\n' >"$demo/modem.drv"
if [ ! -f "$demo/Ringwarden.ini" ]; then
  # The stored form of the demo password "demo" (an Argon2id hash, never the password itself).
  demo_hash='$argon2id$v=19$m=65536,t=2,p=1$OnKguOScfAVLPv1c1GVh5w$nd/SDJ+Ko6QR+TJrOzzuvPPxkfKdnzicTal1QNNzxNM'
  {
    printf '[database]\r\ninit=%s\r\n' "$demo_hash"
    printf '[online]\r\ndestfolder=%s\r\n' "$data"
    printf '[gprs]\r\ndni=3\r\nparametr=start\r\n'
    printf '[okresy]\r\ncykl_milisekundy=20000\r\nmaly_okres_minuty=2\r\nduzy_okres_minuty=10\r\nautostart=1\r\n'
    printf '[porty]\r\nCOM1=%s\r\nCOM2=%s\r\n' "$demo/modem.drv" "$demo/modem.drv"
    printf '[urzadzenia]\r\nCOM1=%s\r\nCOM2=%s\r\n' "$demo/ttyModem1" "$demo/ttyModem2"
  } >"$demo/Ringwarden.ini"
fi
# The register: SIM0 and SIM1 report over GPRS, MOD1 .. MOD3 only by modem; all due from now on.
# A minute ago: due at once, and outside the reset window, which would dial even a "G" vehicle once.
start=$(date -d '-1 minute' +%H:%M:00)
n=0
for v in SIM0 SIM1 MOD1 MOD2 MOD3; do
  n=$((n + 1))
  if [ ! -f "$data/$v/config.ini" ]; then
    mkdir -p "$data/$v"
    printf '[config]\r\ntelefon=60010000%d\r\nstarttime=%s\r\naktualizowac=T\r\n' "$n" "$start" >"$data/$v/config.ini"
    for d in poniedzialek wtorek sroda czwartek piatek sobota niedziela; do printf '%s=T\r\n' "$d"; done \
      >>"$data/$v/config.ini"
  fi
done

# Twelve past days of reads, played through Ringwarden's scheduler, for the history window and the
# fleet report: SIM0 and SIM1 downloaded every night, MOD3 busy for the last nine days (overdue).
if [ ! -f "$data/MOD1/historia_odczytow.txt" ]; then
  build/tools/historyplay/historyplay --data "$data" --days 12 SIM0=gprs SIM1=gprs MOD1=modem MOD2=modem MOD3=busy:9
fi

pids=()
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  pkill -TERM -f "^$demo/online " 2>/dev/null || true
  pkill -TERM -P $$ 2>/dev/null || true # the minute's sleep
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

# Waits until the command succeeds, at most $1 seconds.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "gave up waiting for: $*" >&2
  return 1
}

virtual=0
if [ -z "${DISPLAY:-}" ]; then
  virtual=1
  display=:$((90 + RANDOM % 100))
  # Room for both windows side by side: Beaconhall at 1366 by 768 and Ringwarden beside it.
  Xvfb "$display" -screen 0 2800x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  wait_for 20 xdpyinfo -display "$display"
  echo "No display: the windows run on the virtual display $display."
fi

(cd "$demo/GPRS" && exec ./Beaconhall start) >"$demo/beaconhall.log" 2>&1 &
pids+=($!)
wait_for 30 bash -c 'exec 3<>/dev/tcp/127.0.0.1/4500'
echo "Beaconhall listens on port 4500."
# The programs' main windows as shown (mapped): their titles match nothing else they open.
beaconhall_title="Serwer pozycjonowania"
ringwarden_title="Ringwarden - odczyty modemowe"
window_of() {
  local id
  id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [ -n "$id" ] && echo "$id"
}
if [ "$virtual" = 1 ]; then
  # The office's screen, 1366 by 768: room for the map beside the grid before the vehicles come.
  wait_for 10 window_of "$beaconhall_title" || true
  id=$(window_of "$beaconhall_title" || true)
  [ -z "$id" ] || { xdotool windowsize "$id" 1366 768 && xdotool windowmove "$id" 0 0; } 2>/dev/null || true
fi

# Each vehicle's first report hands over its memory (page 3 bad, asked for again); then it reports every
# few seconds from where it has driven; SIM10 and SIM11 stop after three reports.
build/tools/devicesim/devicesim --host 127.0.0.1 --port 4500 --fleet 12 --prefix SIM --pages 8 --bad-page 3 \
  --centre 52.2297,21.0122 --area 8 --reports 0 --every 5000 --fall-silent 2 --silent-after 3 \
  --quiet >"$demo/devicesim.log" 2>&1 &
pids+=($!)

rm -f "$demo/ttyModem1" "$demo/ttyModem2"
build/tools/modemsim/modemsim --modems 2 --link "$demo/ttyModem1" --link "$demo/ttyModem2" \
  --number "600100003=device,registration=MOD1,pages=8,bad-page=2" \
  --number "600100004=device,registration=MOD2,pages=6" \
  --number "600100005=busy" >"$demo/modemsim.log" 2>&1 &
pids+=($!)
wait_for 20 test -e "$demo/ttyModem2"
echo "Two modems: $demo/ttyModem1, $demo/ttyModem2 (MOD3's number is busy)."

# Ringwarden dials once the GPRS downloads have had their first chance, so SIM0 and SIM1 show "G".
wait_for 90 awk -F';' '$1 == "\"SIM1\"" && $15 != "" { found = 1 } END { exit !found }' "$data/Aktualne.txt" || true
(cd "$demo" && exec ./Ringwarden) >"$demo/ringwarden.log" 2>&1 &
pids+=($!)
wait_for 30 bash -c "ls '$data'/COM1_*.txt"
if [ "$virtual" = 1 ]; then
  # Placed once, beside Beaconhall: a window covered by the other would show black where they overlap.
  wait_for 30 window_of "$ringwarden_title" || true
  id=$(window_of "$ringwarden_title" || true)
  [ -z "$id" ] || xdotool windowmove "$id" $((1366 + 16)) 0 2>/dev/null || true
fi
echo "Ringwarden polls every 20 s. Administrator password: demo. Ctrl+C stops everything."
echo "Files: $data/Aktualne.txt, $data/*.sve (GPRS), $data/MOD*/*.sve (modem), logs in $demo/*.log"

status() {
  echo "== $(date +%H:%M:%S)"
  for v in SIM0 SIM1 MOD1 MOD2 MOD3; do
    local line archives
    line=$(grep " $v: " "$demo/ringwarden.log" | tail -n 1 | cut -d' ' -f3- || true)
    # NAZWA, then the time HH_MM_SS: SIM1's archives, not SIM10's.
    archives=$(find "$data" -regextype posix-extended -regex ".*/${v}[0-9]{2}_[0-9]{2}_[0-9]{2}\.sve" 2>/dev/null | wc -l)
    printf '%-5s %-60s archives: %s\n' "$v" "${line:-(not polled yet)}" "$archives"
  done
}

# Each window where it stands; nothing is moved.
shoot() {
  local stamp=$1 name title id
  for name in Beaconhall Ringwarden; do
    if [ "$name" = Ringwarden ]; then title=$ringwarden_title; else title=$beaconhall_title; fi
    id=$(window_of "$title" || true)
    [ -n "$id" ] || continue
    /usr/bin/import -window "$id" "$demo/screenshots/${name}_$stamp.png" 2>/dev/null || true
  done
}

sleep 5
while true; do
  status
  shoot "$(date +%Y%m%d_%H%M%S)"
  sleep 60 &
  wait $! || true
done
