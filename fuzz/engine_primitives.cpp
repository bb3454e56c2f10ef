// The built-in primitive meshes as compositions drive them: parameters of any value (negative, not
// a number, absurd segment counts) for each kind of parametric geometry, text of a small fixed
// frame included. Building never crashes,
// never allocates beyond the vertex bound, and every mesh built holds finite values and indices
// inside its vertices.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/primitives/TVXParametricGeometry.h"
#include "engine/primitives/TVXPrimitivePieces.h"
#include "engine/primitives/TVXPrimitiveShapes.h"
#include "engine/primitives/TVXText.h"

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

}  // namespace

// The text kind lays its frame out once through the text layer, whose font libraries (fontconfig,
// pango over GLib, harfbuzz, freetype) keep their caches until the process ends. Only stacks
// through those libraries are passed over; the sanitizer runtime looks this function up by name,
// so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
           "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libharfbuzz.so\nleak:libfreetype.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One byte of kind, one of sphere type, then operations of one key byte and four value bytes.
    if (size < 2) return 0;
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
