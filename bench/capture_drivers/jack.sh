# Sourced by the capture benchmarks: a private JACK server (dummy backend,
# 48 kHz, 512 frames) with a given number of physical capture ports, and a
# wait for a port to appear. The caller stops it in its EXIT trap
# (stop_jack, or kill "$JACKPID").
JACKPID=""
start_jack() {  # [capture ports]
  export JACK_DEFAULT_SERVER=kordbench-$$ JACK_NO_START_SERVER=1
  jackd -n "$JACK_DEFAULT_SERVER" -S -r -d dummy -r 48000 -p 512 -C "${1:-2}" -P 2 >/dev/null 2>&1 &
  JACKPID=$!
  for _ in $(seq 100); do jack_lsp -s "$JACK_DEFAULT_SERVER" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "jackd did not start" >&2; exit 1
}
stop_jack() {
  [ -n "$JACKPID" ] || return 0
  kill "$JACKPID" 2>/dev/null; wait "$JACKPID" 2>/dev/null || true; JACKPID=""
}
wait_port() {
  for _ in $(seq 300); do jack_lsp 2>/dev/null | grep -qx "$1" && return 0; sleep 0.1; done
  echo "port $1 did not appear" >&2; exit 1
}
