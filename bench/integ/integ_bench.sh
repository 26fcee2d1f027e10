#!/usr/bin/env bash
# Branching a tree, timed beside Subversion (svnserve on loopback), same
# tree, same machine, same run:
#   - integrate of an N-file branch and its submit   vs svn copy + svn commit
# of the same tree into a branch in a working copy. K rounds (at least 7),
# ours and svn's in turn, each a fresh branch; the line gives each side's
# median with its range and the median of the round-by-round ratios (ours
# / svn) with its range, with the goal. What each figure includes: zq:
# `zq integrate` of the tree into the branch and `zq submit -i` of it
# (the files written into the workspace too); svn: `svn copy` of trunk
# into the branch in the working copy and `svn commit`. Every command runs
# as its own process, start-up included, over loopback. Off the clock each
# round checks both branches: the files they hold and the bytes of a
# sample; then takes the branch out of both workspaces, so that every
# round starts from the same one. The peak memory is the VmHWM of the
# largest process below each server (the child that served the step),
# read in a round of its own.
#
# Usage: integ_bench.sh [N [K]]   (defaults 5000 and 7). Installs
# subversion with apt-get when it is missing.
set -euo pipefail

N=${1:-5000}
K=${2:-7}
[ "$K" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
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

echo "integ bench: a branch of $N files of 4 KB, $K rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"

# The same tree in both: submitted under main/, imported as trunk.
mktree "$T/w1/main"
( cd "$T/w1" && find main -name '*.txt' | xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=w1 PWD="$T/w1" "$ZQ" add >/dev/null )
{ printf 'Change: new\n\nDescription:\n\tmain\n\nFiles:\n'; (cd "$T/w1" && find main -name '*.txt' | sed 's|^|\t//depot/|'); } | zq submit -i > "$T/out.last"
grep -q "^Change [0-9]* submitted\.$" "$T/out.last" || { echo "the main line was not submitted" >&2; exit 1; }
mkdir -p "$T/imp/trunk" "$T/imp/branches"; cp -r "$T/w1/main/." "$T/imp/trunk/"
svn import -q "$T/imp" "$SURL/" -m import
svn checkout -q "$SURL/" "$T/s1"

(cd "$T/w1/main" && find . -name '*.txt' | sed 's|^\./||' | sort) > "$T/files.list"
check_eq "files on the main line" "$N" "$(zq files //depot/main/... | wc -l)"
check_eq "files in trunk" "$N" "$(svn ls -R "$SURL/trunk" | grep -c '\.txt$')"
SAMPLE=$(head -1 "$T/files.list")

branch_zq() {  # name
  zq integrate //depot/main/... "//depot/$1/..." >/dev/null
  { printf 'Change: new\n\nDescription:\n\tbranch\n\nFiles:\n'; sed "s|^|\t//depot/$1/|" "$T/files.list"; } | zq submit -i
}
branch_svn() { (cd "$T/s1" && svn copy -q trunk "branches/$1" && svn commit -q -m branch); }
# The branch as the server holds it, then out of both workspaces.
check_branch() {
  check_eq "files in //depot/$1" "$N" "$(zq files "//depot/$1/..." | grep -c ' - branch change ')"
  zq print -q "//depot/$1/$SAMPLE" | check_same "//depot/$1/$SAMPLE" "$T/w1/main/$SAMPLE"
  check_eq "files in branches/$1" "$N" "$(svn ls -R "$SURL/branches/$1" | grep -c '\.txt$')"
  svn cat "$SURL/branches/$1/$SAMPLE" | check_same "branches/$1/$SAMPLE" "$T/w1/main/$SAMPLE"
  zq sync "//depot/$1/...#none" >/dev/null
  (cd "$T/s1" && svn update -q --set-depth exclude "branches/$1")
}

zt=(); st=()
for k in $(seq "$K"); do
  pair_time zt branch_zq "rel$k"
  grep -q "^Change [0-9]* submitted\.$" "$T/out.last" || { echo "branch rel$k not submitted" >&2; cat "$T/out.last" >&2; exit 1; }
  pair_time st branch_svn "rel$k"
  check_branch "rel$k"
done
hwm_start z $ZPID; branch_zq mem >/dev/null; mz=$(hwm_stop z)
hwm_start s $SPID; branch_svn mem >/dev/null; ms=$(hwm_stop s)
check_branch mem
pair_summary "integrate + submit of $N files" 1.0 zq "${zt[*]}" svn "${st[*]}" "$mz" "$ms"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
