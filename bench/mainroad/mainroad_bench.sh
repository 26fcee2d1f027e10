#!/usr/bin/env bash
# The main road timed beside Git (git daemon on loopback) and Subversion
# (svnserve on loopback), same tree, same machine, same run:
#   1. first submit of N new files of 4 KB   vs git add + commit + push
#   2. sync of an empty workspace             vs git clone
#   3. CONC syncs of empty workspaces at once vs CONC git clones at once
#   4. submit of 100 edited files             vs git commit + push, on a
#                                                quiet disk, while dd streams
#                                                direct writes to the disk,
#                                                and while another process
#                                                writes and fsyncs 32 MB at
#                                                a time
#   5. sync after 100 upstream changes        vs svn update
#   6. M single-file submits in a row         vs M svn commits of one file
#
# Every step takes R rounds (at least 7), ours and the peer's in turn (ours
# first in odd rounds, the peer's in even ones), and prints each side's
# median with its range and the median of the round-by-round ratios
# (ours / peer) with its range. What each figure includes:
#   first submit  zq: `zq add` of the N files and `zq submit -i` of them
#                 into a fresh depot directory; git: init, add -A, commit
#                 and push to a fresh bare repository.
#   empty sync    zq: the zq process from start to exit: connecting, the
#                 server's planning and sending, writing the files, and the
#                 have rows written before the command ends; the workspace
#                 is empty and its client (one made for the round) has no
#                 have rows. git: git clone from start to exit: connecting,
#                 the pack sent from a packed repository (git gc after the
#                 first push), index-pack and the checkout.
#   concurrent    the wall time from starting all CONC to the last one's
#                 exit, each as above.
#   100 edited    zq: `zq edit` of the 100 files and their submit; git:
#                 commit -a and push. The edits themselves are made off the
#                 clock on both sides.
#   update        zq: `zq sync` of a workspace after one change of 100
#                 files; svn: `svn update` of a checkout after one commit of
#                 the same 100 files. The changes are made off the clock.
#   single-file   zq: M times `zq edit` and `zq submit -i` of one file;
#                 svn: M times `svn commit` of one file.
# Every command runs as its own process, start-up included, over loopback.
# zqd syncs every archive and row before it answers; git runs with
# core.fsync none (its objects are not synced), svn with its defaults. git
# daemon runs per connection (--inetd, as it re-executes itself for each)
# behind systemd-socket-activate, whose listener queues CONC clones at once
# where git daemon's own, with a backlog of 5, resets some.
# Off the clock each round checks both sides' results: the files a change
# or a sync holds, the bytes of a sample file, the history length, that the
# push went in and git clone's exit status. Server memory: the peak VmHWM
# (/proc/PID/status) of the largest process below each server, the child
# that served the step (for git: git daemon, upload-pack, pack-objects or
# receive-pack), read in a round of each step that is not timed; the goal
# for zqd's child serving one sync is 16384 KB or less. An strace count of
# the sync calls of one 100-file submit is taken in a round of its own.
#
# Usage: mainroad_bench.sh [N [M [R]]]   (defaults 5000, 20 and 7; run it
# with N 5000 and 50000 to see how sync time grows.) ONLY=sync runs the
# sync steps alone (2, 3, 5), ONLY=submit the submit steps (1, 4, 6). CONC
# is the number of syncs at once (default 32); CONC=0 leaves that step out.
# Installs subversion, git, strace and systemd-socket-activate with apt-get
# when they are missing.
set -euo pipefail

N=${1:-5000}
M=${2:-20}
R=${3:-7}
ONLY=${ONLY:-}
CONC=${CONC:-32}
[ "$R" -ge 7 ] || { echo "at least 7 rounds" >&2; exit 2; }
case $ONLY in '' | sync | submit) ;; *) echo "ONLY is sync or submit" >&2; exit 2 ;; esac
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
bench_built "zqd and zq" "$ZQD" "$ZQ"
bench_tools svnserve subversion git git strace strace systemd-socket-activate systemd
bench_tmp mainroad

# runs sync|submit: whether that family of steps is selected.
runs() { [ -z "$ONLY" ] || [ "$ONLY" = "$1" ]; }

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

# The clients of the sync rounds: f<round> for the single syncs and
# c<round>_<k> for the concurrent ones; round 0 is the memory round.
sync_clients() {
  local r k
  for ((r = 0; r <= R; r++)); do
    echo "f$r"
    for ((k = 1; k <= CONC; k++)); do echo "c${r}_$k"; done
  done
}

# zqd
# A sync's workspace is made just before it, as git clone makes its tree:
# where a file system puts a directory's files depends on when it was made.
ZROOT=$T/zroot; mkdir -p "$ZROOT" "$T/w1" "$T/wf"
{
  echo "pv 0 @db.counters@ @upgrade@ 2 "
  echo "pv 2 @db.user@ @bench@ @bench@@test@ @@ 0 0 @bench@ @@ "
  echo "pv 0 @db.depot@ @depot@ 0 @subdir@ @depot/...@ "
  echo "pv 0 @db.depot@ @first@ 0 @subdir@ @first/...@ "
  echo "pv 1 @db.domain@ @wf@ 99 @@ $(w "$T/wf") @bench@ 0 0 0 @bench@ "
  echo "pv 0 @db.view@ @wf@ 0 0 @//wf/...@ @//first/...@ "
  # Every sync round has clients of its own, with no have rows.
  bench_client_rows w1 w2 $(sync_clients)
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
systemd-socket-activate -l 127.0.0.1:$GPORT --inetd -a git daemon --inetd --base-path="$GBASE" \
  --export-all --enable=receive-pack "$GBASE" 2>/dev/null & GPID=$!; PIDS+=($GPID)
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

# Rounds. A step names its two sides, each a function of the round number
# that makes its round's input off the clock, times its command with
# `timed` and checks the result. Rounds 1 to R are timed, in turn; round 0,
# after them, is the memory round: the same work, untimed, each timed
# command run once under hwm_start on the side's server instead.
#
# timed VAR pid command ...: pair_time VAR command ..., or in the memory
# round the command under hwm_start on pid, its peak kept for the summary.
timed() {
  local var=$1 pid=$2 none=() v
  shift 2
  [ -n "${MEMROUND:-}" ] || { pair_time "$var" "$@"; return 0; }
  hwm_start m "$pid"
  pair_time none "$@"
  v=$(hwm_stop m)
  [ "$v" = - ] && return 0
  if [ "$pid" = "$ZPID" ]; then
    [ "$HWM_OURS" != - ] && [ "$HWM_OURS" -ge "$v" ] || HWM_OURS=$v
  else
    [ "$HWM_PEER" != - ] && [ "$HWM_PEER" -ge "$v" ] || HWM_PEER=$v
  fi
}
# rounds "name" goal ours-side peer-name peer-side: the step's rounds and
# its summary; the sides append their times to zt and pt.
rounds() {
  local name=$1 goal=$2 ours=$3 pn=$4 peer=$5 r zt=() pt=() HWM_OURS=- HWM_PEER=-
  for ((r = 1; r <= R; r++)); do
    if ((r % 2)); then $ours $r; $peer $r; else $peer $r; $ours $r; fi
  done
  MEMROUND=1 $ours 0
  MEMROUND=1 $peer 0
  pair_summary "$name" "$goal" zq "${zt[*]}" "$pn" "${pt[*]}" "$HWM_OURS" "$HWM_PEER"
}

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
  zq w1 print -q "$3" | check_same "$3" "$4"
}
git_check_push() {  # dir bare files-changed history
  local head remote
  head=$(git -C "$1" rev-parse HEAD)
  remote=$(git --git-dir="$2" rev-parse main)
  check_eq "pushed head of $1" "$head" "$remote"
  check_eq "files in the last commit of $1" "$3" "$(git -C "$1" diff-tree --root --no-commit-id --name-only -r HEAD | wc -l)"
  check_eq "history of $1" "$4" "$(git --git-dir="$2" rev-list --count main)"
  git --git-dir="$2" show "main:d000/f000000.txt" | check_same "the pushed d000/f000000.txt" "$1/d000/f000000.txt"
}
# The tree a sync wrote: N files, and the sample's bytes those submitted.
check_tree() {  # side dir
  check_eq "files $1 wrote into $2" "$N" "$(find "$2" -name '*.txt' -type f | wc -l)"
  check_same "$2/$SAMPLE" "$T/tree/$SAMPLE" < "$2/$SAMPLE"
}
# What a sync of the seeded tree left beside the files: client's N have
# rows, the sample's at #1; a clone's history of the one commit.
check_synced() {  # client
  check_eq "have rows of $1" "$N" "$(zq "$1" have | wc -l)"
  check_eq "have row of $SAMPLE in $1" "//depot/$SAMPLE#1" "$(zq "$1" have "//depot/$SAMPLE" | cut -d' ' -f1)"
}
check_cloned() { check_eq "history of $1" 1 "$(git -C "$1" rev-list --count HEAD)"; }  # dir

# The tree the other steps start from, off the clock: N files in //depot
# through w1 and in repo.git through g1, which is then packed.
seed_tree() {
  mktree "$T/tree"; mkdir -p "$T/g1"; cp -r "$T/tree/." "$T/w1/"; cp -r "$T/tree/." "$T/g1/"
  ( cd "$T/tree" && find . -name '*.txt' | sed 's|^\./||' | sort > "$T/seed.list" )
  ( cd "$T/w1" && xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=w1 PWD="$T/w1" "$ZQ" add < "$T/seed.list" >/dev/null )
  form_at first //depot $(cat "$T/seed.list") | zq w1 submit -i > "$T/out.last"
  zq_check_change "$(submitted)" "$N" //depot/d000/f000000.txt "$T/tree/d000/f000000.txt"
  ( cd "$T/g1" && git init -q && git add -A && git commit -qm first && git push -q "$GURL" HEAD:main )
  git_check_push "$T/g1" "$GBASE/repo.git" "$N" 1
  # Served packed, as a repository that has seen gc is.
  git -C "$GBASE/repo.git" gc -q
  SAMPLE=d000/f000007.txt
  [ -e "$T/tree/$SAMPLE" ] || SAMPLE=d000/f000000.txt
}

# 1. First submit of N new files: each round a fresh directory of the
# depot, and a fresh bare repository.
first_zq() {  # round
  mkdir -p "$T/wf/r$1"; cp -r "$T/tree/." "$T/wf/r$1/"
  sed "s|^|r$1/|" "$T/seed.list" > "$T/first.list"
  form_at "first $1" //first $(cat "$T/first.list") > "$T/first.form"
  timed zt $ZPID first_zq_run
  zq_check_change "$(submitted)" "$N" "//first/r$1/d000/f000000.txt" "$T/tree/d000/f000000.txt"
  rm -rf "$T/wf/r$1"
}
first_zq_run() {
  ( cd "$T/wf" && xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=wf PWD="$T/wf" "$ZQ" add < "$T/first.list" >/dev/null )
  zq wf submit -i < "$T/first.form"
}
first_git() {  # round
  mkdir -p "$T/gf$1"; cp -r "$T/tree/." "$T/gf$1/"
  git init -q --bare "$GBASE/first$1.git"
  timed pt $GPID first_git_run "$1"
  git_check_push "$T/gf$1" "$GBASE/first$1.git" "$N" 1
  rm -rf "$T/gf$1" "$GBASE/first$1.git"
}
first_git_run() {
  ( cd "$T/gf$1" && git init -q && git add -A && git commit -qm first && git push -q "${GURL%/repo.git}/first$1.git" HEAD:main )
}

# 2. Sync of an empty workspace.
fresh_zq() {  # round
  mkdir "$T/f$1"
  timed zt $ZPID zq "f$1" sync
  check_tree zq "$T/f$1"
  check_synced "f$1"
  rm -rf "$T/f$1"
}
fresh_git() {  # round
  timed pt $GPID git clone -q "$GURL" "$T/gf$1"
  check_tree git "$T/gf$1"
  check_cloned "$T/gf$1"
  rm -rf "$T/gf$1"
}

# 3. CONC syncs of empty workspaces at once, and as many clones.
conc_zq() {  # round
  local k
  for ((k = 1; k <= CONC; k++)); do mkdir "$T/c${1}_$k"; done
  timed zt $ZPID conc_zq_run "$1"
  for ((k = 1; k <= CONC; k++)); do check_tree zq "$T/c${1}_$k"; done
  check_synced "c${1}_1"
  rm -rf "$T"/c${1}_*
}
conc_git() {  # round
  local k
  timed pt $GPID conc_git_run "$1"
  for ((k = 1; k <= CONC; k++)); do check_tree git "$T/gc${1}_$k"; check_cloned "$T/gc${1}_$k"; done
  rm -rf "$T"/gc${1}_*
}
# The CONC syncs or clones of a round, started at once; fails when any
# one of them failed, after all have ended.
conc_zq_run() {
  local k p pids=() rc=0
  for ((k = 1; k <= CONC; k++)); do zq "c${1}_$k" sync >/dev/null & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}
conc_git_run() {
  local k p pids=() rc=0
  for ((k = 1; k <= CONC; k++)); do git clone -q "$GURL" "$T/gc${1}_$k" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}

# 4. Submit of 100 edited files, in rounds that edit the same files again.
ZH=1  # revisions of ${E[0]} in the depot
GH=1  # commits in repo.git
SH=1  # revisions of trunk/${E[0]} in svn
s100_zq() {  # round
  local et=()
  timed et $ZPID zq w1 edit "${E[@]}"
  check_eq "files opened for edit" 100 "$(grep -c 'opened for edit' "$T/out.last")"
  edit100 "$T/w1"
  timed zt $ZPID submit_100_zq
  [ -n "${MEMROUND:-}" ] || zt[-1]=$(echo "${zt[-1]} + ${et[-1]}" | bc -l)
  ZH=$((ZH + 1))
  zq_check_change "$(submitted)" 100 "//depot/${E[0]}" "$T/w1/${E[0]}"
  check_eq "history of //depot/${E[0]}" "$ZH" "$(zq w1 filelog "//depot/${E[0]}" | grep -c '^\.\.\. #')"
}
s100_git() {  # round
  edit100 "$T/g1"
  timed pt $GPID submit_100_git
  GH=$((GH + 1))
  git_check_push "$T/g1" "$GBASE/repo.git" 100 "$GH"
}
submit_100_zq() { form_at edits //depot "${E[@]}" | zq w1 submit -i; }
submit_100_git() { ( cd "$T/g1" && git commit -qam edits && git push -q "$GURL" HEAD:main ); }

# One 100-file submit through a second zqd on the same root under strace,
# for its sync calls.
submit_100_strace() {
  local sport spid i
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

# 5. Sync after 100 upstream changes: each round one change of the 100
# files through w1 and one svn commit of them through s1, then w2 and s2
# brought up to date.
update_setup() {
  mkdir -p "$T/w2"; zq w2 sync >/dev/null
  svn import -q "$T/tree" "$SURL/trunk" -m import
  svn checkout -q "$SURL/trunk" "$T/s1"
  svn checkout -q "$SURL/trunk" "$T/s2"
}
update_zq() {  # round
  zq w1 edit "${E[@]}" >/dev/null; edit100 "$T/w1"
  submit_100_zq > "$T/out.last"
  ZH=$((ZH + 1)); zq_check_change "$(submitted)" 100 "//depot/${E[0]}" "$T/w1/${E[0]}"
  timed zt $ZPID zq w2 sync
  check_eq "files updated in w2" 100 "$(grep -c ' - updating ' "$T/out.last")"
  check_same "w2/${E[0]}" "$T/w1/${E[0]}" < "$T/w2/${E[0]}"
  check_eq "have row of ${E[0]} in w2" "//depot/${E[0]}#$ZH" "$(zq w2 have "//depot/${E[0]}" | cut -d' ' -f1)"
}
update_svn() {  # round
  edit100 "$T/s1"; (cd "$T/s1" && svn commit -q -m edits)
  SH=$((SH + 1))
  timed pt $SPID svn_update
  check_eq "files updated in s2" 100 "$(grep -c '^U ' "$T/out.last")"
  check_same "s2/${E[0]}" "$T/s1/${E[0]}" < "$T/s2/${E[0]}"
  check_eq "svn history of trunk/${E[0]}" "$SH" "$(svn log -q "$SURL/trunk/${E[0]}" | grep -c '^r')"
}
svn_update() { (cd "$T/s2" && svn update); }

# 6. M single-file submits in a row, against M svn commits of one file.
single_setup() {
  mkdir -p "$T/w1/one"; cp "$T/tree/d000/f000000.txt" "$T/w1/$ONE"
  zq w1 add "$ONE" >/dev/null
  form_at one //depot "$ONE" | zq w1 submit -i >/dev/null
  svn mkdir -q -m one "$SURL/one"
  svn checkout -q "$SURL/one" "$T/sone"
  cp "$T/w1/$ONE" "$T/sone/f.txt"
  (cd "$T/sone" && svn add -q f.txt && svn commit -q -m one)
  ZH1=1 SH1=1
}
single_zq() {  # round
  timed zt $ZPID single_zq_run
  ZH1=$((ZH1 + M))
  check_eq "submits of round $1" "$M" "$(grep -c 'submitted\.$' "$T/out.last")"
  check_eq "history of //depot/$ONE" "$ZH1" "$(zq w1 filelog "//depot/$ONE" | grep -c '^\.\.\. #')"
  zq w1 print -q "//depot/$ONE" | check_same "//depot/$ONE" "$T/w1/$ONE"
}
single_svn() {  # round
  timed pt $SPID single_svn_run
  SH1=$((SH1 + M))
  check_eq "svn history of one/f.txt" "$SH1" "$(svn log -q "$SURL/one/f.txt" | grep -c '^r')"
  svn cat "$SURL/one/f.txt" | check_same "svn one/f.txt" "$T/sone/f.txt"
}
single_zq_run() {
  local i
  for i in $(seq "$M"); do
    zq w1 edit "$ONE" >/dev/null; echo "$i" >> "$T/w1/$ONE"
    form_at one //depot "$ONE" | zq w1 submit -i
  done
}
single_svn_run() {
  local i
  for i in $(seq "$M"); do echo "$i" >> "$T/sone/f.txt"; (cd "$T/sone" && svn commit -q -m one); done
}

echo "mainroad bench: $N files of 4 KB, $M single-file submits a round, $R rounds, ${ONLY:-all} steps; load $(cut -d' ' -f1-3 /proc/loadavg)"

seed_tree
mapfile -t E < <(list100)
ONE=one/f.txt
if runs submit; then
  rounds "first submit of $N new files" 1.0 first_zq git first_git
fi
if runs sync; then
  # The goal is 0.7 of a clone up to 5,000 files, 0.8 from 50,000.
  rounds "sync of an empty workspace" "$([ "$N" -ge 50000 ] && echo 0.8 || echo 0.7)" fresh_zq git fresh_git
  [ "$CONC" -gt 0 ] && rounds "$CONC syncs at once (wall)" 1.5 conc_zq git conc_git
fi
if runs submit; then
  submit_100_strace
  rounds "submit of 100 edited files, quiet disk" 0.85 s100_zq git s100_git
  bg_start stream
  rounds "submit of 100 edited files, dd streaming" 0.85 s100_zq git s100_git
  bg_stop
  bg_start fsync
  rounds "submit of 100 edited files, writes + fsync" 0.85 s100_zq git s100_git
  bg_stop
fi
if runs sync; then
  update_setup
  rounds "sync after 100 upstream changes" 0.2 update_zq svn update_svn
fi
if runs submit; then
  single_setup
  rounds "$M single-file submits" 0.5 single_zq svn single_svn
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
