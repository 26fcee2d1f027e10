#!/usr/bin/env bash
# Branching a tree, timed beside Subversion (svnserve on loopback), same
# tree, same machine, same run:
#   - integrate of an N-file branch and its submit   vs svn copy + svn commit
# of the same tree into a branch in a working copy. Prints both times and
# the ratio (ours / peer), with the goal.
#
# Usage: integ_bench.sh [N]   (default 5000). Installs subversion with
# apt-get when it is missing.
set -euo pipefail

N=${1:-5000}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
bench_built "zqd and zq" "$ZQD" "$ZQ"
bench_tools svnserve subversion strace strace
bench_tmp integbench

# zqd with one client whose view is the whole depot.
ZROOT=$T/zroot; mkdir -p "$ZROOT" "$T/w1/main"
w() { printf '@%s@' "${1//@/@@}"; }
{
  echo "pv 0 @db.counters@ @upgrade@ 2 "
  echo "pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ "
  echo "pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ "
  echo "pv 1 @db.domain@ @w1@ 99 @@ $(w "$T/w1") @bench@ 0 0 0 @bench@ "
  echo "pv 0 @db.view@ @w1@ 0 0 @//w1/...@ @//depot/...@ "
  echo "pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ "
} > "$T/rows.jnl"
"$ZQD" -r "$ZROOT" -jr "$T/rows.jnl" >/dev/null
ZPORT=$(freeport)
(cd "$T" && exec "$ZQD" -r "$ZROOT" -p 127.0.0.1:$ZPORT -q) & ZPID=$!; PIDS+=($ZPID)
zq() { (cd "$T/w1" && ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=w1 PWD="$T/w1" "$ZQ" "$@"); }
for i in $(seq 100); do zq info >/dev/null 2>&1 && break; sleep 0.05; done

# svnserve
svnadmin create "$T/svnrepo"
printf '[general]\nanon-access = write\n' > "$T/svnrepo/conf/svnserve.conf"
SPORT=$(freeport)
svnserve -d --foreground --listen-host 127.0.0.1 --listen-port $SPORT -r "$T/svnrepo" & SPID=$!; PIDS+=($SPID)
SURL=svn://127.0.0.1:$SPORT
sleep 0.3

echo "integ bench: a branch of $N files of 4 KB"

# The same tree in both: submitted under main/, imported as trunk.
mktree "$T/w1/main"
( cd "$T/w1" && find main -name '*.txt' | xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=w1 PWD="$T/w1" "$ZQ" add >/dev/null )
{ printf 'Change: new\n\nDescription:\n\tmain\n\nFiles:\n'; (cd "$T/w1" && find main -name '*.txt' | sed 's|^|\t//depot/|'); } | zq submit -i >/dev/null
mkdir -p "$T/imp/trunk" "$T/imp/branches"; cp -r "$T/w1/main/." "$T/imp/trunk/"
svn import -q "$T/imp" "$SURL/" -m import >/dev/null
svn checkout -q "$SURL/" "$T/s1"

# Integrate and submit the branch.
t0=$(now)
zq integrate //depot/main/... //depot/rel/... >/dev/null
{ printf 'Change: new\n\nDescription:\n\tbranch\n\nFiles:\n'; (cd "$T/w1/main" && find . -name '*.txt' | sed 's|^\./|\t//depot/rel/|'); } | zq submit -i >/dev/null
tz=$(since $t0)

t0=$(now)
(cd "$T/s1" && svn copy -q trunk branches/rel && svn commit -q -m branch >/dev/null)
ts=$(since $t0)

[ "$(zq files //depot/rel/... | wc -l)" -eq "$N" ] || { echo "branch incomplete" >&2; exit 1; }
printf '%-40s zq %8.2fs  svn %8.2fs  ratio %5.2f (goal 1.0)\n' \
  "integrate + submit of $N files" "$tz" "$ts" "$(echo "$tz / $ts" | bc -l)"
