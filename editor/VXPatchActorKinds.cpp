/*
 * Three special looks for patches, each changing the size, port positions and drawing that
 * VXPatchActor gives. The mini actor puts everything on one title line, the circle actor shows
 * operators between its operands, and the interaction actor lifts a lone interaction port into the
 * title. In each of them size, pointForPort and drawing rest on the same fixed distances, so a
 * change to one has to be followed in the others. Ports are told apart through directionOfPort,
 * which gives a negative number for an input, a positive one for an output and 0 for a port that
 * is not the node's.
 */
#include "editor/VXPatchActorKinds.h"

#include <cmath>

#include "editor/GFGraphView.h"
#include "editor/model/GFNames.h"
#include "patches/values/math/VXLogic.h"
#include "patches/values/math/VXMath.h"
#include "patches/visual/VXImageFilter.h"
#include "platform/Dy/DyEffects.h"
#include "render/VXInteractionPort.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

KS_DEFINE_CLASS(VXMiniPatchActor, VXPatchActor, ksFactory<VXMiniPatchActor>())
KS_DEFINE_CLASS(VXCirclePatchActor, VXPatchActor, ksFactory<VXCirclePatchActor>())
KS_DEFINE_CLASS(VXInteractionPatchActor, VXPatchActor, ksFactory<VXInteractionPatchActor>())

namespace {
const DyImage* badgeOf(const GFNode* node) { return VXPatchActor::badgeImageOf(node); }

// Anything but an index port counts as 0, so such an operator input shows the first name of the
// menu.
int64_t integerValueOf(const GFPort* port) {
    if (auto* index = ksCast<VXIndexPort>(const_cast<GFPort*>(port))) return int64_t(index->indexValue());
    return 0;
}
}  // namespace

// ---- mini ----

DySize VXMiniPatchActor::sizeForNode(const GFNode* node) const {
    double w = TxCurrentTextMeasurer().sizeOfString(GFNameForNode(node), _titleTextAttributesForNode(node)).width + 32;
    // The badge is scaled to a height of 12 and followed by a gap of 5: one of 32 by 16 adds 24 +
    // 5 = 29. The conversion to double keeps the division from cutting off the fraction.
    if (const DyImage* badge = badgeOf(node)) w += 12 * double(badge->width()) / double(badge->height()) + 5;
    return DySize{w, kHeight};
}

// The index plays no part: inputs share one point at the left and outputs one at the right. On a
// node at x 100 and 92 wide these are x 110 and 182.
DyPoint VXMiniPatchActor::pointForPort(const GFPort* port, const GFNode* node, DyRect b) const {
    size_t i = 0;
    int d = directionOfPort(port, node, &i);
    if (d == 0) return DyPoint{0, 0};
    return DyPoint{d < 0 ? b.origin.x + 10 : b.origin.x + b.size.width - 10, b.origin.y + 8};
}

void VXMiniPatchActor::_drawBackgroundGradientLayerForNode(GFNode* node, DyRect b, double, DyContext* c) const {
    const double x = b.origin.x, y = b.origin.y;
    Ref<DyColorSpace> rgb = DyColorSpaceCreateDeviceRGB();
    const double comps[16] = {1, 1, 1, 0.3, 1, 1, 1, 0.2, 1, 1, 1, 0.05, 1, 1, 1, 0};
    // The stops at 0.5 and 0.51 lie almost together, so the white drops sharply from 0.2 to 0.05
    // at half height. That makes the edge of the gloss.
    const double locations[4] = {0, 0.5, 0.51, 1};
    Ref<DyGradient> gloss = DyGradientCreateWithColorComponents(rgb.get(), comps, locations, 4);
    DyContextSaveGState(c);
    DyContextClipToRect(c, DyRectMake(x + 1, y, b.size.width - 1, b.size.height));
    // The node's shape becomes a second clip on top of the rectangle, so the gloss stays inside
    // both. The saved state takes both clips away again.
    _makeDyPathForNode(node, b, c);
    DyContextClip(c);
    DyContextDrawLinearGradient(c, gloss.get(), DyPoint{x + 1, y}, DyPoint{x + 1, y + b.size.height}, 0);
    DyContextRestoreGState(c);
}

void VXMiniPatchActor::_drawTitleForNode(GFNode* node, DyRect b, DyContext* c) const {
    // The badge comes first because the room it takes moves the title to the right.
    double room = _drawBadgeForNode(node, b, c);
    _drawTitle(GFNameForNode(node), c, DyPoint{b.origin.x + 14 + room, b.origin.y + 12},
               _titleTextAttributesForNode(node));
}

// For a node 92 wide the title runs from 17 to 75, and for a consumer to 65, which leaves the
// layer badge at 68 free. The right and lower edges do not belong to it.
bool VXMiniPatchActor::pointInTitleRect(DyPoint p, const GFNode* node, DyRect b) const {
    auto* patch = ksCast<VXPatch>(const_cast<GFNode*>(node));
    double width = b.size.width - (patch && patch->isConsumer() ? 44 : 34);
    return p.x >= b.origin.x + 17 && p.x < b.origin.x + 17 + width && p.y >= b.origin.y && p.y < b.origin.y + 16;
}

// The title is also written as the name of the first input and the first output, so the node and
// the ports it stands for are called the same. Each write is undoable; a side without ports is
// passed over.
void VXMiniPatchActor::setTitleForNode(const std::string& title, GFNode* node) const {
    std::vector<GFPort*> inputs = node->inputPorts(), outputs = node->outputPorts();
    for (GFPort* port : {inputs.empty() ? nullptr : inputs[0], outputs.empty() ? nullptr : outputs[0]})
        if (port) node->setUndoableValue(KsValue(title), port->key().value_or("") + ".userInfo.name", true);
    node->setUndoableValue(KsValue(title), "userInfo.name", true);
}

// ---- circle ----

std::vector<std::string> VXCirclePatchActor::operatorNames(const GFNode* node) {
    std::optional<KsDictionary> attributes = node->xmlAttributes();
    const KsArray* menu = nullptr;
    if (attributes && ksCast<VXMath>(const_cast<GFNode*>(node))) {
        if (const KsDictionary* d = attributes->findDict("_operationAttributes")) menu = d->findArray("operationMenu");
    } else if (attributes) {
        if (const KsDictionary* d = attributes->findDict("inputAttributes"))
            if (const KsDictionary* op = d->findDict("inputOperation")) menu = op->findArray("menu");
    }
    std::vector<std::string> names;
    if (menu)
        for (const KsValue& v : *menu) names.push_back(v.getIfString() ? *v.getIfString() : std::string());
    return names;
}

TxTextAttributes VXCirclePatchActor::_portTextAttributesForNode(const GFNode*) const {
    return textAttributes("DejaVuSans-Bold", 10, 1);
}

// Measured with the widest operator name, not the current one, so the node keeps its width when
// the operator changes. Three inputs give a height of (3 / 2 + 1) * 12 + 1 = 25, and five give 37.
DySize VXCirclePatchActor::sizeForNode(const GFNode* node) const {
    const char* widest = ksCast<VXLogic>(const_cast<GFNode*>(node)) ? "NAND" : "MAX";
    double s = TxCurrentTextMeasurer().sizeOfString(widest, _portTextAttributesForNode(node)).width;
    size_t n = node->inputPorts().size();
    return DySize{s + 26, double(n / 2 + 1) * 12 + 1};
}

DyPoint VXCirclePatchActor::pointForPort(const GFPort* port, const GFNode* node, DyRect b) const {
    size_t i = 0;
    int d = directionOfPort(port, node, &i);
    const double x = b.origin.x, y = b.origin.y, w = b.size.width;
    if (d > 0) return DyPoint{x + w - 7, y + 6};
    if (d == 0) return DyPoint{0, 0};
    // Even inputs are operands at the left edge, odd ones operators in the middle, half a row
    // lower. Inputs 0 to 3 lie at y + 6, 12, 18 and 24.
    if (i % 2 == 0) return DyPoint{x + 7, y + 6 + 12 * double(i / 2)};
    return DyPoint{x + w / 2, y + 12 + 12 * double((i - 1) / 2)};
}

GFPort* VXCirclePatchActor::_portForPoint(DyPoint p, const GFNode* node, DyRect b, DyRect* outBounds) const {
    GFPort* port = VXPatchActor::_portForPoint(p, node, b, nullptr);
    // The bounds are a 9 by 9 square round the mouse point, not round the port, which is why the
    // base class is given no pointer for them.
    if (port && outBounds) *outBounds = DyRectMake(p.x - 4, p.y - 4, 9, 9);
    return port;
}

void VXCirclePatchActor::_makeDyPathForNode(const GFNode*, DyRect b, DyContext* c) const {
    DyContextBeginPath(c);
    _GFMakeCirclePath(c, b, 6);
}

// The outer outline runs the opposite way to the inner one, so the two cancel inside under a
// nonzero winding fill and only the border is covered.
void VXCirclePatchActor::_makeSelectionPathForNode(const GFNode*, float border, DyRect b, DyContext* c) const {
    DyContextBeginPath(c);
    _GFMakeReverseCirclePath(c, DyRectInset(b, -border, -border), border + 6);
    _GFMakeCirclePath(c, b, 6);
}

void VXCirclePatchActor::_drawPortsForNode(GFNode* node, DyRect b, GFGraphView* view, DyContext* c) const {
    Ref<DyLayer> ring = _createPortRingWithColor(KsRGBA{1, 1, 1, 1}, c, imageZoomForView(view));
    std::vector<std::string> names = operatorNames(node);
    TxTextAttributes a = _portTextAttributesForNode(node);
    std::vector<GFPort*> inputs = node->inputPorts();
    for (size_t i = 0; i < inputs.size(); ++i) {
        DyPoint p = pointForPort(inputs[i], node, b);
        if (i % 2 == 0) {
            DyContextDrawLayerInRect(c, DyRectMake(p.x - 3, p.y - 3, 6, 6), ring.get());
            continue;
        }
        int64_t op = integerValueOf(inputs[i]);
        // A value outside the menu draws nothing; the test for a negative value has to come before
        // the conversion to size_t.
        if (op < 0 || size_t(op) >= names.size()) continue;
        DySize size = TxCurrentTextMeasurer().sizeOfString(names[size_t(op)], a);
        _drawString(names[size_t(op)], c, DyPoint{p.x - size.width / 2, p.y + a.fontSize - size.height / 2}, a);
    }
    for (GFPort* port : node->outputPorts()) {
        DyPoint p = pointForPort(port, node, b);
        DyContextDrawLayerInRect(c, DyRectMake(p.x - 3, p.y - 3, 6, 6), ring.get());
    }
}

const VXMD5* VXCirclePatchActor::nodeMD5List(GFNode* node, DyRect b, GFGraphView*, double zoom,
                                             size_t* outCount) const {
    // The list is static and shared by all calls, so its digests have to be used before the next
    // call overwrites them.
    static VXMD5 list[8];
    _identityDigests(node, b, zoom, list);
    list[4] = _marksDigest(node);
    std::vector<int64_t> operations;
    std::vector<GFPort*> inputs = node->inputPorts();
    // The same odd inputs that are drawn as operators. Their values belong in the digest because
    // the drawing of the node shows them.
    for (size_t i = 1; i < inputs.size(); i += 2) operations.push_back(integerValueOf(inputs[i]));
    list[5] = VXMD5WithIntegers(operations.size(), operations.data());
    list[6] = _overlayDigest(node);
    list[7] = VXMD5WithPointer(KsView::currentContext());
    *outCount = 8;
    return list;
}

// Adds to the current path without starting one, so that callers can combine outlines. The edges
// lie half a unit inside b. Three corners take the radius; the one at the greatest x and y has a
// fixed 19.
void _GFMakeCirclePath(DyContext* c, DyRect b, float radius) {
    const double r = radius;
    double x0 = b.origin.x + 0.5, y0 = b.origin.y + 0.5;
    double x1 = b.origin.x + b.size.width - 0.5, y1 = b.origin.y + b.size.height - 0.5;
    Ref<DyPath> p = DyPathCreateMutable();
    DyPathMoveToPoint(p.get(), nullptr, x0 + r, y0);
    DyPathAddLineToPoint(p.get(), nullptr, x1 - r, y0);
    DyPathAddArc(p.get(), nullptr, x1 - r, y0 + r, r, -M_PI / 2, 0, false);
    DyPathAddLineToPoint(p.get(), nullptr, x1, y1 - 19);
    DyPathAddArc(p.get(), nullptr, x1 - 19, y1 - 19, 19, 0, M_PI / 2, false);
    DyPathAddLineToPoint(p.get(), nullptr, x0 + r, y1);
    DyPathAddArc(p.get(), nullptr, x0 + r, y1 - r, r, M_PI / 2, M_PI, false);
    DyPathAddLineToPoint(p.get(), nullptr, x0, y0 + r);
    DyPathAddArc(p.get(), nullptr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2, false);
    DyContextAddPath(c, p.get());
}

// The same outline in the opposite direction, with 21 in place of 19 for the large corner. With a
// border of 2 the two large corners share a centre, so the ring keeps an even width there.
void _GFMakeReverseCirclePath(DyContext* c, DyRect b, float radius) {
    const double r = radius;
    double x0 = b.origin.x + 0.5, y0 = b.origin.y + 0.5;
    double x1 = b.origin.x + b.size.width - 0.5, y1 = b.origin.y + b.size.height - 0.5;
    Ref<DyPath> p = DyPathCreateMutable();
    DyPathMoveToPoint(p.get(), nullptr, x0 + r, y0);
    DyPathAddArc(p.get(), nullptr, x0 + r, y0 + r, r, -M_PI / 2, -M_PI, true);
    DyPathAddLineToPoint(p.get(), nullptr, x0, y1 - r);
    DyPathAddArc(p.get(), nullptr, x0 + r, y1 - r, r, M_PI, M_PI / 2, true);
    DyPathAddLineToPoint(p.get(), nullptr, x1 - 21, y1);
    DyPathAddArc(p.get(), nullptr, x1 - 21, y1 - 21, 21, M_PI / 2, 0, true);
    DyPathAddLineToPoint(p.get(), nullptr, x1, y0 + r);
    DyPathAddArc(p.get(), nullptr, x1 - r, y0 + r, r, 0, -M_PI / 2, true);
    DyPathAddLineToPoint(p.get(), nullptr, x0 + r, y0);
    DyContextAddPath(c, p.get());
}

// ---- interaction ----

bool VXInteractionPatchActor::isInteractionPort(const GFPort* port) {
    const GFPort* root = port ? port->_rootPort() : nullptr;
    if (!root) root = port;
    return root && ksCast<VXInteractionPort>(const_cast<GFPort*>(root));
}

size_t VXInteractionPatchActor::countOfInteractionPortsInNode(const GFNode* node, int32_t direction) {
    size_t n = 0;
    for (GFPort* port : direction == -1 ? node->inputPorts() : node->outputPorts()) n += isInteractionPort(port);
    return n;
}

// Lone means exactly one on that side. With two or more, none is lifted into the title and each
// keeps its row.
const GFPort* VXInteractionPatchActor::loneInteractionPort(const GFNode* node, int32_t direction) {
    if (countOfInteractionPortsInNode(node, direction) != 1) return nullptr;
    for (GFPort* port : direction == -1 ? node->inputPorts() : node->outputPorts())
        if (isInteractionPort(port)) return port;
    return nullptr;
}

DySize VXInteractionPatchActor::sizeForNode(const GFNode* node) const {
    DySize s = VXPatchActor::sizeForNode(node);
    size_t in = countOfInteractionPortsInNode(node, -1), out = countOfInteractionPortsInNode(node, 1);
    if (in == 1 || out == 1) {
        // Only the rows a lone interaction port leaves are given up; the other side keeps its rows.
        size_t nIn = node->inputPorts().size(), nOut = node->outputPorts().size();
        // With three inputs, one of them lone, and two ordinary outputs, 3 rows become max(2, 2) =
        // 2 and the node loses 12. With three ordinary outputs nothing is lost. The subtraction
        // cannot go below 0, because a count of 1 means the side has a port.
        size_t rows = std::max(nIn, nOut), kept = std::max(nIn - (in == 1), nOut - (out == 1));
        s.width += 6;
        s.height -= 12 * double(rows - kept);
    }
    return s;
}

DyPoint VXInteractionPatchActor::pointForPort(const GFPort* port, const GFNode* node, DyRect b) const {
    size_t i = 0;
    int d = directionOfPort(port, node, &i);
    if (d == 0) return DyPoint{0, 0};
    const GFPort* lone = loneInteractionPort(node, d < 0 ? -1 : 1);
    DyPoint base = VXPatchActor::pointForPort(port, node, b);
    if (!lone) return base;
    if (port == lone) return DyPoint{base.x, b.origin.y + 12};
    size_t before = 0;
    std::vector<GFPort*> ports = d < 0 ? node->inputPorts() : node->outputPorts();
    // before is 0 or 1 here, since this side has a single interaction port. Ports ahead of it stay
    // where they are, and those after it move up by 12 into the row it left.
    for (size_t k = 0; k < i; ++k) before += isInteractionPort(ports[k]);
    return DyPoint{base.x, base.y - 12 * double(before)};
}

void VXInteractionPatchActor::_drawNameForPort(GFPort* port, GFNode* node, DyPoint p, DyRect b, DyContext* c) const {
    size_t i = 0;
    int d = directionOfPort(port, node, &i);
    // The lone port sits beside the title, so its name would run into the text there.
    if (d != 0 && port == loneInteractionPort(node, d < 0 ? -1 : 1)) return;
    VXPatchActor::_drawNameForPort(port, node, p, b, c);
}

bool VXInteractionPatchActor::showsTooltipAtPoint(DyPoint p, const GFNode* node, DyRect b) const {
    GFPort* port = portForPoint(p, node, b);
    if (!port) return true;
    size_t i = 0;
    int d = directionOfPort(port, node, &i);
    // A side without a lone port compares with null, so its ports keep their tooltips.
    return port != loneInteractionPort(node, d < 0 ? -1 : 1);
}

std::optional<std::string> VXInteractionPatchActor::typeNameForNode(const GFNode* node) {
    if (ksCast<VXImageFilter>(const_cast<GFNode*>(node)) && node->identifier()) return *node->identifier();
    const KsDictionary* info = node->_userInfo();
    const std::string* className = info ? info->findString(".className") : nullptr;
    // A class name that starts with a slash takes its type name from the custom attributes alone;
    // if there is none, the XML attributes are not tried.
    if (className && !className->empty() && (*className)[0] == '/') {
        const KsDictionary* custom = info->findDict(".customAttributes");
        const std::string* name = custom ? custom->findString("name") : nullptr;
        return name ? std::optional<std::string>(*name) : std::nullopt;
    }
    std::optional<KsDictionary> attributes = node->xmlAttributes();
    const KsDictionary* nodeAttributes = attributes ? attributes->findDict("nodeAttributes") : nullptr;
    const std::string* name = nodeAttributes ? nodeAttributes->findString("name") : nullptr;
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

void VXInteractionPatchActor::_drawTitleForNode(GFNode* node, DyRect b, DyContext* c) const {
    double o = loneInteractionPort(node, -1) ? 10 : 0;
    _drawOrderForNode(node, b, c);
    DyContextSaveGState(c);
    // Only the badge is drawn in the shifted context; the layer order above it stays where it is.
    // The text below is drawn after the restore, so it adds the shift and the badge's room through
    // o itself.
    DyContextTranslateCTM(c, o, 0);
    o += _drawBadgeForNode(node, b, c);
    DyContextRestoreGState(c);
    const double x = b.origin.x, y = b.origin.y;
    std::string title = GFNameForNode(node);
    std::optional<std::string> type = typeNameForNode(node);
    // The type gets a line of its own only if it says more than the title. The title then goes
    // from y + 15 to y + 12 to make room for the type at y + 21.
    if (type && *type != title) {
        _drawString(*type, c, DyPoint{x + o + 6, y + 21}, _patchTypeTextAttributesForNode(node));
        _drawTitle(title, c, DyPoint{x + o + 6, y + 12}, _titleTextAttributesForNode(node));
    } else {
        _drawTitle(title, c, DyPoint{x + o + 6, y + 15}, _titleTextAttributesForNode(node));
    }
}
