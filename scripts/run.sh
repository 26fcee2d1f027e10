#!/usr/bin/env bash
# Builds the system and starts zqd in the background on the root "root" of
# the checkout (created on first run), on 127.0.0.1 and port 1666 or the
# port in ZQPORT. Run again, it finds the running server and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target zqd zq >/dev/null

root="$PWD/root"
port="${ZQPORT:-1666}"
case "$port" in
  *:*) addr="$port" ;;
  *) addr="127.0.0.1:$port" ;;
esac
zq="$PWD/build/client/zq"
how="Use it with: ZQPORT=$addr $zq help    Stop it with: ZQPORT=$addr $zq admin stop"

# Something that answers zq info on that address is a zqd already.
if ZQPORT="$addr" "$zq" info >/dev/null 2>&1; then
  echo "zqd is already running on $addr."
  echo "$how"
  exit 0
fi

mkdir -p "$root"
chmod 700 "$root"
# The daemon's own messages and its log stay in the root.
if ! ./build/server/zqd -r "$root" -p "$addr" -d -L log >>"$root/zqd.out" 2>&1; then
  echo "zqd did not start on $addr; see $root/zqd.out and $root/log:" >&2
  tail -n 5 "$root/log" "$root/zqd.out" 2>/dev/null >&2 || true
  exit 1
fi
for _ in $(seq 50); do
  if ZQPORT="$addr" "$zq" info >/dev/null 2>&1; then
    echo "zqd is running on $addr with its root in $root."
    echo "$how"
    exit 0
  fi
  sleep 0.1
done
echo "zqd started but does not answer on $addr; see $root/log." >&2
exit 1
