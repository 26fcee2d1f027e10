#!/usr/bin/env bash
# diff2 of two trees of N files each, this build beside an older one
# (ZQD_BIN and ZQ_BIN), same depot, same machine, same run:
#   - `zq diff2 //depot/main/... //depot/rel/...`   a line a file
#   - `zq diff2 -q ...`                              the identical left out
#   - `zq diff2 -b rel`                              a branch view in order
#   - `zq diff2 -b swap`                             a view that reorders
#                                                    the names (d000 and
#                                                    d001 crossed)
# for each size of SIZES (files in directories of 1,000). rel/ holds a
# copy of main/ (the same archive revisions), every 50th file of another
# type, every 100th only under main/ and every 100th (another) only under
# rel/. The depot is made by replaying a journal (zqd -jr) into a root of
# each build's own; each build serves its root on loopback. A command is
# run K rounds (at least 7), the two builds in turn; the output goes
# through md5sum on the client side, and every round both builds'
# checksums must agree. A line gives each side's median time with its
# range, the median of the paired ratios (this build / the older) and the
# peak memory (VmHWM) of the child that served the command, read in a
# round of its own.
#
# Usage: diff2_bench.sh [SIZES [K]]   (defaults "100000" and 7).
# Without ZQD_BIN and ZQ_BIN both sides are this build.
set -euo pipefail

SIZES=${1:-100000}
K=${2:-7}
[ "$K" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
PAIR_CLIENT=w1
. "$HERE/pairs.sh"
bench_tmp diff2
mkdir -p "$T/w1"

rows() {
  python3 - "$T" "$1" <<'PY'
import sys
t, n = sys.argv[1], int(sys.argv[2])
out = sys.stdout
def w(s): return "@" + s.replace("@", "@@") + "@"
out.write("pv 0 @db.counters@ @upgrade@ 2 \n")
out.write("pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ \n")
out.write("pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ \n")
out.write("pv 1 @db.domain@ @w1@ 99 @@ %s @bench@ 0 0 0 @bench@ \n" % w(t + "/w1"))
out.write("pv 0 @db.view@ @w1@ 0 0 @//w1/...@ @//depot/...@ \n")
out.write("pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ \n")
for b in ("rel", "swap"):
    out.write("pv 1 @db.domain@ @%s@ 98 @@ @@ @bench@ 0 0 0 @%s@ \n" % (b, b))
out.write("pv 0 @db.view@ @rel@ 0 0 @//depot/rel/...@ @//depot/main/...@ \n")
out.write("pv 0 @db.view@ @swap@ 0 0 @//depot/rel/...@ @//depot/main/...@ \n")
out.write("pv 0 @db.view@ @swap@ 1 0 @//depot/rel/d001/...@ @//depot/main/d000/...@ \n")
out.write("pv 0 @db.view@ @swap@ 2 0 @//depot/rel/d000/...@ @//depot/main/d001/...@ \n")
date = 1700000000
out.write("pv 0 @db.change@ 1 1 @w1@ @bench@ %d 1 @tree@ \n" % date)
out.write("pv 0 @db.desc@ 1 @tree\n@ \n")
rev = "pv 3 @db.rev@ @//depot/%s/%s@ 1 %d 0 1 %d %d 00000000000000000000000000000000 @depot/main/%s@ @1.1@ 0 \n"
for i in range(n):
    f = "d%03d/f%07d.txt" % (i // 1000, i)
    if i % 100 != 7:
        out.write(rev % ("main", f, 0, date, date, f))
    if i % 100 != 3:
        out.write(rev % ("rel", f, 0x200 if i % 50 == 1 else 0, date, date, f))
out.write("pv 0 @db.counters@ @change@ 2 \n")
PY
}

echo "diff2 bench: sizes $SIZES, $K rounds; new $ZQD, old $OLDZQD"
for N in $SIZES; do
  pair_depot "files a tree"
  lines=$(cd "$T/w1" && ZQPORT=127.0.0.1:$PORT_new ZQUSER=bench ZQCLIENT=w1 "$ZQ" diff2 //depot/main/... //depot/rel/... | wc -l)
  check_eq "lines of diff2 at $N" "$N" "$lines"
  step "diff2 main rel ($N)" diff2 //depot/main/... //depot/rel/...
  step "diff2 -q main rel ($N)" diff2 -q //depot/main/... //depot/rel/...
  step "diff2 -b rel ($N)" diff2 -b rel
  step "diff2 -b swap ($N)" diff2 -b swap
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
