#!/usr/bin/env bash
# Builds the fuzz preset and runs the fuzzer for SECONDS seconds on a copy
# of the corpus (fuzz/corpus plus the end-to-end inputs), so the committed
# corpus stays as it is. Exits non-zero on any finding (crash, failed check,
# sanitizer report, timeout, out of memory) and leaves the reproducer in the
# work directory it prints.
#
#   fuzz/run.sh SECONDS [WORKDIR]
#
# Without WORKDIR the work directory is a temporary one, removed at the end
# unless the run found something. With WORKDIR, the new corpus of the run
# stays in WORKDIR/corpus; to keep what it found, merge it into fuzz/corpus
# with
#   build/fuzz/fuzz/reljoin_fuzzer -merge=1 fuzz/corpus WORKDIR/corpus
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [WORKDIR]" >&2
  exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -eq 2 ]]; then
  work=$2
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/reljoin-fuzz-XXXXXX")
  # Removed on every way out but a finding.
  remove_work=1
  trap 'if [[ -n ${remove_work:-} ]]; then rm -rf "$work"; fi' EXIT
fi

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target reljoin_fuzzer

mkdir -p "$work/corpus" "$work/artifacts"
cp -f fuzz/corpus/* "$work/corpus/"
for input in tests/e2e/*/input; do
  cp -f "$input" "$work/corpus/e2e_$(basename "$(dirname "$input")")"
done

echo "fuzzing for ${seconds}s in $work"
status=0
build/fuzz/fuzz/reljoin_fuzzer \
  -max_total_time="$seconds" \
  -max_len=4096 \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -print_final_stats=1 \
  -dict=fuzz/reljoin.dict \
  -artifact_prefix="$work/artifacts/" \
  "$work/corpus" 2>"$work/fuzz.log" || status=$?
tail -n 25 "$work/fuzz.log"

if [[ $status -ne 0 ]] || compgen -G "$work/artifacts/*" >/dev/null; then
  echo "fuzzing found a problem (exit status $status); reproducers:" >&2
  ls -l "$work/artifacts" >&2
  echo "the work directory stays: $work" >&2
  remove_work=
  exit 1
fi
echo "fuzzing: no finding in ${seconds}s"
