#!/usr/bin/env bash
# The directory page of one directory of F files (curl against zqweb
# against zqd, protections on), timed beside `svn ls -v` of the same
# directory over svnserve, same machine, same run. The two are run in
# turn, R rounds (at least 7); each line gives each side's median with its
# range and the median of the round-by-round ratios with its range. What
# each figure includes: the headline (goal 0.5 or less) is curl's whole
# run against svn's whole run, each command's own start-up included; a
# second line gives curl's own time from sending the request to the
# page's last byte, without its start-up, for reference. Every round checks
# both outputs: the page lists F files, and so does svn. The peak memory is
# the VmHWM of the largest process below each server (the children that
# served the page: zqweb's and zqd's; svnserve's), read in a round of its
# own.
#
# Usage: web_bench.sh [F [R]]   (defaults 1000 and 30). Installs subversion
# with apt-get when it is missing. KEEP=1 leaves the servers running and
# prints where they are, for profiling.
set -euo pipefail

F=${1:-1000}
R=${2:-30}
[ "$R" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
bench_built "zqd and zqweb" "$ZQD" "$ZQWEB"
bench_tools svnserve subversion strace strace
bench_tmp webbench
[ -n "${KEEP:-}" ] && trap - EXIT

# zqd: F files of one revision in //depot/dir/, had by the client w1, and a
# protections table that every request is checked against (a group, an
# exclusion, a super user).
ZROOT=$T/zroot; mkdir -p "$ZROOT" "$T/w1"
python3 - "$T" "$F" > "$T/rows.jnl" <<'PY'
import sys
t, n = sys.argv[1], int(sys.argv[2])
def w(s): return "@" + s.replace("@", "@@") + "@"
print("pv 0 @db.counters@ @upgrade@ 2 ")
for u in ("bench", "other"):
    print("pv 2 @db.user@ @%s@ @%s@@test@ @@ 0 0 @%s@ @@ " % (u, u, u))
print("pv 2 @db.group@ @bench@ @devs@ 0 0 ")
print("pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ ")
print("pv 1 @db.domain@ @w1@ 99 @@ %s @bench@ 0 0 0 @bench@ " % w(t + "/w1"))
print("pv 0 @db.view@ @w1@ 0 0 @//w1/...@ @//depot/...@ ")
rows = [(0, "*", 31, 0, "//..."), (1, "devs", 31, 0, "//depot/..."),
        (0, "*", 31, 1, "//depot/secret/..."), (0, "bench", 127, 0, "//...")]
for i, (group, who, perm, flag, path) in enumerate(rows):
    print("pv 2 @db.protect@ %d %d @%s@ @*@ %d %d @%s@ " % (i, group, who, perm, flag, path))
date = 1700000000
print("pv 0 @db.change@ 1 1 @w1@ @bench@ %d 1 @the directory@ " % date)
print("pv 0 @db.desc@ 1 @the directory\n@ ")
for i in range(n):
    f = "dir/f%06d.txt" % i
    print("pv 3 @db.rev@ @//depot/%s@ 1 0 0 1 %d %d 00000000000000000000000000000000 @depot/%s@ @1.1@ 0 "
          % (f, date, date, f))
    print("pv 1 @db.have@ @//w1/%s@ @//depot/%s@ 1 0 " % (f, f))
print("pv 0 @db.counters@ @change@ 1 ")
PY
"$ZQD" -r "$ZROOT" -jr "$T/rows.jnl" >/dev/null
ZPORT=$(freeport)
(cd "$T" && exec "$ZQD" -r "$ZROOT" -p 127.0.0.1:$ZPORT -q) & ZPID=$!; PIDS+=($ZPID)
WPORT=$(freeport)
(cd "$T/w1" && ZQCLIENT=w1 ZQUSER=bench ZQPORT=127.0.0.1:$ZPORT \
  exec "$ZQWEB" -l -w 127.0.0.1:$WPORT >"$T/zqweb.out" 2>&1) & WPID=$!; PIDS+=($WPID)
for i in $(seq 200); do grep -q 'point your browser' "$T/zqweb.out" 2>/dev/null && break; sleep 0.05; done
PAGE="http://127.0.0.1:$WPORT/@md=d@//depot/dir/?ac=83"
curl -s -o /dev/null "$PAGE"  # the first request's challenge
got=$(curl -s -u bench: "$PAGE")
rows=$(grep -c '?ac=22">f0' <<<"$got" || true)
[ "$rows" = "$F" ] || { echo "the page lists $rows files, not $F" >&2; exit 1; }

# svnserve: the same directory through a dump file.
svnadmin create "$T/svnrepo"
python3 - "$F" > "$T/repo.dump" <<'PY'
import sys
n = int(sys.argv[1])
out = sys.stdout
out.write("SVN-fs-dump-format-version: 2\n\n")
msg = "the directory"
props = "K 7\nsvn:log\nV %d\n%s\nK 10\nsvn:author\nV 5\nbench\nPROPS-END\n" % (len(msg), msg)
out.write("Revision-number: 1\nProp-content-length: %d\nContent-length: %d\n\n%s\n"
          % (len(props), len(props), props))
out.write("Node-path: dir\nNode-kind: dir\nNode-action: add\n\n")
for i in range(n):
    text = "file %06d\n" % i
    body = "PROPS-END\n"
    out.write("Node-path: dir/f%06d.txt\nNode-kind: file\nNode-action: add\n" % i)
    out.write("Prop-content-length: %d\nText-content-length: %d\nContent-length: %d\n\n%s%s\n"
              % (len(body), len(text), len(body) + len(text), body, text))
PY
svnadmin load -q "$T/svnrepo" < "$T/repo.dump"
printf '[general]\nanon-access = read\n' > "$T/svnrepo/conf/svnserve.conf"
SPORT=$(freeport)
svnserve -d --foreground --listen-host 127.0.0.1 --listen-port $SPORT -r "$T/svnrepo" & SPID=$!; PIDS+=($SPID)
SURL=svn://127.0.0.1:$SPORT/dir
for i in $(seq 100); do svn ls "$SURL" >/dev/null 2>&1 && break; sleep 0.05; done
n=$(svn ls -v "$SURL" | grep -c "f0")
[ "$n" = "$F" ] || { echo "svn ls lists $n files, not $F" >&2; svn ls -v "$SURL" | head -3 >&2; exit 1; }

[ -n "${KEEP:-}" ] && { echo "T=$T PAGE=$PAGE SURL=$SURL ZPORT=$ZPORT"; }
echo "web bench: the directory page of $F files (protections on) vs svn ls -v, $R rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$R" "$PAGE" "$SURL" "$F" > "$T/times" <<'PY'
import subprocess, sys, time
r, page, surl, f = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
ours = ["curl", "-s", "-S", "-f", "-w", "\n%{time_total}", "-u", "bench:", page]
peer = ["svn", "ls", "-v", surl]
def once(argv):
    t = time.perf_counter()
    out = subprocess.run(argv, stdout=subprocess.PIPE, check=True).stdout.decode()
    return time.perf_counter() - t, out
def check(what, got):
    if got != f:
        sys.exit("check failed: %s lists %d files, not %d" % (what, got, f))
# One round of each before timing; then in turn, so drift hits both.
once(ours); once(peer)
for _ in range(r):
    w, out = once(ours)
    body, _, request = out.rpartition("\n")
    check("the page", body.count('?ac=22">f0'))
    s, out = once(peer)
    check("svn ls -v", sum(1 for l in out.splitlines() if " f0" in l))
    print(w, float(request), s)
PY
wall=$(awk '{print $1}' "$T/times"); request=$(awk '{print $2}' "$T/times"); svnt=$(awk '{print $3}' "$T/times")
hwm_start z $ZPID; curl -s -o /dev/null -u bench: "$PAGE"; mz=$(hwm_stop z)
hwm_start w $WPID; curl -s -o /dev/null -u bench: "$PAGE"; mw=$(hwm_stop w)
hwm_start s $SPID; svn ls -v "$SURL" >/dev/null; ms=$(hwm_stop s)
pair_summary "directory page (with curl's start-up)" 0.5 zqweb "$wall" svn "$svnt" "$mw+$mz" "$ms"
pair_summary "  request to last byte (curl's own)" - zqweb "$request" svn "$svnt"
echo "  (VmHWM zqweb: the zqweb child + the zqd child that served the page)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
