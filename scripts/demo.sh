#!/usr/bin/env bash
# Runs the sample compositions of examples/ through the command-line host.
set -euo pipefail
BUILD=${1:-build}
HOST="$BUILD/tools/vexilo-render/vexilo-render"
if [ ! -x "$HOST" ]; then HOST="$BUILD/tools/vexilo-render"; fi
if [ ! -x "$HOST" ]; then
  echo "demo: the command-line host is not built yet"
  exit 0
fi
shopt -s nullglob
for f in examples/*.vxc; do
  echo "== $f"
  "$HOST" --info "$f"
  "$HOST" --json --times 0:1:0.5 "$f"
done
# Published inputs set from the command line change the published outputs.
if [ -f examples/iterations.vxc ]; then
  for n in 1 5; do
    echo "== examples/iterations.vxc --set iterations=$n"
    "$HOST" --times 0:1:0.5 --set iterations=$n examples/iterations.vxc
  done
fi
