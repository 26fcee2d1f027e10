#!/usr/bin/env bash
# Every client's opened files over a large number of opens, this build
# beside an older one (ZQD_BIN and ZQ_BIN), same depot, same machine, same
# run:
#   - `zq opened -a //...`        every open, by file then client
#   - `zq opened -a -c 2 //...`   the opens in pending change 2
#   - `zq opened //...` for c1    one client whose view keeps depot order
#   - `zq opened //...` for c8    one client whose view reorders it
# for each number of opens of SIZES: a quarter as many files, each opened
# on four of eight clients c1..c8 in turn (c7 and c8 map the directories
# in reverse order), one open in sixteen locked, one in five in change 2.
# Each depot is made by replaying a journal (zqd -jr) into a root of each
# build's own; each build serves its root on loopback. A command is run K
# rounds (at least 7), the two builds in turn; the output goes through
# md5sum on the client side, and every round both builds' checksums must
# agree. A line gives each side's median time with its range, the median
# of the paired ratios (this build / the older) and the peak memory
# (VmHWM) of the child that served the command, read in a round of its own.
#
# Usage: opened_bench.sh [SIZES [K]]   (defaults "50000 200000" and 7).
# Without ZQD_BIN and ZQ_BIN both sides are this build.
set -euo pipefail

SIZES=${1:-50000 200000}
K=${2:-7}
[ "$K" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
PAIR_CLIENT=c1
. "$HERE/pairs.sh"
bench_tmp opened
mkdir -p "$T/c1" "$T/c8"

rows() {
  python3 - "$T" "$1" <<'PY'
import sys
t, n = sys.argv[1], int(sys.argv[2])
out = sys.stdout
def w(s): return "@" + s.replace("@", "@@") + "@"
files = n // 4
dirs = (files + 999) // 1000
out.write("pv 0 @db.counters@ @upgrade@ 2 \n")
out.write("pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ \n")
out.write("pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ \n")
clients = ["c%d" % k for k in range(1, 9)]
for c in clients:
    out.write("pv 1 @db.domain@ @%s@ 99 @@ %s @bench@ 0 0 0 @bench@ \n" % (c, w(t + "/" + c)))
    if c in ("c7", "c8"):
        for d in range(dirs):
            out.write("pv 0 @db.view@ @%s@ %d 0 @//%s/x%03d/...@ @//depot/d%03d/...@ \n"
                      % (c, d, c, 999 - d, d))
    else:
        out.write("pv 0 @db.view@ @%s@ 0 0 @//%s/...@ @//depot/...@ \n" % (c, c))
out.write("pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ \n")
out.write("pv 0 @db.change@ 2 2 @c1@ @bench@ 1700000000 0 @pending@ \n")
out.write("pv 0 @db.desc@ 2 @pending\n@ \n")
row = 0
for i in range(files):
    d = i // 1000
    f = "d%03d/f%07d.txt" % (d, i)
    for k, c in enumerate(clients):
        if (i + k) % 8 >= 4:
            continue
        cf = "//%s/x%03d/f%07d.txt" % (c, 999 - d, i) if c in ("c7", "c8") else "//%s/%s" % (c, f)
        locked = 1 if row % 16 == 7 else 0
        change = 2 if row % 5 == 3 else 0
        out.write("pv 1 @db.working@ %s @//depot/%s@ @%s@ @bench@ 1 1 0 1 %d 0 %d \n"
                  % (w(cf), f, c, change, locked))
        out.write("pv 1 @db.locks@ @//depot/%s@ @%s@ @bench@ 1 %d \n" % (f, c, locked))
        row += 1
out.write("pv 0 @db.counters@ @change@ 2 \n")
PY
}

echo "opened bench: sizes $SIZES, $K rounds; new $ZQD, old $OLDZQD"
for N in $SIZES; do
  pair_depot "opens"
  lines=$(cd "$T/c1" && ZQPORT=127.0.0.1:$PORT_new ZQUSER=bench ZQCLIENT=c1 "$ZQ" opened -a //... | wc -l)
  check_eq "lines of opened -a //... at $N" "$((N / 4 * 4))" "$lines"
  step "opened -a //... ($N)" opened -a //...
  step "opened -a -c 2 //... ($N)" opened -a -c 2 //...
  step "opened //... in order ($N)" opened //...
  CLIENT=c8 step "opened //... reordered ($N)" opened //...
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
