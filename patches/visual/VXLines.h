/*
 * Declares two consumer patches whose only data members are their input ports. describeClass()
 * ties the port names to those members, initWithIdentifier() sets ranges and defaults, and
 * execute() reads the values afresh on every run, ignoring the time it is given. The classes share
 * no base beyond the general patch classes; what they have in common sits in helpers beside their
 * implementations.
 */
#pragma once
// Antialiased line segments: one segment between two points with a colour at each end and a width
// (VXLine), and a bundle of up to 1024 segments sweeping from a start segment to an end segment
// along a Hermite curve bent towards an attraction point, with a phase that makes it flow
// (VXLines). Both blend with source alpha and smooth their lines, changing those states only
// where they differ and restoring them afterwards.
#include <vector>

#include "render/VXOpenGLPorts.h"
#include "render/VXRenderingPatch.h"
#include "runtime/VXScalarPorts.h"

// Initialisation goes through VXRenderingPatch first, and the ports are touched only once that has
// succeeded.
class VXLine : public VXRenderingPatch {
    VX_PATCH_CLASS(VXLine, VXRenderingPatch)
public:
    // Pairs each port name with its member. The members start out null and are dereferenced
    // without a check, so a new input needs both a member and an entry here.
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputStartX", &VXLine::inputStartX);
        c.port("inputStartY", &VXLine::inputStartY);
        c.port("inputStartZ", &VXLine::inputStartZ);
        c.port("inputStartColor", &VXLine::inputStartColor);
        c.port("inputEndX", &VXLine::inputEndX);
        c.port("inputEndY", &VXLine::inputEndY);
        c.port("inputEndZ", &VXLine::inputEndZ);
        c.port("inputEndColor", &VXLine::inputEndColor);
        c.port("inputLineWidth", &VXLine::inputLineWidth);
        c.port("inputZBuffer", &VXLine::inputZBuffer);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool allowsScissors(VXContext*) override { return true; }
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    VXNumberPort *inputStartX = nullptr, *inputStartY = nullptr, *inputStartZ = nullptr;
    VXColorPort* inputStartColor = nullptr;
    VXNumberPort *inputEndX = nullptr, *inputEndY = nullptr, *inputEndZ = nullptr;
    VXColorPort* inputEndColor = nullptr;
    // In GL line-width units, with a minimum of 0.1 and a default of 1.
    VXNumberPort* inputLineWidth = nullptr;
    VXOpenGLPort_ZBuffer* inputZBuffer = nullptr;
};

// Unlike VXLine it has no width input, so its segments take the line width already set in the
// context.
class VXLines : public VXPatch {
    VX_PATCH_CLASS(VXLines, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.executionMode(kVXExecutionModeConsumer);
        c.safe();
        c.port("inputStartX", &VXLines::inputStartX);
        c.port("inputStartY", &VXLines::inputStartY);
        c.port("inputStartZ", &VXLines::inputStartZ);
        c.port("inputStartRX", &VXLines::inputStartRX);
        c.port("inputStartRY", &VXLines::inputStartRY);
        c.port("inputStartRZ", &VXLines::inputStartRZ);
        c.port("inputStartLength", &VXLines::inputStartLength);
        c.port("inputStartColor", &VXLines::inputStartColor);
        c.port("inputAttractionAmount", &VXLines::inputAttractionAmount);
        c.port("inputAttractionX", &VXLines::inputAttractionX);
        c.port("inputAttractionY", &VXLines::inputAttractionY);
        c.port("inputAttractionZ", &VXLines::inputAttractionZ);
        c.port("inputEndX", &VXLines::inputEndX);
        c.port("inputEndY", &VXLines::inputEndY);
        c.port("inputEndZ", &VXLines::inputEndZ);
        c.port("inputEndRX", &VXLines::inputEndRX);
        c.port("inputEndRY", &VXLines::inputEndRY);
        c.port("inputEndRZ", &VXLines::inputEndRZ);
        c.port("inputEndLength", &VXLines::inputEndLength);
        c.port("inputEndColor", &VXLines::inputEndColor);
        c.port("inputPhase", &VXLines::inputPhase);
        c.port("inputNumLines", &VXLines::inputNumLines);
        c.port("inputZBuffer", &VXLines::inputZBuffer);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // One finished segment, with end points in the patch's own coordinates, before GL's model-view
    // matrix. The colour is already multiplied by alpha and holds for both ends.
    struct Segment {
        double from[3], to[3];
        float color[4];
    };
    // The segments of the current inputs, in drawing order.
    std::vector<Segment> segments() const;

    VXNumberPort *inputStartX = nullptr, *inputStartY = nullptr, *inputStartZ = nullptr;
    // Each angle is interpolated on its own and never takes the shorter way round: from 0 to 350
    // the sweep passes through 175.
    VXNumberPort *inputStartRX = nullptr, *inputStartRY = nullptr, *inputStartRZ = nullptr;
    // Measured across the centre, so a length of 2 reaches 1 to either side of the curve; 0
    // shrinks the segment to a point.
    VXNumberPort* inputStartLength = nullptr;
    VXColorPort* inputStartColor = nullptr;
    // Scales both curve tangents. At 0 the centres lie on the straight line from start to end,
    // bunched towards its ends; at 4 the middle of the curve passes through the attraction point.
    VXNumberPort* inputAttractionAmount = nullptr;
    VXNumberPort *inputAttractionX = nullptr, *inputAttractionY = nullptr, *inputAttractionZ = nullptr;
    VXNumberPort *inputEndX = nullptr, *inputEndY = nullptr, *inputEndZ = nullptr;
    VXNumberPort *inputEndRX = nullptr, *inputEndRY = nullptr, *inputEndRZ = nullptr;
    VXNumberPort* inputEndLength = nullptr;
    VXColorPort* inputEndColor = nullptr;
    // A change of 360 moves every segment on by one spacing, which brings back the same picture,
    // so a steadily rising value flows without a jump.
    VXNumberPort* inputPhase = nullptr;
    // From 2 to 1024, 100 by default. This counts the segments at phase 0; at other phases one
    // fewer is drawn.
    VXNumberPort* inputNumLines = nullptr;
    VXOpenGLPort_ZBuffer* inputZBuffer = nullptr;
};
