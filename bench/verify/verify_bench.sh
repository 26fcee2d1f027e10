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
. "$HERE/../lib.sh"
bench_built "zqd and zq" "$ZQD" "$ZQ"
bench_tools svnadmin subversion
bench_tmp verifybench

best() {  # the fastest of three runs of a command, in seconds
  local b= t0 t
  for _ in 1 2 3; do
    t0=$(now); "$@" >/dev/null; t=$(since "$t0")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

mkdir -p "$T/w" "$T/zroot"
mktree "$T/w"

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
(cd "$T" && exec ${ZQD_WRAP:-} "$ZQD" -r "$T/zroot" -p 127.0.0.1:$ZPORT -q) & ZPID=$!; PIDS+=($ZPID)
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
