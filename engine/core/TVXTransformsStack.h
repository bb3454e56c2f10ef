#pragma once
// The matrix stack that renderer contexts and hit tests push and pop while they walk a node tree.
// Each level holds a transforms object; a popped level keeps its object, and the next push takes
// it up again instead of making a new one. Level 0 always exists.

#include "engine/core/TVXTransforms.h"
#include "engine/foundation/TVXStack.h"

struct TVXTransformsStackBody {
    TVXStack* stack;  // of TVXTransforms, retained
};
using TVXTransformsStack = RfInstanceOf<TVXTransformsStackBody>;

RfTypeID TVXTransformsStackGetTypeID();
// One level holding an identity transforms object.
Ref<TVXTransformsStack> TVXTransformsStackCreate();
// The next level: the object left there by an earlier push takes the previous top's final matrix
// as its transform matrix; otherwise a copy of the previous top goes there.
void TVXTransformsStackPush(TVXTransformsStack* stack);
// The previous level (answered); popping level 0 is reported and stays at 0.
uint32_t TVXTransformsStackPop(TVXTransformsStack* stack);
TVXTransforms* TVXTransformsStackGetTransforms(TVXTransformsStack* stack);
const TVXMatrix4x4* TVXTransformsStackGetMatrix4x4(TVXTransformsStack* stack);
// The top's transform matrix becomes t's final matrix, or m.
void TVXTransformsStackSetTransforms(TVXTransformsStack* stack, TVXTransforms* transforms);
void TVXTransformsStackSetMatrix4x4(TVXTransformsStack* stack, const TVXMatrix4x4* m);
// The top's transform matrix becomes Mult(m, top's final matrix) (m applies before what the stack
// held), or m itself when the top is the identity.
void TVXTransformsStackMultMatrix4x4(TVXTransformsStack* stack, const TVXMatrix4x4* m);
void TVXTransformsStackMultTransforms(TVXTransformsStack* stack, TVXTransforms* transforms);
// The object of a level below the current one; null for the current level and above.
TVXTransforms* TVXTransformsStackGetTransformsAtLevel(TVXTransformsStack* stack, uint32_t level);
// Releases every level; level 0 then holds a new identity transforms object, so the stack stays
// usable.
void TVXTransformsStackReset(TVXTransformsStack* stack);
