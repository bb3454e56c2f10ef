// The engine's readers of animation data in scene documents: keyframe controllers of every stored
// version, the animations that hold them, and libraries holding morphs and skins, with a skinner beside them. Whatever
// the document holds, reading never crashes or touches memory outside the data read, and whatever reads is safe to use:
// the controller is set up (paced times, automatic tangents), evaluated across and beyond its keys into a buffer of its
// own value type, and written back to a valid property list; every morph read is updated, and every skin read deforms
// its mesh and is prepared for the GPU; a skinner read against the library binds and updates a node; an animation
// node writes what its animation writes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXMorph.h"
#include "engine/core/TVXSkin.h"
#include "engine/utilities/TVXSkinner.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine reports every refusal; the reports are not what is tested.
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}), true);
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
            Ref<TVXNode> node = TVXNodeCreate();
            for (bool software : {false, true}) {
                TVXSkinnerSetForcesSoftwareRendering(skinner.get(), software);
                TVXSkinnerUpdateCurrentMesh(skinner.get(), node.get());
            }
        }
        RfIndex count = 0;
        RfTypeRef* morphs = TVXLibraryCopyEntriesWithKind(library.get(), TVXMorphGetTypeID(), &count);
        for (RfIndex i = 0; i < count; ++i) {
            auto* morph = TVXObjectCast<TVXMorph>(morphs[i]);
            for (int64_t w = 0; w < 4; ++w) TVXMorphSetWeightAtIndex(morph, w, 0.5f);
            TVXMorphUpdate(morph);
        }
        TVXFree(morphs);
        RfTypeRef* skins = TVXLibraryCopyEntriesWithKind(library.get(), TVXSkinGetTypeID(), &count);
        for (RfIndex i = 0; i < count; ++i) {
            auto* skin = TVXObjectCast<TVXSkin>(skins[i]);
            TVXGeometry* base = TVXSkinGetBaseGeometry(skin);
            TVXMesh* mesh = base ? VXTVX_GeometryGetMesh(base) : nullptr;
            if (mesh && TVXSkinGetJointsCount(skin) <= 256) {
                Ref<TVXMesh> output = VXTVX_MeshCreateDeepCopy(mesh);
                TVXMeshMakeSourcesMutable(output.get());
                std::vector<TVXMatrix4x4> joints(size_t(TVXSkinGetJointsCount(skin)) + 1);
                for (TVXMatrix4x4& m : joints) TVXMatrix4x4MakeIdentity(&m);
                TVXSkinDeformMesh(skin, joints.data(), TVXSkinGetJointsCount(skin), output.get());
            }
            TVXSkinPrepareMeshForGPUIfNeeded(skin);
        }
        TVXFree(skins);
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
        // A playing node writes the same as its animation.
        Ref<TVXAnimationNode> node = TVXAnimationNodeCreate(animation.get(), nullptr, 0);
        if (node && TVXCopyPropertyList(node.get(), nullptr, nullptr, nullptr) != written) std::abort();
        return 0;
    }
    Ref<KsError> error;
    Ref<TVXKeyframeController> controller = TVXKeyframeControllerCreateWithPropertyList(&*document, nullptr, &error);
    useController(controller.get());
    return 0;
}
