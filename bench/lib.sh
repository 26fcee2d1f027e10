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

# Peak resident memory (KB) of pid while a step runs, by the script's own
# tree_rss: sample_start tag pid ... sample_stop tag.
sample_start() {
  local tag=$1 pid=$2
  rm -f "$T/stop.$tag"
  echo 0 > "$T/peak.$tag"
  ( peak=0
    while [ ! -e "$T/stop.$tag" ]; do
      v=$(tree_rss "$pid"); [ "$v" -gt "$peak" ] && peak=$v && echo $peak > "$T/peak.$tag"
      sleep 0.02
    done ) &
  SAMPLER=$!
}
sample_stop() { touch "$T/stop.$1"; wait "$SAMPLER" 2>/dev/null || true; cat "$T/peak.$1"; }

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
