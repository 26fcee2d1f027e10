#!/bin/sh
# Whether scripts/deps.sh installs what the fuzz targets need: the clang++
# found on this machine and its libFuzzer runtime must come from packages
# it names, so that a fresh machine runs the targets instead of skipping
# them. Usage: toolcheck.sh DEPS.SH
deps=$1
command -v dpkg-query >/dev/null || { echo "skipped: no dpkg on this machine"; exit 0; }
pkgs=" $(sed -n '/^PKGS=(/,/)/p' "$deps" | sed 's/PKGS=(//; s/)//' | tr -s ' \n' '  ') "
cxx=$(command -v clang++ || command -v clang++-14) || {
  echo "no clang++: scripts/deps.sh does not install it"
  exit 1
}
rt=$("$cxx" -print-file-name="libclang_rt.fuzzer-$(uname -m).a")
[ -f "$rt" ] || {
  echo "no libFuzzer runtime for $cxx: scripts/deps.sh does not install it"
  exit 1
}
for f in "$cxx" "$rt"; do
  p=$(dpkg-query -S "$f" 2>/dev/null | head -n 1 | cut -d: -f1)
  case "$pkgs" in
    *" $p "*) echo "$f: $p" ;;
    *)
      echo "$f comes from package '$p', which scripts/deps.sh does not install"
      exit 1
      ;;
  esac
done
