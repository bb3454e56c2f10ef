/*
 * Keeps a model copy of a morpher's weights and of its normalising flag, and carries changes to
 * the engine morph as posted commands. A setter compares with the copy, stores the new value and
 * posts; applyCommand then writes it to the engine. Getters answer from the copy on a model
 * wrapper and from the engine, under the scene lock, on a presentation wrapper. Command 0 is the
 * normalising flag and command n + 1 is the weight at index n.
 */
#include <cstdio>

#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXValue.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Transaction.h"

KS_DEFINE_CLASS(VXKMV_Morpher, VXKMV_EntityWrapper, nullptr)

VXKMV_Morpher::VXKMV_Morpher(TVXMorpher* morpher, bool presentation) : VXKMV_SimpleWrapper(morpher, presentation) {
    if (!presentation) _syncModel();
}

// Rebuilds weights_ with one entry per engine target, so its size is also the bound that setWeight
// checks. Without a weights source the entries are 0, and without an engine morpher the list stays
// empty.
void VXKMV_Morpher::_syncModel() {
    weights_.clear();
    if (!morpherRef()) return;
    {
        VXKMV_SceneLocker hold(sceneRef());
        if (TVXMorph* morph = TVXMorpherGetMorph(morpherRef())) {
            RfArrayRef targets = TVXMorphGetTargets(morph);
            RfIndex n = targets ? RfArrayGetCount(targets) : 0;
            const bool hasWeights = TVXMorphGetWeightsSource(morph) != nullptr;
            for (RfIndex i = 0; i < n; ++i) weights_.push_back(hasWeights ? TVXMorphGetWeightAtIndex(morph, i) : 0.0f);
            normalized_ = TVXMorphGetMorphingType(morph) == 0;
        }
    }
    _syncEntityModel();
    _syncAnimations();
}

void VXKMV_Morpher::setWeight(double weight, uint64_t index) {
    reportPresentationSetter(
        KsFormat("can't set a weight on a presentation instance %@", static_cast<const KsObject*>(this)));
    if (index >= weights_.size()) return;
    if (static_cast<double>(weights_[index]) == weight) return;
    // The value is narrowed once, and the same float goes into weights_ and into the command, so
    // model and engine agree.
    float stored = static_cast<float>(weight);
    weights_[index] = stored;
    Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeFloat, 1);
    TVXValueInitFrom(v.get(), &stored);
    // The longest text is "weight." plus the 11 characters of the smallest int32, 19 bytes with
    // the terminator.
    char path[32];
    std::snprintf(path, sizeof path, "weight.%d", static_cast<int32_t>(index));
    // The ID is shifted by one because 0 is taken by setNormalizeWeights: index 2 posts command 3
    // with the path "weight.2".
    post(index + 1, v.get(), path, true, applyCommand);
}

double VXKMV_Morpher::weightAtIndex(uint64_t index) const {
    if (!isPresentationInstance()) return index < weights_.size() ? weights_[index] : 0.0;
    if (!morpherRef()) return 0;
    VXKMV_SceneLocker hold(sceneRef());
    TVXMorph* morph = TVXMorpherGetMorph(morpherRef());
    RfArrayRef targets = morph ? TVXMorphGetTargets(morph) : nullptr;
    if (!targets || !TVXMorphGetWeightsSource(morph) || index >= static_cast<uint64_t>(RfArrayGetCount(targets)))
        return 0;
    return TVXMorphGetWeightAtIndex(morph, static_cast<int64_t>(index));
}

void VXKMV_Morpher::setNormalizeWeights(bool flag) {
    reportPresentationSetter(
        KsFormat("can't set a weight on a presentation instance %@", static_cast<const KsObject*>(this)));
    if (flag == normalized_) return;
    normalized_ = flag;
    // The argument is a plain boolean object, not a TVXValue, and applyCommand checks for exactly
    // that type.
    post(0, flag ? kRfBooleanTrue : kRfBooleanFalse, nullptr, true, applyCommand);
}

bool VXKMV_Morpher::normalizeWeights() const {
    if (!isPresentationInstance()) return normalized_;
    if (!morpherRef()) return false;
    VXKMV_SceneLocker hold(sceneRef());
    TVXMorph* morph = TVXMorpherGetMorph(morpherRef());
    return morph && TVXMorphGetMorphingType(morph) == 0;
}

void VXKMV_Morpher::applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double) {
    const auto* wrapper = dynamic_cast<const VXKMV_Morpher*>(object);
    TVXMorph* morph = wrapper && wrapper->morpherRef() ? TVXMorpherGetMorph(wrapper->morpherRef()) : nullptr;
    if (!morph) return;
    if (commandID == 0) {
        if (!arguments || RfGetTypeID(arguments) != RfBooleanGetTypeID()) return;
        // Morphing type 0 stands for normalised weights here, as it does in _syncModel and
        // normalizeWeights.
        TVXMorphSetMorphingType(morph, RfBooleanGetValue(arguments) ? 0 : 1);
        return;
    }
    RfArrayRef targets = TVXMorphGetTargets(morph);
    // The index is checked again, now against the engine's own targets. Command 0 has already
    // returned, so commandID - 1 can't wrap.
    if (!targets || !TVXMorphGetWeightsSource(morph) ||
        commandID - 1 >= static_cast<uint64_t>(RfArrayGetCount(targets)))
        return;
    if (const auto* f = static_cast<const float*>(VXKMV_ValueBytesOfType(arguments, kTVXBaseTypeFloat)))
        TVXMorphSetWeightAtIndex(morph, static_cast<int64_t>(commandID - 1), *f);
}

// Gives null when there is no engine morpher to copy.
Ref<VXKMV_Morpher> VXKMV_Morpher::copy() const {
    if (!morpherRef()) return nullptr;
    Ref<VXKMV_Morpher> m;
    {
        VXKMV_SceneLocker hold(sceneRef());
        m = makeWithRef(TVXMorpherCreateCopy(morpherRef()).get());
    }
    if (!m) return nullptr;
    m->setSceneRef(sceneRef());
    VXKMV_Transaction::begin();
    VXKMV_Transaction::setDisableActions(true);
    // The new wrapper has already synced from the copied engine morph, so a weight that is equal
    // there returns early from setWeight and posts nothing.
    for (size_t i = 0; i < weights_.size(); ++i) m->setWeight(weightAtIndex(i), i);
    m->setNormalizeWeights(normalizeWeights());
    for (const std::string& key : animationKeys()) m->addAnimation(animationForKey(key).get(), key);
    VXKMV_Transaction::commit();
    return m;
}

std::string VXKMV_Morpher::description() const {
    return KsFormat("<VXKMV_Morpher %p>", static_cast<const void*>(this));
}

// An empty path targets the wrapper itself. Other paths are looked up on the engine morpher, and
// one without an address is logged and gives null.
Ref<TVXAnimationTarget> VXKMV_Morpher::targetForKey(const std::string& keyPath) {
    if (keyPath.empty()) return VXKMV_AnimationTargetWithValue(this);
    Ref<TVXModelDescription> d;
    {
        VXKMV_SceneLocker hold(sceneRef());
        d = TVXRfTypeCopyModelInfoAtPath(morpherRef(), keyPath.c_str(), false);
    }
    if (d && TVXModelDescriptionGetAddress(d.get())) return TVXAnimationTargetCreateWithModelDescription(d.get());
    VXKMV_LOG_ERR("Morpher : %@ is not an animatable path", keyPath);
    return nullptr;
}

const std::vector<std::string>& VXKMV_Morpher::propertyKeys() {
    static const std::vector<std::string> keys = {"name", "normalizeWeights", "presentationMorpher"};
    return keys;
}

int VXKMV_Morpher::baseTypeForProperty(const std::string& key) {
    if (key == "name" || key == "presentationMorpher") return 5;
    if (key == "normalizeWeights") return 3;
    return 0;
}

std::string VXKMV_Morpher::webScriptNameForSelector(const std::string& selector) {
    if (selector == "_jsWeightAtIndex:") return "weightAtIndex";
    if (selector == "_jsSetWeight:atIndex:") return "setWeightAtIndex";
    if (selector == "copy") return "copy";
    return "";
}

VXKMV_Morpher::~VXKMV_Morpher() {
    if (!isPresentationInstance() && everAnimated()) removeAllAnimationsBeforeDying(RfObject());
}

void VXKMV_Morpher::setSceneRef(TVXScene* scene) {
    if (scene == sceneRef()) return;
    // The base class switches the scene inside the callback, so moveAnimationsAcrossScenes can act
    // on both sides of the switch.
    moveAnimationsAcrossScenes([&] { VXKMV_SimpleWrapper::setSceneRef(scene); });
}
