// The engine's readers of animation data in scene documents: keyframe controllers of every stored
// version, the animations that hold them, and libraries holding morphs, skins and animation groups,
// with a skinner beside them. Whatever the document holds, reading never crashes or touches memory
// outside the data read, and whatever reads is safe to use: the controller is set up (paced times,
// automatic tangents), evaluated across and beyond its keys into a buffer of its own value type, and
// written back to a valid property list; every morph read is updated, every skin read deforms its
// mesh and is prepared for the GPU, and every group read plays on a node; a skinner read against the
// library binds and updates a node; an animation node writes what its animation writes; a key path
// addresses only what its owner holds, at the size of its type.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXCamera.h"
#include "engine/core/TVXEffect.h"
#include "engine/core/TVXFloor.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXLight.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXSkin.h"
#include "engine/core/TVXTextureSampler.h"
#include "engine/utilities/TVXSkinner.h"
#include "fuzz/EngineDeformerFuzz.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"
#include "platform/Sys/SysLog.h"

namespace {

void useController(TVXKeyframeController* c) {
    if (!c) return;
    TVXKeyframeControllerSetupKeyTimesForPacedMode(c);
    TVXKeyframeControllerComputeAutomaticTangents(c);
    const TVXBaseType type = TVXKeyframeControllerGetKeyframeType(c);
    const size_t size = type >= 1 && type <= 17 ? TVXSizeOfBaseType(type) : 0;
    alignas(16) uint8_t out[16 * sizeof(double)];
    const TVXFloat duration = TVXKeyframeControllerGetDuration(c);
    for (TVXFloat t : {-1.0, 0.0, 0.25, 0.5, 1.0, 2.0}) {
        std::memset(out, 0, sizeof out);
        if (size > 0 && size <= sizeof out) TVXKeyframeControllerEvaluateAtTime(c, (t > 0.4), out, t * duration);
    }
    for (int64_t i = 0, n = TVXKeyframeControllerGetKeyCount(c); i < n && i < 64; ++i) {
        TVXKeyframeControllerGetKeyTimeAtIndex(c, i);
        if (size <= sizeof out) TVXKeyframeControllerGetValueAtIndex(c, i, out);
    }
    KsValue written = TVXCopyPropertyList(c, nullptr, nullptr, nullptr);
    if (!KsPropertyListSerialization::isValidPropertyList(written, KsPropertyListFormat::Binary)) std::abort();
}

// A key path of a document resolved on a node with a camera, a light and a floor, and on a material,
// and a value of the resolved base type written through the owner, as an animation channel does.
void useKeyPath(const std::string& path) {
    Ref<TVXNode> root = TVXNodeCreate();
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeAddChildNode(root.get(), node.get());
    TVXEntitySetID(node.get(), RfStringCreateWithText("n1").get());
    TVXNodeSetAttribute(node.get(), kTVXCameraKey, TVXCameraCreate().get());
    TVXNodeSetAttribute(node.get(), kTVXLightKey, TVXLightCreate().get());
    TVXNodeSetAttribute(node.get(), kTVXGeometryKey, TVXFloorCreate().get());
    Ref<TVXMaterial> material = VXTVX_MaterialCreate();
    TVXMaterialSetEffect(material.get(), TVXEffectCreate().get());
    TVXEffectCommonProfileSetTextureSampler(TVXEffectGetCommonProfile(TVXMaterialGetEffect(material.get())),
                                            kTVXEffectPropertyDiffuse, TVXTextureSamplerCreate().get());
    for (RfTypeRef object : {static_cast<RfTypeRef>(root.get()), static_cast<RfTypeRef>(material.get())}) {
        Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(object, path.c_str(), true);
        Ref<TVXAnimationTarget> target = d ? TVXAnimationTargetCreateWithModelDescription(d.get()) : nullptr;
        const size_t size = target ? TVXModelDescriptionGetSizeOf(d.get()) : 0;
        alignas(16) uint8_t value[16 * sizeof(double)];
        // Object references are not written: an animation of one sets objects, not bytes.
        if (size == 0 || size > sizeof value || TVXModelDescriptionGetTypeSemantic(d.get()) != kTVXTypeSemanticValue)
            continue;
        std::memset(value, 0x3f, size);
        TVXPrepareValue(TVXModelDescriptionGetOwner(d.get()), TVXModelDescriptionGetAddress(d.get()));
        TVXSetValue(TVXModelDescriptionGetOwner(d.get()), TVXModelDescriptionGetAddress(d.get()), value, size);
    }
    TVXMatrix4x4 world;
    TVXNodeComputeWorldMatrix(node.get(), &world);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine reports every refusal; the reports are not what is tested.
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}),
                               TVXAnimationGroupInstallLibraryKinds(), true);
    (void)quiet;
    std::optional<KsValue> document = KsPropertyListSerialization::propertyListWithData(
        std::span<const uint8_t>(data, size), KsPropertyListMutability::Immutable);
    if (!document || !document->isDictionary()) return 0;
    if (document->getIfDictionary()->find(kTVXLibraryStorageKey)) {
        Ref<TVXLibrary> library = TVXLibraryCreate();
        Ref<KsError> error;
        if (!TVXInitWithPropertyList(library.get(), &*document, nullptr, &error)) return 0;
        // A skinner resolves its entry numbers while the library still maps them.
        Ref<TVXSkinner> skinner;
        if (const KsValue* form = document->getIfDictionary()->find("skinner")) {
            skinner = TVXSkinnerCreate();
            if (!TVXInitWithPropertyList(skinner.get(), form, nullptr, &error) ||
                !TVXFinalizeDeserialization(skinner.get(), library.get(), form, &error))
                skinner = nullptr;
        }
        if (!TVXFinalizeDeserialization(library.get(), library.get(), &*document, &error)) return 0;
        if (skinner && TVXSkinGetBaseGeometry(TVXSkinnerGetSkin(skinner.get()))) {
            // The node shows the base first, so that its instance takes the base's materials.
            Ref<TVXNode> node = TVXNodeCreate();
            TVXNodeSetAttribute(node.get(), kTVXGeometryKey, TVXSkinGetBaseGeometry(TVXSkinnerGetSkin(skinner.get())));
            for (bool software : {false, true}) {
                TVXSkinnerSetForcesSoftwareRendering(skinner.get(), software);
                TVXSkinnerUpdateCurrentMesh(skinner.get(), node.get());
            }
        }
        useLibraryMorphsAndSkins(library.get());
        useLibraryAnimationGroups(library.get());
        return 0;
    }
    if (const KsValue* path = document->getIfDictionary()->find("keyPath"); path && path->getIfString()) {
        useKeyPath(*path->getIfString());
        return 0;
    }
    if (document->getIfDictionary()->find("type")) {
        Ref<RfInstance> animation = TVXAnimationCreateWithPropertyList(&*document);
        if (!animation) return 0;
        TVXAnimationSetup(animation.get(), nullptr, nullptr);
        if (RfGetTypeID(animation.get()) == TVXKeyframedAnimationGetTypeID())
            useController(TVXKeyframedAnimationGetController(animation.get()));
        KsValue written = TVXCopyPropertyList(animation.get(), nullptr, nullptr, nullptr);
        if (!KsPropertyListSerialization::isValidPropertyList(written, KsPropertyListFormat::Binary)) std::abort();
        // A playing node writes the same bytes as its animation (values may be NaN, which compare unequal).
        Ref<TVXAnimationNode> node = TVXAnimationNodeCreate(animation.get(), nullptr, 0);
        if (node) {
            auto bytes = [](const KsValue& v) {
                return KsPropertyListSerialization::dataWithPropertyList(v, KsPropertyListFormat::Binary);
            };
            if (bytes(TVXCopyPropertyList(node.get(), nullptr, nullptr, nullptr)) != bytes(written)) std::abort();
        }
        return 0;
    }
    Ref<KsError> error;
    Ref<TVXKeyframeController> controller = TVXKeyframeControllerCreateWithPropertyList(&*document, nullptr, &error);
    useController(controller.get());
    return 0;
}
