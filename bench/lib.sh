# The shell benchmarks' common set-up, sourced by each after it sets HERE
# (its own folder) and whatever globals it uses (N for mktree).

BUILD=${BUILD:-$(cd "$HERE/../.." && pwd)}
ZQD=$BUILD/server/zqd
ZQ=$BUILD/client/zq
ZQWEB=$BUILD/web/zqweb

# bench_built "zqd and zq" "$ZQD" "$ZQ": stops unless every program is built.
bench_built() {
  local what=$1 b
  shift
  for b; do
    [ -x "$b" ] || { echo "build $what first ($BUILD)" >&2; exit 2; }
  done
}

# bench_tools command package ...: installs the packages whose command is
# missing.
bench_tools() {
  local need=()
  while [ $# -gt 1 ]; do
    command -v "$1" >/dev/null || need+=("$2")
    shift 2
  done
  if [ ${#need[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  fi
}

# bench_tmp name: T is a fresh temp dir and HOME, removed on exit with
# every server whose pid is in PIDS.
bench_tmp() {
  T=$(mktemp -d "/tmp/$1.XXXXXX")
  PIDS=()
  trap bench_cleanup EXIT
  export TZ=UTC HOME=$T
}
bench_cleanup() {
  for p in "${PIDS[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$T"
}

freeport() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc -l; }

# A journal field: the text between @, a @ in it doubled.
w() { printf '@%s@' "${1//@/@@}"; }

# The journal rows of clients of //depot/... (their roots under $T), then
# the one protection row that lets everyone do everything.
bench_client_rows() {
  local c
  for c in "$@"; do
    echo "pv 1 @db.domain@ @$c@ 99 @@ $(w "$T/$c") @bench@ 0 0 0 @bench@ "
    echo "pv 0 @db.view@ @$c@ 0 0 @//$c/...@ @//depot/...@ "
  done
  echo "pv 2 @db.protect@ 0 0 @*@ @*@ 127 0 @//...@ "
}

# The tree: N files of 4 KB in directories of 100, under $1.
mktree() {
  python3 - "$1" "$N" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    sub = os.path.join(d, "d%03d" % (i // 100))
    os.makedirs(sub, exist_ok=True)
    line = ("file %06d " % i).encode()
    body = (line * (4096 // len(line) + 1))[:4095] + b"\n"
    with open(os.path.join(sub, "f%06d.txt" % i), "wb") as f:
        f.write(body)
PY
}

# Paired rounds. A step's two sides are run in turn, one round of each,
# at least 7 rounds; each side's time is kept in a list, and the summary
# gives the medians, their ranges and the median of the paired ratios.
#
# pair_time VAR command ...: runs the command (its output to $T/out.last,
# its errors to $T/err.last), appends its wall seconds to the array VAR and
# stops the bench, showing the errors, when it fails.
pair_time() {
  local var=$1 t0 t1 rc=0
  shift
  t0=$(now)
  "$@" >"$T/out.last" 2>"$T/err.last" || rc=$?
  t1=$(now)
  if [ $rc -ne 0 ]; then
    echo "failed ($rc): $*" >&2
    cat "$T/err.last" >&2
    exit 1
  fi
  eval "$var+=($(echo "$t1 - $t0" | bc -l))"
}

# check_eq what want got: stops the bench when a result is not the one
# expected.
check_eq() {
  [ "$2" = "$3" ] || { echo "check failed: $1: want $2, got $3" >&2; exit 1; }
}
# check_same what file: stops the bench unless stdin has the file's bytes.
check_same() {
  cmp -s - "$2" || { echo "check failed: $1 differs from $2" >&2; exit 1; }
}

# pair_summary "name" goal ours-name "ours times" peer-name "peer times"
#   [ours-memory peer-memory]: prints the medians with their range and the
# median of the round-by-round ratios (ours / peer) with its range.
pair_summary() {
  python3 - "$@" <<'PY'
import statistics, sys
a = sys.argv[1:]
name, goal, on, ot, pn, pt = a[:6]
mem = a[6:8]
ours = [float(x) for x in ot.split()]
peer = [float(x) for x in pt.split()]
ratios = [o / p for o, p in zip(ours, peer) if p > 0]
def fmt(v):
    return "%.3fs [%.3f-%.3f]" % (statistics.median(v), min(v), max(v))
line = "%-36s %s %s  %s %s  ratio %.2f [%.2f-%.2f] (goal %s, %d rounds)" % (
    name, on, fmt(ours), pn, fmt(peer), statistics.median(ratios), min(ratios),
    max(ratios), goal, len(ratios))
if mem:
    line += "  VmHWM %s %s KB, %s %s KB" % (on, mem[0], pn, mem[1])
print(line)
PY
}

# Peak memory of the process that served a step: hwm_start tag pid watches
# every process below pid (a server's forked children and theirs) until
# hwm_stop tag, which prints the largest VmHWM (KB, from /proc/PID/status)
# of any one of them, or "-" when none was seen. So that a short-lived
# child is seen at its peak, strace holds every exit below pid for 0.2 s
# while the watcher, which polls without pause, reads it: run it in a round
# of its own, not a timed one.
hwm_start() {
  local tag=$1 pid=$2
  rm -f "$T/hwm.$tag" "$T/hwm.$tag.stop" "$T/hwm.$tag.ready"
  python3 - "$pid" "$T/hwm.$tag" <<'PY' &
import os, sys
root, out = sys.argv[1], sys.argv[2]
seen, below = {}, {root}
def ppid(p):
    try:
        with open("/proc/%s/stat" % p) as f:
            return f.read().rsplit(")", 1)[1].split()[1]
    except (OSError, IndexError):
        return None
def hwm(p):
    try:
        with open("/proc/%s/status" % p) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, IndexError, ValueError):
        pass
    return 0
open(out + ".ready", "w").close()
others = set()  # a process not below root when first seen never will be
while not os.path.exists(out + ".stop"):
    for p in os.listdir("/proc"):
        if p.isdigit() and p not in below and p not in others:
            (below if ppid(p) in below else others).add(p)
    for p in list(below - {root}):
        v = hwm(p)
        if v:
            seen[p] = max(seen.get(p, 0), v)
with open(out + ".tmp", "w") as f:
    f.write("%d\n" % max(seen.values()) if seen else "-\n")
os.rename(out + ".tmp", out)
PY
  while [ ! -e "$T/hwm.$tag.ready" ]; do sleep 0.01; done
  strace -q -f -e trace=exit_group -e inject=exit_group:delay_enter=200000 -o /dev/null -p "$pid" &
  HWM_STRACE=$!
  while ! grep -q "^TracerPid:[[:space:]]*[1-9]" "/proc/$pid/status" 2>/dev/null; do sleep 0.01; done
}
hwm_stop() {  # may run in a subshell: waits for the file, not the pid
  kill "$HWM_STRACE" 2>/dev/null || true
  touch "$T/hwm.$1.stop"
  while [ ! -e "$T/hwm.$1" ]; do sleep 0.01; done
  cat "$T/hwm.$1"
}

# sync_calls tracefile: the counts of fsync, fdatasync, sync_file_range and
# syncfs in an strace -f -c summary, as "fsync N, syncfs N, ...".
sync_calls() {
  awk '$NF ~ /^(fsync|fdatasync|syncfs|sync_file_range|sync)$/ { n[$NF] = $4 }
       END { printf "fsync %d, fdatasync %d, sync_file_range %d, syncfs %d, sync %d\n",
             n["fsync"], n["fdatasync"], n["sync_file_range"], n["syncfs"], n["sync"] }' "$1"
}
