#pragma once
// Splines: a curve of control vertices with a name, a type code and a closed flag (both stored
// only), evaluated as the Bézier curve of all its control vertices. The scene importer attaches an
// imported spline to its node under kTVXSplineKey.
//
// Setting the control-vertex count sizes the control vertices (kept where they fit, new ones at the
// origin) and the companion buffer, and drops the evaluation buffer, so that every index below the
// count is backed by memory. An index at or beyond the count is reported and reads as null; a write
// there does nothing.

#include <cstdint>

#include "engine/core/TVXEntity.h"
#include "engine/math/TVXMathTypes.h"

extern const char* const kTVXSplineKey;  // "kSplineKey"

struct TVXSplineBody {
    TVXVector3* controlVertices;  // owned, count values, or null
    TVXVector3* secondVertices;   // owned companion of the same count, or null
    uint32_t vertexCount;
    uint8_t closed;
    uint32_t splineType;
    TVXVector3* evaluation;  // owned scratch of the evaluation, or null
    RfTypeRef name;          // retained, or null
};
using TVXSpline = RfInstanceOf<TVXSplineBody>;

RfTypeID TVXSplineGetTypeID();
Ref<TVXSpline> TVXSplineCreate();
Ref<TVXSpline> TVXSplineCreateCopy(TVXSpline* spline);
// The control vertices, the companion buffer (when the source has one), the closed flag and the
// type; not the name.
void TVXSplineCopy(TVXSpline* source, TVXSpline* destination);
// Frees the buffers; the count becomes 0 and the curve open; the type and the name stay.
void TVXSplineClear(TVXSpline* spline);

RfTypeRef TVXSplineGetName(TVXSpline* spline);
void TVXSplineSetName(TVXSpline* spline, RfTypeRef name);
uint32_t TVXSplineGetSplineType(TVXSpline* spline);
void TVXSplineSetSplineType(TVXSpline* spline, uint32_t type);
bool TVXSplineGetIsClosed(TVXSpline* spline);
void TVXSplineSetIsClosed(TVXSpline* spline, bool closed);
uint32_t TVXSplineGetControlVertexCount(TVXSpline* spline);
void TVXSplineSetControlVertexCount(TVXSpline* spline, uint32_t count);
TVXVector3* TVXSplineGetControlVertexes(TVXSpline* spline);
TVXVector3* TVXSplineGetControlVertexAtIndex(TVXSpline* spline, uint32_t index);
void TVXSplineSetControlVertexAtIndex(TVXSpline* spline, uint32_t index, const TVXVector3* vertex);
// De Casteljau's construction over all control vertices at t (not clamped). False without control
// vertices; true without computing for a null output.
bool TVXSplineEvaluate(TVXSpline* spline, TVXVector3* point, double t);
