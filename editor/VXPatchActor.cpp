/*
 * Draws the nodes of a patch graph and finds the port under a point. A table guarded by a lock
 * maps patch classes to actors. drawNode describes a node's look as a list of digests, looks the
 * list up in a shared cache, and on a miss paints the node into a layer and stores it; shadow and
 * port colours are added outside that image on each call. Anything new painted into the image
 * therefore needs a share in the digests. pointForPort places ports for both drawing and hit
 * testing, so the two agree. Coordinates grow downwards, and the layer helpers do the flipping.
 */
#include "editor/VXPatchActor.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "editor/GFGraphView.h"
#include "editor/VXPatchActorKinds.h"
#include "editor/VXPatchView.h"
#include "editor/model/GFNames.h"
#include "graph/GFLog.h"
#include "image/VXCache.h"
#include "platform/Dy/DyEffects.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"

KS_DEFINE_CLASS(VXPatchActor, GFNodeActor, ksFactory<VXPatchActor>())

namespace {
// Goes up once per image drawNode has to paint and stays put on a cache hit, so the difference
// between two readings is the number of misses.
std::atomic<uint64_t> generatedImages{0};

const DyImage* badgeOf(const GFNode* node) { return VXPatchActor::badgeImageOf(node); }
bool isSelected(const GFNode* node) { return VXPatchActor::isNodeSelected(node); }

// Runs along the top edge first and then round to the start, without closing the contour. The last
// arc ends where the path began, so filling works as it is, while callers adding a second contour
// close it first. r must not exceed half the width or height, or the edges would run backwards.
void addRoundedOutline(DyPath* path, double x0, double y0, double x1, double y1, double r) {
    DyPathMoveToPoint(path, nullptr, x0 + r, y0);
    DyPathAddLineToPoint(path, nullptr, x1 - r, y0);
    DyPathAddArc(path, nullptr, x1 - r, y0 + r, r, -M_PI / 2, 0, false);
    DyPathAddLineToPoint(path, nullptr, x1, y1 - r);
    DyPathAddArc(path, nullptr, x1 - r, y1 - r, r, 0, M_PI / 2, false);
    DyPathAddLineToPoint(path, nullptr, x0 + r, y1);
    DyPathAddArc(path, nullptr, x0 + r, y1 - r, r, M_PI / 2, M_PI, false);
    DyPathAddLineToPoint(path, nullptr, x0, y0 + r);
    DyPathAddArc(path, nullptr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2, false);
}

// The same shape traced the other way round. Under the nonzero winding rule an outer outline
// counts +1 and this one -1, so the inside sums to 0 and becomes a hole.
void addReverseRoundedOutline(DyPath* path, double x0, double y0, double x1, double y1, double r) {
    DyPathMoveToPoint(path, nullptr, x0 + r, y0);
    DyPathAddArc(path, nullptr, x0 + r, y0 + r, r, -M_PI / 2, -M_PI, true);
    DyPathAddLineToPoint(path, nullptr, x0, y1 - r);
    DyPathAddArc(path, nullptr, x0 + r, y1 - r, r, M_PI, M_PI / 2, true);
    DyPathAddLineToPoint(path, nullptr, x1 - r, y1);
    DyPathAddArc(path, nullptr, x1 - r, y1 - r, r, M_PI / 2, 0, true);
    DyPathAddLineToPoint(path, nullptr, x1, y0 + r);
    DyPathAddArc(path, nullptr, x1 - r, y0 + r, r, 0, -M_PI / 2, true);
    DyPathAddLineToPoint(path, nullptr, x0 + r, y0);
    DyPathCloseSubpath(path);
}

// A ring of two contours, the outer rectangle grown by `border`, the inner the rectangle itself.
void addRing(DyPath* path, DyRect b, double border, bool square) {
    double x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    // The half units put the edges on pixel centres. For a rectangle from 0 to 100 and a border of
    // 2.5, the outer contour runs from -2 to 102 and the inner from 0.5 to 99.5.
    double ox0 = x - border + 0.5, oy0 = y - border + 0.5, ox1 = x + w + border - 0.5, oy1 = y + h + border - 0.5;
    double ix0 = x + 0.5, iy0 = y + 0.5, ix1 = x + w - 0.5, iy1 = y + h - 0.5;
    if (square) {
        DyPathAddRect(path, nullptr, DyRectMake(ox0, oy0, ox1 - ox0, oy1 - oy0));
        DyPathMoveToPoint(path, nullptr, ix0, iy0);
        DyPathAddLineToPoint(path, nullptr, ix0, iy1);
        DyPathAddLineToPoint(path, nullptr, ix1, iy1);
        DyPathAddLineToPoint(path, nullptr, ix1, iy0);
        DyPathCloseSubpath(path);
        return;
    }
    // Adding the border to the radius keeps the corners concentric and the ring evenly thick. With
    // a border of 2.5 the outer arc of 8.5 starts from -2 and the inner arc of 6 from 0.5, so both
    // are centred at 6.5.
    addRoundedOutline(path, ox0, oy0, ox1, oy1, border + 6);
    DyPathCloseSubpath(path);
    addReverseRoundedOutline(path, ix0, iy0, ix1, iy1, 6);
}

void fillAxial(DyContext* c, DyPoint from, DyPoint to, const double c0[4], const double c1[4], double maxAlpha) {
    double a0[4], a1[4];
    // The end colours are copied into arrays that the shading function captures by value, so it
    // doesn't depend on the caller's arrays. Capturing the parameters would copy mere pointers.
    for (int k = 0; k < 4; ++k) a0[k] = c0[k], a1[k] = c1[k];
    Ref<DyShading> shading = DyShadingCreateAxial(
        from, to,
        [a0, a1, maxAlpha](double t, double rgba[4]) {
            for (int k = 0; k < 4; ++k) rgba[k] = std::clamp(a0[k] + (a1[k] - a0[k]) * t, 0.0, k == 3 ? maxAlpha : 1.0);
        },
        false, false);
    DyContextDrawShading(c, shading.get());
}

// Gives null for a node that is no patch, so callers have to test the result. The const is cast
// away because the patch accessors used here are called through a plain pointer.
VXPatch* patchOf(const GFNode* node) { return ksCast<VXPatch>(const_cast<GFNode*>(node)); }

int32_t executionModeOf(const GFNode* node) {
    VXPatch* patch = patchOf(node);
    return patch ? patch->_executionMode() : 0;
}

// Counts from 0, and 0 also stands for "not a consumer" and "no parent". Code that must tell these
// apart has to look at the execution mode too.
int64_t consumerOrderOf(const GFNode* node) {
    VXPatch* patch = patchOf(node);
    VXPatch* parent = patch ? patch->parentPatch() : nullptr;
    if (!parent || patch->_executionMode() != kVXExecutionModeConsumer) return 0;
    return int64_t(parent->orderForConsumerSubpatch(patch));
}

std::map<std::string, VXPatchActorGetter>& actorTable() {
    // The table is built on first use, so actors can be registered during static initialisation in
    // any order. It holds getters rather than actors, which puts off making a shared actor until a
    // node needs it. Hold actorTableLock around each access.
    static std::map<std::string, VXPatchActorGetter> table = {
        {"VXSplitter", [] { return static_cast<GFNodeActor*>(GFNodeActor::sharedActor<VXMiniPatchActor>()); }},
        {"VXMath", [] { return static_cast<GFNodeActor*>(GFNodeActor::sharedActor<VXCirclePatchActor>()); }},
        {"VXLogic", [] { return static_cast<GFNodeActor*>(GFNodeActor::sharedActor<VXCirclePatchActor>()); }},
    };
    return table;
}
std::mutex& actorTableLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

void VXRegisterPatchActor(const std::string& patchClassName, VXPatchActorGetter actor) {
    std::lock_guard<std::mutex> hold(actorTableLock());
    // A null getter removes the entry. The class then falls back to the entry of its nearest
    // registered superclass, or to the default actor.
    if (actor)
        actorTable()[patchClassName] = actor;
    else
        actorTable().erase(patchClassName);
}

GFNodeActor* VXPatchActorForNode(const GFNode* node) {
    VXPatchActorGetter found = nullptr;
    {
        // The walk starts at the node's own class and stops at the first entry, so the most
        // derived one wins. A subclass of VXMath without an entry of its own gets the circle
        // actor.
        std::lock_guard<std::mutex> hold(actorTableLock());
        for (KsClass* cls = node ? node->ksClass() : nullptr; cls && !found; cls = cls->superclass())
            if (auto it = actorTable().find(cls->name()); it != actorTable().end()) found = it->second;
    }
    // The getter runs after the lock is released. One that registered an actor itself would
    // otherwise block on the mutex this thread already holds.
    return found ? found() : GFNodeActor::sharedActor<VXInteractionPatchActor>();
}

VXCache* VXPatchEditorDrawingCache() {
    static Ref<VXCache> cache = VXCache::makeWithMaximumSize(67108864.0, 0, nullptr);
    return cache.get();
}

Ref<DyLayer> VXMakeTopDownLayer(DyContext* context, DySize size, double scale) {
    Ref<DyLayer> layer = DyLayerCreateWithContext(context, DySize{size.width * scale, size.height * scale}, nullptr);
    if (!layer) return nullptr;
    DyContext* l = DyLayerGetContext(layer.get());
    // Callers draw in unscaled units with y downwards. For a height of 44 and a scale of 2, y = 0
    // lands on device row 88, the top of the layer, and y = 44 on row 0.
    DyContextScaleCTM(l, scale, scale);
    DyContextTranslateCTM(l, 0, size.height);
    DyContextScaleCTM(l, 1, -1);
    return layer;
}

void VXDrawTopDownLayer(DyContext* c, DyRect r, DyLayer* layer) {
    // Images land bottom row first in a flipped context: mirror around the rectangle's middle.
    DyContextSaveGState(c);
    // Together with the flip this maps y to 2 * origin + height - y. A rectangle from 10 to 50
    // maps onto itself with its ends swapped, so the image turns over without moving.
    DyContextTranslateCTM(c, 0, 2 * r.origin.y + r.size.height);
    DyContextScaleCTM(c, 1, -1);
    DyContextDrawLayerInRect(c, r, layer);
    DyContextRestoreGState(c);
}

VXPatchActor::~VXPatchActor() = default;

Ref<DyColor> VXPatchActor::executionFlashColor() {
    static Ref<DyColor> red = DyColor::makeRGB(1, 0, 0, 0.9);
    return red;
}

Ref<DyColor> VXPatchActor::failureFlashColor() {
    static Ref<DyColor> black = DyColor::makeRGB(0, 0, 0, 0.9);
    return black;
}

uint64_t VXPatchActor::generatedNodeImageCount() { return generatedImages.load(); }

const DyImage* VXPatchActor::badgeImageOf(const GFNode* node) {
    const KsDictionary* info = node->_userInfo();
    const KsValue* v = info ? info->find(".badgeImage") : nullptr;
    const DyImage* image = v ? v->getIfObject<DyImage>() : nullptr;
    // An image without width or height counts as no badge, which also protects the division by the
    // height in _drawBadgeForNode.
    return image && image->width() > 0 && image->height() > 0 ? image : nullptr;
}

bool VXPatchActor::isNodeSelected(const GFNode* node) {
    const KsDictionary* info = node->_userInfo();
    // The presence of the key decides, not its value: an entry holding false still marks the node
    // as selected. Deselecting means removing the key.
    return info && info->contains(".selected");
}

TxTextAttributes VXPatchActor::textAttributes(const char* font, double size, double grey) {
    TxTextAttributes a;
    a.fontName = font;
    a.fontSize = size;
    a.rgba[0] = a.rgba[1] = a.rgba[2] = grey;
    return a;
}

TxTextAttributes VXPatchActor::_titleTextAttributesForNode(const GFNode*) const {
    return textAttributes("Helvetica-Bold", 10, 1);
}

TxTextAttributes VXPatchActor::_portTextAttributesForNode(const GFNode*) const {
    return textAttributes("Helvetica-Bold", 9, 1);
}

TxTextAttributes VXPatchActor::_patchTypeTextAttributesForNode(const GFNode*) const {
    return textAttributes("Helvetica-Bold", 8, 0.8);
}

KsRGBA VXPatchActor::_colorForNode(const GFNode* node) const {
    double alpha = isSelected(node) ? 0.8 : 0.73;
    switch (executionModeOf(node)) {
        case kVXExecutionModeConsumer: return KsRGBA{0.19, 0.45, 0.94, alpha};
        case kVXExecutionModeProvider: return KsRGBA{0.6, 0.0, 0.6, alpha};
        case kVXExecutionModeProcessor: break;
        default: {
            static std::once_flag logged;
            // The flag is shared by all nodes, so the message appears once per run instead of on
            // every redraw. Execution then leaves the switch and reaches the processor colour
            // below.
            std::call_once(logged, [&] {
                GFLog("Patch %@ has no valid execution mode; drawn as a processor", node->description());
            });
        }
    }
    return KsRGBA{0.0, 0.02, 0.0, alpha};
}

// Patches that can hold subpatches get square corners, unless their user information has a
// ".className" entry; its mere presence is enough. The body, selection ring and highlight all ask
// here, so their shapes match.
bool VXPatchActor::drawsSquare(const GFNode* node) {
    VXPatch* patch = patchOf(node);
    if (!patch || !patch->allowsSubpatches()) return false;
    const KsDictionary* info = node->_userInfo();
    return !(info && info->contains(".className"));
}

void VXPatchActor::_makeDyPathForNode(const GFNode* node, DyRect b, DyContext* context) const {
    // Half a unit inwards, a line one unit wide covers whole pixels: an edge at 2 is drawn at 2.5
    // and fills 2 to 3.
    double x0 = b.origin.x + 0.5, y0 = b.origin.y + 0.5;
    double x1 = b.origin.x + b.size.width - 0.5, y1 = b.origin.y + b.size.height - 0.5;
    Ref<DyPath> path = DyPathCreateMutable();
    if (drawsSquare(node)) {
        DyPathMoveToPoint(path.get(), nullptr, x0, y0);
        DyPathAddLineToPoint(path.get(), nullptr, x1, y0);
        DyPathAddLineToPoint(path.get(), nullptr, x1, y1);
        DyPathAddLineToPoint(path.get(), nullptr, x0, y1);
        DyPathAddLineToPoint(path.get(), nullptr, x0, y0);
    } else {
        addRoundedOutline(path.get(), x0, y0, x1, y1, 6);
    }
    // Replaces the context's current path and leaves it there; the caller decides whether to fill,
    // stroke or clip.
    DyContextBeginPath(context);
    DyContextAddPath(context, path.get());
}

void VXPatchActor::_makeSelectionPathForNode(const GFNode* node, float border, DyRect b, DyContext* context) const {
    Ref<DyPath> path = DyPathCreateMutable();
    addRing(path.get(), b, border, drawsSquare(node));
    DyContextBeginPath(context);
    DyContextAddPath(context, path.get());
}

DySize VXPatchActor::sizeForNode(const GFNode* node) const {
    DySize s = GFNodeActor::sizeForNode(node);
    s.width += 10;
    s.height += 1;
    // Makes room for the number and the two triangles that _drawOrderForNode puts at the right end
    // of the title row.
    if (executionModeOf(node) == kVXExecutionModeConsumer) s.width += kConsumerExtraWidth;
    return s;
}

// Returns -1 for an input, 1 for an output and 0 for a port that isn't on the node. The comma
// expressions store the position first and then return the sign; with 0, *index is left untouched.
int VXPatchActor::directionOfPort(const GFPort* port, const GFNode* node, size_t* index) {
    std::vector<GFPort*> inputs = node->inputPorts();
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i] == port) return *index = i, -1;
    std::vector<GFPort*> outputs = node->outputPorts();
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i] == port) return *index = i, 1;
    return 0;
}

DyPoint VXPatchActor::pointForPort(const GFPort* port, const GFNode* node, DyRect b) const {
    size_t i = 0;
    int d = directionOfPort(port, node, &i);
    if (d == 0) return DyPoint{0, 0};
    // Rows are 12 units apart, the first 31 below the top. In a node at the origin and 100 wide,
    // the third input sits at (10, 55) and the third output at (90, 55).
    double y = b.origin.y + 31 + 12 * double(i);
    return DyPoint{d < 0 ? b.origin.x + 10 : b.origin.x + b.size.width - 10, y};
}

GFPort* VXPatchActor::portForPoint(DyPoint p, const GFNode* node, DyRect b) const {
    for (int side = 0; side < 2; ++side)
        for (GFPort* port : side == 0 ? node->inputPorts() : node->outputPorts()) {
            DyPoint q = pointForPort(port, node, b);
            // The boxes reach slightly past the node's sides: at a width of 100, an input covers
            // -1 to 15 and an output 86 to 102. They are 9 high in rows of 12, so neighbours in a
            // column don't overlap.
            DyRect r = DyRectMake(side == 0 ? q.x - 11 : q.x - 4, q.y - 4, 16, 9);
            if (r.origin.x <= p.x && p.x < r.origin.x + 16 && r.origin.y <= p.y && p.y < r.origin.y + 9) return port;
        }
    return nullptr;
}

GFPort* VXPatchActor::_portForPoint(DyPoint p, const GFNode* node, DyRect b, DyRect* outBounds) const {
    auto contains = [&](DyRect r) {
        return r.origin.x <= p.x && p.x < r.origin.x + r.size.width && r.origin.y <= p.y &&
               p.y < r.origin.y + r.size.height;
    };
    for (int side = 0; side < 2; ++side) {
        std::vector<GFPort*> ports = side == 0 ? node->inputPorts() : node->outputPorts();
        for (GFPort* port : ports) {
            DyPoint q = pointForPort(port, node, b);
            DyRect box = DyRectMake(q.x - 4, q.y - 4, 9, 9);
            // Without outBounds the box is the 9-unit square grown by 2 on each side. At 13 units
            // it is taller than a row, so neighbours share one unit and the earlier port wins
            // there. With outBounds it stretches over the label instead, to the right for inputs
            // and to the left for outputs, and is reported only on a hit.
            if (!outBounds) {
                box = DyRectInset(box, -2, -2);
            } else {
                double extra = labelWidthForPort(port, node) + 2;
                box.size.width += extra;
                if (side == 1) box.origin.x -= extra;
            }
            if (contains(box)) {
                if (outBounds) *outBounds = box;
                return port;
            }
        }
    }
    return nullptr;
}

double VXPatchActor::imageZoomForView(const GFGraphView* view) {
    if (!view) return 1;
    const double scale = 1;  // headless and X11 windows draw one pixel per unit
    // Rounding to quarters lets nearby zoom factors share one cached image: 1.1 becomes 1 and 1.13
    // becomes 1.25. Below 0.125 the result is 0, which would give an empty layer, so the next line
    // answers 1.
    float q = float(std::round(4 * double(view->_zoomFactor())) / 4);
    if (q < 0.1f) return 1;
    return double(float(q * scale));
}

// Fills the first four entries of out. The size goes in but the position doesn't, so a node that
// is merely moved keeps its image. A node outside a graph gets an empty key.
void VXPatchActor::_identityDigests(const GFNode* node, DyRect b, double zoom, VXMD5* out) {
    GFGraph* graph = node->graph();
    out[0] = VXMD5WithString("node");
    const double sizes[3] = {zoom, b.size.width, b.size.height};
    out[1] = VXMD5WithDoubles(3, sizes);
    out[2] = VXMD5WithString(node->className());
    out[3] = VXMD5WithString(graph ? graph->keyForNode(node).value_or("") : "");
}

VXMD5 VXPatchActor::_overlayDigest(const GFNode* node) const {
    DyColor* overlay = _overlayColorForNode(node, nullptr);
    if (!overlay) return VXMD5WithString("none");
    // Hashes the component values rather than the object, so equal colours held by different
    // objects give the same digest.
    const std::vector<double>& c = overlay->components();
    return VXMD5WithBytes(c.data(), c.size() * sizeof(double));
}

VXMD5 VXPatchActor::_marksDigest(const GFNode* node) {
    const int64_t marks[2] = {isSelected(node) ? 1 : 0, badgeOf(node) ? 1 : 0};
    return VXMD5WithIntegers(2, marks);
}

const VXMD5* VXPatchActor::nodeMD5List(GFNode* node, DyRect b, GFGraphView*, double zoom, size_t* outCount) const {
    // The caller gets a pointer to this one static array. The next call overwrites it, so copy
    // what has to last, and never run two calls at the same time.
    static VXMD5 list[kNodeDigestCount];
    VXPatch* patch = patchOf(node);
    _identityDigests(node, b, zoom, list);
    // The name straight from the node's information when it holds one, as GFNameForNode answers.
    const KsDictionary* info = node->_userInfo();
    const std::string* name = info ? info->findString("name") : nullptr;
    list[4] = name ? VXMD5WithString(*name) : VXMD5WithString(GFNameForNode(node));
    // The order alone is ambiguous, being 0 for the first consumer and for every other kind of
    // patch. The mode beside it separates the two.
    const int64_t order[2] = {consumerOrderOf(node), patch ? patch->_executionMode() : 0};
    list[5] = VXMD5WithIntegers(2, order);
    list[6] = _marksDigest(node);
    list[7] = _overlayDigest(node);
    // One buffer for the port names, reused from call to call like the digest list.
    static std::string names;
    names.clear();
    // The node's own port lists, walked in place rather than copied.
    for (const GFList* ports : {node->_inputPorts(), node->_outputPorts()}) {
        if (!ports) continue;
        for (const KsValue& v : *ports) {
            const auto* port = static_cast<const GFPort*>(v.getIfObject());
            // A published port is drawn with quotes round its name, so publishing one has to
            // change the digest. The dash added below does that.
            names += GFNameForPort(port);
            if (GFPublishedPortForPort(port)) names += "-";
        }
    }
    list[8] = VXMD5WithString(names);
    // Layers are created for a particular context, so its address is part of the key and an image
    // made for one context isn't picked up for another.
    list[9] = VXMD5WithPointer(KsView::currentContext());
    *outCount = kNodeDigestCount;
    return list;
}

void VXPatchActor::drawNode(GFNode* node, DyRect b, GFGraphView* view) const {
    DyContext* c = KsView::currentContext();
    if (!c) return;
    const double w = b.size.width, h = b.size.height;
    const double z = imageZoomForView(view);
    size_t count = 0;
    const VXMD5* list = nodeMD5List(node, b, view, z, &count);
    VXCache* cache = VXPatchEditorDrawingCache();
    Ref<VXCache> match = cache->subcacheMatchingMd5List(list, nullptr, count);
    Ref<KsObject> found = match ? match->copyAnyResource() : nullptr;
    Ref<DyLayer> image(ksCast<DyLayer>(found.get()));
    if (!image) {
        std::vector<VXMD5> key(list, list + count);  // drawing may overwrite the shared buffer
        if (GFDebuggingLevel() & 32)
            GFDebug("Generating Node %@ %@", node->className(),
                    node->graph() ? node->graph()->keyForNode(node).value_or("") : "");
        image = VXMakeTopDownLayer(c, DySize{w + 4, h + 4}, z);
        if (!image) return;
        ++generatedImages;
        DyContext* l = DyLayerGetContext(image.get());
        // The margin of 2 is just what the selection ring needs: with its border of 2.5 and the
        // half-unit inset, its outer edge falls exactly on 0. A wider ring needs a larger margin
        // here, in the layer size and in the final drawing rectangle.
        DyRect inner = DyRectMake(2, 2, w, h);
        // Painted from back to front: the ring lies beneath the body, and the overlay tints the
        // body before title and ports go on top, so it doesn't cover the text.
        if (isSelected(node)) _drawSelectionForNode(node, inner, l);
        _drawNode(node, inner, l);
        DyContextSetShadowWithColor(l, DySize{0, 0}, 0, nullptr);
        _drawOverlayForNode(node, inner, false, view, l);
        _drawTitleForNode(node, inner, l);
        _drawPortsForNode(node, inner, view, l);
        // The cost is four bytes per pixel, margin included. A node of 100 by 40 at zoom 2 counts
        // as 4 * 104 * 44 * 4 = 73,216.
        cache->addResource(image.get(), 4 * (w + 4) * (h + 4) * z * z, 1, key.data(), key.size());
    }
    if (view && view->drawsShadows()) {
        Ref<DyColor> shadow = DyColor::makeRGB(0, 0, 0, 2.0 / 3);
        // Set on the target context just before the finished image is drawn, so the shadow follows
        // the whole picture and is never stored in the cache.
        DyContextSetShadowWithColor(c, DySize{1, -2}, 6, shadow.get());
    }
    VXDrawTopDownLayer(c, DyRectMake(b.origin.x - 2, b.origin.y - 2, w + 4, h + 4), image.get());
    // Connections aren't part of the digest list, so their colours have to be painted afresh over
    // the image.
    _drawPortColorsForNode(node, b, view, c);
}

void VXPatchActor::_drawNode(GFNode* node, DyRect b, DyContext* c) const {
    KsRGBA fill = _colorForNode(node);
    DyContextSetRGBFillColor(c, fill.r, fill.g, fill.b, fill.a);
    DyContextSetRGBStrokeColor(c, 0, 0, 0, 1);
    _makeDyPathForNode(node, b, c);
    DyContextDrawPath(c, DyPathDrawingMode::FillStroke);
    _drawBackgroundGradientLayerForNode(node, b, 24, c);
    _drawHighLightForNode(node, b, c);
    DyContextSaveGState(c);
    DyContextSetLineWidth(c, 0.7);
    // The gradients and the highlight have painted over the inner half of the first stroke, so the
    // outline is drawn again, thinner, to make the edge crisp.
    _makeDyPathForNode(node, b, c);
    DyContextStrokePath(c);
    DyContextRestoreGState(c);
}

// r is the height of the glossy band at the top, not a radius. Two layers go over the fill: white
// gloss clipped to that band, then a shade over the full height.
void VXPatchActor::_drawBackgroundGradientLayerForNode(GFNode* node, DyRect b, double r, DyContext* c) const {
    const bool processor = executionModeOf(node) == kVXExecutionModeProcessor;
    const double x = b.origin.x, y = b.origin.y;
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    {
        const double comps[12] = {1, 1, 1, 0.35, 1, 1, 1, processor ? 0.25 : 0.35, 1, 1, 1, processor ? 0.08 : 0.15};
        const double locations[3] = {0, 0.1, 1};
        Ref<DyGradient> gloss = DyGradientCreateWithColorComponents(rgb.get(), comps, locations, 3);
        DyContextSaveGState(c);
        _makeDyPathForNode(node, b, c);
        DyContextClip(c);
        DyContextClipToRect(c, DyRectMake(x, y, b.size.width, r));
        DyContextDrawLinearGradient(c, gloss.get(), DyPoint{x, y}, DyPoint{x, y + r + 1}, 0);
        DyContextRestoreGState(c);
    }
    {
        // A processor's shade runs from light grey to black, both at 0.2 alpha. The other modes
        // start fully transparent, so their own colour shows at the top and darkens downwards.
        const double comps[8] = {
            processor ? 0.9 : 0, processor ? 0.9 : 0, processor ? 0.9 : 0, processor ? 0.2 : 0, 0, 0, 0, 0.2};
        Ref<DyGradient> shade = DyGradientCreateWithColorComponents(rgb.get(), comps, nullptr, 2);
        DyContextSaveGState(c);
        _makeDyPathForNode(node, b, c);
        DyContextClip(c);
        DyContextDrawLinearGradient(c, shade.get(), DyPoint{x, y}, DyPoint{x, y + b.size.height}, 0);
        DyContextRestoreGState(c);
    }
}

void VXPatchActor::_drawHighLightForNode(GFNode* node, DyRect b, DyContext* c) const {
    const double x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
    DyContextSaveGState(c);
    if (drawsSquare(node)) {
        Ref<DyPath> line = DyPathCreateMutable();
        DyPathMoveToPoint(line.get(), nullptr, x + 1, y + 1.5);
        DyPathAddLineToPoint(line.get(), nullptr, x + w - 1, y + 1.5);
        DyContextSetRGBStrokeColor(c, 0.8, 0.8, 0.8, 0.9);
        DyContextBeginPath(c);
        DyContextAddPath(c, line.get());
        DyContextStrokePath(c);
    } else {
        Ref<DyPath> ring = DyPathCreateMutable();
        addRoundedOutline(ring.get(), x + 1.5, y + 1, x + w - 1.5, y + h - 2, 5);
        DyPathCloseSubpath(ring.get());
        // One unit inside the first outline and traced in reverse, this leaves a rim one unit wide
        // as the clip.
        addReverseRoundedOutline(ring.get(), x + 2.5, y + 2, x + w - 2.5, y + h - 3, 4);
        DyContextBeginPath(c);
        DyContextAddPath(c, ring.get());
        DyContextClip(c);
        const double c0[4] = {0.9, 0.9, 0.9, 0}, c1[4] = {0.9, 0.9, 0.9, 1};
        // Alpha rises from 0 at y + 6 towards 1 at y but is capped at 0.6. It reaches the cap at y
        // + 2.4 and stays level up to the top edge.
        fillAxial(c, DyPoint{0, y + 6}, DyPoint{0, y}, c0, c1, 0.6);
    }
    DyContextRestoreGState(c);
}

void VXPatchActor::_drawSelectionForNode(GFNode* node, DyRect b, DyContext* c) const {
    DyContextSaveGState(c);
    _makeSelectionPathForNode(node, 2.5f, b, c);
    DyContextClip(c);
    const double c0[4] = {1.0, 0.6, 0.1, 1}, c1[4] = {1.0, 0.9, 0.3, 1};
    // These ends are layer coordinates and ignore b's origin: they rely on drawNode's inner
    // rectangle starting at (2, 2). For a height of 40 they run from 44, the bottom of the layer,
    // to -2, just above its top.
    fillAxial(c, DyPoint{0, b.size.height + 4}, DyPoint{0, -2}, c0, c1, 1);
    DyContextRestoreGState(c);
}

void VXPatchActor::_drawTitle(const std::string& text, DyContext* c, DyPoint baseline,
                              const TxTextAttributes& a) const {
    DyContextSaveGState(c);
    // Text is placed by its top, so the font size is taken off the baseline: size 10 on baseline
    // 12 starts at 2. The dark copy goes first and 0.4 lower, and shows as a thin shadow below the
    // letters.
    DyPoint top{baseline.x + 0.3, baseline.y - a.fontSize};
    TxTextAttributes dark = a;
    dark.rgba[0] = dark.rgba[1] = dark.rgba[2] = 0;
    dark.rgba[3] = 0.5;
    TxDrawString(c, text, dark, DyPoint{top.x, top.y + 0.4});
    TxDrawString(c, text, a, top);
    DyContextRestoreGState(c);
}

void VXPatchActor::_drawString(const std::string& text, DyContext* c, DyPoint baseline,
                               const TxTextAttributes& a) const {
    TxTextAttributes opaque = a;
    // Port names are always drawn opaque, whatever alpha the attributes carry.
    opaque.rgba[3] = 1;
    DyContextSaveGState(c);
    TxDrawString(c, text, opaque, DyPoint{baseline.x + 0.3, baseline.y - a.fontSize});
    DyContextRestoreGState(c);
}

double VXPatchActor::_drawBadgeForNode(GFNode* node, DyRect b, DyContext* c) const {
    const DyImage* badge = badgeOf(node);
    if (!badge) return 0;
    // Scales the badge to a height of 12 and keeps its proportions. An image of 64 by 32 becomes
    // 24 wide, and the method returns 26, the distance the title has to move right.
    double bw = 12 * double(badge->width()) / double(badge->height());
    DyContextSaveGState(c);
    // The origin goes to the badge's bottom edge before the flip, because images are drawn upwards
    // from there.
    DyContextTranslateCTM(c, b.origin.x + 120.0 / 31, b.origin.y + 6 + 12);
    DyContextScaleCTM(c, 1, -1);
    DyContextDrawImage(c, DyRectMake(0, 0, bw, 12), badge);
    DyContextRestoreGState(c);
    return bw + 2;
}

double VXPatchActor::_drawOrderForNode(GFNode* node, DyRect b, DyContext* c) const {
    if (executionModeOf(node) != kVXExecutionModeConsumer) return 0;
    const double x = b.origin.x, y = b.origin.y, w = b.size.width;
    TxTextAttributes a = _titleTextAttributesForNode(node);
    // Shown counting from 1. The text ends 13 units before the right edge, clear of the triangles,
    // which take up 9 to 4 units before it.
    std::string text = std::to_string(consumerOrderOf(node) + 1);
    double tw = TxCurrentTextMeasurer().sizeOfString(text, a).width;
    _drawTitle(text, c, DyPoint{x + w - tw - 13, y + 15.5}, a);
    auto triangles = [&](double dy) {
        Ref<DyPath> p = DyPathCreateMutable();
        DyPathMoveToPoint(p.get(), nullptr, x + w - 9, y + 11.5 + dy);
        DyPathAddLineToPoint(p.get(), nullptr, x + w - 4, y + 11.5 + dy);
        DyPathAddLineToPoint(p.get(), nullptr, x + w - 6.5, y + 8.5 + dy);
        DyPathCloseSubpath(p.get());
        DyPathMoveToPoint(p.get(), nullptr, x + w - 9, y + 12.5 + dy);
        DyPathAddLineToPoint(p.get(), nullptr, x + w - 4, y + 12.5 + dy);
        DyPathAddLineToPoint(p.get(), nullptr, x + w - 6.5, y + 15.5 + dy);
        DyPathCloseSubpath(p.get());
        DyContextBeginPath(c);
        DyContextAddPath(c, p.get());
        DyContextFillPath(c);
    };
    DyContextSaveGState(c);
    DyContextSetRGBFillColor(c, 0, 0, 0, 0.5);
    // A half-transparent black copy 0.4 higher goes first and gives the white triangles a dark
    // upper edge.
    triangles(-0.4);
    DyContextSetRGBFillColor(c, 1, 1, 1, 1);
    triangles(0);
    DyContextRestoreGState(c);
    return tw;
}

void VXPatchActor::_drawTitleForNode(GFNode* node, DyRect b, DyContext* c) const {
    // The badge has to come first, since its return value sets where the title starts: x + 6
    // without a badge, x + 32 with one that returns 26.
    double room = _drawBadgeForNode(node, b, c);
    _drawOrderForNode(node, b, c);
    _drawTitle(GFNameForNode(node), c, DyPoint{b.origin.x + 6 + room, b.origin.y + 12},
               _titleTextAttributesForNode(node));
}

void VXPatchActor::_drawNameForPort(GFPort* port, GFNode* node, DyPoint p, DyRect, DyContext* c) const {
    TxTextAttributes a = _portTextAttributesForNode(node);
    GFPort* published = GFPublishedPortForPort(port);
    std::string text = published ? "\"" + GFNameForPort(published) + "\"" : GFNameForPort(port);
    DySize size = TxCurrentTextMeasurer().sizeOfString(text, a);
    size_t index = 0;
    bool input = directionOfPort(port, node, &index) < 0;
    double x = input ? p.x + 8 : p.x - 8 - size.width;
    // _drawString takes the font size off again, so the text's top ends up at p.y + 1 - height /
    // 2, which centres the name one unit below the port's centre.
    _drawString(text, c, DyPoint{x, p.y + a.fontSize + 1 - size.height / 2}, a);
}

// Builds a recessed disc in two layers. The inner one holds the colour and a frame whose shadow
// falls into its round hole; the outer one clips that to a circle, which cuts the frame away and
// leaves the shadow inside the rim. Returns null if either layer can't be made.
Ref<DyLayer> VXPatchActor::_createPortRingWithColor(KsRGBA k, DyContext* context, double z) const {
    Ref<DyLayer> outer = DyLayerCreateWithContext(context, DySize{6 * z, 6 * z}, nullptr);
    if (!outer) return nullptr;
    DyContext* oc = DyLayerGetContext(outer.get());
    Ref<DyLayer> inner = DyLayerCreateWithContext(oc, DySize{6 * z, 6 * z}, nullptr);
    if (!inner) return nullptr;
    DyContext* ic = DyLayerGetContext(inner.get());
    DyContextScaleCTM(ic, z, z);
    DyContextSetRGBFillColor(ic, k.r, k.g, k.b, k.a);
    DyContextFillRect(ic, DyRectMake(0, 0, 6, 6));
    Ref<DyPath> frame = DyPathCreateMutable();
    DyPathAddRect(frame.get(), nullptr, DyRectMake(-0.9 * z, -0.9 * z, 6 + 2.7 * z, 6 + 2.7 * z));
    // The circle runs the negative way round to cut a hole in the rectangle. The rectangle reaches
    // past the layer on every side, so its outer edges don't show.
    DyPathAddArc(frame.get(), nullptr, 3, 3, 3, 0, -2 * M_PI, true);
    DyPathCloseSubpath(frame.get());
    Ref<DyColor> shadow = DyColor::makeRGB(0, 0, 0, 0.6);
    DyContextSetShadowWithColor(ic, DySize{0, 0.9 * z}, 0, shadow.get());
    DyContextBeginPath(ic);
    DyContextAddPath(ic, frame.get());
    DyContextFillPath(ic);
    DyContextScaleCTM(oc, z, z);
    Ref<DyPath> disc = DyPathCreateMutable();
    DyPathAddEllipseInRect(disc.get(), nullptr, DyRectMake(0, 0, 6, 6));
    DyContextBeginPath(oc);
    DyContextAddPath(oc, disc.get());
    DyContextClip(oc);
    DyContextDrawLayerInRect(oc, DyRectMake(0, 0, 6, 6), inner.get());
    return outer;
}

void VXPatchActor::_drawPortsForNode(GFNode* node, DyRect b, GFGraphView* view, DyContext* c) const {
    double zoom = view ? double(view->_zoomFactor()) : 1;
    // A zoom of 0 would ask for a ring layer without any size, so it counts as 1. The one ring is
    // then reused for all ports of the node.
    double z = zoom == 0 ? 1 : double(float(zoom));
    Ref<DyLayer> ring = _createPortRingWithColor(KsRGBA{1, 1, 1, 1}, c, z);
    for (int side = 0; side < 2; ++side)
        for (GFPort* port : side == 0 ? node->inputPorts() : node->outputPorts()) {
            DyPoint p = pointForPort(port, node, b);
            DyContextDrawLayerInRect(c, DyRectMake(p.x - 3, p.y - 3, 6, 6), ring.get());
            _drawNameForPort(port, node, p, b, c);
        }
}

void VXPatchActor::_drawPortColorsForNode(GFNode* node, DyRect b, GFGraphView* view, DyContext* c) const {
    auto* patchView = ksCast<VXPatchView>(view);
    DyContextSaveGState(c);
    // drawNode may have just set the node's shadow on this same context, and the dots must not
    // cast one.
    DyContextSetShadowWithColor(c, DySize{0, 0}, 0, nullptr);
    for (int side = 0; side < 2; ++side)
        for (GFPort* port : side == 0 ? node->inputPorts() : node->outputPorts()) {
            std::optional<KsRGBA> color;
            if (GFPublishedPortForPort(port)) {
                color = KsRGBA{0, 1, 0, 1};
            } else if (GFConnection* k = _portIsConnected(port, view)) {
                // Being published takes precedence over any connection. In a view that is no
                // VXPatchView a connection counts as type 3. Types outside 1 to 5 set no colour,
                // so the port keeps its bare ring, as an unconnected one does.
                int32_t type = patchView ? patchView->connectionTypeForConnection(k) : 3;
                if (type == 1)
                    color = KsRGBA{0.5, 0.5, 0.5, 1};
                else if (type >= 2 && type <= 5)
                    color = VXPatchView::colorForConnectionType(type);
            }
            if (!color) continue;
            DyPoint p = pointForPort(port, node, b);
            Ref<DyPath> dot = DyPathCreateMutable();
            // The dot is 4 units wide inside a ring of 6, so one unit of the ring stays visible
            // all round.
            DyPathAddEllipseInRect(dot.get(), nullptr, DyRectMake(p.x - 2, p.y - 2, 4, 4));
            DyContextSetRGBFillColor(c, color->r, color->g, color->b, color->a);
            DyContextBeginPath(c);
            DyContextAddPath(c, dot.get());
            DyContextFillPath(c);
        }
    DyContextRestoreGState(c);
}

void VXPatchActor::_drawOverlayForNode(GFNode* node, DyRect b, bool stroke, GFGraphView* view, DyContext* c) const {
    DyColor* overlay = _overlayColorForNode(node, view);
    if (!overlay) return;
    const std::vector<double>& k = overlay->components();
    double rgba[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < 4 && i < k.size(); ++i) rgba[i] = k[i];
    // Two components mean grey and alpha. For (0.5, 0.3) the loop has put 0.3 into green; this
    // turns it into 0.5, 0.5, 0.5 with alpha 0.3. A colour of three components keeps the alpha of
    // 1 set above.
    if (k.size() == 2) rgba[1] = rgba[2] = k[0], rgba[3] = k[1];
    DyContextSaveGState(c);
    _makeDyPathForNode(node, b, c);
    if (stroke) {
        DyContextSetRGBStrokeColor(c, rgba[0], rgba[1], rgba[2], rgba[3]);
        DyContextSetLineWidth(c, 7.5);
        DyContextStrokePath(c);
    } else {
        DyContextSetRGBFillColor(c, rgba[0], rgba[1], rgba[2], rgba[3]);
        DyContextFillPath(c);
    }
    DyContextRestoreGState(c);
}
