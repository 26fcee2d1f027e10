#!/usr/bin/env bash
# The file reports over a large depot, this build beside an older one
# (ZQD_BIN and ZQ_BIN), same depot, same machine, same run:
#   - `zq files //...`            one line a file
#   - `zq fstat //...`            seven fields a file (a few files opened
#                                 and locked on another client)
#   - `zq files //depot/dNNN/...` the 1,000 files of one directory
#   - `zq fstat //...` for client w3, which has every file synced
#   - `zq changes //...`          the changes of every revision
#   - `zq files //...@all`        through the label all, which holds
#                                 every file
#   - `zq fstat //...#have`       for client w3
#   - `zq files //...@w3`         through client w3's have rows
# for each depot size of SIZES (files in directories of 1,000). Each depot
# is made by replaying a journal (zqd -jr) into a root of each build's
# own; each build serves its root on loopback. A command is run K rounds
# (at least 7), the two builds in turn; the output goes through md5sum on
# the client side, and every round both builds' checksums must agree. A
# line gives each side's median time with its range, the median of the
# paired ratios (this build / the older) and the peak memory (VmHWM) of
# the child that served the command, read in a round of its own.
#
# Usage: million_bench.sh [SIZES [K]]   (defaults "100000 1000000" and 7).
# Without ZQD_BIN and ZQ_BIN both sides are this build.
set -euo pipefail

SIZES=${1:-100000 1000000}
K=${2:-7}
[ "$K" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
PAIR_CLIENT=w1
. "$HERE/pairs.sh"
bench_tmp million
mkdir -p "$T/w1" "$T/w3"

# The depot: N files of one revision in change 1, dNNN/fNNNNNNN.txt; the
# client w1 maps it all and has nothing; w2 has ten files open, locked;
# w3 has every file, and a few rows of files without revisions or under
# client paths the view maps to other files; the label all holds every
# file at #1.
rows() {
  python3 - "$T" "$1" <<'PY'
import sys
t, n = sys.argv[1], int(sys.argv[2])
out = sys.stdout
def w(s): return "@" + s.replace("@", "@@") + "@"
out.write("pv 0 @db.counters@ @upgrade@ 2 \n")
out.write("pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ \n")
out.write("pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ \n")
for c in ("w1", "w2", "w3"):
    out.write("pv 1 @db.domain@ @%s@ 99 @@ %s @bench@ 0 0 0 @bench@ \n" % (c, w(t + "/" + c)))
    out.write("pv 0 @db.view@ @%s@ 0 0 @//%s/...@ @//depot/...@ \n" % (c, c))
out.write("pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ \n")
out.write("pv 1 @db.domain@ @all@ 108 @@ @@ @bench@ 0 0 0 @all@ \n")
date = 1700000000
out.write("pv 0 @db.change@ 1 1 @w1@ @bench@ %d 1 @tree@ \n" % date)
out.write("pv 0 @db.desc@ 1 @tree\n@ \n")
rev = "pv 3 @db.rev@ @//depot/%s@ 1 0 0 1 %d %d 00000000000000000000000000000000 @depot/%s@ @1.1@ 0 \n"
step = max(1, n // 10)
for i in range(n):
    f = "d%03d/f%07d.txt" % (i // 1000, i)
    out.write(rev % (f, date, date, f))
    out.write("pv 0 @db.label@ @all@ @//depot/%s@ 1 \n" % f)
    if i % step == step // 3:
        # w3's rows the view does not lead to from a revision: a file of
        # no revision, a client path the view maps to another file, an add.
        g = "d%03d/g%07d.txt" % (i // 1000, i)
        out.write("pv 1 @db.have@ @//w3/%s@ @//depot/%s@ 1 0 \n" % (g, g))
        out.write("pv 1 @db.have@ @//w3/%s.m@ @//depot/%s@ 1 0 \n" % (f, f))
        out.write("pv 1 @db.working@ @//w3/%s.a@ @//depot/%s.a@ @w3@ @bench@ 0 1 0 0 0 0 0 \n" % (g, g))
    else:
        out.write("pv 1 @db.have@ @//w3/%s@ @//depot/%s@ 1 0 \n" % (f, f))
    if i % step == step // 2:
        out.write("pv 1 @db.working@ @//w2/%s@ @//depot/%s@ @w2@ @bench@ 1 1 0 1 2 0 1 \n" % (f, f))
        out.write("pv 1 @db.locks@ @//depot/%s@ @w2@ @bench@ 1 1 \n" % f)
out.write("pv 0 @db.counters@ @change@ 2 \n")
PY
}

echo "million bench: sizes $SIZES, $K rounds; new $ZQD, old $OLDZQD"
for N in $SIZES; do
  pair_depot "files"
  lines=$(cd "$T/w1" && ZQPORT=127.0.0.1:$PORT_new ZQUSER=bench ZQCLIENT=w1 "$ZQ" files //... | wc -l)
  check_eq "lines of files //... at $N" "$N" "$lines"
  dir=$(printf 'd%03d' $((N / 2000)))
  step "files //... ($N)" files //...
  step "fstat //... ($N)" fstat //...
  step "files //depot/$dir/... ($N)" files "//depot/$dir/..."
  CLIENT=w3 step "fstat //... synced ($N)" fstat //...
  step "changes //... ($N)" changes //...
  step "files //...@all ($N)" files //...@all
  CLIENT=w3 step "fstat //...#have ($N)" fstat //...#have
  step "files //...@w3 ($N)" files //...@w3
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
