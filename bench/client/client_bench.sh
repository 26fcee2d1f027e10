#!/usr/bin/env bash
# The client's own costs, beside a peer on the same tree, same machine,
# same run (zqd on loopback; N files of 4 KB in directories of 100):
#   - system calls a synced file: `strace -f -c` of `zq sync -f` of the
#     first 1,000 files into a fresh workspace. The figure is every call
#     the zq process makes, start-up (loader, libraries, configuration,
#     connect) included, divided by the files written; the calls of the
#     server are not counted. Goal: at most 8.
#   - `zq diff -se` over N unchanged synced files vs `svn status` of a
#     file:// checkout of the same tree. zq's time is the whole command:
#     start-up, connect, the server's walk of the have rows and its
#     digests, and the client reading and digesting every file; svn's is
#     the whole command too: start-up and its stat of every file against
#     its working-copy database (svn reads no file it finds unchanged by
#     size and time). Both must print nothing; before the rounds one
#     edited file is shown by each, so both are seen to look at content.
#     The client's system calls in one diff -se are counted too (strace,
#     start-up included).
# Rounds are taken in turn (zq, then svn); the line prints each side's
# median, the median of the paired ratios and their range.
#
# Usage: client_bench.sh [N [ROUNDS]]   (defaults 50000 and 7). Installs
# subversion and strace with apt-get when they are missing. ZQ_BIN and
# ZQD_BIN replace the built programs (to time an older build).
set -euo pipefail

N=${1:-50000}
ROUNDS=${2:-7}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
ZQ=${ZQ_BIN:-$ZQ}
ZQD=${ZQD_BIN:-$ZQD}
bench_built "zqd and zq" "$ZQD" "$ZQ"
bench_tools svn subversion strace strace
bench_tmp clientbench
[ "$N" -ge 1000 ] || { echo "N must be at least 1000" >&2; exit 2; }

ZROOT=$T/zroot
mkdir -p "$ZROOT" "$T/w1" "$T/ws" "$T/wd"
{
  echo "pv 0 @db.counters@ @upgrade@ 2 "
  echo "pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ "
  echo "pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ "
  bench_client_rows w1 ws wd
} > "$T/rows.jnl"
"$ZQD" -r "$ZROOT" -jr "$T/rows.jnl" >/dev/null
ZPORT=$(freeport)
(cd "$T" && exec "$ZQD" -r "$ZROOT" -p 127.0.0.1:$ZPORT -q) & ZPID=$!; PIDS+=($ZPID)
zqenv() { local c=$1; shift; (cd "$T/$c" && env ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=$c PWD="$T/$c" "$@"); }
zq() { local c=$1; shift; zqenv "$c" "$ZQ" "$@"; }
for _ in $(seq 100); do zq w1 info >/dev/null 2>&1 && break; sleep 0.05; done

fail() { echo "client bench: $*" >&2; exit 1; }
count() { find "$1" -name '*.txt' -type f | wc -l; }

mktree "$T/w1"
(cd "$T/w1" && find . -name '*.txt' | sed 's|^\./||' | xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT \
  ZQUSER=bench ZQCLIENT=w1 PWD="$T/w1" "$ZQ" add >/dev/null)
{ printf 'Change: new\n\nDescription:\n\tall\n\nFiles:\n'
  (cd "$T/w1" && find . -name '*.txt' | sed 's|^\./||; s|^|\t//depot/|'); } | zq w1 submit -i >/dev/null
echo "client bench: $N files of 4 KB, $ROUNDS rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"

# 1. System calls a synced file: d000 to d009, 1,000 files.
SYNCED=1000
sys_round() {
  rm -rf "$T/ws"; mkdir "$T/ws"
  zqenv ws strace -f -c -o "$T/strace.out" "$ZQ" sync -f '//ws/d00*/...' >/dev/null
  [ "$(count "$T/ws")" = $SYNCED ] || fail "sync wrote $(count "$T/ws") files, not $SYNCED"
  cmp -s "$T/ws/d003/f000345.txt" "$T/w1/d003/f000345.txt" || fail "synced file differs"
  awk '$NF == "total" { print $4 }' "$T/strace.out"
}
calls=$(sys_round)
printf '%-34s %d calls for %d files: %.2f a file (goal 8, start-up included)\n' \
  "sync, client system calls" "$calls" $SYNCED "$(echo "$calls / $SYNCED" | bc -l)"
sort -k4 -n -r "$T/strace.out" | awk 'NF >= 5 && $NF != "total" && $NF != "------" {
  printf "    %-16s %7d\n", $NF, $4 }' | head -8

# The client's share of a fresh sync: its own CPU seconds (user and
# system, from /proc) beside the wall time of the whole sync, which
# includes the server's work. No peer: git clone's side is timed by
# bench/mainroad.
walls=() cpus=()
for r in $(seq "$ROUNDS"); do
  rm -rf "$T/ws"; mkdir "$T/ws"
  t0=$(now)
  cpu=$(zqenv ws bash -c '"$0" sync -f "//ws/d00*/..." >/dev/null; times' "$ZQ" | awk 'NR == 2 {
    split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
  walls+=("$(since "$t0")"); cpus+=("$cpu")
  [ "$(count "$T/ws")" = $SYNCED ] || fail "sync wrote $(count "$T/ws") files, not $SYNCED"
done
python3 - "${walls[*]}" "${cpus[*]}" <<'PY'
import statistics, sys
w, c = [float(x) for x in sys.argv[1].split()], [float(x) for x in sys.argv[2].split()]
print("%-34s wall %5.3fs (range %.3f-%.3f), client CPU %5.3fs (range %.3f-%.3f)"
      % ("sync of 1000 files, client share", statistics.median(w), min(w), max(w),
         statistics.median(c), min(c), max(c)))
PY

# 2. zq diff -se vs svn status over N unchanged files.
zq wd sync >/dev/null
[ "$(count "$T/wd")" = "$N" ] || fail "sync wrote $(count "$T/wd") files, not $N"
svnadmin create "$T/svnrepo"
svn import -q "$T/w1" "file://$T/svnrepo/trunk" -m import >/dev/null
svn checkout -q "file://$T/svnrepo/trunk" "$T/sv"
[ "$(count "$T/sv")" = "$N" ] || fail "svn checkout wrote $(count "$T/sv") files, not $N"

# Each side must see one edited file, then nothing once it is put back.
E=d001/f000150.txt
chmod u+w "$T/wd/$E" "$T/sv/$E"
echo edited >> "$T/wd/$E"; echo edited >> "$T/sv/$E"
out=$(zq wd diff -se); [ "$out" = "$T/wd/$E" ] || fail "zq diff -se said '$out' of one edit"
out=$(cd "$T/sv" && svn status); [ "$out" = "M       $E" ] || fail "svn status said '$out' of one edit"
zq wd sync -f "//wd/$E" >/dev/null
(cd "$T/sv" && svn revert -q "$E")

# The CPU of the server's children, as their parent has reaped them: from
# here on, one diff -se under strace and the rounds.
srvcpu() { awk '{ print $16 + $17 }' "/proc/$ZPID/stat"; }
s0=$(srvcpu)
# The client's system calls in one diff -se (no file is written: every
# write is to the socket).
zqenv wd strace -f -c -o "$T/strace.diff" "$ZQ" diff -se >/dev/null
dcalls=$(awk '$NF == "total" { print $4 }' "$T/strace.diff")
dwrites=$(awk '$NF == "write" { print $4 }' "$T/strace.diff")
dmasks=$(awk '$NF == "rt_sigprocmask" { print $4 }' "$T/strace.diff")
printf '%-34s %.2f calls a file, %d socket writes, %d signal-mask changes for %d files\n' \
  "diff -se, client system calls" "$(echo "$dcalls / $N" | bc -l)" "${dwrites:-0}" "${dmasks:-0}" "$N"

tzs=() tss=() czs=()
for r in $(seq "$ROUNDS"); do
  t0=$(now); out=$(zq wd diff -se; times >"$T/times"); t=$(since "$t0"); tzs+=("$t")
  czs+=("$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$T/times")")
  [ -z "$out" ] || fail "zq diff -se printed: $(echo "$out" | head -3)"
  t0=$(now); out=$(cd "$T/sv" && svn status); t=$(since "$t0"); tss+=("$t")
  [ -z "$out" ] || fail "svn status printed: $(echo "$out" | head -3)"
done
sleep 0.5; s1=$(srvcpu)
python3 - "${czs[*]}" "$(( (s1 - s0) ))" "$(getconf CLK_TCK)" "$((ROUNDS + 1))" <<'PY'
import statistics, sys
c = [float(x) for x in sys.argv[1].split()]
print("%-34s client CPU %5.2fs (median), server CPU %5.2fs (mean of the runs)"
      % ("  where zq's time goes", statistics.median(c), int(sys.argv[2]) / int(sys.argv[3]) / int(sys.argv[4])))
PY
python3 - "diff -se of $N unchanged files" "${tzs[*]}" "${tss[*]}" <<'PY'
import statistics, sys
name, a, b = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
r = [x / y for x, y in zip(a, b)]
print("%-34s zq %6.2fs  svn status %6.2fs  ratio %5.2f (range %.2f-%.2f, goal 2)"
      % (name, statistics.median(a), statistics.median(b), statistics.median(r), min(r), max(r)))
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
