#!/usr/bin/env bash
# Builds the system and starts zqd in the background on the root "root" of
# the checkout (created on first run, with an empty journal), on 127.0.0.1
# and port 1666 or the port in ZQPORT, then zqweb against it for browsers
# on this host, on port 8080 or the one in ZQWEBPORT. Run again, it finds
# what runs and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target zqd zq zqweb >/dev/null

root="$PWD/root"
port="${ZQPORT:-1666}"
case "$port" in
  *:*) addr="$port" ;;
  *) addr="127.0.0.1:$port" ;;
esac
zq="$PWD/build/client/zq"
how="Use it with: ZQPORT=$addr $zq help    Stop it with: ZQPORT=$addr $zq admin stop"

start_zqd() {
  # Something that answers zq info on that address is a zqd already.
  if ZQPORT="$addr" "$zq" info >/dev/null 2>&1; then
    echo "zqd is already running on $addr."
    echo "$how"
    return 0
  fi
  mkdir -p "$root"
  chmod 700 "$root"
  # The journal makes the root recoverable: the last checkpoint and the
  # journal written since hold every change. Tables made without one are
  # checkpointed first, so that the two hold what they have.
  if [ ! -e "$root/journal" ]; then
    if compgen -G "$root/db.*" >/dev/null; then
      if ! ./build/server/zqd -r "$root" -jc >>"$root/zqd.out" 2>&1; then
        echo "zqd could not checkpoint $root; see $root/zqd.out." >&2
        return 1
      fi
      echo "The root had no journal: its tables are checkpointed in $root and the journal starts now."
    fi
    : >"$root/journal"
    chmod 600 "$root/journal"
  fi
  # The daemon's own messages and its log stay in the root.
  if ! ./build/server/zqd -r "$root" -p "$addr" -d -L log >>"$root/zqd.out" 2>&1; then
    echo "zqd did not start on $addr; see $root/zqd.out and $root/log:" >&2
    tail -n 5 "$root/log" "$root/zqd.out" 2>/dev/null >&2 || true
    return 1
  fi
  for _ in $(seq 50); do
    if ZQPORT="$addr" "$zq" info >/dev/null 2>&1; then
      echo "zqd is running on $addr with its root in $root."
      echo "$how"
      return 0
    fi
    sleep 0.1
  done
  echo "zqd started but does not answer on $addr; see $root/log." >&2
  return 1
}

start_zqweb() {
  local web="${ZQWEBPORT:-8080}" user="${ZQUSER:-${USER:-$(id -un)}}"
  local url="http://localhost:$web/"
  local stop="Stop it with: kill \$(cat $root/zqweb.pid)"
  if curl -s -o /dev/null "http://127.0.0.1:$web/" 2>/dev/null; then
    echo "Something already answers on $url (zqweb?). $stop"
    return 0
  fi
  # zqweb serves in the foreground: detach it, its messages in the root.
  setsid ./build/web/zqweb -l -w "$web" -p "$addr" -u "$user" </dev/null >>"$root/zqweb.out" 2>&1 &
  echo $! >"$root/zqweb.pid"
  for _ in $(seq 50); do
    if curl -s -o /dev/null "http://127.0.0.1:$web/" 2>/dev/null; then
      echo "zqweb is running: browse $url as user $user (empty password until 'zq passwd'). $stop"
      return 0
    fi
    sleep 0.1
  done
  echo "zqweb did not start on port $web; see $root/zqweb.out." >&2
  return 1
}

start_zqd
start_zqweb
