// The built-in primitive meshes as compositions drive them: parameters of any value (negative, not
// a number, absurd segment counts) for each kind of parametric geometry, text of a small fixed
// frame included. Building never crashes, never allocates beyond the vertex bound, and every mesh
// built holds indices inside its vertices.
//
// One more kind lays out text of the input's own characters, at a size and with a chamfer profile
// it picks, so that the chamfer's inset runs through splits, joins and closing strokes: there every
// value is finite and no triangle of the caps, walls or chamfer strips faces against its normals.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/math/TVXVector.h"
#include "engine/primitives/TVXParametricGeometry.h"
#include "engine/primitives/TVXPrimitivePieces.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "engine/primitives/TVXText.h"
#include "engine/primitives/TVXTextMesh.h"
#include "fuzz/FuzzSupport.h"

namespace {

const TVXParametricGeometryCallBacks* const kKinds[] = {
    &kTVXPlaneCallBacks, &kTVXBoxCallBacks,  &kTVXPyramidCallBacks, &kTVXSphereCallBacks, &kTVXCylinderCallBacks,
    &kTVXConeCallBacks,  &kTVXTubeCallBacks, &kTVXCapsuleCallBacks, &kTVXTorusCallBacks,  &kTVXTextCallBacks};

const char* const* const kFloatKeys[] = {
    &kTVXPrimitiveWidth,       &kTVXPrimitiveHeight,        &kTVXPrimitiveLength,       &kTVXPrimitiveChamferRadius,
    &kTVXPrimitiveRadius,      &kTVXPrimitiveTopRadius,     &kTVXPrimitiveBottomRadius, &kTVXPrimitiveInnerRadius,
    &kTVXPrimitiveOuterRadius, &kTVXPrimitiveRingRadius,    &kTVXPrimitivePipeRadius,   &kTVXPrimitiveRadialSpan,
    &kTVXPrimitiveFlatness,    &kTVXPrimitiveExtrusionDepth};
const char* const* const kIntKeys[] = {&kTVXPrimitiveWidthSegments,  &kTVXPrimitiveHeightSegments,
                                       &kTVXPrimitiveLengthSegments, &kTVXPrimitiveChamferSegments,
                                       &kTVXPrimitiveSphereSegments, &kTVXPrimitiveRotationSegments,
                                       &kTVXPrimitiveCapSegments,    &kTVXPrimitiveRingSegments,
                                       &kTVXPrimitivePipeSegments,   &kTVXPrimitiveType};
const char* const kSphereTypes[] = {kTVXPrimitiveTypeSphere, kTVXPrimitiveTypeGeosphere, kTVXPrimitiveTypeHemisphere};

// Made once: laying text out is the text layer's part, not what is fuzzed here.
TVXTextFrame* sharedFrame() {
    static TVXTextFrame* frame = [] {
        Ref<TxFont> font = TxFontCreateWithName("DejaVuSans", 12);
        Ref<TxFramesetter> setter = TxFramesetterCreate("a8", font.get(), 0);
        Ref<TxFrame> laid = TxFramesetterCreateFrame(setter.get(), DyRectMake(0, 0, INFINITY, INFINITY), false);
        return TVXTextFrameCreate(laid.get(), 0, 0.6).leak();
    }();
    return frame;
}

void check(TVXMesh* mesh) {
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    if (!vertices) abort();
    const int64_t n = VXTVX_MeshSourceGetCount(vertices);
    if (n > kTVXPrimitiveMaxVertices * 6) abort();
    for (int64_t e = 0, m = TVXMeshGetElementsCount(mesh); e < m; ++e) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
        for (uint64_t i = 0, c = VXTVX_MeshElementGetIndexCount(element); i < c; ++i)
            if (TVXMeshElementGetIndexAtPosition(element, i) >= uint64_t(n)) abort();
    }
}

// Text meshes: finite, and every triangle with an area winds the way its vertex normals point.
void checkText(TVXMesh* mesh) {
    check(mesh);
    TVXMeshSource* vertices = TVXMeshGetVertexes(mesh);
    TVXMeshSource* normals = TVXMeshGetNormals(mesh);
    if (!normals) abort();
    const int64_t n = VXTVX_MeshSourceGetCount(vertices);
    std::vector<TVXVector3> p(static_cast<size_t>(n)), q(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        TVXMeshSourceGetValueAtIndexAsVector3(vertices, &p[size_t(i)], i);
        TVXMeshSourceGetValueAtIndexAsVector3(normals, &q[size_t(i)], i);
        for (double v :
             {p[size_t(i)].x, p[size_t(i)].y, p[size_t(i)].z, q[size_t(i)].x, q[size_t(i)].y, q[size_t(i)].z})
            if (!std::isfinite(v)) abort();
    }
    for (int64_t e = 0, m = TVXMeshGetElementsCount(mesh); e < m; ++e) {
        TVXMeshElement* element = VXTVX_MeshGetElementAtIndex(mesh, e);
        if (TVXMeshElementGetType(element) != kTVXMeshElementTypeTriangles) continue;
        for (uint64_t t = 0, c = VXTVX_MeshElementGetIndexCount(element); t + 2 < c; t += 3) {
            const size_t a = TVXMeshElementGetIndexAtPosition(element, t),
                         b = TVXMeshElementGetIndexAtPosition(element, t + 1),
                         d = TVXMeshElementGetIndexAtPosition(element, t + 2);
            TVXVector3 ab{p[b].x - p[a].x, p[b].y - p[a].y, p[b].z - p[a].z};
            TVXVector3 ad{p[d].x - p[a].x, p[d].y - p[a].y, p[d].z - p[a].z}, face;
            TVXVector3CrossProduct(&ab, &ad, &face);
            // A sliver narrower than a few steps of float at its place winds by rounding alone.
            double scale = 0, edge = 0;
            for (const size_t k : {a, b, d})
                scale = std::max({scale, std::fabs(p[k].x), std::fabs(p[k].y), std::fabs(p[k].z)});
            for (const auto& [u, w] : {std::pair{a, b}, std::pair{b, d}, std::pair{d, a}})
                edge = std::max(edge, std::hypot(p[u].x - p[w].x, p[u].y - p[w].y, p[u].z - p[w].z));
            if (TVXVector3Length(&face) < std::max(1e-9, 4 * edge * scale * FLT_EPSILON)) continue;
            TVXVector3 sum{q[a].x + q[b].x + q[d].x, q[a].y + q[b].y + q[d].y, q[a].z + q[b].z + q[d].z};
            if (TVXVector3Dot(&face, &sum) <= 0) abort();
        }
    }
}

const TVXChamferProfile kProfiles[] = {kChamferProfileRound, kChamferProfileInnerRound, kChamferProfileStraight};
const double kTextSizes[] = {100, 40, 12};

// A frame of up to eight printable characters of the input (a byte of 0x7f a line break).
Ref<TVXTextFrame> frameOf(const uint8_t* data, size_t size, double fontSize) {
    std::string text;
    for (size_t i = 0; i < size && text.size() < 8; ++i) text += data[i] % 96 == 95 ? '\n' : char(' ' + data[i] % 96);
    static TxFont* fonts[3] = {};
    TxFont*& font = fonts[fontSize == 100 ? 0 : fontSize == 40 ? 1 : 2];
    if (!font) font = TxFontCreateWithName("DejaVuSans", fontSize).leak();
    Ref<TxFramesetter> setter = TxFramesetterCreate(text.c_str(), font, 0);
    Ref<TxFrame> laid = TxFramesetterCreateFrame(setter.get(), DyRectMake(0, 0, INFINITY, INFINITY), false);
    return TVXTextFrameCreate(laid.get(), 0, 0.6);
}

// One byte of kind (the last past the primitive kinds), one of size and profile, one of text
// length, the characters, then operations as for the other kinds.
void fuzzChamferedText(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const double fontSize = kTextSizes[data[1] % 3];
    const TVXChamferProfile profile = kProfiles[(data[1] / 3) % 3];
    const size_t length = 1 + data[2] % 8;
    if (size < 3 + length) return;
    Ref<TVXTextFrame> frame = frameOf(data + 3, length, fontSize);
    Ref<TVXParametricGeometry> g = TVXParametricGeometryCreate(nullptr, &kTVXTextCallBacks);
    TVXParametricGeometrySetTextFrame(g.get(), frame.get());
    TVXParametricGeometrySetPointerValue(g.get(), kTVXPrimitiveChamferProfile, profile);
    // A chamfer and a depth to start from, which the operations may change.
    TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveExtrusionDepth, 20);
    TVXParametricGeometrySetFloatValue(g.get(), kTVXPrimitiveChamferRadius, 3);
    for (size_t at = 3 + length; at + 5 <= size; at += 5) {
        const uint8_t key = data[at];
        int32_t bits;
        std::memcpy(&bits, data + at + 1, 4);
        if (key & 0x80) {
            // Segment counts of the chamfer (within the primitives' bound, as large ones take long).
            TVXParametricGeometrySetIntValue(g.get(), kTVXPrimitiveChamferSegments, bits % 64);
        } else {
            float value;
            std::memcpy(&value, &bits, 4);
            const char* keys[] = {kTVXPrimitiveChamferRadius, kTVXPrimitiveExtrusionDepth, kTVXPrimitiveFlatness};
            TVXParametricGeometrySetFloatValue(g.get(), keys[key % 3], value);
        }
    }
    if (TVXMesh* mesh = VXTVX_GeometryGetMesh(TVXParametricGeometryAsGeometry(g.get()))) checkText(mesh);
}

}  // namespace

// The text kind lays its frame out once through the text layer, whose font libraries (fontconfig,
// pango over GLib, harfbuzz, freetype) keep their caches until the process ends. Only stacks
// through those libraries are passed over; the sanitizer runtime looks this function up by name,
// so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return vxfuzz::kTextLibraryLeaks;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One byte of kind, one of sphere type, then operations of one key byte and four value bytes.
    if (size < 2) return 0;
    if (data[0] % (sizeof kKinds / sizeof kKinds[0] + 1) == sizeof kKinds / sizeof kKinds[0]) {
        fuzzChamferedText(data, size);
        return 0;
    }
    Ref<TVXParametricGeometry> g =
        TVXParametricGeometryCreate(nullptr, kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])]);
    TVXParametricGeometrySetStringValue(g.get(), kTVXPrimitiveSphereType, kSphereTypes[data[1] % 3]);
    TVXParametricGeometrySetTextFrame(g.get(), sharedFrame());
    for (size_t at = 2; at + 5 <= size; at += 5) {
        const uint8_t key = data[at];
        int32_t bits;
        std::memcpy(&bits, data + at + 1, 4);
        if (key & 0x80) {
            TVXParametricGeometrySetIntValue(g.get(), *kIntKeys[(key & 0x7f) % (sizeof kIntKeys / sizeof kIntKeys[0])],
                                             bits);
        } else {
            float value;
            std::memcpy(&value, &bits, 4);
            TVXParametricGeometrySetFloatValue(
                g.get(), *kFloatKeys[(key & 0x7f) % (sizeof kFloatKeys / sizeof kFloatKeys[0])], value);
        }
    }
    if (TVXMesh* mesh = VXTVX_GeometryGetMesh(TVXParametricGeometryAsGeometry(g.get()))) check(mesh);
    return 0;
}
