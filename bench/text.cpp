// Text images: a 200-character paragraph (and one of 1,000 characters) laid out in 400 pixels of
// width and drawn into a pixel buffer by the text image provider, against the same paragraph laid
// out and drawn with pango and cairo directly under the same font options; the drawing of a
// laid-out paragraph alone; and the measuring alone, against pango's own.
#include <pango/pangocairo.h>

#include <string>
#include <string_view>

#include "bench/support/BenchTimes.h"
#include "graph/VXColor.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProvider_Glyphery.h"
#include "image/VXRegion.h"

namespace {

const char* const kParagraph =
    "The quick brown fox jumps over the lazy dog while the five boxing wizards jump quickly; "
    "pack my box with five dozen liquor jugs, and how vexingly quick daft zebras jump over it all.";
// kSize is in pixels, not points, and kWidth is the line width of both layouts. pangoLayout
// multiplies both by PANGO_SCALE, because Pango counts in 1/1024 of a unit.
const double kSize = 14, kWidth = 400;

// About 1,000 characters: the paragraph five times and a bit.
const std::string& longParagraph() {
    // Built on the first call and kept until the program ends, so the string_view that the callers
    // make of it stays valid through every iteration.
    static const std::string text = [] {
        std::string t;
        while (t.size() < 1000) t += std::string(kParagraph) + " ";
        // Each pass adds 182 characters (181 and a space), so the loop stops after six passes at
        // 1,092 and this cuts off the last 92. The text is plain ASCII, so the cut cannot split a
        // UTF-8 sequence.
        t.resize(1000);
        return t;
    }();
    return text;
}

// Must ask for the same face and size as pangoLayout, or the two sides would shape different
// glyphs and break lines elsewhere.
KsDictionary attributes() {
    KsDictionary a;
    a.set(kVXTextAttributeFontName, KsValue("DejaVuSans"));
    a.set(kVXTextAttributeFontSize, KsValue(kSize));
    return a;
}

// The provider's whole domain drawn into an 8-bit BGRA pixel buffer.
void drawWithProvider(VXProvider_Glyphery* p, VXImageManager* manager) {
    // The image takes its size from the provider's own domain, not from kWidth. The reference ends
    // with the function, so each call asks for a buffer again.
    Ref<VXImagePixelBuffer> b =
        p->createPixelBufferForManager(manager, VXPixelFormat::pixelFormatBGRA8(), nullptr,
                                       p->domainOfDefinition()->bounds(), VXGetIndexedColorSpace(2), nullptr);
    benchmark::DoNotOptimize(b.get());
}

// The manager and the attributes are made once, outside the timed loop. The provider is made
// inside it, so its layout is timed with the drawing, whether it happens on creation or at the
// first draw.
void providerOf(benchmark::State& state, std::string_view text) {
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    KsDictionary a = attributes();
    for (auto _ : state) {
        Ref<VXProvider_Glyphery> p = VXProvider_Glyphery::makeWithString(text, &a, DySize{kWidth, 0}, nullptr);
        drawWithProvider(p.get(), manager.get());
    }
}

void provider(benchmark::State& state) { providerOf(state, kParagraph); }
void providerLong(benchmark::State& state) { providerOf(state, longParagraph()); }

// A context with the font options the text layer lays out with: unhinted metrics and outlines,
// glyph positions left unrounded.
PangoContext* pangoContext(PangoFontMap* map) {
    // The caller owns the returned context and must release it with g_object_unref.
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    // Pango keeps its own copy of the options, which is why they can be destroyed on the next
    // line.
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // Rounding is on by default and would move glyphs to whole pixels, changing the line widths
    // and possibly the line breaks, so the two sides would no longer do the same work.
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
}

// Sets the layout up without computing any lines: Pango does that when the size, the extents or a
// drawing is first asked for. The caller owns the result.
PangoLayout* pangoLayout(PangoContext* context, std::string_view text = kParagraph) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    // An absolute size is in device units, here 14 * 1024 = 14,336. The plain size setter would
    // take points, and 14 points at 96 dpi come out near 18.7 pixels.
    pango_font_description_set_absolute_size(font, kSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(layout, int(kWidth * PANGO_SCALE));
    // Breaks between words, and inside a word only when it is too wide for a line by itself.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // The length is passed in bytes because a string_view need not end in a null character.
    pango_layout_set_text(layout, text.data(), int(text.size()));
    return layout;
}

// The layout drawn in white into a new surface as wide as the layout and 2 pixels taller.
void drawWithPango(PangoLayout* layout, int height) {
    // A new image surface starts fully transparent, so no clearing is needed before the text is
    // drawn.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth), height + 2);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly. The surface outlives the cairo_t
    // and its data pointer is valid only until the surface is destroyed, so the order of these
    // calls matters.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_surface_destroy(surface);
}

// The font map and the context last for all iterations, so fonts loaded in the first one are
// reused later. Only the layout is made anew, as the provider is in providerOf.
void pangoCairoOf(benchmark::State& state, std::string_view text) {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pangoContext(map);
    for (auto _ : state) {
        PangoLayout* layout = pangoLayout(context, text);
        int width = 0, height = 0;
        // Asking for the size makes Pango lay the text out. The layout keeps the lines, so the
        // drawing that follows does not compute them again.
        pango_layout_get_pixel_size(layout, &width, &height);
        drawWithPango(layout, height);
        g_object_unref(layout);
    }
    g_object_unref(context);
    g_object_unref(map);
}

void pangoCairo(benchmark::State& state) { pangoCairoOf(state, kParagraph); }
void pangoCairoLong(benchmark::State& state) { pangoCairoOf(state, longParagraph()); }

void providerDraw(benchmark::State& state) {
    Ref<VXImageManager> manager = VXImageManager::makeWithOpenGLContext(nullptr, nullptr);
    KsDictionary a = attributes();
    // Made once, before the loop, so that the iterations repeat only the drawing. Any work the
    // provider puts off until its first draw falls into the first iteration.
    Ref<VXProvider_Glyphery> p = VXProvider_Glyphery::makeWithString(kParagraph, &a, DySize{kWidth, 0}, nullptr);
    for (auto _ : state) {
        drawWithProvider(p.get(), manager.get());
    }
}

void pangoCairoDraw(benchmark::State& state) {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pangoContext(map);
    PangoLayout* layout = pangoLayout(context);
    int width = 0, height = 0;
    // Computes the lines before timing starts; the loop then draws the same kept lines each time.
    pango_layout_get_pixel_size(layout, &width, &height);
    for (auto _ : state) {
        drawWithPango(layout, height);
    }
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
}

void measure(benchmark::State& state) {
    for (auto _ : state) {
        // A new renderer for each iteration, so that no bounds kept from an earlier pass can
        // answer the call.
        Ref<VXTextRenderer> r = VXTextRenderer::make();
        r->setString(kParagraph);
        r->setFontName("DejaVuSans", kSize);
        r->setBounds(DyRectMake(0, 0, kWidth, 0));
        benchmark::DoNotOptimize(r->typographicBounds());
    }
}

void pangoMeasure(benchmark::State& state) {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pangoContext(map);
    for (auto _ : state) {
        PangoLayout* layout = pangoLayout(context);
        PangoRectangle logical;
        // This call triggers the layout being timed. Only the logical rectangle is asked for, in
        // Pango units and without rounding to pixels.
        pango_layout_get_extents(layout, nullptr, &logical);
        benchmark::DoNotOptimize(logical);
        g_object_unref(layout);
    }
    g_object_unref(context);
    g_object_unref(map);
}

}  // namespace

// Each benchmark is registered under its function's name, and main passes these names to
// printRatio as strings: rename both together.
BENCHMARK(provider)->Unit(benchmark::kMicrosecond);
BENCHMARK(pangoCairo)->Unit(benchmark::kMicrosecond);
BENCHMARK(providerLong)->Unit(benchmark::kMicrosecond);
BENCHMARK(pangoCairoLong)->Unit(benchmark::kMicrosecond);
BENCHMARK(providerDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(pangoCairoDraw)->Unit(benchmark::kMicrosecond);
BENCHMARK(measure)->Unit(benchmark::kMicrosecond);
BENCHMARK(pangoMeasure)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the times the reporter gathered, so they can only be printed after the run.
    reporter.printRatio("Paragraph laid out and drawn, provider / pango-cairo", "provider", "pangoCairo");
    reporter.printRatio("Paragraph of 1,000 characters laid out and drawn, provider / pango-cairo", "providerLong",
                        "pangoCairoLong");
    reporter.printRatio("Paragraph drawn, provider / pango-cairo", "providerDraw", "pangoCairoDraw");
    reporter.printRatio("Paragraph measured, renderer / pango", "measure", "pangoMeasure");
    benchmark::Shutdown();
    return 0;
}
