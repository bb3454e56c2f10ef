#!/usr/bin/env bash
# The goal table of `make bench` read from benchmark outputs made up for the purpose: every kind of
# value line gives its row (negative spreads of a memory difference included), a goal over every
# repetition looks at the worst one, and a line that says "not measured" leaves its row unmeasured.
set -euo pipefail

table=${1:?usage: CheckBenchTable.sh BENCH_TABLE_SCRIPT}
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

cat >"$results/bench_tool.txt" <<'EOF'
memory, 10,000 frames over 300: -0.30 MB (-0.52--0.10 over 3 runs) (goal <= 2)
EOF
cat >"$results/bench_render.txt" <<'EOF'
first frame, EGL contexts: 2 (2-2 over 1 run) contexts of the lfo-sprite example's first frame (goal <= 2)
1080p snapshot / bare glReadPixels: 1.12x (0.92-1.22 over 7 repetitions) (the same bytes, top row first)
EOF
cat >"$results/bench_composition.txt" <<'EOF'
composition load / property-list parse: 4.90x (4.62-5.07 over 7 repetitions) (goal <= 5x and <= 30 ms)
EOF
cat >"$results/bench_engine.txt" <<'EOF'
changed frame of built-in patches, 100000 patches: 45.10 ns (40.20-50.30 over 7 repetitions) (goal <= 60 ns a patch)
a 50,000-patch chain starts and evaluates: yes
EOF
cat >"$results/bench_graph_view.txt" <<'EOF'
visible part of 1,000 patches, redraw: 20.50 ms (18.00-22.00 over 7 repetitions) (goal <= 16 ms)
scroll step over 1,000 patches, redraw: not measured
EOF
cat >"$results/bench_osc.txt" <<'EOF'
OSC parse, 64 floats, ours / liblo: 0.64x (0.59-0.86 over 7 repetitions)
OSC parse, bundle of 16 / its 16 messages alone: not measured
EOF
# The sequence's row reads the floor of FFmpeg on its default threads, not the one-thread line
# whose label begins the same way.
cat >"$results/bench_frame_sequence.txt" <<'EOF'
PNG frame sequence by vexilo-render, time per frame / the slower of rendering alone and FFmpeg's PNG encoder: 0.95x (0.90-1.00 over 7 repetitions) (goal <= 1.11)
PNG frame sequence by vexilo-render, time per frame / the slower of rendering alone and FFmpeg's PNG encoder on its default threads: 1.20x (1.10-1.30 over 7 repetitions) (goal <= 1.11)
EOF

out=$(bash "$table" "$results")
failures=0
# Row name, then the median and spread and the verdict the row must show.
while IFS='|' read -r name expected; do
    line=$(grep -F -- "$name " <<<"$out" || true)
    if [[ "$line" != *"$expected"* ]]; then
        echo "row \"$name\": expected \"$expected\", got: ${line:-no row}"
        failures=$((failures + 1))
    fi
done <<'EOF'
memory, 10,000 frames over 300 (MB)|-0.30 MB (-0.52--0.10)     <= 2       yes
first frame, EGL contexts|2 (2-2)                    <= 2       yes
1080p snapshot / bare read, top row first|1.12x (0.92-1.22)          <= 1.05    no
composition load, 1,001 patches / parse|4.90x (4.62-5.07)          <= 5       no
OSC 64 floats / liblo|0.64x (0.59-0.86)          <= 1       yes
OSC bundle of 16 / its messages|not measured here          <= 1.2     -
GIF decode at 4K / giflib|not measured here
changed frame, built-in, 100,000 (ns/patch)|45.10 (40.20-50.30)        <= 60      yes
a 50,000-patch chain starts|yes                        yes        yes
visible canvas of 1,000 patches (ms)|20.50 ms (18.00-22.00)     <= 16      no
canvas scroll step, 1,000 patches (ms)|not measured here          <= 16      -
PNG sequence time / slower floor (note 1)|1.20x (1.10-1.30)          <= 1.11    no
EOF
[ "$failures" -eq 0 ] || { echo "$out"; exit 1; }
echo "every row as expected"
