// A warm full redraw of a graph canvas with 1,000 generic nodes (two inputs, one output) and 2,000
// connections, against a hand-written cairo and pango program drawing the same boxes, bands, port
// marks, labels and Bézier connections straight into the same surface (the floor without any
// layout or caching). Our side is measured with and without node shadows; the goal is a full
// redraw below 16 ms. Beside it the visible 1280 x 800 part of the canvas, drawn alone (clipped to
// it) and once per scroll step of 40 points, against the same cairo program drawing what meets
// that part: the goal is a redraw of the visible part within a frame (16 ms). The scroll step is
// also measured with the view's node and connection images turned off, each drawn afresh, and
// both are measured on the patch editor's canvas of 1,000 patches (its own node and connection
// drawing), the one users edit compositions in.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/support/BenchTimes.h"
#include "editor/GFGraphView.h"
#include "editor/VXPatchView.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

namespace {

// Draws a 40 by 25 grid of nodes through the editor's views and through plain cairo calls, and
// separately times the removal of unused patches. Two Scene objects, each built on first use, hold
// a graph, its view and the drawing targets, and are shared between benchmarks, so a setting
// changed on a view carries over. Each view benchmark therefore sets the shadows itself and draws
// once before its timed loop. The cairo program works from the same grid constants, and main finds
// the results by function name.
constexpr int kColumns = 40, kRows = 25;
// The canvas is 5240 by 2290. The last column starts at 20 + 39 * 130 = 5090, so a box 122 wide
// ends at 5212, inside the edge.
constexpr double kPitchX = 130, kPitchY = 90, kWidth = kColumns * kPitchX + 40, kHeight = kRows * kPitchY + 40;

// The canvas of 1,000 nodes, either generic nodes in the plain graph view or patches in the
// patch editor's view (number ports, the editor's own node and connection drawing).
struct Scene {
    Ref<GFGraph> graph;
    Ref<GFGraphView> view;
    Ref<DyContext> context;
    cairo_surface_t* surface = nullptr;
    // Borrowed pointers that rely on graph to keep the nodes alive. The index gives both the grid
    // place and the neighbours to connect to.
    std::vector<GFNode*> nodes;

    // Nodes come first, then connections, since these link forwards to nodes that must already
    // exist; the finished graph is then handed to the view.
    explicit Scene(bool patches) {
        Ref<VXPatch> root;
        if (patches)
            graph = root = GFNode::make<VXPatch>();
        else
            graph = GFNode::make<GFGraph>();
        for (int i = 0; i < kColumns * kRows; ++i) {
            Ref<GFNode> node;
            if (patches) {
                Ref<VXPatch> p = GFNode::make<VXPatch>();
                // The ports carry the same names as those of the generic nodes, so both scenes
                // have the same label text.
                p->createInputWithPortClass(VXNumberPort::staticClass(), std::string("inputImage"), std::nullopt);
                p->createInputWithPortClass(VXNumberPort::staticClass(), std::string("inputMask"), std::nullopt);
                p->createOutputWithPortClass(VXNumberPort::staticClass(), std::string("outputImage"), std::nullopt);
                node = p;
            } else {
                node = GFNode::make<GFNode>();
                node->createInputPortWithArguments(KsDictionary{}, std::string("inputImage"));
                node->createInputPortWithArguments(KsDictionary{}, std::string("inputMask"));
                node->createOutputPortWithArguments(KsDictionary{}, std::string("outputImage"));
            }
            node->userInfo().set("name", KsValue("Node " + std::to_string(i)));
            // The integer division picks the row: node 85 is in column 5 of row 2, at (670, 200).
            node->userInfo().set("position", GFValueWithPoint(DyPoint{20.0 + kPitchX * (i % kColumns),
                                                                      20.0 + kPitchY * double(i / kColumns)}));
            graph->addNode(node.get());
            nodes.push_back(node.get());
        }
        // Each output feeds the first input of the next node and the second input of the node 41
        // places on, normally one row down and one column right. The modulo closes the ring, so
        // each node has two targets: node 999 feeds nodes 0 and 40.
        for (size_t i = 0; i < nodes.size(); ++i) {
            graph->createConnectionFromPort(nodes[i]->outputPorts()[0], nodes[(i + 1) % nodes.size()]->inputPorts()[0]);
            graph->createConnectionFromPort(nodes[i]->outputPorts()[0],
                                            nodes[(i + kColumns + 1) % nodes.size()]->inputPorts()[1]);
        }
        if (patches)
            view = VXPatchView::make(DyRectMake(0, 0, kWidth, kHeight));
        else
            view = GFGraphView::make(DyRectMake(0, 0, kWidth, kHeight));
        view->setGraph(graph.get());
        // Premultiplied alpha first in little-endian 32-bit words is also how cairo lays out
        // ARGB32 on a little-endian machine, so both sides write the same kind of pixel.
        context =
            DyBitmapContextCreate(nullptr, size_t(kWidth), size_t(kHeight), 8, 0, DyColorSpaceCreateDeviceRGB().get(),
                                  kDyImageAlphaPremultipliedFirst | kDyBitmapByteOrder32Little);
        // Turns the y axis over so that y grows downwards, as in cairo: y = 0 lands at 2290 and y
        // = 2290 at 0. The translation has to come before the flip.
        DyContextTranslateCTM(context.get(), 0, kHeight);
        DyContextScaleCTM(context.get(), 1, -1);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth), int(kHeight));
    }
    // The surface is the one raw handle the scene owns; the Ref members release themselves.
    ~Scene() { cairo_surface_destroy(surface); }
};

// The first benchmark that asks for the scene builds it ahead of its timed loop. It then lives
// until the program ends.
Scene& scene() {
    static Scene s(false);
    return s;
}

Scene& patchScene() {
    static Scene s(true);
    return s;
}

void canvas(benchmark::State& state, bool shadows) {
    Scene& s = scene();
    // Set before the warm draw, so that anything the view keeps between draws is made for this
    // shadow setting and not the previous one.
    s.view->setDrawsShadows(shadows);
    DyRect all = s.view->bounds();
    KsView::drawWithContext(s.context.get(), [&] { s.view->drawRect(all); });  // warm
    for (auto _ : state) {
        KsView::drawWithContext(s.context.get(), [&] { s.view->drawRect(all); });
        benchmark::DoNotOptimize(DyBitmapContextGetData(s.context.get()));
    }
}

// The visible part a window shows, in the middle of the canvas, and the same part one scroll step
// further down.
constexpr double kVisibleW = 1280, kVisibleH = 800, kScrollStep = 40;
// Centres the window on the canvas: x starts at (5240 - 1280) / 2 = 1980 and y at (2290 - 800) / 2
// = 745, or at 785 for step 1.
DyRect visiblePart(int step) {
    return DyRectMake((kWidth - kVisibleW) / 2, (kHeight - kVisibleH) / 2 + kScrollStep * step, kVisibleW, kVisibleH);
}

// Passes the area to drawRect and also clips to it, so nothing lands outside. The clip must be
// undone after each call because clips intersect: step 1 drawn after step 0 would otherwise lose
// its lowest 40 rows.
void drawPart(Scene& s, DyRect part) {
    KsView::drawWithContext(s.context.get(), [&] {
        DyContext* c = s.context.get();
        DyContextSaveGState(c);
        DyContextClipToRect(c, part);
        s.view->drawRect(part);
        DyContextRestoreGState(c);
    });
}

// Redraws one fixed area, so nothing new comes into view between passes; scrollSteps covers the
// case where it does.
void visiblePartOf(benchmark::State& state, Scene& s) {
    s.view->setDrawsShadows(true);
    drawPart(s, visiblePart(0));  // warm
    for (auto _ : state) {
        drawPart(s, visiblePart(0));
        benchmark::DoNotOptimize(DyBitmapContextGetData(s.context.get()));
    }
}

void canvasVisiblePart(benchmark::State& state) { visiblePartOf(state, scene()); }
void patchEditorVisiblePart(benchmark::State& state) { visiblePartOf(state, patchScene()); }

// Each iteration scrolls one step, down and back up in turn, and redraws the visible part there.
void scrollSteps(benchmark::State& state, Scene& s, bool nodeImages) {
    s.view->setDrawsShadows(true);
    s.view->setCachesNodeImages(nodeImages);
    int step = 0;
    // Warms the step 0 position only. The strip of 40 points that step 1 uncovers is first drawn
    // inside the loop.
    drawPart(s, visiblePart(0));
    for (auto _ : state) {
        // Toggles between 0 and 1, so the first timed pass draws at y = 785 and the second at 745.
        step ^= 1;
        drawPart(s, visiblePart(step));
        benchmark::DoNotOptimize(DyBitmapContextGetData(s.context.get()));
    }
    // The scene outlives this benchmark, so the images are turned on again; otherwise later
    // benchmarks on the same view would run without them.
    s.view->setCachesNodeImages(true);
}
void canvasScrollStep(benchmark::State& state) { scrollSteps(state, scene(), true); }
void canvasScrollStepWithoutNodeImages(benchmark::State& state) { scrollSteps(state, scene(), false); }
void patchEditorScrollStep(benchmark::State& state) { scrollSteps(state, patchScene(), true); }

void canvasWithShadows(benchmark::State& state) { canvas(state, true); }
void canvasWithoutShadows(benchmark::State& state) { canvas(state, false); }

// Pango places the layout's top left corner at the current point, so x and y are not a baseline
// position.
void text(cairo_t* cr, PangoLayout* layout, const std::string& s, double x, double y) {
    pango_layout_set_text(layout, s.c_str(), int(s.size()));
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
}

// The hand-written program; with `part`, it clips to it and leaves out the boxes and curves that
// do not meet it, as a program drawing a window's visible part would.
void bareCairoDrawing(benchmark::State& state, const DyRect* part, int steps) {
    // Only the surface and the node count are taken from the scene; the view plays no part here.
    Scene& s = scene();
    cairo_t* cr = cairo_create(s.surface);
    PangoLayout* title = pango_cairo_create_layout(cr);
    PangoLayout* label = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 10px");
    pango_layout_set_font_description(title, font);
    // Pango copies the description into a layout, so the same one can be resized for the labels
    // without changing the title, and freed straight after.
    pango_font_description_set_absolute_size(font, 9 * PANGO_SCALE);
    pango_layout_set_font_description(label, font);
    pango_font_description_free(font);
    const double w = 122, h = 52;
    // Repeats the position formula in Scene, so the two must change together or the drawings no
    // longer match.
    auto corner = [&](size_t i) {
        return std::pair<double, double>{20.0 + kPitchX * double(i % kColumns), 20.0 + kPitchY * double(i / kColumns)};
    };
    int step = 0;
    for (auto _ : state) {
        DyRect r = part ? *part : DyRectMake(0, 0, kWidth, kHeight);
        // Toggles before use, so the first pass is 40 points lower, in the same order as
        // scrollSteps. r is a copy, so the caller's part stays as it was.
        if (part && steps) r.origin.y += kScrollStep * (step ^= 1);
        const double rx0 = r.origin.x, ry0 = r.origin.y, rx1 = rx0 + r.size.width, ry1 = ry0 + r.size.height;
        // Overlap test for bounding boxes, in which touching edges count as meeting. Corners may
        // come in either order, and without a part everything meets.
        auto meets = [&](double x0, double y0, double x1, double y1) {
            return !part || (std::max(x0, x1) >= rx0 && std::min(x0, x1) <= rx1 && std::max(y0, y1) >= ry0 &&
                             std::min(y0, y1) <= ry1);
        };
        // A cairo clip can only shrink, so the last pass's clip has to go before the next is set;
        // while scrolling, the area moves on every pass.
        cairo_reset_clip(cr);
        if (part) {
            cairo_rectangle(cr, rx0, ry0, r.size.width, r.size.height);
            cairo_clip(cr);
        }
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_line_width(cr, 0.8);
        cairo_set_source_rgb(cr, 2.0 / 3, 2.0 / 3, 2.0 / 3);
        // The half point puts the line's centre in the middle of a pixel. The whole grid is
        // gathered into one path and stroked once, leaving it to the clip to cut off what lies
        // outside the part.
        for (double x = 50; x < kWidth; x += 50) cairo_move_to(cr, x + 0.5, 0), cairo_line_to(cr, x + 0.5, kHeight);
        for (double y = 50; y < kHeight; y += 50) cairo_move_to(cr, 0, y + 0.5), cairo_line_to(cr, kWidth, y + 0.5);
        cairo_stroke(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // Connections are drawn before the boxes, so that the boxes are painted over the ends of
        // the curves. The two targets are the ones Scene connects.
        for (size_t i = 0; i < s.nodes.size(); ++i)
            for (size_t to : {(i + 1) % s.nodes.size(), (i + kColumns + 1) % s.nodes.size()}) {
                auto [px, py] = corner(i);
                auto [qx, qy] = corner(to);
                // Moves from box corners to port marks: outputs 7 in from the right edge, inputs 7
                // in from the left, the second input 12 lower. From node 0 to node 1 this gives
                // (135, 51) and (157, 51).
                px += w - 7, py += 31, qx += 7, qy += 31 + (to == (i + 1) % s.nodes.size() ? 0 : 12);
                double d = px - qx;
                // A Bézier curve stays within the hull of its control points, whose x values are
                // px, qx and the point halfway between, so this box is enough. The 4 added covers
                // the stroke's half width of 2.
                if (!meets(std::min({px, qx, qx + d / 2}) - 4, std::min(py, qy) - 4, std::max({px, qx, qx + d / 2}) + 4,
                           std::max(py, qy) + 4))
                    continue;
                cairo_move_to(cr, qx, qy);
                cairo_curve_to(cr, px, qy, qx + d / 2, py, px, py);
                cairo_set_line_width(cr, 4);
                cairo_set_source_rgb(cr, 0, 0, 0);
                // The path is kept for the second stroke: green 2 wide over black 4 wide leaves a
                // black edge of 1 on each side.
                cairo_stroke_preserve(cr);
                cairo_set_line_width(cr, 2);
                cairo_set_source_rgb(cr, 0, 1, 0);
                cairo_stroke(cr);
            }
        cairo_set_line_width(cr, 1);
        for (size_t i = 0; i < s.nodes.size(); ++i) {
            auto [x, y] = corner(i);
            // The margin of 10 leaves room for what reaches past the box. With the part starting
            // at y = 745, the row at 650 ends at 712 and is skipped, while the row at 740 is
            // drawn.
            if (!meets(x - 10, y - 10, x + w + 10, y + h + 10)) continue;
            cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.75);
            cairo_fill(cr);
            // The band covers y + 1 to y + 24, inside the frame and just above the dividing line
            // at y + 24.5.
            cairo_rectangle(cr, x + 1, y + 1, w - 2, 23);
            cairo_set_source_rgb(cr, 1, 0.5, 0);
            cairo_fill(cr);
            // The fill used up the path, so the outline is laid again, this time with the dividing
            // line, and both are stroked together.
            cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
            cairo_move_to(cr, x + 0.5, y + 24.5);
            cairo_line_to(cr, x + w - 0.5, y + 24.5);
            cairo_set_source_rgb(cr, 1.0 / 3, 1.0 / 3, 1.0 / 3);
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            text(cr, title, "Node " + std::to_string(i), x + 5, y + 2);
            for (int p = 0; p < 3; ++p) {
                // Marks 0 and 1 are the inputs, 31 and 43 down on the left. Mark 2 is the output
                // on the right, level with the first input because 2 % 2 is 0. The curves above
                // end at these same places.
                double ax = p < 2 ? x + 7 : x + w - 7, ay = y + 31 + 12 * (p % 2);
                // text() leaves a current point behind, and cairo_arc would draw a line from it to
                // the circle without a new sub-path.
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
        // Completes any pending drawing within the timed pass, as cairo requires before the pixels
        // are accessed directly.
        cairo_surface_flush(s.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(s.surface));
    }
    g_object_unref(title);
    g_object_unref(label);
    cairo_destroy(cr);
}

void bareCairo(benchmark::State& state) { bareCairoDrawing(state, nullptr, 0); }
void bareCairoVisiblePart(benchmark::State& state) {
    const DyRect part = visiblePart(0);
    bareCairoDrawing(state, &part, 0);
}
void bareCairoScrollStep(benchmark::State& state) {
    const DyRect part = visiblePart(0);
    // Any nonzero last argument turns on the alternation between the two scroll positions.
    bareCairoDrawing(state, &part, 1);
}

// Remove Unused Patches on a chain of `state.range(0)` patches that ends in nothing (each one
// unused once the next is gone), beside a chain of 100 whose end publishes its output, which stay.
void removeUnusedPatches(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    for (auto _ : state) {
        // Each pass needs a new graph because removal uses it up. Building it is kept off the
        // clock.
        state.PauseTiming();
        Ref<VXPatch> root = GFNode::make<VXPatch>();
        Ref<VXPatchView> view = VXPatchView::make(DyRectMake(0, 0, 800, 600));
        // Returns a plain pointer, which relies on root to hold the patch once the local Ref is
        // gone.
        auto make = [&] {
            Ref<VXPatch> p = GFNode::make<VXPatch>();
            p->createInputWithPortClass(VXNumberPort::staticClass(), std::string("inputValue"), std::nullopt);
            p->createOutputWithPortClass(VXNumberPort::staticClass(), std::string("outputValue"), std::nullopt);
            root->addSubpatch(p.get());
            return p.get();
        };
        VXPatch* previous = nullptr;
        // Each patch feeds the next, so only the last has an unconnected output, and removal has
        // to work back from there to the first.
        for (size_t i = 0; i < count; ++i) {
            VXPatch* p = make();
            if (previous) root->createConnectionFromPort(previous->outputPorts()[0], p->inputPorts()[0]);
            previous = p;
        }
        // Without this the first chain would feed the second and count as used through its
        // published end.
        previous = nullptr;
        for (int i = 0; i < 100; ++i) {
            VXPatch* p = make();
            if (previous) root->createConnectionFromPort(previous->outputPorts()[0], p->inputPorts()[0]);
            previous = p;
        }
        // Publishing the last output keeps that patch, and through the connections the 99 before
        // it.
        root->publishPort(previous->outputPorts()[0]);
        view->setPatch(root.get());
        state.ResumeTiming();
        view->_removeUnusedPatches(false);
        benchmark::DoNotOptimize(root->subpatches().size());
        state.PauseTiming();
        view->setGraph(nullptr);
        // Dropped by hand while the clock is stopped; left to the end of the scope, the reference
        // would go after ResumeTiming, in measured time.
        root = nullptr;
        state.ResumeTiming();
    }
    // Counts only the chain that goes, not the 100 that stay, so the rates for 1,000 and 4,000
    // show whether the cost per patch grows with length.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}

}  // namespace

BENCHMARK(removeUnusedPatches)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(canvasWithShadows)->Unit(benchmark::kMillisecond);
BENCHMARK(canvasWithoutShadows)->Unit(benchmark::kMillisecond);
BENCHMARK(bareCairo)->Unit(benchmark::kMillisecond);
BENCHMARK(canvasVisiblePart)->Unit(benchmark::kMillisecond);
BENCHMARK(canvasScrollStep)->Unit(benchmark::kMillisecond);
BENCHMARK(canvasScrollStepWithoutNodeImages)->Unit(benchmark::kMillisecond);
BENCHMARK(patchEditorVisiblePart)->Unit(benchmark::kMillisecond);
BENCHMARK(patchEditorScrollStep)->Unit(benchmark::kMillisecond);
BENCHMARK(bareCairoVisiblePart)->Unit(benchmark::kMillisecond);
BENCHMARK(bareCairoScrollStep)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    BenchTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A name with no recorded time, such as a benchmark left out by a filter, prints nothing.
    for (const char* name : {"canvasWithShadows", "canvasWithoutShadows", "bareCairo"})
        if (auto it = reporter.times.find(name); it != reporter.times.end())
            std::printf("%s: warm full redraw of 1,000 nodes %.2f ms (goal < 16 ms)\n", name, it->second);
    reporter.printRatio("Canvas without shadows / hand-written cairo", "canvasWithoutShadows", "bareCairo");
    reporter.printRatio("Canvas with shadows / hand-written cairo", "canvasWithShadows", "bareCairo");
    // samples.at is reached only after valid(), which is taken to mean that the name has samples.
    for (const char* name :
         {"canvasVisiblePart", "canvasScrollStep", "canvasScrollStepWithoutNodeImages", "patchEditorVisiblePart",
          "patchEditorScrollStep", "bareCairoVisiblePart", "bareCairoScrollStep"})
        if (BenchSpread t = reporter.spread(name); t.valid())
            std::printf("%s: %.2f ms (%.2f-%.2f over %zu repetitions)\n", name, t.median, t.low, t.high,
                        reporter.samples.at(name).size());
    if (BenchSpread t = reporter.spread("canvasVisiblePart"); t.valid())
        std::printf("visible part of 1,000 patches, redraw: %.2f ms (%.2f-%.2f over %zu repetitions) (goal <= 16 ms)\n",
                    t.median, t.low, t.high, reporter.samples.at("canvasVisiblePart").size());
    if (BenchSpread t = reporter.spread("canvasScrollStep"); t.valid())
        std::printf(
            "scroll step over 1,000 patches, redraw: %.2f ms (%.2f-%.2f over %zu repetitions) (goal <= 16 ms)\n",
            t.median, t.low, t.high, reporter.samples.at("canvasScrollStep").size());
    for (const char* name : {"patchEditorVisiblePart", "patchEditorScrollStep"})
        if (BenchSpread t = reporter.spread(name); t.valid())
            std::printf(
                "%s (1,000 patches in the patch editor): %.2f ms (%.2f-%.2f over %zu repetitions) (goal <= "
                "16 ms)\n",
                name, t.median, t.low, t.high, reporter.samples.at(name).size());
    reporter.printRatio("visible part / hand-written cairo", "canvasVisiblePart", "bareCairoVisiblePart");
    reporter.printRatio("scroll step / hand-written cairo", "canvasScrollStep", "bareCairoScrollStep");
    // A ratio below 1 means that keeping the images makes a scroll step faster.
    reporter.printRatio("scroll step / the same without node images", "canvasScrollStep",
                        "canvasScrollStepWithoutNodeImages");
    benchmark::Shutdown();
    return 0;
}
