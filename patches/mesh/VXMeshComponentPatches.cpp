/*
 * Reads, replaces and transforms the parts of a mesh: its component streams, its textures and its
 * transformation matrix. The setters and the transform build a new mesh and publish that, so the
 * mesh on the input is left as it is. The component getter and setter share a menu input created
 * at initialisation from the patch's attributes, whose index serves directly as the component
 * code. Where a mesh carries a matrix, the getter applies it to vertices or normals by running a
 * helper composition, since the stored stream does not include it.
 */
#include "patches/mesh/VXMeshComponentPatches.h"

#include <cmath>
#include <cstring>

#include "graph/GFException.h"
#include "graph/VXMath.h"
#include "image/VXImage.h"
#include "patches/mesh/VXMeshStreamMath.h"
#include "patches/mesh/VXMeshValues.h"
#include "platform/Ks/core/KsException.h"
#include "render/VXGraphicsContext.h"
#include "render/VXProcessor.h"
#include "runtime/VXStructure.h"
#include "streams/VXStream.h"
#include "streams/VXStreamManager.h"

VX_REGISTER_PATCH_CLASS(VXMeshPropertySetter)
VX_REGISTER_PATCH_CLASS(VXMeshPropertyGetter)
VX_REGISTER_PATCH_CLASS(VXMeshMaterialGetter)
VX_REGISTER_PATCH_CLASS(VXMeshMaterialSetter)
VX_REGISTER_PATCH_CLASS(VXMeshTransform)

namespace {

// The port is looked up under this key wherever it is used, so creation, state saving and
// restoring must agree on it.
constexpr const char* kPropertyKey = "_inputProperty";

// Makes the menu input from the attribute list: its name and description from "inputAttributes",
// its menu from "_propertyMenu".
void createPropertyInput(VXPatch* patch) {
    std::optional<KsDictionary> all = patch->xmlAttributes();
    KsDictionary attributes;
    if (all)
        if (const KsDictionary* inputs = all->findDict("inputAttributes"))
            if (const KsDictionary* own = inputs->findDict(kPropertyKey)) attributes = *own;
    size_t entries = 0;
    if (all)
        if (const KsValue* menu = all->find("_propertyMenu"); menu && menu->getIfArray()) {
            // Replaces any "menu" entry the input's own attributes may have had.
            attributes.set("menu", *menu);
            entries = menu->getIfArray()->size();
        }
    auto* port = dynamic_cast<VXIndexPort*>(
        patch->createInputWithPortClass(VXIndexPort::staticClass(), kPropertyKey, attributes));
    // Three entries limit the index to 0 to 2. With no menu the limit is left alone, because 0 − 1
    // would wrap round to the largest unsigned value.
    if (port && entries > 0) port->setMaxIndexValue(entries - 1);
}

VXIndexPort* propertyInput(const VXPatch* patch) { return dynamic_cast<VXIndexPort*>(patch->portForKey(kPropertyKey)); }

// Adds the menu's value to the state the base class produced. No base state, or a failure to save
// the port, gives no state at all rather than a partial one.
std::optional<KsDictionary> stateWithProperty(const VXPatch* patch, std::optional<KsDictionary> state) {
    if (!state) return state;
    std::vector<GFPort*> ports;
    if (VXIndexPort* port = propertyInput(patch)) ports.push_back(port);
    if (!patch->saveCustomInputPortStates(ports, *state)) return std::nullopt;
    return state;
}

bool restoreProperty(VXPatch* patch, const KsDictionary& state) {
    std::vector<GFPort*> ports;
    if (VXIndexPort* port = propertyInput(patch)) ports.push_back(port);
    return patch->restoreCustomInputPortStates(ports, state);
}

// The context's stream manager; the process's shared one on contexts that draw nothing.
Ref<VXStreamManager> streamManagerOf(VXContext* context) {
    auto* graphics = ksCast<VXGraphicsContext>(context);
    if (auto* manager = graphics ? ksCast<VXStreamManager>(graphics->streamManager()) : nullptr)
        return Ref<VXStreamManager>(manager);
    return VXStreamManager::copySharedManager();
}

// Runs one of the library's mesh compositions on `stream` and answers its output stream.
Ref<VXStream> runComposition(VXPatch* caller, VXContext* context, const char* identifier, const char* input,
                             const char* output, VXStream* stream,
                             const std::vector<std::pair<const char*, double>>& numbers) {
    Ref<VXPatch> patch = VXMeshHelperPatch(context, identifier);
    // A helper that cannot be had is an error and throws, while a helper without the expected
    // ports or with a failed rendering gives null. Callers must be ready for both.
    if (!patch)
        GFThrowException(caller, "execute:time:arguments:", KsInternalInconsistencyException, "Inconsistent state");
    auto* in = dynamic_cast<VXPort*>(patch->portForKey(input));
    auto* out = dynamic_cast<VXPort*>(patch->portForKey(output));
    if (!in || !out) return nullptr;
    in->setValue(KsValue(Ref<KsObject>(stream)));
    // Optional: compositions without an "elementSize" port run without it, and keys in `numbers`
    // that have no port are likewise passed over.
    if (auto* size = dynamic_cast<VXPort*>(patch->portForKey("elementSize")))
        size->setValue(KsValue(uint64_t(stream->elementSize()), KsNumberType::UInt64));
    for (const auto& [key, value] : numbers)
        if (auto* port = dynamic_cast<VXPort*>(patch->portForKey(key))) port->setValue(KsValue(value));
    // The flag is set on the published port and on the port it stands for, before rendering, so
    // that both count as used by the renderer.
    out->_setFlags(kVXPortFlagRenderingUse);
    if (GFPort* root = out->_rootPort()) root->_setFlags(kVXPortFlagRenderingUse);
    if (!VXProcessorRenderPatch(patch.get())) return nullptr;
    // The published port stands for the helper's own structure output.
    auto* root = dynamic_cast<VXStructurePort*>(out->_rootPort() ? out->_rootPort() : out);
    VXStructure* structure = root ? root->structureValue() : nullptr;
    if (!structure) return nullptr;
    // A result that is already a stream is handed on as it is; any other structure is converted
    // into one.
    if (auto* result = dynamic_cast<VXStream*>(structure)) return Ref<VXStream>(result);
    return VXStream::streamWithStructure(structure);
}

}  // namespace

// ---- component setter ----

bool VXMeshPropertySetter::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    createPropertyInput(this);
    return true;
}

VXIndexPort* VXMeshPropertySetter::inputProperty() const { return propertyInput(this); }
std::optional<KsDictionary> VXMeshPropertySetter::state() const { return stateWithProperty(this, VXPatch::state()); }
bool VXMeshPropertySetter::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    // restoreProperty stands first in the expression so that it runs even when the base class
    // failed; with the operands swapped, && would skip it.
    return restoreProperty(this, state) && ok;
}

bool VXMeshPropertySetter::execute(VXContext*, double, const KsDictionary&) {
    VXMesh* mesh = inputMesh->meshValue();
    Ref<VXStream> stream = VXStructurePortStreamValue(inputValue);
    VXIndexPort* property = inputProperty();
    // Without a value to insert, the mesh passes through unchanged. Without a mesh the output
    // becomes empty. Neither counts as a failure.
    if (!mesh || !stream || !property) {
        outputMesh->setMeshValue(mesh ? KsValue(Ref<KsObject>(mesh)) : KsValue());
        return true;
    }
    Ref<VXMesh> replaced =
        VXMeshCreateByReplacing(mesh, {{KsValue(Ref<KsObject>(stream)), int32_t(property->indexValue())}});
    outputMesh->setMeshValue(replaced ? KsValue(replaced) : KsValue());
    return true;
}

// The result depends on both inputs, so the flag is forwarded to the mesh and to the value.
void VXMeshPropertySetter::_forwardRenderingFlag() {
    VXMeshForwardRenderingFlag(outputMesh, inputMesh);
    VXMeshForwardRenderingFlag(outputMesh, inputValue);
}

// ---- component getter ----

bool VXMeshPropertyGetter::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    createPropertyInput(this);
    return true;
}

VXIndexPort* VXMeshPropertyGetter::inputProperty() const { return propertyInput(this); }
std::optional<KsDictionary> VXMeshPropertyGetter::state() const { return stateWithProperty(this, VXPatch::state()); }
bool VXMeshPropertyGetter::setState(const KsDictionary& state) {
    const bool ok = VXPatch::setState(state);
    return restoreProperty(this, state) && ok;
}

// Fetches the stream for the chosen code and, for vertices and normals, brings it into the mesh's
// transformed space. Other components, and meshes without a matrix, give the stored stream
// directly.
bool VXMeshPropertyGetter::execute(VXContext* context, double, const KsDictionary&) {
    VXMesh* mesh = inputMesh->meshValue();
    VXIndexPort* property = inputProperty();
    const int32_t code = property ? int32_t(property->indexValue()) : 0;
    auto* stream =
        mesh ? VXMeshStreamOfType(mesh, code, streamManagerOf(context).get()).getIfObject<VXStream>() : nullptr;
    if (!stream) {
        outputValue->setRawValue(KsValue());
        return true;
    }
    Ref<VXStream> result(stream);
    if (const auto& own = mesh->transformation();
        own && (code == VXMeshComponentVertices || code == VXMeshComponentNormals)) {
        const double* T = own->data();
        // True for a uniform scale that is not negative plus a translation, the latter being in
        // elements 12 to 14. A scale of 2 on all axes qualifies; −1 on all axes gives the product
        // −1 and does not, because it would turn normals round. Vertices then need four numbers
        // instead of twelve, and normals can stay unchanged because their direction is the same.
        const bool simple = T[0] == T[5] && T[5] == T[10] && T[0] * T[5] * T[10] >= 0 && T[4] == 0 && T[8] == 0 &&
                            T[1] == 0 && T[9] == 0 && T[2] == 0 && T[6] == 0;
        if (code == VXMeshComponentVertices && simple) {
            result =
                runComposition(this, context, "fastAffineTransformationVertices", "inputVertices", "outputVertices",
                               stream, {{"scale", T[0]}, {"tX", T[12]}, {"tY", T[13]}, {"tZ", T[14]}});
        } else if (code == VXMeshComponentVertices) {
            // The matrix is stored column by column, so the coefficients for the new x are
            // elements 0, 4, 8 and 12, and those for y and z start at 1 and 2.
            result =
                runComposition(this, context, "affineTransformationVertices", "inputVertices", "outputVertices", stream,
                               {{"x1", T[0]},
                                {"y1", T[4]},
                                {"z1", T[8]},
                                {"w1", T[12]},
                                {"x2", T[1]},
                                {"y2", T[5]},
                                {"z2", T[9]},
                                {"w2", T[13]},
                                {"x3", T[2]},
                                {"y3", T[6]},
                                {"z3", T[10]},
                                {"w3", T[14]}});
        } else if (!simple) {
            // Normals need the inverse transpose of the upper 3×3 part to stay perpendicular to
            // the surface; it is built from cofactors divided by the determinant d. Scaling x by 2
            // gives d = 2, x1 = 1/2, y2 = 2/2 = 1 and z3 = 1, so the x part of a normal is halved
            // while that of a vertex doubles.
            double d = T[0] * (T[5] * T[10] - T[6] * T[9]) - T[1] * (T[4] * T[10] - T[6] * T[8]) +
                       T[2] * (T[4] * T[9] - T[5] * T[8]);
            // A matrix that flattens the mesh has no inverse. Dividing by 1 keeps the plain
            // cofactors instead of producing infinities.
            if (d == 0) d = 1;
            result =
                runComposition(this, context, "affineTransformationNormals", "inputNormals", "outputNormals", stream,
                               {{"x1", (T[5] * T[10] - T[6] * T[9]) / d},
                                {"y1", -(T[1] * T[10] - T[2] * T[9]) / d},
                                {"z1", (T[1] * T[6] - T[2] * T[5]) / d},
                                {"x2", -(T[4] * T[10] - T[6] * T[8]) / d},
                                {"y2", (T[0] * T[10] - T[2] * T[8]) / d},
                                {"z2", -(T[0] * T[6] - T[2] * T[4]) / d},
                                {"x3", (T[4] * T[9] - T[5] * T[8]) / d},
                                {"y3", -(T[0] * T[9] - T[1] * T[8]) / d},
                                {"z3", (T[0] * T[5] - T[1] * T[4]) / d}});
        }
        // The output stays as it was.
        if (!result) return false;
    }
    outputValue->setRawValue(KsValue(Ref<KsObject>(result)));
    return true;
}

void VXMeshPropertyGetter::_forwardRenderingFlag() { VXMeshForwardRenderingFlag(outputValue, inputMesh); }

// ---- texture getter and setter ----

bool VXMeshMaterialGetter::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputIndex->setMaxIndexValue(VXMesh::kTextureCount - 1);
    return true;
}

bool VXMeshMaterialGetter::execute(VXContext* context, double, const KsDictionary&) {
    VXMesh* mesh = inputMesh->meshValue();
    auto* graphics = ksCast<VXGraphicsContext>(context);
    // Outside a graphics context the lookup is made with no image manager. No image leaves the
    // output empty, which is not reported as a failure.
    VXImage* image =
        mesh ? VXMeshImageAtIndex(mesh, size_t(inputIndex->indexValue()), graphics ? graphics->imageManager() : nullptr)
             : nullptr;
    outputImage->setImageValue(image ? KsValue(Ref<KsObject>(image)) : KsValue());
    return true;
}

void VXMeshMaterialGetter::_forwardRenderingFlag() { VXMeshForwardRenderingFlag(outputImage, inputMesh); }

bool VXMeshMaterialSetter::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputIndex->setMaxIndexValue(VXMesh::kTextureCount - 1);
    return true;
}

bool VXMeshMaterialSetter::execute(VXContext*, double, const KsDictionary&) {
    VXMesh* mesh = inputMesh->meshValue();
    VXImage* image = inputImage->imageValue();
    // A missing image means nothing to replace: the mesh goes on with the textures it has.
    if (!mesh || !image) {
        outputMesh->setMeshValue(mesh ? KsValue(Ref<KsObject>(mesh)) : KsValue());
        return true;
    }
    // Texture codes follow one another from VXMeshComponentTexture0, so index 3 gives that code
    // plus 3. The limit is applied before the conversion to 32 bits, so an index of 20 ends at
    // plus 15 instead of running into codes beyond.
    const int32_t code = VXMeshComponentTexture0 + int32_t(std::min<uint64_t>(inputIndex->indexValue(), 15));
    Ref<VXMesh> replaced = VXMeshCreateByReplacing(mesh, {{KsValue(Ref<KsObject>(image)), code}});
    outputMesh->setMeshValue(replaced ? KsValue(replaced) : KsValue());
    return true;
}

void VXMeshMaterialSetter::_forwardRenderingFlag() {
    VXMeshForwardRenderingFlag(outputMesh, inputMesh);
    VXMeshForwardRenderingFlag(outputMesh, inputImage);
}

// ---- transform ----

bool VXMeshTransform::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // A scale of 0 would collapse the mesh, so a new patch starts at 1 on all three axes.
    for (VXNumberPort* p : {scaleX, scaleY, scaleZ}) p->setDoubleValue(1);
    return true;
}

// Leaves the vertices alone and places a combined matrix on a copy of the mesh. A vertex is
// shifted by −origin/scale, scaled, rotated, then moved by origin plus translation. The order of
// the products must be kept, since matrix multiplication does not commute.
bool VXMeshTransform::execute(VXContext*, double, const KsDictionary&) {
    VXMesh* mesh = inputMesh->meshValue();
    if (!mesh) {
        outputMesh->setMeshValue(KsValue());
        return true;
    }
    const double o[3] = {originX->doubleValue(), originY->doubleValue(), originZ->doubleValue()};
    const double s[3] = {scaleX->doubleValue(), scaleY->doubleValue(), scaleZ->doubleValue()};
    VXMatrix a, scale, m, p, placed;
    VXGLMakeTransformationMatrix(&a, rotateX->doubleValue(), rotateY->doubleValue(), rotateZ->doubleValue(),
                                 o[0] + translateX->doubleValue(), o[1] + translateY->doubleValue(),
                                 o[2] + translateZ->doubleValue());
    VXMatrix_SetScale(&scale, s[0], s[1], s[2]);
    VXMatrix_MultiplyByMatrix(&scale, &a, &m);
    // The shift comes before the scaling, hence the division. With origin 2, scale 4 and no
    // rotation or translation, x = 1 becomes 0.5, then 2, then 4, which is plain scaling: the
    // origin matters for the rotation. An axis scaled by 0 gets no shift, which avoids an infinite
    // element.
    auto reciprocal = [](double v) { return v == 0 ? 0.0 : 1.0 / v; };
    VXMatrix_SetTranslation(&p, -o[0] * reciprocal(s[0]), -o[1] * reciprocal(s[1]), -o[2] * reciprocal(s[2]));
    VXMatrix_MultiplyByMatrix(&p, &m, &placed);
    m = placed;
    // A matrix already on the mesh acts before the new one, so transforms placed in a row add up
    // instead of replacing each other.
    if (const auto& own = mesh->transformation()) {
        VXMatrix x;
        std::memcpy(x.m, own->data(), sizeof x.m);
        VXMatrix_MultiplyByMatrix(&x, &m, &placed);
        m = placed;
    }
    Ref<VXMesh> out = VXMesh::makeWithMesh(mesh);
    out->setTransformation(m.m);
    // An odd number of negative scales mirrors the mesh and reverses the winding of its faces.
    // (−1, 1, 1) has the product −1 and toggles the flag; (−1, −1, 1) gives 1 and leaves it.
    // Toggling the mesh's own value lets two mirrorings in a row cancel out.
    if (s[0] * s[1] * s[2] < 0) out->setFlipCulling(!mesh->flipCulling());
    outputMesh->setMeshValue(KsValue(out));
    return true;
}

void VXMeshTransform::_forwardRenderingFlag() { VXMeshForwardRenderingFlag(outputMesh, inputMesh); }
