#!/usr/bin/env bash
# zq verify timed beside svnadmin verify over the same tree, same machine,
# same run: N files of 4 KB submitted in one change to zqd and imported in
# one commit into a Subversion repository. What a user notices: how long
# the nightly archive check of a depot takes.
#   - verify -q of every revision, digests stored (after verify -u)
#     vs svnadmin verify -q of the repository
#
# Usage: verify_bench.sh [N]   (default 5000). Installs subversion with
# apt-get when it is missing.
set -euo pipefail

N=${1:-5000}
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${BUILD:-$(cd "$HERE/../.." && pwd)}
ZQD=$BUILD/server/zqd
ZQ=$BUILD/client/zq
[ -x "$ZQD" ] && [ -x "$ZQ" ] || { echo "build zqd and zq first ($BUILD)" >&2; exit 2; }
command -v svnadmin >/dev/null ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq subversion >/dev/null

T=$(mktemp -d /tmp/verifybench.XXXXXX)
ZPID=
cleanup() {
  [ -n "$ZPID" ] && kill "$ZPID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
export TZ=UTC HOME=$T

freeport() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc -l; }
best() {  # the fastest of three runs of a command, in seconds
  local b= t0 t
  for _ in 1 2 3; do
    t0=$(now); "$@" >/dev/null; t=$(since "$t0")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

mkdir -p "$T/w" "$T/zroot"
python3 - "$T/w" "$N" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    sub = os.path.join(d, "d%03d" % (i // 100))
    os.makedirs(sub, exist_ok=True)
    line = ("file %06d " % i).encode()
    with open(os.path.join(sub, "f%06d.txt" % i), "wb") as f:
        f.write((line * (4096 // len(line) + 1))[:4095] + b"\n")
PY

w() { printf '@%s@' "${1//@/@@}"; }
{
  echo "pv 0 @db.counters@ @upgrade@ 2 "
  echo "pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ "
  echo "pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ "
  echo "pv 1 @db.domain@ @w@ 99 @@ $(w "$T/w") @bench@ 0 0 0 @bench@ "
  echo "pv 0 @db.view@ @w@ 0 0 @//w/...@ @//depot/...@ "
  echo "pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ "
} > "$T/rows.jnl"
"$ZQD" -r "$T/zroot" -jr "$T/rows.jnl" >/dev/null
ZPORT=$(freeport)
(cd "$T" && exec ${ZQD_WRAP:-} "$ZQD" -r "$T/zroot" -p 127.0.0.1:$ZPORT -q) & ZPID=$!
zq() { (cd "$T/w" && ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=w PWD="$T/w" "$ZQ" "$@"); }
for _ in $(seq 100); do zq info >/dev/null 2>&1 && break; sleep 0.05; done

(cd "$T/w" && find . -name '*.txt' | sed 's|^\./||' | xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT \
  ZQUSER=bench ZQCLIENT=w PWD="$T/w" "$ZQ" add >/dev/null)
{ printf 'Change: new\n\nDescription:\n\tall\n\nFiles:\n'
  (cd "$T/w" && find . -name '*.txt' | sed 's|^\./||; s|^|\t//depot/|'); } | zq submit -i >/dev/null
zq verify -u -q //depot/... >/dev/null

svnadmin create "$T/svnrepo"
svn import -q "$T/w" "file://$T/svnrepo/trunk" -m import >/dev/null

tz=$(best zq verify -q //depot/...)
ts=$(best svnadmin verify -q "$T/svnrepo")
printf '%-34s zq %8.2fs  svnadmin %8.2fs  ratio %5.2f (goal 0.5)\n' \
  "verify of $N files" "$tz" "$ts" "$(echo "$tz / $ts" | bc -l)"
