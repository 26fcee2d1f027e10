#!/usr/bin/env bash
# Two reports timed beside Subversion (svnserve on loopback), same
# history, same machine, same run:
#   - filelog of one file with R revisions   vs svn log of that file
#   - fstat of N files in one command         vs svn status -u of the tree
# Both histories are loaded directly (zqd -jr, svnadmin load), so only the
# reports are timed. Each report is run K rounds (at least 7), ours and
# svn's in turn; a line gives each side's median with its range and the
# median of the round-by-round ratios (ours / svn) with its range. What
# each figure includes: the whole client command, its start-up included,
# over loopback (`zq filelog` / `svn log -q` of the file; `zq fstat` of
# the tree / `svn status -u` in an up-to-date working copy). Every round
# checks the output: the revisions listed, the files listed, the revision
# svn status compares against. The peak memory is the VmHWM of the
# largest process below each server (the child that served the report),
# read in a round of its own.
#
# Usage: reports_bench.sh [R [N [K]]]   (defaults 1000, 50000 and 7).
# Installs subversion with apt-get when it is missing.
set -euo pipefail

R=${1:-1000}
N=${2:-50000}
K=${3:-7}
[ "$K" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
bench_built "zqd and zq" "$ZQD" "$ZQ"
bench_tools svnserve subversion strace strace
bench_tmp reports

# zqd: one file with R revisions (one change each) and N files of one
# revision, all on the client w1.
ZROOT=$T/zroot; mkdir -p "$ZROOT" "$T/w1"
python3 - "$T" "$R" "$N" > "$T/rows.jnl" <<'PY'
import sys
t, r, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def w(s): return "@" + s.replace("@", "@@") + "@"
print("pv 0 @db.counters@ @upgrade@ 2 ")
print("pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ ")
print("pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ ")
print("pv 1 @db.domain@ @w1@ 99 @@ %s @bench@ 0 0 0 @bench@ " % w(t + "/w1"))
print("pv 0 @db.view@ @w1@ 0 0 @//w1/...@ @//depot/...@ ")
print("pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ ")
date = 1700000000
for i in range(1, r + 1):
    print("pv 0 @db.change@ %d %d @w1@ @bench@ %d 1 @revision %d@ " % (i, i, date + i, i))
    print("pv 0 @db.desc@ %d @revision %d\n@ " % (i, i))
    print("pv 3 @db.rev@ @//depot/log.txt@ %d 0 %d %d %d %d 00000000000000000000000000000000 @depot/log.txt@ @1.%d@ 0 "
          % (i, 0 if i == 1 else 1, i, date + i, date + i, i))
    print("pv 0 @db.revcx@ %d @//depot/log.txt@ %d %d " % (i, i, 0 if i == 1 else 1))
c = r + 1
print("pv 0 @db.change@ %d %d @w1@ @bench@ %d 1 @tree@ " % (c, c, date))
print("pv 0 @db.desc@ %d @tree\n@ " % c)
for i in range(n):
    f = "tree/d%03d/f%06d.txt" % (i // 100, i)
    print("pv 3 @db.rev@ @//depot/%s@ 1 0 0 %d %d %d 00000000000000000000000000000000 @depot/%s@ @1.1@ 0 "
          % (f, c, date, date, f))
    print("pv 1 @db.have@ @//w1/%s@ @//depot/%s@ 1 0 " % (f, f))
print("pv 0 @db.counters@ @change@ %d " % c)
PY
"$ZQD" -r "$ZROOT" -jr "$T/rows.jnl" >/dev/null
ZPORT=$(freeport)
(cd "$T" && exec "$ZQD" -r "$ZROOT" -p 127.0.0.1:$ZPORT -q) & ZPID=$!; PIDS+=($ZPID)
zq() { (cd "$T/w1" && ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=w1 PWD="$T/w1" "$ZQ" "$@"); }
for i in $(seq 100); do zq info >/dev/null 2>&1 && break; sleep 0.05; done

# svnserve: the same history through a dump file.
svnadmin create "$T/svnrepo"
python3 - "$R" "$N" > "$T/repo.dump" <<'PY'
import sys
r, n = int(sys.argv[1]), int(sys.argv[2])
out = sys.stdout
out.write("SVN-fs-dump-format-version: 2\n\n")
rev = 0
def revision(msg):
    global rev
    rev += 1
    props = "K 7\nsvn:log\nV %d\n%s\nPROPS-END\n" % (len(msg), msg)
    out.write("Revision-number: %d\nProp-content-length: %d\nContent-length: %d\n\n%s\n"
              % (rev, len(props), len(props), props))
def node(path, kind, action, text=None):
    out.write("Node-path: %s\nNode-kind: %s\nNode-action: %s\n" % (path, kind, action))
    if text is None:
        out.write("\n")
        return
    body = "PROPS-END\n"
    out.write("Prop-content-length: %d\nText-content-length: %d\nContent-length: %d\n\n%s%s\n"
              % (len(body), len(text), len(body) + len(text), body, text))
revision("tree")
node("tree", "dir", "add")
for d in range((n + 99) // 100):
    node("tree/d%03d" % d, "dir", "add")
for i in range(n):
    node("tree/d%03d/f%06d.txt" % (i // 100, i), "file", "add", "file %06d\n" % i)
for i in range(1, r + 1):
    revision("revision %d" % i)
    node("log.txt", "file", "add" if i == 1 else "change", "line %d\n" % i)
PY
svnadmin load -q "$T/svnrepo" < "$T/repo.dump"
printf '[general]\nanon-access = write\n' > "$T/svnrepo/conf/svnserve.conf"
SPORT=$(freeport)
svnserve -d --foreground --listen-host 127.0.0.1 --listen-port $SPORT -r "$T/svnrepo" & SPID=$!; PIDS+=($SPID)
SURL=svn://127.0.0.1:$SPORT
sleep 0.3
svn checkout -q "$SURL" "$T/s1"

echo "reports bench: filelog of $R revisions, fstat of $N files, $K rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"

filelog_zq() { zq filelog //depot/log.txt; }
filelog_svn() { svn log -q "$SURL/log.txt"; }
fstat_zq() { zq fstat //depot/tree/...; }
status_svn() { (cd "$T/s1" && svn status -u); }

# step name goal ours peer check-ours check-peer: K paired rounds, the
# outputs checked after each, then a round of each for the memory.
step() {
  local name=$1 goal=$2 ours=$3 peer=$4 cz=$5 cs=$6 k zt=() st=() mz ms
  for k in $(seq "$K"); do
    pair_time zt "$ours"; $cz
    pair_time st "$peer"; $cs
  done
  hwm_start z $ZPID; $ours >/dev/null; mz=$(hwm_stop z)
  hwm_start s $SPID; $peer >/dev/null; ms=$(hwm_stop s)
  pair_summary "$name" "$goal" zq "${zt[*]}" svn "${st[*]}" "$mz" "$ms"
}
check_filelog_zq() { check_eq "revisions in zq filelog" "$R" "$(grep -c '^\.\.\. #' "$T/out.last")"; }
check_filelog_svn() { check_eq "revisions in svn log" "$R" "$(grep -c '^r[0-9]' "$T/out.last")"; }
check_fstat_zq() { check_eq "files in zq fstat" "$N" "$(grep -c '^\.\.\. depotFile ' "$T/out.last")"; }
check_status_svn() {
  check_eq "svn status -u" "Status against revision: $((R + 1))" "$(tr -s ' ' < "$T/out.last")"
}

step "filelog of $R revisions" 0.5 filelog_zq filelog_svn check_filelog_zq check_filelog_svn
step "fstat of $N files" 1.0 fstat_zq status_svn check_fstat_zq check_status_svn
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
