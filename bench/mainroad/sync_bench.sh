#!/usr/bin/env bash
# The main road timed beside Subversion (svnserve on loopback) and Git (git
# daemon on loopback), same tree, same machine, same run:
#   - first submit of N new files of 4 KB   vs git add + commit + push
#   - sync of an empty workspace             vs git clone
#   - 32 syncs of empty workspaces at once   vs 32 git clones at once
#   - submit of 100 edited files             vs git commit + push
#   - sync after 100 files changed           vs svn update
#   - M single-file submits in a row         vs M svn commits of one file
#
# The sync steps (sync_fresh_step, sync_concurrent_step) take R rounds in
# turn (the side that goes first alternates), print the median of the
# paired ratios (ours / peer, one pair a round) with their range, and check
# both sides' outputs every round: the number of files written, the bytes
# of a sample file against the submitted one, and git clone's exit status.
# What each figure includes:
#   zq:  the zq process from start to exit: connecting, the server's
#        planning and sending, writing the files, and the have rows
#        written before the command ends. The workspace is empty and the
#        client has no have rows (a client made for the round).
#   git: git clone from start to exit: connecting to git daemon (run per
#        connection with --inetd, see below), the pack sent from a packed
#        repository (git gc after the push), index-pack and the checkout.
#   concurrent: the wall time from starting all 32 to the last one's exit.
# Server memory: the peak (VmHWM in /proc/PID/status) of the connection
# child of zqd that served one sync, read by a sampler during an extra
# round that is not timed; for git the highest VmHWM among the processes
# of the daemon (git daemon, upload-pack, pack-objects) in its extra round.
# The other steps take one sample each and print the peak resident memory
# of each server's process tree while the step ran.
#
# Usage: mainroad_bench.sh [N [M [R]]]   (defaults 5000, 200 and 7; run it
# with N 5000 and 50000 to see how sync time grows.) SKIP_OTHER=1 runs the
# first submit and the sync steps only; CONC=0 leaves out the concurrent
# one (meant for N 5000). Installs subversion and git with
# apt-get when they are missing.
set -euo pipefail

N=${1:-5000}
M=${2:-200}
R=${3:-7}
CONC=${CONC:-32}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib.sh"
bench_built "zqd and zq" "$ZQD" "$ZQ"
bench_tools svnserve subversion git git systemd-socket-activate systemd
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

# The clients of the sync rounds: f<round> for the single syncs and
# c<round>_<k> for the concurrent ones; round 0 is the memory round.
sync_clients() {
  local r k
  for ((r = 0; r <= R; r++)); do
    echo "f$r"
    for ((k = 1; k <= CONC; k++)); do echo "c${r}_$k"; done
  done
}

# The peak VmHWM (KB) of the descendants of a pid, sampled until the file
# $T/stop.$tag appears: hwm_start tag pid ... hwm_stop tag.
cat > "$T/hwm.py" <<'PY'
import os, sys, time
root, stop, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
tree, seen, peak = {root}, set(), {}
while not os.path.exists(stop):
    # Each new process is looked at once: a descendant joins the tree.
    for d in os.listdir('/proc'):
        if not d.isdigit() or d in seen:
            continue
        seen.add(d)
        try:
            st = open('/proc/%s/stat' % d).read()
            if int(st[st.rindex(')') + 2:].split()[1]) in tree:
                tree.add(int(d))
        except OSError:
            pass
    for p in tree - {root}:
        try:
            for line in open('/proc/%d/status' % p):
                if line.startswith('VmHWM:'):
                    peak[p] = max(peak.get(p, 0), int(line.split()[1]))
        except OSError:
            pass
    time.sleep(0.001)
open(out, 'w').write('%d\n' % max(peak.values(), default=0))
PY
hwm_start() { rm -f "$T/stop.$1" "$T/hwm.$1"; python3 "$T/hwm.py" "$2" "$T/stop.$1" "$T/hwm.$1" & sleep 0.2; }
hwm_stop() {
  touch "$T/stop.$1"
  while [ ! -s "$T/hwm.$1" ]; do sleep 0.05; done
  cat "$T/hwm.$1"
}

# Paired rounds: lines "ours peer" in; out the medians of both and of the
# ratio, with the ratio's range.
paired() {  # name goal file
  python3 - "$@" <<'PY'
import statistics, sys
name, goal, path = sys.argv[1:4]
pairs = [tuple(map(float, l.split())) for l in open(path) if l.strip()]
r = sorted(a / b for a, b in pairs)
print('%-34s zq %7.2fs  git %7.2fs  ratio median %5.2f range %.2f-%.2f (%d rounds, goal %s)' % (
    name, statistics.median(a for a, _ in pairs), statistics.median(b for _, b in pairs),
    statistics.median(r), r[0], r[-1], len(r), goal))
PY
}

fail() { echo "bench: $*" >&2; exit 1; }

# The checks of one synced tree: N files, and the sample's bytes those
# submitted.
check_tree() {  # side dir
  local n
  n=$(find "$2" -name '*.txt' -type f | wc -l)
  [ "$n" -eq "$N" ] || fail "$1 wrote $n files into $2, not $N"
  cmp -s "$2/$SAMPLE" "$T/w1/$SAMPLE" || fail "$1: $2/$SAMPLE differs from the submitted file"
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
  # Every sync round has clients of its own, with no have rows.
  for c in w1 w2 $(sync_clients); do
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
# git daemon's own listener has a backlog of 5: of 32 clones started at
# once some are reset. The same daemon runs per connection (--inetd, as
# git daemon itself re-executes for each) behind a listener that queues
# them all.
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

echo "mainroad bench: $N files of 4 KB, $M single-file submits, $R rounds; load before: $(cat /proc/loadavg)"

# 1. First submit of N new files.
mktree "$T/w1"; mkdir -p "$T/g1"; cp -r "$T/w1/." "$T/g1/"
sample_start z $ZPID; t0=$(now)
( cd "$T/w1" && find . -name '*.txt' | sed 's|^\./||' | xargs -n 2000 env ZQPORT=127.0.0.1:$ZPORT ZQUSER=bench ZQCLIENT=w1 PWD="$T/w1" "$ZQ" add >/dev/null )
form first $(cd "$T/w1" && find . -name '*.txt' | sed 's|^\./||') | zq w1 submit -i >/dev/null
tz=$(since $t0); mz=$(sample_stop z)
sample_start g $GPID; t0=$(now)
( cd "$T/g1" && git init -q && git add -A && git commit -qm first && git push -q "$GURL" HEAD:main 2>"$T/push.err" ) ||
  fail "git push failed: $(cat "$T/push.err")"
tg=$(since $t0); mg=$(sample_stop g)
# Served packed, as a repository that has seen gc is.
git -C "$GBASE/repo.git" gc -q
SAMPLE=d000/f000007.txt
report "first submit of $N new files" $tz $tg 1.0 $mz $mg git

# 2. Sync of an empty workspace, and 32 of them at once.

# One fresh sync by each side into a new directory; prints "ours peer".
sync_fresh_pair() {  # round
  local r=$1 tz tg t0
  mkdir "$T/f$r"
  zq_fresh() {
    t0=$(now); zq "f$r" sync >/dev/null || fail "zq sync of f$r failed"; tz=$(since $t0)
  }
  git_fresh() {
    t0=$(now); git clone -q "$GURL" "$T/gf$r" 2>"$T/clone.err" || fail "git clone: $(cat "$T/clone.err")"
    tg=$(since $t0)
  }
  if ((r % 2)); then zq_fresh; git_fresh; else git_fresh; zq_fresh; fi
  check_tree zq "$T/f$r"
  check_tree git "$T/gf$r"
  [ "$(zq "f$r" have | wc -l)" -eq "$N" ] || fail "zq have of f$r does not list $N files"
  rm -rf "$T/f$r" "$T/gf$r"
  echo "$tz $tg"
}

sync_fresh_step() {
  local r mz mg
  : > "$T/fresh.pairs"
  for ((r = 1; r <= R; r++)); do sync_fresh_pair $r >> "$T/fresh.pairs"; done
  paired "sync of an empty workspace" 0.7 "$T/fresh.pairs"
  mkdir "$T/f0"
  hwm_start z $ZPID; zq f0 sync >/dev/null; mz=$(hwm_stop z)
  hwm_start g $GPID; git clone -q "$GURL" "$T/gf0"; mg=$(hwm_stop g)
  check_tree zq "$T/f0"; check_tree git "$T/gf0"
  rm -rf "$T/f0" "$T/gf0"
  printf '  peak VmHWM of the serving child: zqd %d KB (goal <= 16384), git %d KB\n' "$mz" "$mg"
}

# All 32 syncs of each side started at once; prints "ours peer" (wall).
sync_concurrent_pair() {  # round
  local r=$1 k tz tg t0 pids
  zq_all() {
    t0=$(now); pids=()
    for ((k = 1; k <= CONC; k++)); do
      mkdir -p "$T/c${r}_$k"; zq "c${r}_$k" sync >/dev/null & pids+=($!)
    done
    for k in "${pids[@]}"; do wait "$k" || fail "one of the concurrent zq syncs failed"; done
    tz=$(since $t0)
  }
  git_all() {
    t0=$(now); pids=()
    for ((k = 1; k <= CONC; k++)); do git clone -q "$GURL" "$T/gc${r}_$k" 2>"$T/gc${r}_$k.err" & pids+=($!); done
    for k in "${pids[@]}"; do wait "$k" || fail "one of the concurrent git clones failed: $(cat "$T"/gc${r}_*.err)"; done
    tg=$(since $t0)
  }
  if ((r % 2)); then zq_all; git_all; else git_all; zq_all; fi
  for ((k = 1; k <= CONC; k++)); do
    check_tree zq "$T/c${r}_$k"; check_tree git "$T/gc${r}_$k"
  done
  [ "$(zq "c${r}_1" have | wc -l)" -eq "$N" ] || fail "zq have of c${r}_1 does not list $N files"
  rm -rf "$T"/c${r}_* "$T"/gc${r}_*
  echo "$tz $tg"
}

sync_concurrent_step() {
  local r
  : > "$T/conc.pairs"
  for ((r = 1; r <= R; r++)); do sync_concurrent_pair $r >> "$T/conc.pairs"; done
  paired "$CONC syncs at once (wall)" 1.5 "$T/conc.pairs"
}

sync_fresh_step
[ "$CONC" -gt 0 ] && sync_concurrent_step
# The workspaces the later steps change: w2 synced, s1 and s2 checked out.
mkdir "$T/w2"; zq w2 sync >/dev/null || fail "zq sync of w2 failed"
svn import -q "$T/g1" "$SURL/trunk" -m import --no-auth-cache >/dev/null || fail "svn import failed"
svn checkout -q "$SURL/trunk" "$T/s1"
svn checkout -q "$SURL/trunk" "$T/s2"
[ "${SKIP_OTHER:-0}" = 1 ] && { echo "load after: $(cat /proc/loadavg)"; exit 0; }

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
echo "load after: $(cat /proc/loadavg)"
