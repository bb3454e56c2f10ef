#!/usr/bin/env bash
# Prints one table of the performance goals from the outputs of the benchmark programs: the folder
# given holds one file per program, named after it (bench_text.txt for bench_text), as `make bench`
# writes them. Each row shows the median with its spread over the interleaved repetitions and
# whether the goal is met; a row whose program did not run or printed no value says so.
set -euo pipefail

results=${1:?usage: bench-table.sh RESULTS_FOLDER}

# A line "label: 1.23x (1.10-1.31 over 7 repetitions)..." (or "label: 0.33 MB (0.00-0.38 over 3
# runs)..." with the unit " MB" given): "median low high", or nothing.
measured() {
    local file="$results/$1.txt" label=$2 unit=${3-x}
    [ -f "$file" ] || return 0
    awk -v label="$label" -v unit="$unit" '
        { gsub(/\033\[[0-9;]*m/, "") }
        index($0, label ": ") == 1 && $0 !~ /not measured/ {
            rest = substr($0, length(label) + 3)
            if (match(rest, /^-?[0-9.]+/) && substr(rest, RLENGTH + 1, length(unit) + 2) == unit " (") {
                median = substr(rest, 1, RLENGTH)
                rest = substr(rest, RLENGTH + length(unit) + 3)
                # The spread is "low-high"; the values may be negative (a memory difference).
                if (match(rest, /^-?[0-9.]+/)) {
                    low = substr(rest, 1, RLENGTH)
                    rest = substr(rest, RLENGTH + 1)
                    if (match(rest, /^--?[0-9.]+/)) {
                        print median, low, substr(rest, 2, RLENGTH - 1); exit
                    }
                }
            }
        }' "$file"
}
ratio() { measured "$1" "$2"; }
# A line "label: yes" or "label: no": the word, or nothing.
yesNo() {
    local file="$results/$1.txt" label=$2
    [ -f "$file" ] || return 0
    awk -v label="$label" '{ gsub(/\033\[[0-9;]*m/, "") }
        index($0, label ": ") == 1 { print substr($0, length(label) + 3); exit }' "$file"
}
megabytes() { measured "$1" "$2" " MB"; }

# The engine's per-patch table: "Changed 1000 85.00 (80.1-90.2) ...": "median low high".
perPatch() {
    local file="$results/bench_engine.txt" frame=$1 patches=$2
    [ -f "$file" ] || return 0
    awk -v frame="$frame" -v n="$patches" '
        { gsub(/\033\[[0-9;]*m/, "") }
        $1 == frame && $2 == n { s = $4; gsub(/[()]/, "", s); split(s, v, "-"); print $3, v[1], v[2]; exit }' "$file"
}

printf '%-44s %-26s %-10s %s\n' "path" "median (spread)" "goal" "met"
printf '%-44s %-26s %-10s %s\n' "----" "---------------" "----" "---"
# One row: its name, the goal as "<= 1.05" or ">= 1", whether every repetition must meet it
# ("every") or the median ("median"), and "median low high" (empty when not measured).
row() {
    local name=$1 goal=$2 over=$3 values=$4 unit=${5-x}
    if [ -z "$values" ]; then
        printf '%-44s %-26s %-10s %s\n' "$name" "not measured here" "$goal" "-"
        return
    fi
    read -r median low high <<<"$values"
    local op=${goal%% *} limit=${goal##* } met
    met=$(awk -v m="$median" -v lo="$low" -v hi="$high" -v op="$op" -v lim="$limit" -v over="$over" 'BEGIN {
        v = m
        if (over == "every") v = (op == "<=") ? hi : lo
        ok = (op == "<=") ? (v <= lim) : (v >= lim)
        print ok ? "yes" : "no"
    }')
    printf '%-44s %-26s %-10s %s\n' "$name" "$median$unit ($low-$high)" "$goal" "$met"
}

# A PNG frame sequence against the slower of its two floors, rendering alone and FFmpeg's PNG
# encoder with its defaults (on the threads it picks, as a user running it gets): the row is a
# ratio of times per frame, so its goal of at most 1.11 is a speed of at least 0.9 times the
# floor's (see the note under the table). One frame's encoding on one thread against libpng with
# the same settings.
row "PNG sequence time / slower floor (note 1)" "<= 1.11" median \
    "$(ratio bench_frame_sequence "PNG frame sequence by vexilo-render, time per frame / the slower of rendering alone and FFmpeg's PNG encoder on its default threads")"
row "PNG encode of a frame / same-settings libpng" "<= 1.1" median \
    "$(ratio bench_frame_sequence "PNG encode of a frame on one thread, ours / libpng with the same settings")"
# The movies, each against the slower of rendering alone and a bare x264 loop.
for example in drawing-scene image-filters particles; do
    row "MP4 of $example / slower floor" "<= 1.11" median \
        "$(ratio bench_movie "MP4 of $example / the slower of rendering alone and the x264 loop")"
done
row "start-up, --info of an empty composition" "<= 1.3" median \
    "$(ratio bench_tool "start-up, --info of an empty composition / --version")"
# Counted in a fresh process (a test holds an off-screen render to two contexts too).
row "first frame, EGL contexts" "<= 2" median "$(measured bench_render "first frame, EGL contexts" "")" ""
row "memory, 10,000 frames over 300 (MB)" "<= 2" median "$(megabytes bench_tool "memory, 10,000 frames over 300")" " MB"
row "particles memory, 9,000 frames over 300 (MB)" "<= 2" median \
    "$(megabytes bench_tool "particles memory, 9,000 frames over 300")" " MB"
row "frame files, cost with 20,000 files there" "<= 1.05" median \
    "$(ratio bench_tool "frame sequence beside 20,000 files / into an empty folder")"
row "changed frame, 100 patches (ns/patch)" "<= 40" median "$(perPatch Changed 100)" ""
row "changed frame, built-in, 100,000 (ns/patch)" "<= 60" median \
    "$(measured bench_engine "changed frame of built-in patches, 100000 patches" " ns")" ""
row "changed frame after another load / before" "<= 1.1" median \
    "$(ratio bench_engine "changed frame of built-in patches after another composition loads, 10000 patches / without")"
chainStarts=$(yesNo bench_engine "a 50,000-patch chain starts and evaluates")
if [ -n "$chainStarts" ]; then
    printf '%-44s %-26s %-10s %s\n' "a 50,000-patch chain starts" "$chainStarts" "yes" \
        "$([ "$chainStarts" = yes ] && echo yes || echo no)"
else
    printf '%-44s %-26s %-10s %s\n' "a 50,000-patch chain starts" "not measured here" "yes" "-"
fi
row "visible canvas of 1,000 patches (ms)" "<= 16" median \
    "$(measured bench_graph_view "visible part of 1,000 patches, redraw" " ms")" " ms"
row "canvas scroll step, 1,000 patches (ms)" "<= 16" median \
    "$(measured bench_graph_view "scroll step over 1,000 patches, redraw" " ms")" " ms"
row "save per patch, 100,000 / 1,000" "<= 1.5" median \
    "$(ratio bench_composition "save per patch, 100,000 / 1,000 patches")"
row "changed frame, 1,000 patches (ns/patch)" "<= 40" median "$(perPatch Changed 1000)" ""
row "changed frame, 10,000 patches (ns/patch)" "<= 40" median "$(perPatch Changed 10000)" ""
row "text image / pango-cairo" "<= 1.15" median \
    "$(ratio bench_text "Paragraph laid out and drawn, provider / pango-cairo")"
row "OSC 64 floats / liblo" "<= 1" median "$(ratio bench_osc "OSC parse, 64 floats, ours / liblo")"
row "OSC bundle of 16 / its messages" "<= 1.2" median \
    "$(ratio bench_osc "OSC parse, bundle of 16 / its 16 messages alone")"
row "GIF decode at 4K / giflib" "<= 1.05" median "$(ratio bench_gif "GIF decode at 4K, layer / bare giflib")"
row "1080p snapshot / bare read, top row first" "<= 1.05" median \
    "$(ratio bench_render "1080p snapshot / bare glReadPixels")"
row "expression object sin*cos, muparser / ours" ">= 1" median \
    "$(ratio bench_expression "sin(x)*cos(y)+x^2 through the expression object")"
row "cached stream memory object / clCreateBuffer" "<= 2" median \
    "$(ratio bench_streams "cached memory object / clCreateBuffer over the host memory")"
row "composition load, 1,001 patches / parse" "<= 5" every \
    "$(ratio bench_composition "composition load / property-list parse")"
row "10,000 sprites / bare GL loop" "<= 1.1" median \
    "$(ratio bench_sprites "10,000 sprites, iterator / bare GL loop")"
row "OpenCL add kernel / bare enqueue" "<= 1.05" median \
    "$(ratio bench_opencl_kernel "add kernel frame through the patch / bare enqueue and read")"
printf '\n%s\n%s\n' \
    "note 1: time per frame of the sequence over that of the slower of rendering alone and FFmpeg's" \
    "default PNG encoder on its own threads; at most 1.11 is a speed of at least 0.9 times that floor."
