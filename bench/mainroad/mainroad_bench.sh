#!/usr/bin/env bash
# The main road timed beside Subversion (svnserve on loopback) and Git (git
# daemon on loopback), same tree, same machine, same run:
#   - first submit of N new files of 4 KB   vs git add + commit + push
#   - sync of an empty workspace             vs git clone (and svn checkout)
#   - submit of 100 edited files             vs git commit + push, on a quiet
#                                               disk, while dd streams direct
#                                               writes to the disk, and while
#                                               another process writes and
#                                               fsyncs 32 MB at a time
#   - sync after 100 files changed           vs svn update
#   - M single-file submits in a row         vs M svn commits of one file
#
# The submit steps take R rounds (at least 7), ours and the peer's in turn,
# and print each side's median with its range and the median of the
# round-by-round ratios (ours / peer) with its range. What each figure
# includes:
#   first submit  zq: `zq add` of the N files and `zq submit -i` of them
#                 into a fresh depot directory; git: init, add -A, commit
#                 and push to a fresh bare repository.
#   100 edited    zq: `zq edit` of the 100 files and their submit; git:
#                 commit -a and push. The edits themselves are made off the
#                 clock on both sides.
#   single-file   zq: M times `zq edit` and `zq submit -i` of one file;
#                 svn: M times `svn commit` of one file.
# Every command runs as its own process, start-up included, over loopback.
# zqd syncs every archive and row before it answers; git runs with
# core.fsync none (its objects are not synced), svn with its defaults.
# Off the clock each round checks both sides' results: the files a change
# holds, the bytes of a sample file in the server, the history length, and
# that the push went in. The peak memory (VmHWM of the largest process
# below each server, the child that served the step) is read in a round of
# its own, as is an strace count of the sync calls of one 100-file submit.
#
# Usage: mainroad_bench.sh [N [M [R]]]   (defaults 5000, 20 and 7; run it
# with N 5000 and 50000 to see how sync time grows.) ONLY=submit runs the
# submit steps alone. Installs subversion and git with apt-get when they
# are missing.
set -euo pipefail

N=${1:-5000}
M=${2:-20}
R=${3:-7}
ONLY=${ONLY:-}
[ "$R" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
bench_built "zqd and zq" "$ZQD" "$ZQ"
bench_tools svnserve subversion git git strace strace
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
ZROOT=$T/zroot; mkdir -p "$ZROOT" "$T/w1" "$T/wf"
w() { printf '@%s@' "${1//@/@@}"; }
{
  echo "pv 0 @db.counters@ @upgrade@ 2 "
  echo "pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ "
  echo "pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ "
  echo "pv 0 @db.depot@ @first@ 0 @subdir@ @first/...@ "
  echo "pv 1 @db.domain@ @wf@ 99 @@ $(w "$T/wf") @bench@ 0 0 0 @bench@ "
  echo "pv 0 @db.view@ @wf@ 0 0 @//wf/...@ @//first/...@ "
  for c in w1 w2; do
    echo "pv 1 @db.domain@ @$c@ 99 @@ $(w "$T/$c") @bench@ 0 0 0 @bench@ "
    echo "pv 0 @db.view@ @$c@ 0 0 @//$c/...@ @//depot/...@ "
  done
  echo "pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ "
} > "$T/rows.jnl"
"$ZQD" -r "$ZROOT" -jr "$T/rows.jnl" >/dev/null
ZPORT=$(freeport)
(cd "$T" && exec ${ZQD_WRAP:-} "$ZQD" -r "$ZROOT" -p 127.0.0.1:$ZPORT -q) & ZPID=$!; PIDS+=($ZPID)
zq() { local c=$1; shift; (cd "$T/$c" && ZQPORT=127.0.0.1:${ZP:-$ZPORT} ZQUSER=bench ZQCLIENT=$c PWD="$T/$c" "$ZQ" "$@"); }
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

# The submit steps.

# A change form with a description and files under a depot prefix.
form_at() {
  local d=$1 p=$2 f
  shift 2
  printf 'Change: new\n\nDescription:\n\t%s\n\nFiles:\n' "$d"
  for f; do printf '\t%s/%s\n' "$p" "$f"; done
}

# The change number that `zq submit` reported in $T/out.last, after
# checking that it says so.
submitted() {
  local c
  c=$(sed -n -e 's/^Change \([0-9]*\) submitted\.$/\1/p' \
    -e 's/^Change [0-9]* renamed change \([0-9]*\) and submitted\.$/\1/p' "$T/out.last" | tail -1)
  [ -n "$c" ] || { echo "no change submitted:" >&2; cat "$T/out.last" "$T/err.last" >&2; exit 1; }
  echo "$c"
}

# The files a submitted change holds, and whether the server's copy of
# a sample file has the workspace's bytes.
zq_check_change() {  # change files depotfile localfile
  check_eq "files in change $1" "$2" "$(zq w1 describe -s "$1" | grep -c '^\.\.\. //')"
  zq w1 print -q "$3" | cmp -s - "$4" || { echo "check failed: $3 differs from $4" >&2; exit 1; }
}
git_check_push() {  # dir bare files-changed history
  local head remote
  head=$(git -C "$1" rev-parse HEAD)
  remote=$(git --git-dir="$2" rev-parse main)
  check_eq "pushed head of $1" "$head" "$remote"
  check_eq "files in the last commit of $1" "$3" "$(git -C "$1" diff-tree --root --no-commit-id --name-only -r HEAD | wc -l)"
  check_eq "history of $1" "$4" "$(git --git-dir="$2" rev-list --count main)"
  git --git-dir="$2" show "main:d000/f000000.txt" | cmp -s - "$1/d000/f000000.txt" ||
    { echo "check failed: the pushed d000/f000000.txt differs" >&2; exit 1; }
}

# The tree the other steps start from, off the clock: N files in //depot
# through w1 and in repo.git through g1. The first submit's memory is read
# here, in this round of its own.
seed_tree() {
  mktree "$T/w1"; mkdir -p "$T/g1"; cp -r "$T/w1/." "$T/g1/"
  ( cd "$T/w1" && find . -name '*.txt' | sed 's|^\./||' | sort > "$T/seed.list" )
  hwm_start z $ZPID
  ( cd "$T/w1" && xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=w1 PWD="$T/w1" "$ZQ" add < "$T/seed.list" >/dev/null )
  form_at first //depot $(cat "$T/seed.list") | zq w1 submit -i > "$T/out.last"
  FIRST_MZ=$(hwm_stop z)
  zq_check_change "$(submitted)" "$N" //depot/d000/f000000.txt "$T/w1/d000/f000000.txt"
  hwm_start g $GPID
  ( cd "$T/g1" && git init -q && git add -A && git commit -qm first && git push -q "$GURL" HEAD:main )
  FIRST_MG=$(hwm_stop g)
  git_check_push "$T/g1" "$GBASE/repo.git" "$N" 1
}

# 1. First submit of N new files: each round a fresh directory of the
# depot first, and a fresh bare repository.
step_first_submit() {
  local k zt=() gt=()
  for k in $(seq "$R"); do
    mkdir -p "$T/wf/r$k" "$T/gf$k"
    mktree "$T/wf/r$k"; cp -r "$T/wf/r$k/." "$T/gf$k/"
    git init -q --bare "$GBASE/first$k.git"
    sed "s|^|r$k/|" "$T/seed.list" > "$T/first.list"
    form_at "first $k" //first $(cat "$T/first.list") > "$T/first.form"
    pair_time zt first_zq
    zq_check_change "$(submitted)" "$N" "//first/r$k/d000/f000000.txt" "$T/wf/r$k/d000/f000000.txt"
    pair_time gt first_git "$k"
    git_check_push "$T/gf$k" "$GBASE/first$k.git" "$N" 1
  done
  pair_summary "first submit of $N new files" 1.0 zq "${zt[*]}" git "${gt[*]}" "$FIRST_MZ" "$FIRST_MG"
}
first_zq() {
  ( cd "$T/wf" && xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=wf PWD="$T/wf" "$ZQ" add < "$T/first.list" >/dev/null )
  zq wf submit -i < "$T/first.form"
}
first_git() {
  ( cd "$T/gf$1" && git init -q && git add -A && git commit -qm first && git push -q "${GURL%/repo.git}/first$1.git" HEAD:main )
}

# 3. Submit of 100 edited files, in rounds that edit the same files again.
# The edits are made off the clock on both sides.
ZH=1  # revisions of the sample file in the depot
GH=1  # commits in repo.git
step_submit_100() {  # label
  local k zt=() gt=() et=()
  for k in $(seq "$R"); do
    pair_time et zq w1 edit "${E[@]}"
    check_eq "files opened for edit" 100 "$(grep -c 'opened for edit' "$T/out.last")"
    edit100 "$T/w1"
    pair_time zt submit_100_zq
    zt[-1]=$(echo "${zt[-1]} + ${et[-1]}" | bc -l)
    ZH=$((ZH + 1))
    zq_check_change "$(submitted)" 100 "//depot/${E[0]}" "$T/w1/${E[0]}"
    check_eq "history of //depot/${E[0]}" "$ZH" "$(zq w1 filelog "//depot/${E[0]}" | grep -c '^\.\.\. #')"
    edit100 "$T/g1"
    pair_time gt submit_100_git
    GH=$((GH + 1))
    git_check_push "$T/g1" "$GBASE/repo.git" 100 "$GH"
  done
  pair_summary "submit of 100 edited files$1" 0.85 zq "${zt[*]}" git "${gt[*]}" "${S100_MZ:--}" "${S100_MG:--}"
}
submit_100_zq() { form_at edits //depot "${E[@]}" | zq w1 submit -i; }
submit_100_git() { ( cd "$T/g1" && git commit -qam edits && git push -q "$GURL" HEAD:main ); }

# One more 100-file submit on each side, off the clock, for the peak
# memory of the serving children; then one through a second zqd on the
# same root under strace, for its sync calls.
submit_100_extra() {
  local sport spid i
  zq w1 edit "${E[@]}" >/dev/null; edit100 "$T/w1"
  hwm_start z $ZPID
  submit_100_zq > "$T/out.last"
  S100_MZ=$(hwm_stop z)
  ZH=$((ZH + 1)); zq_check_change "$(submitted)" 100 "//depot/${E[0]}" "$T/w1/${E[0]}"
  edit100 "$T/g1"
  hwm_start g $GPID
  submit_100_git
  S100_MG=$(hwm_stop g)
  GH=$((GH + 1)); git_check_push "$T/g1" "$GBASE/repo.git" 100 "$GH"
  sport=$(freeport)
  (cd "$T" && exec strace -f -c -o "$T/strace.submit" "$ZQD" -r "$ZROOT" -p 127.0.0.1:$sport -q) & spid=$!
  for i in $(seq 100); do ZP=$sport zq w1 info >/dev/null 2>&1 && break; sleep 0.05; done
  ZP=$sport zq w1 edit "${E[@]}" >/dev/null; edit100 "$T/w1"
  form_at edits //depot "${E[@]}" | ZP=$sport zq w1 submit -i > "$T/out.last"
  ZH=$((ZH + 1)); zq_check_change "$(submitted)" 100 "//depot/${E[0]}" "$T/w1/${E[0]}"
  # strace holds off fatal signals: the traced zqd is the one stopped.
  kill "$(pgrep -P "$spid")"; wait "$spid" 2>/dev/null || true
  echo "  sync calls of zqd serving one 100-file submit (strace -f): $(sync_calls "$T/strace.submit")"
}

# Another process writing to the same disk, until bg_stop: "stream", dd
# streaming 1 MB direct writes over a 64 MB file; "fsync", buffered 1 MB
# writes with an fsync every 32 MB.
bg_start() {
  rm -f "$T/bg.stop"
  case $1 in
    stream)
      ( while [ ! -e "$T/bg.stop" ]; do
          dd if=/dev/zero of="$T/bg" bs=1M count=64 oflag=direct conv=notrunc status=none
        done ) & ;;
    fsync)
      python3 - "$T/bg" "$T/bg.stop" <<'PY' &
import os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o600)
block = b"\0" * (1 << 20)
while not os.path.exists(sys.argv[2]):
    os.lseek(fd, 0, 0)
    for _ in range(32):
        os.write(fd, block)
    os.fsync(fd)
PY
      ;;
  esac
  BGPID=$!
  sleep 0.5
}
bg_stop() { touch "$T/bg.stop"; wait "$BGPID" 2>/dev/null || true; rm -f "$T/bg"; }

# 5. M single-file submits in a row, against M svn commits of one file,
# a round each in turn.
step_single_submits() {
  local k zt=() gt=() f=one/f.txt
  mkdir -p "$T/w1/one"; head -c 4095 "$T/w1/d000/f000000.txt" > "$T/w1/$f"; echo >> "$T/w1/$f"
  zq w1 add "$f" >/dev/null
  form_at one //depot "$f" | zq w1 submit -i >/dev/null
  svn mkdir -q -m one "$SURL/one"
  svn checkout -q "$SURL/one" "$T/sone"
  cp "$T/w1/$f" "$T/sone/f.txt"
  (cd "$T/sone" && svn add -q f.txt && svn commit -q -m one)
  for k in $(seq "$R"); do
    pair_time zt single_zq "$f"
    check_eq "submits of round $k" "$M" "$(grep -c 'submitted\.$' "$T/out.last")"
    check_eq "history of //depot/$f" $((k * M + 1)) "$(zq w1 filelog "//depot/$f" | grep -c '^\.\.\. #')"
    zq w1 print -q "//depot/$f" | cmp -s - "$T/w1/$f" || { echo "check failed: //depot/$f differs" >&2; exit 1; }
    pair_time gt single_svn
    check_eq "svn history of one/f.txt" $((k * M + 1)) "$(svn log -q "$SURL/one/f.txt" | grep -c '^r')"
    svn cat "$SURL/one/f.txt" | cmp -s - "$T/sone/f.txt" || { echo "check failed: svn one/f.txt differs" >&2; exit 1; }
  done
  hwm_start z $ZPID; single_zq "$f" >/dev/null; local mz; mz=$(hwm_stop z)
  hwm_start s $SPID; single_svn >/dev/null; local ms; ms=$(hwm_stop s)
  pair_summary "$M single-file submits" 0.5 zq "${zt[*]}" svn "${gt[*]}" "$mz" "$ms"
}
single_zq() {
  local i
  for i in $(seq "$M"); do
    zq w1 edit "$1" >/dev/null; echo "$i" >> "$T/w1/$1"
    form_at one //depot "$1" | zq w1 submit -i
  done
}
single_svn() {
  local i
  for i in $(seq "$M"); do echo "$i" >> "$T/sone/f.txt"; (cd "$T/sone" && svn commit -q -m one); done
}

echo "mainroad bench: $N files of 4 KB, $M single-file submits a round, $R rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"

seed_tree
step_first_submit
[ "$ONLY" = submit ] || {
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

}
mapfile -t E < <(list100)
submit_100_extra
step_submit_100 ", quiet disk"
bg_start stream
step_submit_100 ", dd streaming"
bg_stop
bg_start fsync
step_submit_100 ", writes + fsync"
bg_stop
[ "$ONLY" = submit ] || {
# 4. Sync after 100 files changed.
edit100 "$T/s1"; (cd "$T/s1" && svn commit -q -m edits >/dev/null)
sample_start z $ZPID; t0=$(now); zq w2 sync >/dev/null; tz=$(since $t0); mz=$(sample_stop z)
sample_start s $SPID; t0=$(now); (cd "$T/s2" && svn update -q >/dev/null); ts=$(since $t0); ms=$(sample_stop s)
report "sync after 100 files changed" $tz $ts 0.6 $mz $ms svn

}
step_single_submits
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
