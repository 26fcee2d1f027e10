#!/usr/bin/env bash
# zq verify timed beside svnadmin verify over the same histories, same
# machine, same run. What a user notices: how long the nightly archive
# check of a depot takes.
#   - N files of 4 KB submitted in one change to zqd, imported in one
#     commit into a Subversion repository;
#   - ONE file with R revisions (one change, one commit each, the same R
#     texts) in a depot path and a repository of its own.
# Each zq figure is the wall time of `zq verify FILES` run once, digests
# stored (after verify -u): the client's start-up, the connection, the
# server's reading of the rows and of every revision from its archive,
# the digests and the report lines sent back. Each svnadmin figure is the
# wall time of `svnadmin verify REPO`: its start-up and the check of
# every revision of the repository. Rounds are taken in turn (zq first in
# odd rounds, svnadmin first in even ones); each side's median is printed
# with its range, and the ratio is the median of the rounds' own ratios
# (zq / svnadmin) with their range. Peak memory, from a round of its own:
# VmHWM (/proc/PID/status) of the zqd child that served the verify, and
# the peak resident size of svnadmin.
# Every timed run's output is checked: zq gives one line a revision, with
# no BAD! or MISSING!, and svnadmin exits 0 having verified each revision.
#
# Usage: verify_bench.sh [N [R [ROUNDS]]]   (defaults 5000, 1000, 7).
# BUILD=dir times the zqd and zq built there. Installs subversion with
# apt-get when it is missing.
set -euo pipefail

N=${1:-5000}
R=${2:-1000}
ROUNDS=${3:-7}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
bench_built "zqd and zq" "$ZQD" "$ZQ"
bench_tools svnadmin subversion strace strace
bench_tmp verifybench

fail() { echo "verify bench: $*" >&2; exit 1; }

mkdir -p "$T/w/tree" "$T/w/hist" "$T/zroot"
(cd "$T/w/tree" && mktree .)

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
form() {  # description, then depot files
  printf 'Change: new\n\nDescription:\n\t%s\n\nFiles:\n' "$1"
  shift
  printf '\t%s\n' "$@"
}

# The many files.
(cd "$T/w" && find tree -name '*.txt' | xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT \
  ZQUSER=bench ZQCLIENT=w PWD="$T/w" "$ZQ" add >/dev/null)
{ printf 'Change: new\n\nDescription:\n\tall\n\nFiles:\n'
  (cd "$T/w" && find tree -name '*.txt' | sed 's|^|\t//depot/|'); } | zq submit -i >/dev/null

# The one file's history: text i is 100 lines, line (7i mod 100) naming
# revision i, the lines changed before it keeping theirs.
python3 - "$T/texts" "$R" <<'PY'
import os, sys
d, r = sys.argv[1], int(sys.argv[2])
os.makedirs(d)
lines = ["line %03d of the history file, as it was first written\n" % k for k in range(100)]
for i in range(1, r + 1):
    if i > 1:
        lines[(7 * i) % 100] = "line %03d changed in revision %d\n" % ((7 * i) % 100, i)
    with open(os.path.join(d, str(i)), "w") as f:
        f.write("".join(lines))
PY
cp "$T/texts/1" "$T/w/hist/log.txt"
zq add hist/log.txt >/dev/null
form "revision 1" //depot/hist/log.txt | zq submit -i >/dev/null
for i in $(seq 2 "$R"); do
  zq edit hist/log.txt >/dev/null
  cp "$T/texts/$i" "$T/w/hist/log.txt"
  form "revision $i" //depot/hist/log.txt | zq submit -i >/dev/null
done
zq verify -u -q //depot/... >/dev/null
[ "$(zq print -q //depot/hist/log.txt#$((R / 2)) | md5sum)" = "$(md5sum < "$T/texts/$((R / 2))")" ] ||
  fail "zq does not give back text $((R / 2))"

svnadmin create "$T/svnrepo"
svn import -q "$T/w/tree" "file://$T/svnrepo/trunk" -m import >/dev/null
svnadmin create "$T/svnhist"
python3 - "$T/texts" "$R" > "$T/hist.dump" <<'PY'
import os, sys
d, r = sys.argv[1], int(sys.argv[2])
out = sys.stdout
out.write("SVN-fs-dump-format-version: 2\n\n")
for i in range(1, r + 1):
    msg = "revision %d" % i
    props = "K 7\nsvn:log\nV %d\n%s\nPROPS-END\n" % (len(msg), msg)
    out.write("Revision-number: %d\nProp-content-length: %d\nContent-length: %d\n\n%s\n"
              % (i, len(props), len(props), props))
    text = open(os.path.join(d, str(i))).read()
    out.write("Node-path: log.txt\nNode-kind: file\nNode-action: %s\n" % ("add" if i == 1 else "change"))
    body = "PROPS-END\n"
    out.write("Prop-content-length: %d\nText-content-length: %d\nContent-length: %d\n\n%s%s\n"
              % (len(body), len(text), len(body) + len(text), body, text))
PY
svnadmin load -q "$T/svnhist" < "$T/hist.dump"
[ "$(svn cat -r $((R / 2)) "file://$T/svnhist/log.txt" | md5sum)" = "$(md5sum < "$T/texts/$((R / 2))")" ] ||
  fail "svn does not give back text $((R / 2))"

# One timed run of each side, its output checked; the seconds go to stdout.
run_zq() {  # revisions path
  local t0 t
  t0=$(now)
  zq verify "$2" > "$T/zq.out" 2> "$T/zq.err"
  t=$(since "$t0")
  [ "$(wc -l < "$T/zq.out")" -eq "$1" ] || fail "zq verify $2 gave $(wc -l < "$T/zq.out") lines, not $1"
  ! grep -q 'BAD!\|MISSING!' "$T/zq.out" || fail "zq verify $2 reports a fault"
  [ ! -s "$T/zq.err" ] || fail "zq verify $2: $(head -3 "$T/zq.err")"
  echo "$t"
}
run_svn() {  # revisions repository
  local t0 t st=0
  t0=$(now)
  svnadmin verify "$2" > "$T/svn.out" 2>&1 || st=$?
  t=$(since "$t0")
  [ "$st" = 0 ] || fail "svnadmin verify $2 exited $st: $(tail -3 "$T/svn.out")"
  [ "$(grep -c '^\* Verified revision' "$T/svn.out")" -eq $(($1 + 1)) ] ||
    fail "svnadmin verify $2 did not verify revisions 0 to $1"
  echo "$t"
}

bench_case() {  # title zqrevs zqpath svnrevs svnrepo
  local i tz ts zt=() st=() mz ms
  for i in $(seq "$ROUNDS"); do
    if [ $((i % 2)) = 1 ]; then
      tz=$(run_zq "$2" "$3"); ts=$(run_svn "$4" "$5")
    else
      ts=$(run_svn "$4" "$5"); tz=$(run_zq "$2" "$3")
    fi
    zt+=("$tz"); st+=("$ts")
  done
  # Peak memory, in an untimed round: the VmHWM of zqd's serving child,
  # and svnadmin's own peak as the kernel counts it for the process.
  hwm_start m "$ZPID"; run_zq "$2" "$3" >/dev/null; mz=$(hwm_stop m)
  ms=$(python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' svnadmin verify "$5")
  pair_summary "$1" 0.5 zq "${zt[*]}" svnadmin "${st[*]}" "$mz" "$ms"
}

echo "verify bench: $N files, one file of $R revisions; load $(cut -d' ' -f1-3 /proc/loadavg)"
bench_case "verify of $N files" "$N" //depot/tree/... 1 "$T/svnrepo"
bench_case "verify of 1 file, $R revisions" "$R" //depot/hist/log.txt "$R" "$T/svnhist"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
