/*
 * Runs arithmetic over the elements of a mesh stream and publishes the result as a new stream. An
 * execute turns its input into a private float copy through floatsOf, changes the copy in place,
 * and hands it to publish for the output port. The three geometric patches share mapElements and
 * differ in the function they pass; the colour patch loops by itself because it covers a fourth
 * component. VXMeshHelperPatch registers the classes, then fetches a composition that uses them.
 */
#include "patches/mesh/VXMeshStreamMath.h"

#include <atomic>
#include <mutex>

#include "patches/mesh/VXMeshValues.h"
#include "render/VXGraphicsContext.h"
#include "render/VXProcessor.h"
#include "runtime/VXArray.h"
#include "runtime/VXPatchRegistry.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

VX_REGISTER_PATCH_CLASS(VXMeshAffineVertices)
VX_REGISTER_PATCH_CLASS(VXMeshScaledVertices)
VX_REGISTER_PATCH_CLASS(VXMeshAffineNormals)
VX_REGISTER_PATCH_CLASS(VXMeshColorMultiply)

namespace {

std::atomic<uint64_t> colorMultiplyRuns{0};

// The input's elements as floats (a copy the caller may change), or null.
Ref<VXArray> floatsOf(VXContext* context, VXStructurePort* port) {
    Ref<VXStream> stream = VXStructurePortStreamValue(port);
    // Missing and empty streams both give null. The element size check protects mapElements, which
    // reads e[0] without asking.
    if (!stream || stream->count() == 0 || stream->elementSize() == 0) return nullptr;
    auto* graphics = ksCast<VXGraphicsContext>(context);
    // Null when the context is not a VXGraphicsContext; VXMeshHostArray then returns what it can
    // read directly and converts nothing.
    auto* manager = graphics ? ksCast<VXStreamManager>(graphics->streamManager()) : nullptr;
    Ref<VXArray> array = VXMeshHostArray(stream.get(), kVXArrayTypeFloat, manager);
    if (!array || !array->array()) return nullptr;
    // The host array may be the stream's own storage, and the callers write into the result, so
    // they get a copy.
    Ref<VXArray> copy = VXArray::make(array->count(), array->elementSize(), kVXArrayTypeFloat);
    if (!copy) return nullptr;
    std::copy(array->data<float>(), array->data<float>() + array->count() * array->elementSize(), copy->data<float>());
    return copy;
}

bool publish(VXStructurePort* port, VXArray* array) {
    // If no stream can be made, the output port keeps its previous value and the run reports
    // failure.
    Ref<VXStream> stream = VXStream::makeWithArray(array, nullptr);
    if (!stream) return false;
    port->setStructureValue(KsValue(Ref<KsObject>(stream)));
    return true;
}

// Applies `map` to the first min(element size, 3) components of each element; the others keep
// their values.
template <class Map>
bool mapElements(VXContext* context, VXStructurePort* input, VXStructurePort* output, Map map) {
    Ref<VXArray> array = floatsOf(context, input);
    // Both outcomes clear the output, but an input port without a value counts as success, while a
    // value that gives no numbers, such as a stream without elements, counts as failure.
    if (!array) {
        output->setStructureValue(KsValue());
        return input->structureValue() == nullptr;
    }
    const uint32_t size = array->elementSize();
    float* values = array->data<float>();
    for (size_t i = 0; i < array->count(); ++i) {
        float* e = values + i * size;
        // Missing components are read as 0, so a map can work on three coordinates whatever the
        // size. Elements are packed: with size 3, element 2 starts at float 6.
        const double p[3] = {e[0], size > 1 ? e[1] : 0.0, size > 2 ? e[2] : 0.0};
        double q[3];
        map(p, q);
        // With size 2 the third result is dropped; with size 4 the fourth float stays as it was.
        for (uint32_t c = 0; c < size && c < 3; ++c) e[c] = float(q[c]);
    }
    return publish(output, array.get());
}

}  // namespace

void VXMeshAffineVertices::describeClass(VXPatchClassBuilder& c) {
    c.executionMode(kVXExecutionModeProcessor);
    c.safe();
    c.port("inputVertices", &VXMeshAffineVertices::inputVertices);
    c.port("inputElementSize", &VXMeshAffineVertices::elementSize);
    c.port("inputX1", &VXMeshAffineVertices::x1);
    c.port("inputY1", &VXMeshAffineVertices::y1);
    c.port("inputZ1", &VXMeshAffineVertices::z1);
    c.port("inputW1", &VXMeshAffineVertices::w1);
    c.port("inputX2", &VXMeshAffineVertices::x2);
    c.port("inputY2", &VXMeshAffineVertices::y2);
    c.port("inputZ2", &VXMeshAffineVertices::z2);
    c.port("inputW2", &VXMeshAffineVertices::w2);
    c.port("inputX3", &VXMeshAffineVertices::x3);
    c.port("inputY3", &VXMeshAffineVertices::y3);
    c.port("inputZ3", &VXMeshAffineVertices::z3);
    c.port("inputW3", &VXMeshAffineVertices::w3);
    c.port("outputVertices", &VXMeshAffineVertices::outputVertices);
}

bool VXMeshAffineVertices::execute(VXContext* context, double, const KsDictionary&) {
    // The rows are read before the loop, so one run applies the same matrix to the whole stream.
    // The fourth column is the translation.
    const double m[3][4] = {{x1->doubleValue(), y1->doubleValue(), z1->doubleValue(), w1->doubleValue()},
                            {x2->doubleValue(), y2->doubleValue(), z2->doubleValue(), w2->doubleValue()},
                            {x3->doubleValue(), y3->doubleValue(), z3->doubleValue(), w3->doubleValue()}};
    return mapElements(context, inputVertices, outputVertices, [&](const double* p, double* q) {
        // The row (2, 0, 0, 5) takes the point (3, 1, 1) to 2 * 3 + 5 = 11.
        for (int r = 0; r < 3; ++r) q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
    });
}

void VXMeshScaledVertices::describeClass(VXPatchClassBuilder& c) {
    c.executionMode(kVXExecutionModeProcessor);
    c.safe();
    c.port("inputVertices", &VXMeshScaledVertices::inputVertices);
    c.port("inputElementSize", &VXMeshScaledVertices::elementSize);
    c.port("inputScale", &VXMeshScaledVertices::scale);
    c.port("inputTX", &VXMeshScaledVertices::tX);
    c.port("inputTY", &VXMeshScaledVertices::tY);
    c.port("inputTZ", &VXMeshScaledVertices::tZ);
    c.port("outputVertices", &VXMeshScaledVertices::outputVertices);
}

bool VXMeshScaledVertices::execute(VXContext* context, double, const KsDictionary&) {
    const double s = scale->doubleValue(), t[3] = {tX->doubleValue(), tY->doubleValue(), tZ->doubleValue()};
    return mapElements(context, inputVertices, outputVertices, [&](const double* p, double* q) {
        // The offsets are not scaled: with s = 2 and an offset of 1, 3 becomes 7.
        for (int r = 0; r < 3; ++r) q[r] = p[r] * s + t[r];
    });
}

void VXMeshAffineNormals::describeClass(VXPatchClassBuilder& c) {
    c.executionMode(kVXExecutionModeProcessor);
    c.safe();
    c.port("inputNormals", &VXMeshAffineNormals::inputNormals);
    c.port("inputElementSize", &VXMeshAffineNormals::elementSize);
    c.port("inputX1", &VXMeshAffineNormals::x1);
    c.port("inputY1", &VXMeshAffineNormals::y1);
    c.port("inputZ1", &VXMeshAffineNormals::z1);
    c.port("inputX2", &VXMeshAffineNormals::x2);
    c.port("inputY2", &VXMeshAffineNormals::y2);
    c.port("inputZ2", &VXMeshAffineNormals::z2);
    c.port("inputX3", &VXMeshAffineNormals::x3);
    c.port("inputY3", &VXMeshAffineNormals::y3);
    c.port("inputZ3", &VXMeshAffineNormals::z3);
    c.port("outputNormals", &VXMeshAffineNormals::outputNormals);
}

bool VXMeshAffineNormals::execute(VXContext* context, double, const KsDictionary&) {
    // There is no fourth column, because a move must not change a direction. The matrix is applied
    // as given: under a non-uniform scale the caller has to pass the inverse transpose for normals
    // to stay perpendicular to their surface.
    const double m[3][3] = {{x1->doubleValue(), y1->doubleValue(), z1->doubleValue()},
                            {x2->doubleValue(), y2->doubleValue(), z2->doubleValue()},
                            {x3->doubleValue(), y3->doubleValue(), z3->doubleValue()}};
    return mapElements(context, inputNormals, outputNormals, [&](const double* p, double* q) {
        for (int r = 0; r < 3; ++r) q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2];
    });
}

void VXMeshColorMultiply::describeClass(VXPatchClassBuilder& c) {
    c.executionMode(kVXExecutionModeProcessor);
    c.safe();
    c.port("inputColors", &VXMeshColorMultiply::inputColors);
    c.port("inputColor", &VXMeshColorMultiply::color);
    c.port("outputColors", &VXMeshColorMultiply::outputColors);
}

bool VXMeshColorMultiply::execute(VXContext* context, double, const KsDictionary&) {
    // Counted before the input is read, so runs that end without output are included.
    ++colorMultiplyRuns;
    Ref<VXArray> array = floatsOf(context, inputColors);
    if (!array) {
        outputColors->setStructureValue(KsValue());
        return inputColors->structureValue() == nullptr;
    }
    double tint[4];
    color->getRGBA(&tint[0], &tint[1], &tint[2], &tint[3]);
    const uint32_t size = array->elementSize();
    float* values = array->data<float>();
    // Three-component colours ignore the tint's alpha, and components past the fourth keep their
    // values. The product is not clamped: 0.5 times a tint of 3 gives 1.5.
    for (size_t i = 0; i < array->count(); ++i)
        for (uint32_t c = 0; c < size && c < 4; ++c) values[i * size + c] *= float(tint[c]);
    return publish(outputColors, array.get());
}

Ref<VXPatch> VXMeshHelperPatch(VXContext* context, const std::string& identifier) {
    static std::once_flag once;
    // Callers that arrive at the same time wait here until the first has finished, so none of them
    // asks for a composition too early. The name check skips a class that is already registered.
    std::call_once(once, [] {
        VXNodeManager* patches = VXPatchRegistry::patchManager();
        if (!patches) return;
        for (KsClass* cls : {VXMeshColorMultiply::staticClass(), VXMeshAffineVertices::staticClass(),
                             VXMeshScaledVertices::staticClass(), VXMeshAffineNormals::staticClass()})
            if (!patches->isNodeRegisteredWithName(cls->name()))
                patches->registerNodeWithClassIsPrivate(cls, std::nullopt, true);
    });
    return VXProcessorGetPatch(context, identifier);
}

uint64_t detail::VXMeshColorMultiplyRuns() { return colorMultiplyRuns.load(); }
