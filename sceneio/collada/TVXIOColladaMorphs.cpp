// Morph controllers: the morph with its targets, weights and base geometry, shared by every
// instance of the controller, and the morpher of each instance with the node's own geometry copy.

#include <dae.h>
#include <dom/domCOLLADA.h>

#include <string>
#include <vector>

#include "engine/core/TVXEntity.h"
#include "engine/core/TVXGenericSource.h"
#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXSourceAccessor.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "sceneio/collada/TVXIOColladaNodes.h"
#include "sceneio/conditioners/ConditionerUtilities.h"

using namespace ColladaDOM141;

namespace {

TVXGeometry* geometryOf(RfTypeRef read) {
    // The type is compared before the cast because the reader returns an untyped reference, and a
    // static_cast would accept another kind of object without notice. Null in gives null out.
    if (!read || RfGetTypeID(read) != VXTVX_GeometryGetTypeID()) return nullptr;
    return static_cast<TVXGeometry*>(const_cast<KsObject*>(read));
}

// The weights as a generic source of 32-bit floats, entered in the library; null when the
// `<input>` does not lead to a float array (with the warning of each case).
Ref<TVXGenericSource> readWeights(TVXIOColladaImportContext* context, domMorph* morph) {
    // There is no break in the loop, so the last MORPH_WEIGHT input wins if several are present. A
    // morph without targets falls through to the same warning as one without weights.
    domInputLocal* weightsInput = nullptr;
    if (domMorph::domTargets* targets = morph->getTargets())
        for (size_t i = 0; i < targets->getInput_array().getCount(); ++i) {
            domInputLocal* input = targets->getInput_array()[i];
            if (input->getSemantic() && std::string(input->getSemantic()) == "MORPH_WEIGHT") weightsInput = input;
        }
    if (!weightsInput) {
        TVXIO_COLLADA_WARN(context, "Weights input missing in a <morph> element, ignoring the morph");
        return nullptr;
    }
    // The path from here is source, accessor, float array. Each step is a reference in the
    // document that may lead nowhere or to another type, which the casts turn into null.
    auto* source = daeSafeCast<domSource>(weightsInput->getSource().getElement());
    if (!source) {
        TVXIO_COLLADA_WARN(context, "Invalid <input> in a <morph> element, ignoring the morph");
        return nullptr;
    }
    domSource::domTechnique_common* common = source->getTechnique_common();
    domAccessor* accessor = common ? common->getAccessor().cast() : nullptr;
    if (!accessor) {
        TVXIO_COLLADA_WARN(context, "Invalid morph, weights accessor missing, ignoring the morph.");
        return nullptr;
    }
    auto* values = daeSafeCast<domFloat_array>(accessor->getSource().getElement());
    if (!values) return nullptr;
    // The array's count, bounded by the values it holds.
    const size_t count = std::min<size_t>(values->getCount(), values->getValue().getCount());
    // Layout and source refer to each other, so they are joined in two steps: the source is
    // created with the layout, then the layout is pointed back at it. The slots are then found
    // through the layout inside the source's own data.
    Ref<TVXSourceAccessor> layout = TVXSourceAccessorCreate(kTVXBaseTypeFloat, 1, int64_t(count), 4, 0);
    Ref<TVXGenericSource> weights = TVXGenericSourceCreateMutable(layout.get(), true);
    TVXSourceAccessorSetSource(layout.get(), weights.get());
    RfTypeRef data = TVXGenericSourceGetOwnData(weights.get());
    for (size_t i = 0; i < count; ++i)
        if (auto* slot = static_cast<float*>(TVXSourceAccessorGetMutableValuePtrInData(layout.get(), data, int64_t(i))))
            *slot = static_cast<float>(values->getValue()[i]);
    if (source->getID()) TVXEntitySetID(weights.get(), RfStringCreateWithText(source->getID()).get());
    TVXLibraryAddEntryWithUniqueID(context->library, TVXIO_COLLADA_CreateUniqueIDForEntity(source).get(),
                                   source->getID(), weights.get());
    return weights;
}

}  // namespace

RfTypeRef TVXIO_COLLADA_ReadMorph(TVXIOColladaImportContext* context, domMorph* element) {
    if (!context || !element) return nullptr;
    // A <morph> has no identifier of its own: its controller's stands for it, so that every instance
    // of the controller finds the same morph.
    daeElement* controller = element->getParent();
    Ref<RfString> uniqueID = TVXIO_COLLADA_CreateUniqueIDForEntityWithExtraString(controller, "morph");
    if (RfTypeRef held = TVXLibraryGetEntryWithUniqueID(context->library, uniqueID.get())) return held;

    Ref<TVXMorph> morph = TVXMorphCreate();
    // Relative morphs are type 1; the other method, normalized, is type 0.
    TVXMorphSetMorphingType(morph.get(), element->getMethod() == MORPHMETHODTYPE_RELATIVE ? 1 : 0);
    std::vector<domGeometry*> targetElements;
    if (!getMorphTargets(element, targetElements)) return nullptr;
    Ref<RfArray> targets = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    // Weight i belongs to target i, so the meshes must keep this order and none may be left out.
    // Were target 1 of three skipped, the mesh of target 2 would move to index 1 and take the
    // wrong weight; hence one unreadable target drops the morph.
    for (domGeometry* target : targetElements) {
        // The reading of a target is thrown away. The base geometry's is the one kept, since
        // materials are bound to a copy of the morphed geometry.
        TVXIOColladaGeometryReading scratch;
        TVXGeometry* geometry = geometryOf(TVXIOColladaReadGeometryWithReading(context, target, true, &scratch));
        TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
        if (!mesh) {
            TVXIO_COLLADA_WARN(context, "Unable to read the geometry of one of the targets, ignoring the morph");
            return nullptr;
        }
        RfArrayAppendValue(targets.get(), mesh);
    }
    TVXMorphSetTargets(morph.get(), targets.get());
    // The weights are entered in the library here, so they stay there even if the base geometry
    // then proves unusable and the morph itself is not entered.
    Ref<TVXGenericSource> weights = readWeights(context, element);
    if (!weights) return nullptr;
    TVXMorphSetWeightsSource(morph.get(), weights.get());

    TVXIOColladaGeometryReading reading;
    auto* baseElement = daeSafeCast<domGeometry>(element->getSource().getElement());
    TVXGeometry* base =
        baseElement ? geometryOf(TVXIOColladaReadGeometryWithReading(context, baseElement, true, &reading)) : nullptr;
    if (!base) {
        TVXIO_COLLADA_WARN(context, "The morph base geometry does not exist or is not a geometry, ignoring the morph");
        return nullptr;
    }
    TVXMorphSetBaseGeometry(morph.get(), base);
    // Kept under the morph for TVXIO_COLLADA_CreateMorpher, which needs it to bind materials. An
    // instance that finds the morph in the library does not read the base again, so this is its
    // source for the record.
    TVXIOColladaSceneGraph(context)->morphReadings[morph.get()] = std::move(reading);
    TVXIO_COLLADA_ReadEntityID(controller, morph.get());
    TVXLibraryAddEntryWithUniqueID(context->library, uniqueID.get(), controller->getID(), morph.get());
    // The library holds the morph.
    return morph.get();
}

// Called once per instance with the shared morph. The context, the instance and the node must not
// be null; a null morph alone is reported and refused.
Ref<TVXMorpher> TVXIO_COLLADA_CreateMorpher(TVXIOColladaImportContext* context, domInstance_controller* instance,
                                            TVXMorph* morph, TVXNode* node) {
    if (!morph) {
        TVXIO_COLLADA_ERROR(context, "Assertion failure (morph) - null argument");
        return nullptr;
    }
    Ref<TVXMorpher> morpher = TVXMorpherCreateWith(morph);
    TVXGeometry* morphed = TVXMorphGetMorphedGeometry(morph);
    // Without a morphed geometry the morpher is still returned, and the node's geometry is left
    // untouched.
    if (!morphed) return morpher;
    // Materials are bound per instance, so they go on a copy; bound to the shared geometry, they
    // would show on the other instances too. Bindings that came along with the copy are cleared
    // first, so an instance without bind_material ends up with none.
    Ref<TVXGeometry> copy = VXTVX_GeometryCreateCopy(morphed);
    TVXGeometryRemoveAllMaterialsAndBindInfo(copy.get());
    if (domBind_material* bind = instance->getBind_material()) {
        TVXIOColladaSceneGraphState* state = TVXIOColladaSceneGraph(context);
        auto recorded = state->morphReadings.find(morph);
        TVXIO_COLLADA_ReadBindMaterial(
            context, bind, copy.get(),
            recorded != state->morphReadings.end() ? recorded->second : TVXIOColladaGeometryReading{});
    }
    TVXEntitySetAttribute(node, kTVXGeometryKey, copy.get(), false);
    return morpher;
}
