#pragma once
// The specialised patch actors: a one-line node for pass-through splitters, a compact node with
// operator symbols for math and logic patches, and the shared actor of every other patch, which
// moves a lone interaction port into the title bar and shows the patch's type name under a title
// of the user's own.

#include "editor/VXPatchActor.h"

class VXMiniPatchActor : public VXPatchActor {
    KS_DECLARE_CLASS(VXMiniPatchActor)
public:
    static constexpr double kHeight = 17;
    DySize sizeForNode(const GFNode* node) const override;
    DyPoint pointForPort(const GFPort* port, const GFNode* node, DyRect bounds) const override;
    void _drawNameForPort(GFPort*, GFNode*, DyPoint, DyRect, DyContext*) const override {}
    void _drawBackgroundGradientLayerForNode(GFNode* node, DyRect bounds, double reflectionHeight,
                                             DyContext* context) const override;
    void _drawTitleForNode(GFNode* node, DyRect bounds, DyContext* context) const override;
    // Where a click edits the title.
    bool pointInTitleRect(DyPoint point, const GFNode* node, DyRect bounds) const;
    // Names the splitter's two ports, each change undoable.
    void setTitleForNode(const std::string& title, GFNode* node) const;
};

class VXCirclePatchActor : public VXPatchActor {
    KS_DECLARE_CLASS(VXCirclePatchActor)
public:
    DySize sizeForNode(const GFNode* node) const override;
    DyPoint pointForPort(const GFPort* port, const GFNode* node, DyRect bounds) const override;
    GFPort* _portForPoint(DyPoint point, const GFNode* node, DyRect bounds, DyRect* outBounds) const override;
    bool dragsOnPortForNode(const GFNode*) const override { return true; }
    bool pointInTitleRect(DyPoint, const GFNode*, DyRect) const { return false; }
    void _drawTitleForNode(GFNode*, DyRect, DyContext*) const override {}
    TxTextAttributes _portTextAttributesForNode(const GFNode* node) const override;
    void _makeDyPathForNode(const GFNode* node, DyRect bounds, DyContext* context) const override;
    void _makeSelectionPathForNode(const GFNode* node, float border, DyRect bounds, DyContext* context) const override;
    void _drawPortsForNode(GFNode* node, DyRect bounds, GFGraphView* view, DyContext* context) const override;
    // Eight digests: the operations enter the key, the operands' values do not.
    const VXMD5* nodeMD5List(GFNode* node, DyRect bounds, GFGraphView* view, double zoom,
                             size_t* outCount) const override;
    // The operator names of the node's class, indexed by operation value.
    static std::vector<std::string> operatorNames(const GFNode* node);
};

class VXInteractionPatchActor : public VXPatchActor {
    KS_DECLARE_CLASS(VXInteractionPatchActor)
public:
    // Interaction ports among the inputs (direction -1) or the outputs (any other direction).
    static size_t countOfInteractionPortsInNode(const GFNode* node, int32_t direction);
    static bool isInteractionPort(const GFPort* port);
    DySize sizeForNode(const GFNode* node) const override;
    DyPoint pointForPort(const GFPort* port, const GFNode* node, DyRect bounds) const override;
    void _drawNameForPort(GFPort* port, GFNode* node, DyPoint point, DyRect bounds, DyContext* context) const override;
    void _drawTitleForNode(GFNode* node, DyRect bounds, DyContext* context) const override;
    // Whether a tooltip shows at the point: not over the lone interaction port of a direction.
    bool showsTooltipAtPoint(DyPoint point, const GFNode* node, DyRect bounds) const;
    // The type name shown under a title of the user's own, if any.
    static std::optional<std::string> typeNameForNode(const GFNode* node);

private:
    // The single interaction port of the port's direction, or null.
    static const GFPort* loneInteractionPort(const GFNode* node, int32_t direction);
};

// The outline shapes of circle nodes: a rounded rectangle with a bottom-right corner of radius 19,
// and the same traversed the other way with that corner 21.
void _GFMakeCirclePath(DyContext* context, DyRect rect, float radius);
void _GFMakeReverseCirclePath(DyContext* context, DyRect rect, float radius);
