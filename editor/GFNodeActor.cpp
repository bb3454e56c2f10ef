/*
 * Measures, draws and hit-tests a node with its ports, and starts the gestures on ports. The size,
 * the hit areas, the anchor points and the drawing rest on one layout, with inputs down the left
 * side and outputs down the right in rows 12 units apart, so a change to one must be matched in
 * the others. drawNode is the entry for drawing: it reuses an image held by the view and calls
 * drawNodeContents when that image is out of date or cannot be used. What is drawn comes from the
 * node, its graph and the view, so one actor can serve many nodes.
 */
#include "editor/GFNodeActor.h"

#include <cmath>
#include <mutex>

#include "editor/GFGraphView.h"
#include "editor/model/GFNames.h"
#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "platform/Dy/DyEffects.h"
#include "platform/Ks/core/KsException.h"

KS_DEFINE_CLASS(GFNodeActor, KsResponder, nullptr)

std::string GFInterfaceText(const std::string& key) { return GFLocalizedStringUI(key).value_or(key); }

namespace {
constexpr KsRGBA kOrange{1, 0.5, 0, 1};
constexpr KsRGBA kDarkGrey{1.0 / 3, 1.0 / 3, 1.0 / 3, 1};
constexpr KsRGBA kGrey{0.5, 0.5, 0.5, 1};

void fillWith(DyContext* c, KsRGBA k) { DyContextSetRGBFillColor(c, k.r, k.g, k.b, k.a); }
void strokeWith(DyContext* c, KsRGBA k) { DyContextSetRGBStrokeColor(c, k.r, k.g, k.b, k.a); }

// Returns null for a badge without width or height, which keeps badgeWidth from dividing by zero.
const DyImage* badgeOf(const GFNode* node) {
    const KsDictionary* info = node->_userInfo();
    const KsValue* v = info ? info->find(".badgeImage") : nullptr;
    const DyImage* image = v ? v->getIfObject<DyImage>() : nullptr;
    return image && image->width() > 0 && image->height() > 0 ? image : nullptr;
}

// Width of the badge scaled to a height of 12 with its proportions kept: 32 by 16 pixels give 24.
double badgeWidth(const DyImage* image) { return double(image->width()) * 12 / double(image->height()); }

void circle(DyContext* c, DyPoint centre, bool fill) {
    Ref<DyPath> path = DyPathCreateMutable();
    DyPathAddEllipseInRect(path.get(), nullptr, DyRectMake(centre.x - 3, centre.y - 3, 6, 6));
    DyContextBeginPath(c);
    DyContextAddPath(c, path.get());
    if (fill)
        DyContextFillPath(c);
    else
        DyContextStrokePath(c);
}
}  // namespace

GFNodeActor::~GFNodeActor() = default;

// Creates the actor at the first request for a name and returns the same one from then on; the
// static map keeps it alive, so callers get a plain pointer. A later call's make is ignored once
// an actor exists, while a null result is tried again next time. make runs with the lock held and
// must not call this function.
GFNodeActor* GFNodeActor::sharedActorNamed(const std::string& name, Ref<GFNodeActor> (*make)()) {
    static std::mutex lock;
    static std::map<std::string, Ref<GFNodeActor>> actors;
    std::lock_guard<std::mutex> hold(lock);
    Ref<GFNodeActor>& actor = actors[name];
    if (!actor) actor = make();
    return actor.get();
}

// The port under which the graph publishes this one, or null. A null port, a port without a node
// and a node without a graph all count as not published.
GFPort* GFPublishedPortForPort(const GFPort* port) {
    GFGraph* graph = port && port->node() ? port->node()->graph() : nullptr;
    return graph ? graph->proxyPortForOriginalPort(port) : nullptr;
}

TxTextAttributes GFNodeActor::_titleTextAttributesForNode(const GFNode*) const {
    TxTextAttributes a;
    a.fontSize = 10;
    return a;
}

TxTextAttributes GFNodeActor::_portTextAttributesForNode(const GFNode*) const {
    TxTextAttributes a;
    a.fontSize = 9;
    a.rgba[0] = a.rgba[1] = a.rgba[2] = 1.0 / 3;
    return a;
}

KsRGBA GFNodeActor::_colorForNode(const GFNode*) const { return kOrange; }

// Only adds the outline to the context's current path, so callers begin a path first. The
// half-unit inset puts a line of width 1 on whole pixels at scale 1.
void GFNodeActor::_makeDyPathForNode(const GFNode*, DyRect b, DyContext* context) const {
    double x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    Ref<DyPath> path = DyPathCreateMutable();
    DyPathMoveToPoint(path.get(), nullptr, x + 0.5, y + 0.5);
    DyPathAddLineToPoint(path.get(), nullptr, x + w - 0.5, y + 0.5);
    DyPathAddLineToPoint(path.get(), nullptr, x + w - 0.5, y + h - 0.5);
    DyPathAddLineToPoint(path.get(), nullptr, x + 0.5, y + h - 0.5);
    DyPathAddLineToPoint(path.get(), nullptr, x + 0.5, y + 0.5);
    DyContextAddPath(context, path.get());
}

DyColor* GFNodeActor::_overlayColorForNode(const GFNode* node, const GFGraphView*) const {
    const KsDictionary* info = node->_userInfo();
    const KsValue* v = info ? info->find(".overlayColor") : nullptr;
    return v ? v->getIfObject<DyColor>() : nullptr;
}

// Asks the view first, since it may know the answer without a search. Only when it does not, or
// there is no view, are the graph's connections searched up to the first one that touches the
// port.
GFConnection* GFNodeActor::_portIsConnected(const GFPort* port, const GFGraphView* view) const {
    if (view) {
        bool known = false;
        GFConnection* k = view->_connectionTouchingPort(port, &known);
        // A known answer may be null, which means not connected and also saves the search.
        if (known) return k;
    }
    GFGraph* graph = port->node() ? port->node()->graph() : nullptr;
    if (!graph) return nullptr;
    GFConnection* found = nullptr;
    graph->enumerateConnectionsWithOptions(0, [&](GFConnection* c, size_t, bool* stop) {
        if (c->sourcePort() == port || c->destinationPort() == port) {
            found = c;
            *stop = true;
        }
    });
    return found;
}

double GFNodeActor::labelWidthForPort(const GFPort* port, const GFNode* node) const {
    const TxTextMeasurer& measurer = TxCurrentTextMeasurer();
    TxTextAttributes attributes = _portTextAttributesForNode(node);
    // A published port is drawn under its published name in quotation marks; the extra 10 makes
    // room for them.
    if (GFPort* published = GFPublishedPortForPort(port))
        return measurer.sizeOfString(GFNameForPort(published), attributes).width + 10;
    return measurer.sizeOfString(GFNameForPort(port), attributes).width;
}

// The width has to hold the title with its badge as well as the widest input and output labels
// side by side, whichever needs more.
DySize GFNodeActor::sizeForNode(const GFNode* node) const {
    const TxTextMeasurer& measurer = TxCurrentTextMeasurer();
    double tw = measurer.sizeOfString(GFNameForNode(node), _titleTextAttributesForNode(node)).width + kTitleAllowance;
    if (const DyImage* badge = badgeOf(node)) tw += badgeWidth(badge) + kBadgeAllowance;
    std::vector<GFPort*> inputs = node->inputPorts(), outputs = node->outputPorts();
    double in = 0, out = 0;
    for (GFPort* p : inputs) in = std::max(in, labelWidthForPort(p, node) + kLabelAllowance);
    for (GFPort* p : outputs) out = std::max(out, labelWidthForPort(p, node) + kLabelAllowance);
    double w0 = std::max(in + out, tw) + kWidthAllowance;
    // Any width below 100 becomes kMinimumWidth; others are rounded to whole units with some room,
    // so 120.6 gives 122.
    double width = w0 < 100 ? kMinimumWidth : std::trunc(w0 + 2);
    // Inputs and outputs share rows, so the longer list sets the height: 2 inputs and 3 outputs
    // need 3 rows.
    double height = inputs.empty() && outputs.empty()
                        ? kPortlessHeight
                        : std::trunc(double(std::max(inputs.size(), outputs.size())) * kRowPitch + kHeightAllowance);
    return DySize{width, height};
}

// Finds the port at a point, inputs before outputs, or null. Passing outBounds changes the test
// itself: the area then takes in the port's label and is returned through outBounds.
GFPort* GFNodeActor::_portForPoint(DyPoint p, const GFNode* node, DyRect b, DyRect* outBounds) const {
    // Right and bottom edges are excluded, so a point on the border of two touching areas belongs
    // to one of them only.
    auto contains = [&](DyRect r) {
        return r.origin.x <= p.x && p.x < r.origin.x + r.size.width && r.origin.y <= p.y &&
               p.y < r.origin.y + r.size.height;
    };
    double x = b.origin.x, y = b.origin.y, w = b.size.width;
    for (int side = 0; side < 2; ++side) {
        std::vector<GFPort*> ports = side == 0 ? node->inputPorts() : node->outputPorts();
        for (size_t i = 0; i < ports.size(); ++i) {
            // A 9 by 9 square centred on the circle that drawNodeContents draws: for the first
            // input x + 3 to x + 12, with the circle's centre at x + 7.5.
            DyRect square{{side == 0 ? x + 3 : x + w - 11, y + 27 + 12 * double(i)}, {9, 9}};
            // Grown by 2 on each side to be easier to hit. Neighbouring rows then overlap by 1
            // unit, y + 25 to y + 38 and y + 37 to y + 50, and the upper port wins there.
            DyRect tested = DyRectInset(square, -2, -2);
            if (outBounds) {
                double extra = labelWidthForPort(ports[i], node) + 2;
                // The label lies to the right of an input but to the left of an output, so for
                // outputs the area is also shifted by the added width.
                tested = square;
                tested.size.width += extra;
                if (side == 1) tested.origin.x -= extra;
            }
            if (contains(tested)) {
                if (outBounds) *outBounds = tested;
                return ports[i];
            }
        }
    }
    return nullptr;
}

// The point where a connection meets the port. The port must belong to the node: anything else,
// null included, ends in the exception below.
DyPoint GFNodeActor::pointForPort(const GFPort* port, const GFNode* node, DyRect b) const {
    std::vector<GFPort*> inputs = node->inputPorts();
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i] == port) return DyPoint{b.origin.x + kAnchorInset, b.origin.y + kFirstRowOffset + 12 * double(i)};
    std::vector<GFPort*> outputs = node->outputPorts();
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i] == port)
            return DyPoint{b.origin.x + b.size.width - kAnchorInset, b.origin.y + kFirstRowOffset + 12 * double(i)};
    GFThrowException(this, "pointForPort:inNode:bounds:", KsInvalidArgumentException, "Node %@ does not own port %@",
                     node->description(), port ? port->description() : std::string("(null)"));
}

namespace {

void appendBytes(std::string& key, const void* data, size_t size) { key.append(static_cast<const char*>(data), size); }
void appendColor(std::string& key, const KsRGBA& k) { appendBytes(key, &k, sizeof k); }
// The length goes in front of the text, so that two neighbouring names cannot run together: "ab",
// "c" and "a", "bc" give different keys.
void appendText(std::string& key, const std::string& text) {
    const size_t n = text.size();
    appendBytes(key, &n, sizeof n);
    key += text;
}

// Room around the node for its shadow (3 units off, 6 of blur) and the antialiased outline.
constexpr double kImageMargin = 12;

}  // namespace

void GFNodeActor::drawNode(GFNode* node, DyRect b, GFGraphView* view) const {
    DyContext* c = KsView::currentContext();
    if (!c) return;
    // The view owns the entry, so without a view there is no image and the node is drawn directly.
    // Past the next test, a non-null entry also means a non-null view.
    GFGraphView::NodeImage* entry = view ? view->_nodeImageForNode(node) : nullptr;
    const DyAffineTransform m = DyContextGetCTM(c);
    // Images are kept in device pixels, so only an axis-aligned transform that is finite and not
    // too large can use them.
    const bool axisAligned = m.b == 0 && m.c == 0 && m.a != 0 && m.d != 0 && std::abs(m.a) <= 16 &&
                             std::abs(m.d) <= 16 && std::isfinite(m.tx) && std::isfinite(m.ty);
    // Pages (printing, PDF) keep their nodes as vector drawing: only bitmaps use images.
    const bool bitmap = DyBitmapContextGetData(c) != nullptr;
    // Written as a negated comparison so that a size that is not a number also takes the direct
    // way.
    if (!entry || !bitmap || !axisAligned || !(b.size.width > 0) || !(b.size.height > 0)) {
        drawNodeContents(node, b, view, c);
        return;
    }
    const DyRect outer = DyRectInset(b, -kImageMargin, -kImageMargin);
    const DyPoint p = DyPointApplyAffineTransform(outer.origin, m);
    const DyPoint q =
        DyPointApplyAffineTransform(DyPoint{outer.origin.x + outer.size.width, outer.origin.y + outer.size.height}, m);
    // Rounded outwards to whole device pixels. The corners are sorted first, because a negative
    // scale swaps them.
    const double x0 = std::floor(std::min(p.x, q.x)), y0 = std::floor(std::min(p.y, q.y));
    const double x1 = std::ceil(std::max(p.x, q.x)), y1 = std::ceil(std::max(p.y, q.y));
    // Limits an image to 4096 pixels a side, which is 64 MiB at 4 bytes per pixel. The negated
    // form also catches values that are not numbers.
    if (!(x1 - x0 <= 4096 && y1 - y0 <= 4096)) {
        drawNodeContents(node, b, view, c);
        return;
    }
    // The image's own transform: the context's, moved to the image's corner. With the scale it
    // fixes where the node lies within the image's pixels.
    DyAffineTransform local = m;
    // Scrolling by whole pixels leaves this transform, and so the key, unchanged: at scale 1 an
    // outer x of 88 gives x0 88 and tx -88; scrolled by 30, tx starts at -30, x0 is 58 and the
    // result is again -88.
    local.tx -= x0;
    local.ty -= y0;

    // Everything the drawing reads.
    std::string key;
    // The key is compared byte by byte with the one the image was made with. Anything new that
    // drawNodeContents reads has to be added here, or an old image stays on screen.
    key.reserve(256);
    appendBytes(key, &local, sizeof local);
    appendBytes(key, &b.size, sizeof b.size);
    const bool shadows = view->drawsShadows();
    appendBytes(key, &shadows, sizeof shadows);
    // The actor answers the text attributes; the measurer places the outputs' labels.
    const void* actor = this;
    appendBytes(key, &actor, sizeof actor);
    const void* measurer = &TxCurrentTextMeasurer();
    appendBytes(key, &measurer, sizeof measurer);
    appendColor(key, _colorForNode(node));
    const DyImage* badge = badgeOf(node);
    appendBytes(key, &badge, sizeof badge);
    appendText(key, GFNameForNode(node));
    for (const std::vector<GFPort*>& ports : {node->inputPorts(), node->outputPorts()}) {
        // The count separates inputs from outputs, so a port that changes sides changes the key.
        const size_t n = ports.size();
        appendBytes(key, &n, sizeof n);
        for (GFPort* port : ports) {
            // The same order of cases as in drawNodeContents. The letters keep the three states
            // apart even for equal names; the connection's colour is left out for a published
            // port, whose circle is always grey.
            if (GFPort* published = GFPublishedPortForPort(port)) {
                key += 'p';
                appendText(key, GFNameForPort(published));
            } else if (GFConnection* k = _portIsConnected(port, view)) {
                key += 'c';
                appendColor(key, view->_colorForConnection(k));
                appendText(key, GFNameForPort(port));
            } else {
                key += 'n';
                appendText(key, GFNameForPort(port));
            }
        }
    }
    if (DyColor* overlay = _overlayColorForNode(node, view)) {
        double rgba[4];
        overlay->getRGBA(rgba);
        key += 'o';
        appendBytes(key, rgba, sizeof rgba);
    }

    // The old size is kept so that the view can be told of the change from old to new.
    const size_t before = entry->bytes;
    if (!entry->layer || entry->key != key) {
        entry->layer = DyLayerCreateWithContext(c, DySize{x1 - x0, y1 - y0}, nullptr);
        // No image could be made: the node is drawn directly and the entry counts as 0 bytes. As
        // the layer stays null, the next drawing tries again.
        if (!entry->layer) {
            entry->bytes = 0;
            view->_noteNodeImageBytes(before, 0);
            drawNodeContents(node, b, view, c);
            return;
        }
        DyContext* l = DyLayerGetContext(entry->layer.get());
        DyContextConcatCTM(l, local);
        drawNodeContents(node, b, view, l);
        entry->key = std::move(key);
        entry->bytes = size_t(x1 - x0) * size_t(y1 - y0) * 4;
    }
    // Composited one to one onto whole device pixels.
    DyContextSaveGState(c);
    // The inverse of m, which turns the context's units into device pixels so that the rectangle
    // below can be given in pixels. It relies on b and c being 0 and on a and d not being 0, as
    // tested above.
    DyContextConcatCTM(c, DyAffineTransformMake(1 / m.a, 0, 0, 1 / m.d, -m.tx / m.a, -m.ty / m.d));
    DyContextDrawLayerInRect(c, DyRectMake(x0, y0, x1 - x0, y1 - y0), entry->layer.get());
    DyContextRestoreGState(c);
    // Reported on reuse too, with both sizes equal.
    view->_noteNodeImageBytes(before, entry->bytes);
}

// Draws the whole node from back to front: body, title strip, outline, ports and labels, overlay.
// It paints into the context it is given, be that the screen's, a page's or an image's. Filling or
// stroking uses up the path, so the outline is built anew for each step.
void GFNodeActor::drawNodeContents(GFNode* node, DyRect b, GFGraphView* view, DyContext* c) const {
    if (!c) return;
    const double x = b.origin.x, y = b.origin.y, w = b.size.width;
    const bool shadows = view && view->drawsShadows();
    DyContextSaveGState(c);
    DyContextSetLineWidth(c, 1);
    DyContextSetGrayFillColor(c, 1, 1);
    DyContextSetGrayStrokeColor(c, 1, 1);
    // Only the body is translucent and casts the shadow. Both settings are undone right after it,
    // or the title, lines and labels would get them too.
    DyContextSetAlpha(c, shadows ? 0.85 : 0.75);
    if (shadows) DyContextSetShadow(c, DySize{3, -3}, 6);
    DyContextBeginPath(c);
    _makeDyPathForNode(node, b, c);
    DyContextFillPath(c);
    if (shadows) DyContextSetShadowWithColor(c, DySize{0, 0}, 0, nullptr);
    DyContextSetAlpha(c, 1);

    DyContextSaveGState(c);
    // The outline is filled again under a clip, so the coloured strip follows the node's shape. It
    // ends at y + 24, just above the separator.
    DyContextClipToRect(c, DyRectMake(x + 1, y + 1, w - 2, 23));
    fillWith(c, _colorForNode(node));
    DyContextBeginPath(c);
    _makeDyPathForNode(node, b, c);
    DyContextFillPath(c);
    DyContextRestoreGState(c);

    strokeWith(c, kDarkGrey);
    DyContextBeginPath(c);
    _makeDyPathForNode(node, b, c);
    DyContextStrokePath(c);
    Ref<DyPath> separator = DyPathCreateMutable();
    DyPathMoveToPoint(separator.get(), nullptr, x + 0.5, y + 24.5);
    DyPathAddLineToPoint(separator.get(), nullptr, x + w - 0.5, y + 24.5);
    DyContextBeginPath(c);
    DyContextAddPath(c, separator.get());
    DyContextStrokePath(c);

    double t = 0;
    if (const DyImage* badge = badgeOf(node)) {
        double bw = badgeWidth(badge);
        DyContextSaveGState(c);
        DyContextTranslateCTM(c, x + 5, y + 6);
        // Turns the y axis over within the badge's 12 units of height, so that the image stands
        // upright in the view's downward coordinates.
        DyContextTranslateCTM(c, 0, 12);
        DyContextScaleCTM(c, 1, -1);
        DyContextDrawImage(c, DyRectMake(0, 0, bw, 12), badge);
        DyContextRestoreGState(c);
        // Moves the title clear of the badge: a square badge is 12 wide, so t is 17 and the title
        // starts at x + 22.
        t = bw + 5;
    }
    TxDrawString(c, GFNameForNode(node), _titleTextAttributesForNode(node), DyPoint{x + t + 5, y + 2});

    const TxTextAttributes portAttributes = _portTextAttributesForNode(node);
    for (int side = 0; side < 2; ++side) {
        std::vector<GFPort*> ports = side == 0 ? node->inputPorts() : node->outputPorts();
        for (size_t i = 0; i < ports.size(); ++i) {
            GFPort* port = ports[i];
            DyPoint a{side == 0 ? x + 7 : x + w - 7, y + 31 + 12 * double(i)};
            DyPoint centre{a.x + 0.5, a.y + 0.5};
            GFPort* published = GFPublishedPortForPort(port);
            // Published comes before connected. A port that is neither gets only the ring drawn
            // below, without a filling.
            if (published) {
                fillWith(c, kGrey);
                circle(c, centre, true);
            } else if (GFConnection* k = _portIsConnected(port, view)) {
                fillWith(c, view ? view->_colorForConnection(k) : KsRGBA{0, 1, 0, 1});
                circle(c, centre, true);
            }
            strokeWith(c, kGrey);
            circle(c, centre, false);
            std::string label = published ? "\"" + GFNameForPort(published) + "\"" : GFNameForPort(port);
            if (side == 0) {
                TxDrawString(c, label, portAttributes, DyPoint{x + 14, a.y - 6});
            } else {
                // Output labels end at x + w - 14, so their width has to be measured to find the
                // start.
                double lw = TxCurrentTextMeasurer().sizeOfString(label, portAttributes).width;
                TxDrawString(c, label, portAttributes, DyPoint{x + w - 14 - lw, a.y - 6});
            }
        }
    }

    // Painted last, so its colour tints the title, ports and labels as well.
    if (DyColor* overlay = _overlayColorForNode(node, view)) {
        double rgba[4];
        overlay->getRGBA(rgba);
        DyContextSetRGBFillColor(c, rgba[0], rgba[1], rgba[2], rgba[3]);
        DyContextBeginPath(c);
        _makeDyPathForNode(node, b, c);
        DyContextFillPath(c);
    }
    DyContextRestoreGState(c);
}

void GFNodeActor::drawSelectionRing(KsRGBA color, double width, GFNode* node, DyRect b, GFGraphView*) const {
    DyContext* c = KsView::currentContext();
    if (!c) return;
    DyContextSaveGState(c);
    fillWith(c, color);
    strokeWith(c, color);
    DyContextSetLineWidth(c, width);
    DyContextSetLineCap(c, DyLineCap::Round);
    DyContextSetLineJoin(c, DyLineJoin::Round);
    DyContextBeginPath(c);
    // A thicker ring is pushed outwards to stay clear of the node: width 2 leaves the bounds as
    // they are, width 4 grows them by 2 on each side.
    _makeDyPathForNode(node, DyRectInset(b, 2 - width, 2 - width), c);
    DyContextStrokePath(c);
    DyContextRestoreGState(c);
}

// Handles presses on ports only. Returning false for any other spot lets the view go on to select
// and move the node.
bool GFNodeActor::trackMouse(KsEvent* event, GFNode* node, DyRect bounds, GFGraphView* view) const {
    const DyPoint p = view->convertPointFromView(event->locationInWindow(), nullptr);
    GFPort* port = portForPoint(p, node, bounds);
    if (!port) return false;
    // A double click on a port removes every connection that starts or ends there.
    if (event->clickCount() >= 2) {
        GFGraph* graph = view->graph();
        if (graph && node->graph())
            for (GFConnection* connection : node->graph()->connections())
                if (connection->sourcePort() == port || connection->destinationPort() == port)
                    graph->deleteConnection(connection);
        return true;
    }
    // Runs until the connection gesture is over. The press counts as used whether or not a
    // connection was made.
    view->trackConnection(event, port, pointForPort(port, node, bounds));
    return true;
}
