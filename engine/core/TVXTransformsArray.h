#pragma once
// The ordered transforms a scene importer reads for one node, composed into one matrix: the last
// applies to points first and the first last (column-vector M0·M1·…·Mn−1), as a node's transform
// elements do in COLLADA.

#include "engine/core/TVXTransforms.h"

struct TVXTransformsArrayBody {
    RfArray* transforms;         // retained, in order
    RfDictionary* byIdentifier;  // identifier string → one of them
};
using TVXTransformsArray = RfInstanceOf<TVXTransformsArrayBody>;

RfTypeID TVXTransformsArrayGetTypeID();
Ref<TVXTransformsArray> TVXTransformsArrayCreate();
// Appends; with an identifier also maps it to the transforms unless it is mapped already.
void TVXTransformsArrayAppendTransforms(TVXTransformsArray* array, TVXTransforms* transforms, const char* identifier);
TVXTransforms* TVXTransformsArrayGetTransformsWithIdentifier(TVXTransformsArray* array, const char* identifier);
// Null for an index out of range.
TVXTransforms* TVXTransformsArrayGetTransformsAtIndex(TVXTransformsArray* array, RfIndex index);
RfIndex TVXTransformsArrayGetTransformsCount(TVXTransformsArray* array);
// Starting from the identity, acc = Mult(final matrix, acc) for each in order.
TVXMatrix4x4 TVXTransformsArrayEval(TVXTransformsArray* array);
