// The source view's lexer on a 1 MB shader and the recolouring of 100 KB in the view (the goal:
// within a frame, 16 ms), against GNU source-highlight colouring the same text with its GLSL
// definition into escape sequences.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "editor/VXSourceTextView.h"
#include "platform/Ks/core/KsString.h"

#ifdef VX_BENCH_HAVE_SOURCE_HIGHLIGHT
#include <srchilite/sourcehighlight.h>
#endif

namespace {

// Repeats a small shader up to a wanted size and times three things over it: the lexer alone, the
// recolouring inside a text view and, where VX_BENCH_HAVE_SOURCE_HIGHLIGHT is defined,
// source-highlight at the same two sizes. All texts are prepared before the timed loops.
const char* const kChunk =
    "#version 120\n"
    "// A fragment shader with the usual mix of tokens.\n"
    "uniform sampler2D image; /* the source */\n"
    "uniform float gain = 1.5f;\n"
    "varying vec2 coord;\n"
    "void main()\n"
    "{\n"
    "\tvec4 c = texture2D(image, coord * 0.5 + vec2(0.25, 0.25));\n"
    "\tif (c.a < 0.01) discard;\n"
    "\tgl_FragColor = vec4(c.rgb * gain, c.a); // \"scaled\"\n"
    "}\n";

// Appends whole chunks until the size is reached, so the result can exceed the request by less
// than one chunk and never ends inside a token or comment.
std::string shader(size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += kChunk;
    return s;
}

// Does nothing but count, so that the measured time belongs to the lexer. The user pointer must
// refer to a size_t.
void countRun(const std::u16string&, uint32_t, size_t, size_t, void* user) { ++*static_cast<size_t*>(user); }

void BM_Lexer1MB(benchmark::State& state) {
    const std::u16string text = KsString::toUTF16(shader(1 << 20));
    size_t runs = 0;
    for (auto _ : state) {
        VXSourceTextView::parseSource(text, countRun, &runs);
        benchmark::DoNotOptimize(runs);
    }
    // The size is in UTF-16 units, which equals the byte count because the shader is pure ASCII.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Lexer1MB)->Unit(benchmark::kMillisecond);

void BM_Recolour100KB(benchmark::State& state) {
    Ref<VXSourceTextView> view = VXSourceTextView::make(DyRect{{0, 0}, {400, 300}});
    view->setKeywordColors(VXSourceKeywordTable{{"uniform", {0.6, 0, 0.6, 1}},
                                                {"varying", {0.6, 0, 0.6, 1}},
                                                {"vec4", {0.2, 0.2, 0.8, 1}},
                                                {"gl_FragColor", {0.4, 0.2, 0, 1}}});
    const std::string text = shader(100 * 1024);
    view->setSource(text);
    // The text stays the same; calling the change handler directly repeats the work that follows
    // an edit.
    for (auto _ : state) view->textDidChange();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Recolour100KB)->Unit(benchmark::kMillisecond);

#ifdef VX_BENCH_HAVE_SOURCE_HIGHLIGHT
void highlightWithSourceHighlight(benchmark::State& state, size_t bytes) {
    const std::string text = shader(bytes);
    srchilite::SourceHighlight highlighter("esc.outlang");
    // Must precede the first highlight call, which looks for the language definitions in this
    // directory.
    highlighter.setDataDir(VX_BENCH_SOURCE_HIGHLIGHT_DATA);
    for (auto _ : state) {
        // Highlighting consumes the input stream, so every iteration needs new streams, and their
        // setup is timed too.
        std::istringstream in(text);
        std::ostringstream out;
        highlighter.highlight(in, out, "glsl.lang");
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
void BM_SourceHighlight1MB(benchmark::State& state) { highlightWithSourceHighlight(state, 1 << 20); }
void BM_SourceHighlight100KB(benchmark::State& state) { highlightWithSourceHighlight(state, 100 * 1024); }
BENCHMARK(BM_SourceHighlight1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceHighlight100KB)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// The standard main prints the plain benchmark table, so the two sides are compared by reading
// their rows.
BENCHMARK_MAIN();
