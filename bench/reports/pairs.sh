# The paired reports benchmarks' common part, sourced by each after lib.sh
# with K (rounds) and PAIR_CLIENT (the client a command runs on unless
# CLIENT says another) set: this build (ZQD, ZQ) beside an older one
# (ZQD_BIN, ZQ_BIN, both this build without them), each serving a root of
# its own replayed from $T/rows.jnl.

OLDZQD=${ZQD_BIN:-$ZQD}
OLDZQ=${ZQ_BIN:-$ZQ}
bench_built "zqd and zq" "$ZQD" "$ZQ" "$OLDZQD" "$OLDZQ"
bench_tools strace strace

# serve side zqd root: replays the journal into the root and starts the
# server; the side's port and pid go to PORT_side and PID_side.
serve() {
  local side=$1 zqd=$2 root=$3 port pid
  mkdir -p "$root"
  "$zqd" -r "$root" -jr "$T/rows.jnl" >/dev/null
  port=$(freeport)
  (cd "$T" && exec "$zqd" -r "$root" -p 127.0.0.1:$port -q) & pid=$!
  PIDS+=($pid)
  eval "PORT_$side=$port PID_$side=$pid"
}
zqon() {  # port zq command...: the command's output as its md5sum
  local port=$1 zq=$2
  shift 2
  local c=${CLIENT:-$PAIR_CLIENT}
  (cd "$T/$c" && ZQPORT=127.0.0.1:$port ZQUSER=bench ZQCLIENT=$c PWD="$T/$c" "$zq" "$@") | md5sum
}
ours() { zqon "$PORT_new" "$ZQ" "$@"; }
older() { zqon "$PORT_old" "$OLDZQ" "$@"; }

# pair_depot what: the depot of N (rows N, the script's), both builds'
# fresh roots served from it (the servers of the last size stopped), and
# the line "N what: depot made in ...; load ...".
pair_depot() {
  local what=$1 t0 p i
  t0=$(now)
  rows "$N" > "$T/rows.jnl"
  for p in ${PID_new:-} ${PID_old:-}; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$T/rnew" "$T/rold"
  serve new "$ZQD" "$T/rnew"
  serve old "$OLDZQD" "$T/rold"
  for i in $(seq 100); do ours info >/dev/null 2>&1 && older info >/dev/null 2>&1 && break; sleep 0.05; done
  printf '%d %s: depot made in %.1fs; load %s\n' "$N" "$what" "$(since "$t0")" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

# step name command...: K paired rounds, both checksums compared each
# round, then a memory round of each side.
step() {
  local name=$1 k zt=() ot=() a b mz mo
  shift
  for k in $(seq "$K"); do
    if ((k % 2)); then
      pair_time zt ours "$@"; a=$(cat "$T/out.last")
      pair_time ot older "$@"; b=$(cat "$T/out.last")
    else
      pair_time ot older "$@"; b=$(cat "$T/out.last")
      pair_time zt ours "$@"; a=$(cat "$T/out.last")
    fi
    check_eq "output of $name, round $k" "$b" "$a"
  done
  hwm_start n "$PID_new"; ours "$@" >/dev/null; mz=$(hwm_stop n)
  hwm_start o "$PID_old"; older "$@" >/dev/null; mo=$(hwm_stop o)
  pair_summary "$name" "1.0" new "${zt[*]}" old "${ot[*]}" "$mz" "$mo"
}
