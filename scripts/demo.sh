#!/usr/bin/env bash
# Runs the sample compositions of examples/ through vexilo-render, renders each to PNG files in
# $BUILD/demo-frames (one per time, on a grey background), then installs the build into a
# prefix inside it and builds and runs the host example of examples/host against that install.
set -euo pipefail
BUILD=${1:-build}
HOST="$BUILD/tools/vexilo-render"
if [ ! -x "$HOST" ]; then
  echo "demo: $HOST is not built (run make demo)" >&2
  exit 1
fi
shopt -s nullglob
for f in examples/*.vxc; do
  echo "== vexilo-render --info $f"
  "$HOST" --info "$f"
  echo "== vexilo-render --json --times 0:1:0.5 $f"
  # Drawing patches start only on an OpenGL context: their compositions are rendered below.
  if ! "$HOST" --json --times 0:1:0.5 "$f"; then
    echo "demo: $f starts only on an OpenGL context; it is rendered to PNG below"
  fi
done
# Each composition rendered off screen, one PNG file per time.
FRAMES="$BUILD/demo-frames"
rm -rf "$FRAMES"
mkdir -p "$FRAMES"
for f in examples/*.vxc; do
  name=$(basename "$f" .vxc)
  echo "== vexilo-render --size 320x240 --times 0:1:0.5 --background 0.2,0.2,0.2,1 --output $FRAMES/$name-%d.png $f"
  "$HOST" --quiet --size 320x240 --times 0:1:0.5 --background 0.2,0.2,0.2,1 --output "$FRAMES/$name-%d.png" "$f" >/dev/null
done
echo "demo: the rendered frames are in $(realpath "$FRAMES")"
# Published inputs set from the command line change the published outputs.
for n in 1 5; do
  echo "== vexilo-render --times 0:1:0.5 --set iterations=$n examples/iterations.vxc"
  "$HOST" --times 0:1:0.5 --set iterations=$n examples/iterations.vxc
done

PREFIX="$BUILD/demo-prefix"
echo "demo: installing into $PREFIX and building examples/host against it"
rm -rf "$PREFIX" "$BUILD/demo-host"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
cmake -S examples/host -B "$BUILD/demo-host" -G Ninja -DCMAKE_PREFIX_PATH="$(realpath "$PREFIX")" >/dev/null
cmake --build "$BUILD/demo-host" >/dev/null
echo "== vexilo-host examples/iterations.vxc iterations 4 lastIndex 1"
"$BUILD/demo-host/vexilo-host" examples/iterations.vxc iterations 4 lastIndex 1
# The timeline example over two seconds: the eased curve rises to 1 during the first, the fade
# falls along a straight line to 0 during the second.
echo "== vexilo-render --times 0:2:0.25 examples/timeline.vxc"
"$HOST" --times 0:2:0.25 examples/timeline.vxc
# The mesh example turns its model through a whole period of its oscillator, one frame a second.
echo "== vexilo-render --size 320x240 --times 0:4:1 --output $FRAMES/mesh-turn-%d.png examples/mesh-patches.vxc"
"$HOST" --quiet --strict --size 320x240 --times 0:4:1 --output "$FRAMES/mesh-turn-%d.png" examples/mesh-patches.vxc >/dev/null
