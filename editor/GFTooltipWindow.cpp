/*
 * Provides a floating tooltip window and a view that sizes itself to its text. The usual path is
 * to set the text with sharedWithString, hand the view to setTooltipContentView, which fits the
 * window to it, and then call showAtPoint, which places the window by its size. That order
 * matters, because each step uses the size the one before it set. The window is shared per
 * application, the text view for the whole process.
 */
#include "editor/GFTooltipWindow.h"

#include <cmath>

#include "graph/GFException.h"
#include "platform/Ks/core/KsException.h"
#include "platform/KsApp/KsApplication.h"

KS_DEFINE_CLASS(GFTooltipWindow, KsPanel, nullptr)
KS_DEFINE_CLASS(GFTooltipView, KsView, nullptr)

namespace {

// The lines of a text, split at its line breaks.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The lines are views into the given text, which must outlive them.
    std::vector<std::string_view> lines;
    size_t start = 0;
    // Runs one step past the last character so that the final line is added without a closing
    // break. "a\nb" gives two lines, "a\n" gives "a" and an empty line, and an empty text gives
    // one empty line.
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return lines;
}

}  // namespace

// A tooltip must not get in the way of what it describes, so mouse events are ignored and the
// window floats above normal ones. Closing does not release it, as the shared slot holds its own
// reference.
GFTooltipWindow::GFTooltipWindow() : KsPanel(DyRect{{0, 0}, {100, 100}}, KsBorderlessWindowMask) {
    setLevel(KsFloatingWindowLevel);
    setFloatingPanel(true);
    setBecomesKeyOnlyIfNeeded(true);
    setIgnoresMouseEvents(true);
    setHasShadow(true);
    setReleasedWhenClosed(false);
}

GFTooltipWindow::~GFTooltipWindow() = default;

namespace {
struct SharedTooltipWindow {
    Ref<GFTooltipWindow> window;
    KsApplication* madeIn = nullptr;
};
SharedTooltipWindow& sharedTooltipWindow() {
    static SharedTooltipWindow shared;
    return shared;
}
}  // namespace

GFTooltipWindow* GFTooltipWindow::sharedWindow() {
    // One per application: a window belongs to the application it was made in.
    SharedTooltipWindow& shared = sharedTooltipWindow();
    KsApplication* app = KsApplication::shared();
    if (!shared.window || shared.madeIn != app) {
        if (shared.window) shared.window->close();
        shared.madeIn = app;
        shared.window = makeRef<GFTooltipWindow>();
    }
    return shared.window.get();
}

// Leaves the slot empty, so the next sharedWindow call makes a new window. Pointers obtained
// earlier should not be used after this.
void GFTooltipWindow::discardSharedWindow() {
    SharedTooltipWindow& shared = sharedTooltipWindow();
    if (shared.window) shared.window->close();
    shared.window = nullptr;
    shared.madeIn = nullptr;
}

// Null swaps in an empty view, so the window no longer shows the former content.
void GFTooltipWindow::setTooltipContentView(KsView* view) {
    static Ref<KsView> placeholder = KsView::make(DyRect{});
    if (!view) {
        setContentView(placeholder.get());
        return;
    }
    // The size is read from the view once, here. If the view's text changes later, this method
    // must be called again for the window to fit.
    setContentSize(view->frame().size);
    setContentView(view);
}

// Puts the window's top left corner at the point, with y growing upwards: a window 20 high shown
// at (100, 200) gets its origin at (100, 180). One already visible is moved but not ordered front
// again.
void GFTooltipWindow::showAtPoint(DyPoint p) {
    const DySize size = frame().size;
    setFrameOrigin(DyPoint{p.x, p.y - size.height});
    if (!isVisible()) orderFront();
}

void GFTooltipWindow::hide() {
    if (isVisible()) orderOut();
}

GFTooltipView::GFTooltipView(DyRect frame) : KsView(frame) {}
GFTooltipView::~GFTooltipView() = default;

// There is a single view, so a new text replaces the one set by an earlier caller.
GFTooltipView* GFTooltipView::sharedView() {
    static Ref<GFTooltipView> shared = makeRef<GFTooltipView>();
    return shared.get();
}

GFTooltipView* GFTooltipView::sharedWithString(const std::string& string) {
    GFTooltipView* view = sharedView();
    view->setString(string);
    return view;
}

// Measuring and drawing both use these attributes; were they to differ, the text would no longer
// fit the frame.
const TxTextAttributes& GFTooltipView::textAttributes() {
    static const TxTextAttributes attributes = [] {
        TxTextAttributes a;
        a.fontSize = 10;
        return a;
    }();
    return attributes;
}

void GFTooltipView::setString(const std::string& string) {
    if (string.empty())
        GFThrowException(this, "setString:", KsGenericException, "String argument \"%s\" cannot be empty", "string");
    if (hasString_ && string == string_) return;
    string_ = string;
    hasString_ = true;
    double w = 0, h = 0;
    // The width comes from the widest line, the height from the sum of all lines.
    for (std::string_view line : linesOf(string_)) {
        const DySize s = TxCurrentTextMeasurer().sizeOfString(line, textAttributes());
        w = std::max(w, s.width);
        h += s.height;
    }
    // The extra 10 and 6 are margins of 5 at the sides and 3 above and below, matching where
    // drawRect starts. A text 80.6 wide and 25 high gives a frame of 90 by 31, the fraction being
    // cut off.
    setFrame(DyRect{{0, 0}, {std::trunc(w + 10), std::trunc(h + 6)}});
    setNeedsDisplay(true);
}

void GFTooltipView::drawRect(DyRect dirty) {
    DyContext* c = currentContext();
    if (!c) return;
    const KsRGBA back = backgroundColor(), edge = frameColor();
    DyContextSaveGState(c);
    DyContextSetRGBFillColor(c, back.r, back.g, back.b, back.a);
    DyContextFillRect(c, dirty);
    DyContextSetRGBStrokeColor(c, edge.r, edge.g, edge.b, edge.a);
    DyContextSetLineWidth(c, 1);
    const DyRect b = bounds();
    // The inset of half the line width keeps the border inside the bounds: at a width of 90 the
    // stroke is centred on 0.5 and 89.5 and covers 0 to 1 and 89 to 90.
    DyContextStrokeRect(c, DyRectInset(b, 0.5, 0.5));
    double y = 3;
    for (std::string_view line : linesOf(string_)) {
        TxDrawString(c, line, textAttributes(), DyPoint{5, y});
        // Advances by the same measured heights that setString added up, so the lines fill the
        // height it chose.
        y += TxCurrentTextMeasurer().sizeOfString(line, textAttributes()).height;
    }
    DyContextRestoreGState(c);
}
