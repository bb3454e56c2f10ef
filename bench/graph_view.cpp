// A warm full redraw of a graph canvas with 1,000 generic nodes (two inputs, one output) and 2,000
// connections, against a hand-written cairo and pango program drawing the same boxes, bands, port
// marks, labels and Bézier connections straight into the same surface (the floor without any
// layout or caching). Our side is measured with and without node shadows; the goal is a full
// redraw below 16 ms.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "editor/GFGraphView.h"

namespace {

constexpr int kColumns = 40, kRows = 25;
constexpr double kPitchX = 130, kPitchY = 90, kWidth = kColumns * kPitchX + 40, kHeight = kRows * kPitchY + 40;

struct Scene {
    Ref<GFGraph> graph = GFNode::make<GFGraph>();
    Ref<GFGraphView> view;
    Ref<DyContext> context;
    cairo_surface_t* surface = nullptr;
    std::vector<GFNode*> nodes;

    Scene() {
        for (int i = 0; i < kColumns * kRows; ++i) {
            Ref<GFNode> node = GFNode::make<GFNode>();
            node->createInputPortWithArguments(KsDictionary{}, std::string("inputImage"));
            node->createInputPortWithArguments(KsDictionary{}, std::string("inputMask"));
            node->createOutputPortWithArguments(KsDictionary{}, std::string("outputImage"));
            node->userInfo().set("name", KsValue("Node " + std::to_string(i)));
            node->userInfo().set("position", GFValueWithPoint(DyPoint{20.0 + kPitchX * (i % kColumns),
                                                                      20.0 + kPitchY * double(i / kColumns)}));
            graph->addNode(node.get());
            nodes.push_back(node.get());
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            graph->createConnectionFromPort(nodes[i]->outputPorts()[0], nodes[(i + 1) % nodes.size()]->inputPorts()[0]);
            graph->createConnectionFromPort(nodes[i]->outputPorts()[0],
                                            nodes[(i + kColumns + 1) % nodes.size()]->inputPorts()[1]);
        }
        view = GFGraphView::make(DyRectMake(0, 0, kWidth, kHeight));
        view->setGraph(graph.get());
        context =
            DyBitmapContextCreate(nullptr, size_t(kWidth), size_t(kHeight), 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                  kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
        DyContextTranslateCTM(context.get(), 0, kHeight);
        DyContextScaleCTM(context.get(), 1, -1);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth), int(kHeight));
    }
    ~Scene() { cairo_surface_destroy(surface); }
};

Scene& scene() {
    static Scene s;
    return s;
}

void canvas(benchmark::State& state, bool shadows) {
    Scene& s = scene();
    s.view->setDrawsShadows(shadows);
    DyRect all = s.view->bounds();
    KsView::drawWithContext(s.context.get(), [&] { s.view->drawRect(all); });  // warm
    for (auto _ : state) {
        KsView::drawWithContext(s.context.get(), [&] { s.view->drawRect(all); });
        benchmark::DoNotOptimize(DyBitmapContextGetData(s.context.get()));
    }
}

void canvasWithShadows(benchmark::State& state) { canvas(state, true); }
void canvasWithoutShadows(benchmark::State& state) { canvas(state, false); }

void text(cairo_t* cr, PangoLayout* layout, const std::string& s, double x, double y) {
    pango_layout_set_text(layout, s.c_str(), int(s.size()));
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
}

void bareCairo(benchmark::State& state) {
    Scene& s = scene();
    cairo_t* cr = cairo_create(s.surface);
    PangoLayout* title = pango_cairo_create_layout(cr);
    PangoLayout* label = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 10px");
    pango_layout_set_font_description(title, font);
    pango_font_description_set_absolute_size(font, 9 * PANGO_SCALE);
    pango_layout_set_font_description(label, font);
    pango_font_description_free(font);
    const double w = 122, h = 52;
    auto corner = [&](size_t i) {
        return std::pair<double, double>{20.0 + kPitchX * double(i % kColumns), 20.0 + kPitchY * double(i / kColumns)};
    };
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_line_width(cr, 0.8);
        cairo_set_source_rgb(cr, 2.0 / 3, 2.0 / 3, 2.0 / 3);
        for (double x = 50; x < kWidth; x += 50) cairo_move_to(cr, x + 0.5, 0), cairo_line_to(cr, x + 0.5, kHeight);
        for (double y = 50; y < kHeight; y += 50) cairo_move_to(cr, 0, y + 0.5), cairo_line_to(cr, kWidth, y + 0.5);
        cairo_stroke(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        for (size_t i = 0; i < s.nodes.size(); ++i)
            for (size_t to : {(i + 1) % s.nodes.size(), (i + kColumns + 1) % s.nodes.size()}) {
                auto [px, py] = corner(i);
                auto [qx, qy] = corner(to);
                px += w - 7, py += 31, qx += 7, qy += 31 + (to == (i + 1) % s.nodes.size() ? 0 : 12);
                double d = px - qx;
                cairo_move_to(cr, qx, qy);
                cairo_curve_to(cr, px, qy, qx + d / 2, py, px, py);
                cairo_set_line_width(cr, 4);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_stroke_preserve(cr);
                cairo_set_line_width(cr, 2);
                cairo_set_source_rgb(cr, 0, 1, 0);
                cairo_stroke(cr);
            }
        cairo_set_line_width(cr, 1);
        for (size_t i = 0; i < s.nodes.size(); ++i) {
            auto [x, y] = corner(i);
            cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
            cairo_fill(cr);
            cairo_rectangle(cr, x + 1, y + 1, w - 2, 23);
            cairo_set_source_rgb(cr, 1, 0.5, 0);
            cairo_fill(cr);
            cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
            cairo_move_to(cr, x + 0.5, y + 24.5);
            cairo_line_to(cr, x + w - 0.5, y + 24.5);
            cairo_set_source_rgb(cr, 1.0 / 3, 1.0 / 3, 1.0 / 3);
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            text(cr, title, "Node " + std::to_string(i), x + 5, y + 2);
            for (int p = 0; p < 3; ++p) {
                double ax = p < 2 ? x + 7 : x + w - 7, ay = y + 31 + 12 * (p % 2);
                cairo_new_sub_path(cr);
                cairo_arc(cr, ax + 0.5, ay + 0.5, 3, 0, 2 * M_PI);
                cairo_set_source_rgb(cr, 0, 1, 0);
                cairo_fill_preserve(cr);
                cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
                cairo_stroke(cr);
                cairo_set_source_rgb(cr, 1.0 / 3, 1.0 / 3, 1.0 / 3);
                text(cr, label,
                     p == 0   ? "inputImage"
                     : p == 1 ? "inputMask"
                              : "outputImage",
                     p < 2 ? x + 14 : x + w - 70, ay - 6);
            }
        }
        cairo_surface_flush(s.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(s.surface));
    }
    g_object_unref(title);
    g_object_unref(label);
    cairo_destroy(cr);
}

}  // namespace

BENCHMARK(canvasWithShadows)->Unit(benchmark::kMillisecond);
BENCHMARK(canvasWithoutShadows)->Unit(benchmark::kMillisecond);
BENCHMARK(bareCairo)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"canvasWithShadows", "canvasWithoutShadows", "bareCairo"})
        if (auto it = reporter.times.find(name); it != reporter.times.end())
            std::printf("%s: warm full redraw of 1,000 nodes %.2f ms (goal < 16 ms)\n", name, it->second);
    reporter.printRatio("Canvas without shadows / hand-written cairo", "canvasWithoutShadows", "bareCairo");
    reporter.printRatio("Canvas with shadows / hand-written cairo", "canvasWithShadows", "bareCairo");
    benchmark::Shutdown();
    return 0;
}
