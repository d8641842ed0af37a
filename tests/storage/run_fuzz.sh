#!/usr/bin/env bash
# Builds a small corpus of real fixtures (qemu-made QCOW2 images, Python-made FATX
# partitions, each behind its one-byte mode prefix) and runs the fuzz target briefly.
set -euo pipefail
# Works in a fresh temporary folder, removed when the run passes, so that runs
# at the same time never share one.
fuzzer=$1 src=$2 seconds=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/plov-storage-fuzz-XXXXXX")
mkdir -p "$work/corpus" "$work/tmp"
cd "$work/tmp"
tool="python3 $src/tests/storage/fatx_tool.py"

prefix() {  # prefix MODE FILE OUT
  { printf "\\$(printf '%03o' "$1")"; cat "$2"; } > "$3"
}

n=0
for compat in 0.10 1.1; do
  for cluster in 512 4096 65536; do
    qemu-img create -q -f qcow2 -o compat=$compat,cluster_size=$cluster q.qcow2 1M
    qemu-io -f qcow2 -c 'write -P 0x5a 0 9k' -c 'write -P 1 600k 3k' q.qcow2 >/dev/null
    prefix 0 q.qcow2 "$work/corpus/qcow-$n"
    prefix 2 q.qcow2 "$work/corpus/qcow-w-$n"
    n=$((n + 1))
  done
done
qemu-img create -q -f qcow2 whole.qcow2 8004132864
prefix 0 whole.qcow2 "$work/corpus/whole"

cat > p.json <<'JSON'
{"size": 65536, "cluster": 512, "root": [{"name": "a", "data": "hello"},
 {"name": "D", "dir": true, "children": [{"name": "b", "data": {"repeat": 7, "count": 1500}}]}]}
JSON
$tool mkpart p.img p.json
prefix 1 p.img "$work/corpus/part-r"
prefix 3 p.img "$work/corpus/part-w"
cat > p2.json <<'JSON'
{"size": 262144, "cluster": 16384, "root": [{"name": "x", "data": {"repeat": 1, "count": 20000}}]}
JSON
$tool mkpart p2.img p2.json
prefix 1 p2.img "$work/corpus/part2-r"

cd "$work"
status=0
"$fuzzer" -max_total_time="$seconds" -max_len=300000 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" corpus || status=$?
cd /
if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "run_fuzz: the corpus and artifacts are kept in $work"; fi
exit "$status"
