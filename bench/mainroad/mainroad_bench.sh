#!/usr/bin/env bash
# The main road timed beside Subversion (svnserve on loopback) and Git (git
# daemon on loopback), same tree, same machine, same run:
#   - first submit of N new files of 4 KB   vs git add + commit + push
#   - sync of an empty workspace             vs git clone (and svn checkout)
#   - submit of 100 edited files             vs git commit + push
#   - sync after 100 files changed           vs svn update
#   - M single-file submits in a row         vs M svn commits of one file
# Each line prints both times, the ratio (ours / peer) and the peak
# resident memory of each server while the step ran.
#
# Usage: mainroad_bench.sh [N [M]]   (defaults 5000 and 200; run it with
# N 5000 and 50000 to see how sync time grows.) Installs subversion and git
# with apt-get when they are missing.
set -euo pipefail

N=${1:-5000}
M=${2:-200}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
bench_built "zqd and zq" "$ZQD" "$ZQ"
bench_tools svnserve subversion git git
bench_tmp mainroad

# Peak resident memory (KB) of a process and its descendants, sampled
# until the file $T/stop.$1 appears.
tree_rss() {
  local root=$1 sum=0 p
  for p in $root $(pgrep -P "$root" 2>/dev/null) $(for c in $(pgrep -P "$root" 2>/dev/null); do pgrep -P "$c"; done); do
    local r
    r=$(awk '/VmRSS/ {print $2}' /proc/$p/status 2>/dev/null || echo 0)
    sum=$((sum + ${r:-0}))
  done
  echo $sum
}

report() {  # name ours peer goal ourmem peermem peername
  printf '%-34s zq %8.2fs  %-8s %8.2fs  ratio %5.2f (goal %s)  peak rss zqd %6d KB, %s %6d KB\n' \
    "$1" "$2" "$7" "$3" "$(echo "$2 / $3" | bc -l)" "$4" "$5" "$7" "$6"
}

edit100() {  # dir
  python3 - "$1" "$N" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(0, min(n, 100 * (n // 100 or 1)), max(1, n // 100))[:100]:
    p = os.path.join(d, "d%03d" % (i // 100), "f%06d.txt" % i)
    os.chmod(p, 0o644)
    with open(p, "ab") as f:
        f.write(b"edited\n")
PY
}
list100() { local i; for ((i = 0; i < N && i / (N / 100 > 0 ? N / 100 : 1) < 100; i += (N / 100 > 0 ? N / 100 : 1))); do printf 'd%03d/f%06d.txt\n' $((i / 100)) $i; done; }

# A change form with a description and the files (workspace paths).
form() {
  local d=$1; shift
  printf 'Change: new\n\nDescription:\n\t%s\n\nFiles:\n' "$d"
  printf '\t//depot/%s\n' "$@"
}

# zqd
# w2 is made just before its sync, as git clone makes its tree: where a
# file system puts a directory's files depends on when it was made.
ZROOT=$T/zroot; mkdir -p "$ZROOT" "$T/w1"
w() { printf '@%s@' "${1//@/@@}"; }
{
  echo "pv 0 @db.counters@ @upgrade@ 2 "
  echo "pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ "
  echo "pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ "
  for c in w1 w2; do
    echo "pv 1 @db.domain@ @$c@ 99 @@ $(w "$T/$c") @bench@ 0 0 0 @bench@ "
    echo "pv 0 @db.view@ @$c@ 0 0 @//$c/...@ @//depot/...@ "
  done
  echo "pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ "
} > "$T/rows.jnl"
"$ZQD" -r "$ZROOT" -jr "$T/rows.jnl" >/dev/null
ZPORT=$(freeport)
(cd "$T" && exec ${ZQD_WRAP:-} "$ZQD" -r "$ZROOT" -p 127.0.0.1:$ZPORT -q) & ZPID=$!; PIDS+=($ZPID)
zq() { local c=$1; shift; (cd "$T/$c" && ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=$c PWD="$T/$c" "$ZQ" "$@"); }
for i in $(seq 100); do zq w1 info >/dev/null 2>&1 && break; sleep 0.05; done

# git daemon
# The bare repository's HEAD names the branch pushed to: otherwise git
# clone finds no branch to check out and writes no files at all.
GBASE=$T/git; mkdir -p "$GBASE"; git init -q --bare --initial-branch=main "$GBASE/repo.git"
GPORT=$(freeport)
git daemon --reuseaddr --base-path="$GBASE" --export-all --enable=receive-pack \
  --listen=127.0.0.1 --port=$GPORT "$GBASE" & GPID=$!; PIDS+=($GPID)
GURL=git://127.0.0.1:$GPORT/repo.git
git config --global user.email b@x; git config --global user.name b; git config --global init.defaultBranch main
git config --global core.fsync none 2>/dev/null || true

# svnserve
svnadmin create "$T/svnrepo"
printf '[general]\nanon-access = write\n' > "$T/svnrepo/conf/svnserve.conf"
SPORT=$(freeport)
svnserve -d --foreground --listen-host 127.0.0.1 --listen-port $SPORT -r "$T/svnrepo" & SPID=$!; PIDS+=($SPID)
SURL=svn://127.0.0.1:$SPORT/
sleep 0.3

echo "mainroad bench: $N files of 4 KB, $M single-file submits"

# 1. First submit of N new files.
mktree "$T/w1"; mkdir -p "$T/g1"; cp -r "$T/w1/." "$T/g1/"
sample_start z $ZPID; t0=$(now)
( cd "$T/w1" && find . -name '*.txt' | sed 's|^\./||' | xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=w1 PWD="$T/w1" "$ZQ" add >/dev/null )
form first $(cd "$T/w1" && find . -name '*.txt' | sed 's|^\./||') | zq w1 submit -i >/dev/null
tz=$(since $t0); mz=$(sample_stop z)
sample_start g $GPID; t0=$(now)
( cd "$T/g1" && git init -q && git add -A && git commit -qm first && git push -q "$GURL" HEAD:main 2>/dev/null )
tg=$(since $t0); mg=$(sample_stop g)
report "first submit of $N new files" $tz $tg 1.0 $mz $mg git

# 2. Sync of an empty workspace.
mkdir "$T/w2"
sample_start z $ZPID; t0=$(now); zq w2 sync >/dev/null; tz=$(since $t0); mz=$(sample_stop z)
sample_start g $GPID; t0=$(now); git clone -q "$GURL" "$T/g2" 2>/dev/null; tg=$(since $t0); mg=$(sample_stop g)
report "sync of an empty workspace" $tz $tg 1.0 $mz $mg git
# (svn: import then a timed checkout, for reference)
svn import -q "$T/g1" "$SURL/trunk" -m import --no-auth-cache >/dev/null 2>&1 || svn import -q "$T/w1" "$SURL/trunk" -m import >/dev/null
sample_start s $SPID; t0=$(now); svn checkout -q "$SURL/trunk" "$T/s1"; ts=$(since $t0); ms=$(sample_stop s)
svn checkout -q "$SURL/trunk" "$T/s2"
report "  (same, against svn checkout)" $tz $ts - $mz $ms svn

# 3. Submit of 100 edited files.
mapfile -t E < <(list100)
# The files are edited between the two commands, off the clock: git's
# edits are made before its clock starts too.
sample_start z $ZPID; t0=$(now)
zq w1 edit "${E[@]}" >/dev/null
te=$(since $t0); edit100 "$T/w1"; t0=$(now)
form edits "${E[@]}" | zq w1 submit -i >/dev/null
tz=$(echo "$(since $t0) + $te" | bc -l); mz=$(sample_stop z)
edit100 "$T/g1"
sample_start g $GPID; t0=$(now)
( cd "$T/g1" && git commit -qam edits && git push -q "$GURL" HEAD:main 2>/dev/null )
tg=$(since $t0); mg=$(sample_stop g)
report "submit of 100 edited files" $tz $tg 0.85 $mz $mg git

# 4. Sync after 100 files changed.
edit100 "$T/s1"; (cd "$T/s1" && svn commit -q -m edits >/dev/null)
sample_start z $ZPID; t0=$(now); zq w2 sync >/dev/null; tz=$(since $t0); mz=$(sample_stop z)
sample_start s $SPID; t0=$(now); (cd "$T/s2" && svn update -q >/dev/null); ts=$(since $t0); ms=$(sample_stop s)
report "sync after 100 files changed" $tz $ts 0.6 $mz $ms svn

# 5. M single-file submits in a row.
f=${E[0]}
sample_start z $ZPID; t0=$(now)
for i in $(seq "$M"); do
  zq w1 edit "$f" >/dev/null; echo "$i" >> "$T/w1/$f"
  form one "$f" | zq w1 submit -i >/dev/null
done
tz=$(since $t0); mz=$(sample_stop z)
sample_start s $SPID; t0=$(now)
for i in $(seq "$M"); do echo "$i" >> "$T/s1/$f"; (cd "$T/s1" && svn commit -q -m one >/dev/null); done
ts=$(since $t0); ms=$(sample_stop s)
report "$M single-file submits" $tz $ts 0.5 $mz $ms svn
