// Animations: every <animation> becomes a group, every <channel> a keyframed channel whose key
// path comes from the COLLADA target address. Channels into node transforms the engine cannot
// animate component by component are resampled into whole-matrix keys.

#include <dae.h>
#include <dom/domCOLLADA.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/animation/TVXAnimation.h"
#include "engine/animation/TVXAnimationGroup.h"
#include "engine/animation/TVXAnimationManager.h"
#include "engine/animation/TVXAnimationTarget.h"
#include "engine/animation/TVXKeyframeController.h"
#include "engine/animation/TVXKeyframedAnimation.h"
#include "engine/animation/TVXModelDescription.h"
#include "engine/animation/TVXTimingFunction.h"
#include "engine/core/TVXEntity.h"
#include "engine/core/TVXNode.h"
#include "engine/core/TVXRotation.h"
#include "engine/core/TVXTransforms.h"
#include "engine/core/TVXValue.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaAnimations.h"
#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "sceneio/collada/TVXIOColladaNodes.h"
#include "sceneio/core/TVXIOOptions.h"

using namespace ColladaDOM141;

namespace {

// One <source> as read. `isFloat` tells which of the two lists was filled; numbers stay floats
// here and are widened later if the target needs doubles.
struct SourceData {
    std::vector<float> floats;
    std::vector<std::string> names;
    bool isFloat = false;
};

// Keyed by the names readAnimation maps the COLLADA semantics to. A semantic it does not map has
// no entry, so a lookup has to expect a miss.
struct Sampler {
    std::map<std::string, std::string> inputs;  // "input", "output", ... → source id
};

// A channel held back from its group. The entry owns the channel, as no group holds it, while
// `parent` is a plain pointer that relies on the group being kept alive by its own parent or by
// the list in TVXIO_COLLADA_ReadAnimationLibrary.
struct ResampleEntry {
    Ref<TVXAnimationChannel> channel;
    TVXAnimationGroup* parent;
};

// Held-back channels gathered by the transforms they drive, over the whole library, so that
// channels from different <animation> elements end in one matrix track. `order` keeps the
// first-seen order; walking the unordered map instead would make the processing order arbitrary.
struct ResampleMap {
    std::vector<TVXTransforms*> order;
    std::unordered_map<TVXTransforms*, std::vector<ResampleEntry>> entries;
};

// State for one <animation> element. A nested element gets a fresh one, so a channel finds the
// sources and samplers of its own element alone. Once `named` is true, a sampler's id no longer
// replaces the group's name.
struct AnimationReading {
    std::map<std::string, SourceData> sources;
    std::map<std::string, Sampler> samplers;
    bool named = false;
    size_t channelCount = 0;
};

// Unchecked cast that also drops const: compare the type ID before calling it.
template <class Object>
Object* mutableObject(RfTypeRef object) {
    return static_cast<Object*>(const_cast<KsObject*>(object));
}

// The table is tried first, with the exact spelling, so "ANGLE" gives "w"; a text it does not hold
// is just lowered, so "X" gives "x".
std::string translateComponent(const std::string& component) {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t = {
            {"ANGLE", "w"},
            {"ALPHA", "a"},
            {"DOUBLE_SIDED", "doubleSided"},
            {"focal_depth", "focalDistance"},
            {"sample_radius", "aperture"},
            {"hotspot_beam", "spotInnerAngle"},
            {"falloff", "spotOuterAngle"},
            {"spotInnerAngle", "spotInnerAngle"},
            {"spotOuterAngle", "spotOuterAngle"},
        };
        // Adds two-index matrix selectors: "(3)(0)" becomes "m30".
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                t["(" + std::to_string(r) + ")(" + std::to_string(c) + ")"] =
                    "m" + std::to_string(r) + std::to_string(c);
        return t;
    }();
    auto found = table.find(component);
    if (found != table.end()) return found->second;
    std::string lower = component;
    // std::tolower is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return lower;
}

// The engine's model path of an element a target reaches; empty when there is none.
std::string modelPathOf(TVXIOColladaImportContext* context, daeElement* element) {
    // A rotation about a main axis maps to a single Euler angle: (0, 1, 0, 45) gives
    // "rotation.euler.y". The test is for exactly 1.0, so an axis such as (0, -1, 0) or (0.6, 0.8,
    // 0) falls through to the axis-angle vector.
    if (auto* rotate = daeSafeCast<domRotate>(element)) {
        const domFloat4& v = rotate->getValue();
        if (v.getCount() != 4) {
            TVXIO_COLLADA_ERROR(context,
                                "Found a Rotate element without 4 attached floats. Please check the document for "
                                "consistency.");
            return "rotation.axisAngle";
        }
        if (v[0] == 1.0) return "rotation.euler.x";
        if (v[1] == 1.0) return "rotation.euler.y";
        if (v[2] == 1.0) return "rotation.euler.z";
        return "rotation.axisAngle";
    }
    const std::string name = element->getElementName() ? element->getElementName() : "";
    // A color element does not tell its use, so the slot comes from its parent: a color under
    // diffuse gives "diffuse.color". An unknown slot is logged and yields the bare "color".
    if (name == "color") {
        daeElement* parent = element->getParentElement();
        if (!parent) {
            TVXIO_COLLADA_WARN(context, "kvcPathForElement: unexpected color path");
            return "color";
        }
        const std::string slot = parent->getElementName() ? parent->getElementName() : "";
        for (const char* known : {"ambient", "diffuse", "specular", "emission", "transparent", "reflective"})
            if (slot == known) return slot + ".color";
        TVXIO_COLLADA_WARN(context, "kvcPathForElement: unknown color slot: %s\n", slot.c_str());
        return "color";
    }
    if (daeSafeCast<domLookat>(element) || daeSafeCast<domMatrix>(element)) return "transform";
    if (daeSafeCast<domScale>(element)) return "scale";
    if (daeSafeCast<domTranslate>(element)) return "translation";
    static const std::map<std::string, std::string> named = {{"xfov", "xFov"},
                                                             {"yfov", "yFov"},
                                                             {"znear", "zNear"},
                                                             {"zfar", "zFar"},
                                                             {"focal_depth", "focalDistance"},
                                                             {"sample_radius", "aperture"},
                                                             // A node's values in the library's extra.
                                                             {"opacity", "alpha"},
                                                             {"visibility", "hidden"}};
    auto found = named.find(name);
    if (found != named.end()) return found->second;
    // The result may hold several dots; the caller splits it, so each piece becomes a path
    // component of its own.
    if (name == "newparam") return "kernel." + element->getAttribute("sid");
    // The empty result makes the caller fall back to translating the component's text.
    TVXIO_COLLADA_WARN(context, "kvcPathForElement: We do not know how to handle elements named %s", name.c_str());
    return std::string();
}

// "rotation.euler.x" adds three components. Empty pieces are dropped, so "a..b" adds "a" and "b",
// and an empty text adds nothing.
void appendSplit(std::vector<std::string>* path, const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!piece.empty()) path->push_back(piece);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
}

}  // namespace

// Turns a COLLADA target address into the engine's key path and the sid of the first element it
// reaches. If rotateX turns about (1, 0, 0), "node/rotateX.ANGLE" gives {"/node", "rotation",
// "euler", "x"} and the sid "rotateX". The sid stays empty when no element resolves;
// resampleTransforms needs it to find the matching transform in the node's array.
bool TVXIOColladaAnimationTargetPath(TVXIOColladaImportContext* context, const std::string& target,
                                     std::vector<std::string>* path, std::string* sid) {
    path->clear();
    sid->clear();
    // The root id ends at the first slash or bracket. Without either, the whole target is taken as
    // the id, dots included.
    const size_t s = target.find_first_of("([/");
    if (s == std::string::npos) {
        path->push_back("/" + target);
        return true;
    }
    const std::string rootID = target.substr(0, s);
    path->push_back("/" + rootID);
    std::string middle, suffix;
    // "node/matrix(3)(0)" gives the middle "matrix" and the suffix "(3)(0)"; a bracket right after
    // the root leaves the middle empty.
    if (target[s] == '/') {
        const size_t bracket = target.find_first_of("([", s + 1);
        middle = target.substr(s + 1, bracket == std::string::npos ? std::string::npos : bracket - s - 1);
        if (bracket != std::string::npos) suffix = target.substr(bracket);
    } else {
        suffix = target.substr(s);
    }
    if (!middle.empty()) {
        // Stays null without a context, a DAE or a root, or for an unknown id; the components are
        // then translated from their text alone.
        daeElement* current = nullptr;
        if (context && context->dae && context->root)
            current = context->dae->getDatabase()->idLookup(rootID, context->root->getDocument());
        std::vector<std::string> components;
        appendSplit(&components, middle);
        bool sidTaken = false;
        for (const std::string& component : components) {
            std::string model;
            // Each sid is resolved from the element the previous one reached. After a miss
            // `current` is null, so the remaining components are treated as text.
            if (current) {
                daeSidRef::resolveData resolved = daeSidRef(component, current).resolve();
                current = resolved.elt;
                if (current) {
                    // The first element reached names the transform; deeper ones lead to a value
                    // inside it.
                    if (!sidTaken) *sid = component;
                    sidTaken = true;
                    model = modelPathOf(context, current);
                }
            }
            if (model.empty()) {
                const std::string last = path->empty() ? std::string() : path->back();
                // A path ending in "euler", "x" already names the angle, so ANGLE would add a
                // component too many. After "axisAngle" it is kept and becomes "w".
                if (component == "ANGLE" && (last == "x" || last == "y" || last == "z")) continue;
                model = translateComponent(component);
            }
            if (!model.empty()) appendSplit(path, model);
        }
    }
    // With a matrix element as the middle, "(3)(0)" completes the path to {"/node", "transform",
    // "m30"}.
    if (!suffix.empty()) path->push_back(translateComponent(suffix));
    return !path->empty();
}

namespace {

Ref<RfArray> pathArray(const std::vector<std::string>& path) {
    Ref<RfArray> array = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks);
    for (const std::string& component : path) RfArrayAppendValue(array.get(), RfStringCreateWithText(component).get());
    return array;
}

// A channel keeps its key path as one string of dot-separated components.
Ref<RfString> pathText(const std::vector<std::string>& path) {
    // {"/node", "transform", "matrix"} gives "/node.transform.matrix". The slash stays with the
    // root, and bakeChannel relies on the first dot ending it.
    std::string text;
    for (const std::string& component : path) text += (text.empty() ? "" : ".") + component;
    return RfStringCreateWithText(text);
}

// The target of a channel's path: the object its first component names, and the value the rest
// leads to inside it.
Ref<TVXAnimationTarget> resolveTarget(TVXIOColladaImportContext* context, const std::vector<std::string>& path,
                                      Ref<TVXModelDescription>* description) {
    // The root is a slash and an id, so fewer than two characters leave nothing to look up.
    if (path.empty() || path[0].size() < 2) return nullptr;
    RfTypeRef object =
        TVXLibraryGetEntryWithDocumentID(context->library, RfStringCreateWithText(path[0].substr(1)).get());
    if (!object) return nullptr;
    std::vector<std::string> rest(path.begin() + 1, path.end());
    Ref<TVXModelDescription> model =
        TVXRfTypeCopyModelInfoAtSplittedPath(object, pathArray(rest).get(), context->library, true);
    if (!model) {
        TVXIO_COLLADA_WARN(context, "_TVXCreateAnimationTargetFromChannel: can't resolve a path (null model)");
        return nullptr;
    }
    // Without an address there is no place to write animated values to, so the target is given up.
    if (!TVXModelDescriptionGetAddress(model.get())) {
        TVXIO_COLLADA_WARN(context, "_TVXCreateAnimationTargetFromChannel: can't resolve a path");
        return nullptr;
    }
    if (description) *description = model;
    return TVXAnimationTargetCreateWithModelDescription(model.get());
}

// The stride of the angle values a path drives: 1 when every value is an angle, 4 for the angle
// of an axis-angle vector; 0 when it drives no angle.
int angleStride(const std::vector<std::string>& path) {
    // An axis-angle vector holds the axis first and the angle fourth, hence the stride of 4. A
    // path that ends in "axisAngle", "x" drives a part of the axis and gives 0.
    const size_t n = path.size();
    if (n >= 1 && path[n - 1] == "axisAngle") return 4;
    if (n >= 1 && path[n - 1] == "euler") return 1;
    if (n >= 2 && path[n - 2] == "euler" && (path[n - 1] == "x" || path[n - 1] == "y" || path[n - 1] == "z")) return 1;
    if (n >= 2 && path[n - 2] == "axisAngle" && path[n - 1] == "w") return 1;
    return 0;
}

// Null covers three cases: the sampler lacks the input, the input names a source that was not
// read, or that source holds names. The pointer leads into `reading.sources` and stays valid while
// that entry exists.
const SourceData* floatSource(const AnimationReading& reading, const Sampler& sampler, const char* key) {
    auto input = sampler.inputs.find(key);
    if (input == sampler.inputs.end()) return nullptr;
    auto source = reading.sources.find(input->second);
    if (source == reading.sources.end() || !source->second.isFloat) return nullptr;
    return &source->second;
}

// Whether a play of the animation differs from one plain play of its content from its start.
bool hasTiming(RfTypeRef a) {
    // Counts of 0 and 1 both stand for a single play, so neither makes a timing.
    const float repeat = TVXAnimationGetRepeatCount(a);
    return TVXAnimationGetBeginTime(a) != 0 || TVXAnimationGetTimeOffset(a) != 0 || TVXAnimationGetSpeed(a) != 1 ||
           (repeat != 0 && repeat != 1) || TVXAnimationGetAutoreverses(a) || TVXAnimationGetFillModeMask(a) != 0 ||
           TVXAnimationGetTimingFunction(a) != nullptr;
}

// The latest end among a group's subgroups and channels, in the group's own time; 0 when it holds
// nothing with a length. The group's own begin time, speed and duration play no part in it.
TVXFloat maxDuration(TVXAnimationGroup* group) {
    TVXFloat longest = 0;
    for (RfIndex i = 0; i < TVXAnimationGroupGetSubGroupsCount(group); ++i) {
        TVXAnimationGroup* sub = TVXAnimationGroupGetSubGroupAtIndex(group, i);
        // A subgroup with a timing of its own ends where its plays end in the parent's time.
        const TVXFloat speed = std::fabs(TVXAnimationGetSpeed(sub));
        // A subgroup that begins at 1 with a total duration of 6 and a speed of 2 or -2 ends at 1
        // + 6 / 2 = 4. One without a duration, or with speed 0, which would divide by zero, counts
        // by the length of its content.
        const TVXFloat end = TVXAnimationGetDuration(sub) > 0 && speed > 0
                                 ? TVXAnimationGetBeginTime(sub) + TVXAnimationGetTotalDuration(sub) / speed
                                 : maxDuration(sub);
        longest = std::max(longest, end);
    }
    for (RfIndex i = 0; i < TVXAnimationGroupGetAnimationChannelsCount(group); ++i) {
        RfTypeRef animation = TVXAnimationChannelGetAnimation(TVXAnimationGroupGetAnimationChannelAtIndex(group, i));
        if (animation) longest = std::max(longest, TVXAnimationGetDuration(animation));
    }
    return longest;
}

// Builds one keyframed channel: it resolves the target, matches the sampler's floats to the
// target's type, converts layout and units, then writes the keys. An early return drops just this
// channel; the group and its other channels are kept. `reading` must already hold the element's
// sources and samplers.
void readChannel(TVXIOColladaImportContext* context, domChannel* element, AnimationReading* reading,
                 TVXAnimationGroup* group, ResampleMap* resample) {
    // The source is a URI such as "#s1"; its fragment "s1" is the id the samplers are stored
    // under.
    const std::string samplerKey = element->getSource().fragment();
    if (!element->getTarget()) return;
    const std::string target = element->getTarget();
    std::vector<std::string> path;
    std::string sid;
    if (!TVXIOColladaAnimationTargetPath(context, target, &path, &sid)) {
        TVXIO_COLLADA_WARN(context, "failed to create an animation for target: %s\n", target.c_str());
        return;
    }
    Ref<TVXModelDescription> description;
    Ref<TVXAnimationTarget> animationTarget = resolveTarget(context, path, &description);
    if (!animationTarget) return;
    RfTypeRef owner = TVXModelDescriptionGetOwner(description.get());
    TVXTransforms* transforms = nullptr;
    // A rotation is an object of its own, so an angle inside it has the rotation as owner, and the
    // transforms are reached through the rotation's parent. With any other kind of owner
    // `transforms` stays null and the channel is not resampled.
    if (owner && RfGetTypeID(owner) == TVXRotationGetTypeID()) {
        RfTypeRef parent = TVXRotationGetParent(mutableObject<TVXRotation>(owner));
        if (parent && RfGetTypeID(parent) == TVXTransformsGetTypeID())
            transforms = mutableObject<TVXTransforms>(parent);
    } else if (owner && RfGetTypeID(owner) == TVXTransformsGetTypeID()) {
        transforms = mutableObject<TVXTransforms>(owner);
    }
    const bool toResample = transforms && TVXTransformsGetSourceIsNotAnimatable(transforms);

    auto samplerEntry = reading->samplers.find(samplerKey);
    if (samplerEntry == reading->samplers.end()) return;
    const Sampler& sampler = samplerEntry->second;
    const SourceData* input = floatSource(*reading, sampler, "input");
    const SourceData* output = floatSource(*reading, sampler, "output");
    // Refusing an empty time list also protects the divisions by `k` below.
    if (!input || !output || input->floats.empty()) return;
    const size_t k = input->floats.size();

    const TVXBaseType baseType = TVXModelDescriptionGetBaseType(description.get());
    if (baseType == kTVXBaseTypeNone) {
        TVXIO_COLLADA_WARN(context, "trying to animate kTVXBaseTypeNone\n");
        return;
    }
    // Compares bytes per key: 10 keys with 30 floats give 120 / 10 = 12. A target of 12 bytes
    // takes the floats as they are, one of 24 bytes takes the same three values widened to double,
    // and any other size is refused, because the keys are handed over as untyped pointers.
    const size_t b = TVXSizeOfBaseType(baseType);
    const size_t outputBytes = output->floats.size() * sizeof(float);
    const size_t v = outputBytes / k;
    if (outputBytes % k != 0 || (b != v && b != 2 * v)) {
        TVXIO_COLLADA_WARN(context, "inconsistent keyframe length\n");
        return;
    }
    const bool widen = b == 2 * v;
    const int c = TVXBaseTypeGetComponentCount(baseType);

    // Interpolations: an empty list counts as none.
    const std::vector<std::string>* interpolations = nullptr;
    if (auto in = sampler.inputs.find("interpolation"); in != sampler.inputs.end()) {
        auto source = reading->sources.find(in->second);
        if (source != reading->sources.end() && !source->second.isFloat && !source->second.names.empty())
            interpolations = &source->second.names;
    }
    bool curved = false;
    if (interpolations)
        for (const std::string& name : *interpolations) curved |= name != "LINEAR" && name != "STEP";
    const SourceData* inTangents = floatSource(*reading, sampler, "inTangent");
    const SourceData* outTangents = floatSource(*reading, sampler, "outTangent");
    bool tangents = false;
    // A tangent is a (time, value) pair per component, so 30 output values need 60 floats on each
    // side. With other lengths the tangents are dropped and the curved keys are written like
    // LINEAR ones.
    if (curved && inTangents && outTangents) {
        if (inTangents->floats.size() == 2 * output->floats.size() &&
            outTangents->floats.size() == 2 * output->floats.size())
            tangents = true;
        else
            TVXIO_COLLADA_ERROR(context, "invalid tangent buffer length");
    }

    // Values in the target's layout.
    const size_t perKey = output->floats.size() / k;
    // One of the two buffers is filled, as `widen` says. Both are copies, because samplers can
    // share a source and the edits below must not reach it.
    std::vector<double> wide;
    std::vector<float> narrow;
    if (widen)
        wide.assign(output->floats.begin(), output->floats.end());
    else
        narrow = output->floats;
    // COLLADA writes matrices row by row, with the translation at 3, 7 and 11; the transpose moves
    // it to 12, 13 and 14. The inner loop starts past the diagonal so that each pair is swapped
    // once, as a second swap would undo the first. Slots 3, 7, 11 and 15 are then forced to 0, 0,
    // 0 and 1.
    if (c == 16) {
        for (size_t j = 0; j < k; ++j) {
            auto fix = [&](auto* m) {
                for (int r = 0; r < 4; ++r)
                    for (int col = r + 1; col < 4; ++col) std::swap(m[4 * r + col], m[4 * col + r]);
                m[3] = m[7] = m[11] = 0;
                m[15] = 1;
            };
            if (widen)
                fix(&wide[j * 16]);
            else
                fix(&narrow[j * 16]);
        }
    }
    const int stride = angleStride(path);
    if (stride > 0) {
        // Degrees to radians, so 90 becomes about 1.5708. Starting at stride - 1 picks 3, 7, 11
        // and so on for axis-angle vectors and leaves the axes alone; a stride of 1 converts every
        // value.
        for (size_t i = size_t(stride - 1); i < output->floats.size(); i += size_t(stride)) {
            if (widen)
                wide[i] *= 0.017453292519943295;
            else
                narrow[i] *= 0.017453292f;
        }
    }
    // Copies again, since the loop over the keys converts the tangents in place.
    std::vector<double> in, out;
    if (tangents) {
        in.assign(inTangents->floats.begin(), inTangents->floats.end());
        out.assign(outTangents->floats.begin(), outTangents->floats.end());
    }

    Ref<TVXKeyframeController> controller =
        TVXKeyframeControllerCreateWithCapacity(int64_t(k), baseType, true, false, false, tangents);
    if (!controller) return;
    for (size_t j = 0; j < k; ++j) {
        const double t = input->floats[j];
        std::string name;
        // A list shorter than the times repeats its last name: with two names, key 5 uses the
        // second. The list can't be empty here, so size() - 1 does not wrap.
        if (interpolations) name = (*interpolations)[std::min(j, interpolations->size() - 1)];
        // Mode 0 goes to LINEAR keys and to curved ones without usable tangents, 1 to STEP keys,
        // and 2 to keys with tangents.
        uint32_t mode = 0;
        const double* inKey = nullptr;
        const double* outKey = nullptr;
        if (name == "STEP") {
            mode = 1;
        } else if (interpolations && name != "LINEAR" && tangents) {
            // Each key has 2 * perKey tangent values: with three components, key 2 starts at 12.
            // Even slots hold times and odd ones values, so angles are converted in odd slots.
            double* inPairs = &in[j * 2 * perKey];
            double* outPairs = &out[j * 2 * perKey];
            if (stride > 0)
                for (size_t p = size_t(stride - 1); p < perKey; p += size_t(stride)) {
                    inPairs[2 * p + 1] *= 0.017453292519943295;
                    outPairs[2 * p + 1] *= 0.017453292519943295;
                }
            // BEZIER tangents come as control points and become Hermite tangents, three times the
            // distance to the key: for a key at time 1, an out control point at 1.5 gives 3 * 0.5
            // = 1.5. Angles must be in radians by now, because `value` already is. Other curve
            // names keep their tangents as given.
            if (name == "BEZIER") {
                for (size_t p = 0; p < perKey; ++p) {
                    const double value = widen ? wide[j * perKey + p] : double(narrow[j * perKey + p]);
                    outPairs[2 * p] = 3 * (outPairs[2 * p] - t);
                    outPairs[2 * p + 1] = 3 * (outPairs[2 * p + 1] - value);
                    inPairs[2 * p] = 3 * (t - inPairs[2 * p]);
                    inPairs[2 * p + 1] = 3 * (value - inPairs[2 * p + 1]);
                }
            }
            mode = 2;
            inKey = inPairs;
            outKey = outPairs;
        }
        const void* value =
            widen ? static_cast<const void*>(&wide[j * perKey]) : static_cast<const void*>(&narrow[j * perKey]);
        TVXKeyframeControllerSetKeyframeAtIndex(controller.get(), int64_t(j), value, mode, nullptr, inKey, outKey, t, 0,
                                                0, 0);
    }
    Ref<TVXKeyframedAnimation> animation = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(animation.get(), controller.get());
    std::string channelID = element->getAttribute("id");
    if (!channelID.empty()) {
        TVXAnimationSetName(animation.get(), RfStringCreateWithText(channelID).get());
        if (!reading->named && reading->channelCount == 1) {
            TVXAnimationSetName(group, RfStringCreateWithText(channelID).get());
            reading->named = true;
        }
    }
    Ref<TVXAnimationChannel> channel = TVXAnimationChannelCreate();
    TVXAnimationChannelSetTargetPath(channel.get(), pathText(path).get());
    if (!sid.empty()) TVXAnimationChannelSetSID(channel.get(), RfStringCreateWithText(sid).get());
    TVXAnimationChannelSetAnimation(channel.get(), animation.get());
    // Appended to its group, this channel would drive transforms that can't be animated by
    // component, so it is held back. Its target is stored on it because resampleTransforms needs
    // the address to find the same value in the transforms array.
    if (toResample) {
        TVXAnimationChannelSetTarget(channel.get(), animationTarget.get());
        if (!resample->entries.count(transforms)) resample->order.push_back(transforms);
        resample->entries[transforms].push_back({channel, group});
        return;
    }
    TVXAnimationGroupAppendAnimationChannel(group, channel.get());
}

// The timing the extra of an <animation> element gives the play of its group, as the library's
// writer puts it there: "beginTime", "timeOffset", "speed", "repeatCount" (a number, INF for
// ever), "autoreverses", "fillMode" ("forwards", "backwards" or "both"), "timingFunction" (a
// curve's name, or the two inner control points of a Bezier curve) and "key", the name the group
// plays under. A malformed value is logged and left out.
void readTimingExtra(TVXIOColladaImportContext* context, domAnimation* element, TVXAnimationGroup* group) {
    const TVXIOColladaExtras extras = TVXIOColladaExtrasOf(element);
    if (extras.elements.empty()) return;
    std::string text;
    // Both lambdas share `text`: `found` fills it and `numbers` parses it, so each call of
    // `numbers` has to follow the `found` for its own key.
    auto found = [&](const char* key) {
        return TVXIO_COLLADA_CopyExtraContentStringAtPath(extras, key, "Kemova", &text);
    };
    // Succeeds for exactly `count` finite numbers with nothing but white space after them: "1 2"
    // fails when one is wanted, and "0.4 0" when four are. On failure `out` may be partly written,
    // so read it after a true result alone.
    auto numbers = [&](const char* key, size_t count, double* out) {
        size_t at = 0;
        for (size_t i = 0; i < count; ++i) {
            size_t used = 0;
            out[i] = KsParseDouble(std::string_view(text).substr(at), &used);
            if (used == 0 || !std::isfinite(out[i])) break;
            at += used;
            if (i + 1 == count && text.find_first_not_of(" \t\r\n", at) == std::string::npos) return true;
        }
        TVXIO_COLLADA_WARN(context, "ignoring the animation's %s \"%s\": not %zu finite numbers", key, text.c_str(),
                           count);
        return false;
    };
    double v[4];
    if (found("beginTime") && numbers("beginTime", 1, v)) TVXAnimationSetBeginTime(group, v[0]);
    if (found("timeOffset") && numbers("timeOffset", 1, v)) TVXAnimationSetTimeOffset(group, v[0]);
    if (found("speed") && numbers("speed", 1, v)) TVXAnimationSetSpeed(group, v[0]);
    if (found("repeatCount")) {
        // Infinity is accepted by this name, as `numbers` rejects non-finite values. A count such
        // as 1e300 is capped at the largest float, since it does not fit the type; a negative one
        // leaves the count unset.
        if (text == "INF")
            TVXAnimationSetRepeatCount(group, std::numeric_limits<float>::infinity());
        else if (numbers("repeatCount", 1, v) && v[0] >= 0)
            TVXAnimationSetRepeatCount(group, float(std::min(v[0], double(std::numeric_limits<float>::max()))));
    }
    if (found("autoreverses")) TVXAnimationSetAutoreverses(group, text == "1" || text == "true");
    if (found("fillMode")) {
        // 0 doubles as the mark of an unknown name, for which the group's mask is left alone.
        const uint8_t mask = text == "forwards"    ? kTVXFillModeForwards
                             : text == "backwards" ? kTVXFillModeBackwards
                             : text == "both"      ? kTVXFillModeBoth
                                                   : 0;
        if (mask)
            TVXAnimationSetFillModeMask(group, mask);
        else
            TVXIO_COLLADA_WARN(context, "ignoring the animation's unknown fill mode \"%s\"", text.c_str());
    }
    if (found("timingFunction")) {
        static const std::pair<const char*, const char*> names[] = {{"linear", kTVXTimingFunctionLinear},
                                                                    {"easeIn", kTVXTimingFunctionEaseIn},
                                                                    {"easeOut", kTVXTimingFunctionEaseOut},
                                                                    {"easeInEaseOut", kTVXTimingFunctionEaseInEaseOut}};
        Ref<TVXTimingFunction> function;
        // Names come before numbers. A text that matches none is tried as four numbers, so a
        // misspelled name ends in the warning from `numbers`.
        for (const auto& [name, constant] : names)
            if (text == name) function = TVXTimingFunctionCreateWithName(constant);
        if (!function && numbers("timingFunction", 4, v))
            function = TVXTimingFunctionCreateWithControlPoints(v[0], v[1], v[2], v[3]);
        if (function) TVXAnimationSetTimingFunction(group, function.get());
    }
    if (found("key") && !text.empty()) TVXAnimationSetName(group, RfStringCreateWithText(text).get());
}

// Subgroups with a timing of their own play their content for its length: without a duration a
// group passes its parent's time through untouched.
void settleDurations(TVXAnimationGroup* group) {
    // Children come first: maxDuration uses a subgroup's duration once it has one, so inner
    // lengths have to be settled before outer ones are measured. The group passed in is not
    // changed itself; TVXIO_COLLADA_ReadAnimationLibrary sets the duration of the top one.
    for (RfIndex i = 0; i < TVXAnimationGroupGetSubGroupsCount(group); ++i) {
        TVXAnimationGroup* sub = TVXAnimationGroupGetSubGroupAtIndex(group, i);
        settleDurations(sub);
        // A duration that is already set is kept, and a subgroup without a timing stays at 0.
        if (hasTiming(sub) && TVXAnimationGetDuration(sub) == 0) TVXAnimationSetDuration(sub, maxDuration(sub));
    }
}

// Reads one <animation> and, by recursion, its nested ones. Sources come first, then samplers,
// then channels, since readChannel looks both up by id. `parent` is null for a top-level element,
// whose group goes to the library instead of into another group; `index` serves the naming alone.
Ref<TVXAnimationGroup> readAnimation(TVXIOColladaImportContext* context, domAnimation* element,
                                     TVXAnimationGroup* parent, size_t index, ResampleMap* resample) {
    Ref<TVXAnimationGroup> group = TVXAnimationGroupCreate();
    TVXIO_COLLADA_ReadEntityID(element, group.get());
    if (element->getName())
        TVXEntitySetAttribute(group.get(), kTVXNameKey, RfStringCreateWithText(element->getName()).get(), false);
    AnimationReading reading;
    std::string name;
    // An id fixes the name. A top-level element without one gets the document's base name and a
    // count from 1, such as "walk-1" for index 0, but `named` stays false, so a sampler's id can
    // still replace it. A nested element without an id starts unnamed.
    if (element->getId() && *element->getId()) {
        name = element->getId();
        reading.named = true;
    } else if (!parent) {
        std::string base;
        if (daeURI* uri = element->getDocumentURI()) base = uri->pathFileBase();
        name = base.empty() ? "animation-" + std::to_string(index + 1) : base + "-" + std::to_string(index + 1);
    }
    if (!name.empty()) TVXAnimationSetName(group.get(), RfStringCreateWithText(name).get());
    if (parent)
        TVXAnimationGroupAppendSubGroup(parent, group.get());
    else
        TVXLibraryAddEntryWithUniqueID(context->library, TVXIO_COLLADA_CreateUniqueIDForEntity(element).get(),
                                       name.c_str(), group.get());

    for (size_t i = 0; i < element->getSource_array().getCount(); ++i) {
        domSource* source = element->getSource_array()[i];
        // A sampler refers to a source by id, so one without an id can't be reached.
        if (!source->getId()) continue;
        SourceData data;
        if (domFloat_array* floats = source->getFloat_array()) {
            // The declared count and the number of values present can differ; the smaller one
            // keeps the loop within the array.
            const size_t n = std::min<size_t>(floats->getCount(), floats->getValue().getCount());
            for (size_t f = 0; f < n; ++f) data.floats.push_back(static_cast<float>(floats->getValue()[f]));
            data.isFloat = true;
        } else if (domName_array* names = source->getName_array()) {
            const size_t n = std::min<size_t>(names->getCount(), names->getValue().getCount());
            for (size_t f = 0; f < n; ++f) data.names.push_back(names->getValue()[f] ? names->getValue()[f] : "");
        } else {
            // Other kinds of array are left out, so a sampler input that points to one finds no
            // source.
            continue;
        }
        reading.sources[source->getId()] = std::move(data);
    }
    reading.channelCount = element->getChannel_array().getCount();
    // A mismatch is logged but does not stop the reading: a channel finds its sampler by id, not
    // by position.
    if (element->getSampler_array().getCount() != reading.channelCount)
        TVXIO_COLLADA_WARN(context, "inconsistency in _ReadAnimation : bad sample/channel count");
    for (size_t i = 0; i < element->getSampler_array().getCount(); ++i) {
        domSampler* sampler = element->getSampler_array()[i];
        if (!sampler->getId() || !*sampler->getId()) continue;
        Sampler entry;
        for (size_t j = 0; j < sampler->getInput_array().getCount(); ++j) {
            domInputLocal* input = sampler->getInput_array()[j];
            const std::string semantic = input->getSemantic() ? input->getSemantic() : "";
            static const std::map<std::string, std::string> keys = {{"INPUT", "input"},
                                                                    {"OUTPUT", "output"},
                                                                    {"IN_TANGENT", "inTangent"},
                                                                    {"OUT_TANGENT", "outTangent"},
                                                                    {"INTERPOLATION", "interpolation"}};
            auto key = keys.find(semantic);
            // The first input of a semantic wins; a repeated one is ignored.
            if (key != keys.end() && !entry.inputs.count(key->second))
                entry.inputs[key->second] = input->getSource().fragment();
        }
        reading.samplers[sampler->getId()] = std::move(entry);
        // With a single channel in the element, the first sampler that has an id names the group,
        // and `named` then keeps a later one from replacing it.
        if (!reading.named && reading.channelCount == 1) {
            TVXAnimationSetName(group.get(), RfStringCreateWithText(sampler->getId()).get());
            reading.named = true;
        }
    }
    for (size_t i = 0; i < element->getChannel_array().getCount(); ++i)
        readChannel(context, element->getChannel_array()[i], &reading, group.get(), resample);
    // Nested elements share `resample`, so the channels they hold back are composed with those of
    // other elements that drive the same node.
    for (size_t i = 0; i < element->getAnimation_array().getCount(); ++i)
        readAnimation(context, element->getAnimation_array()[i], group.get(), index, resample);
    // Comes after the samplers, so that a "key" in the extra overrides a name taken from an id.
    readTimingExtra(context, element, group.get());
    return group;
}

// Evaluates the entries' controllers into the transforms array at evenly spaced times and keys
// the node's whole matrix with the composition.
void resampleTransforms(TVXIOColladaImportContext* context, TVXTransforms* transforms,
                        const std::vector<ResampleEntry>& entries) {
    TVXIO_COLLADA_DEBUG(context, "will sample some animations");
    TVXIOColladaSceneGraphState* state = TVXIOColladaSceneGraph(context);
    // The node's separate transforms come from the scene-graph state, so the nodes have to be read
    // before the animations. Without the array nothing can be composed, and the held-back channels
    // stay out of their groups.
    auto found = state->transformArrays.find(transforms);
    if (found == state->transformArrays.end()) {
        TVXIO_COLLADA_ERROR(context, "unable to sample transform animation - can't find transform array");
        return;
    }
    TVXTransformsArray* array = found->second.get();
    TVXFloat duration = 0;
    // The longest channel sets the length, so shorter ones can be evaluated past their own last
    // key.
    for (const ResampleEntry& entry : entries)
        if (RfTypeRef animation = TVXAnimationChannelGetAnimation(entry.channel.get()))
            duration = std::max(duration, TVXAnimationGetDuration(animation));
    // Thirty keys a second plus one: 2 s give 61, and 0 s still gives 1. The range is tested on
    // the double, because converting an infinite or too large value to int64_t is undefined.
    const double keys = std::floor(30 * duration + 1);
    if (!std::isfinite(keys) || keys > double(kTVXIOColladaMaxResampledKeys)) {
        TVXIO_COLLADA_ERROR(context,
                            "unable to sample transform animation - a duration of %g s would need more than %zu keys",
                            double(duration), kTVXIOColladaMaxResampledKeys);
        return;
    }
    const int64_t n = int64_t(keys);
    // All entries drive the same transforms, so the first one's path is enough to name the node.
    const std::string* firstText = RfStringGetText(TVXAnimationChannelGetTargetPath(entries[0].channel.get()));
    Ref<RfArray> firstPath = firstText ? TVXCreatePathComponentsFromString(firstText->c_str()) : nullptr;
    if (!firstPath || RfArrayGetCount(firstPath.get()) == 0) {
        TVXIO_COLLADA_ERROR(context, "_TVXCreateTransformAnimationChannelFromChannels - no path");
        return;
    }
    const std::string* root = RfStringGetText(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(firstPath.get(), 0)));
    std::vector<std::string> path = {root ? *root : std::string(), "transform", "matrix"};
    // Serves as a check that the matrix can be reached; the new channel itself is given just the
    // path.
    Ref<TVXAnimationTarget> finalTarget = resolveTarget(context, path, nullptr);
    if (!finalTarget) {
        TVXIO_COLLADA_ERROR(context, "unable to sample transform animation - unable to resolve final target");
        return;
    }
    Ref<TVXKeyframeController> controller =
        TVXKeyframeControllerCreateWithCapacity(n, kTVXBaseTypeMatrix4x4, false, false, false, false);
    Ref<TVXKeyframedAnimation> animation = TVXKeyframedAnimationCreate();
    TVXKeyframedAnimationSetController(animation.get(), controller.get());
    TVXAnimationSetDuration(animation.get(), duration);
    Ref<TVXAnimationChannel> channel = TVXAnimationChannelCreate();
    TVXAnimationChannelSetTargetPath(channel.get(), pathText(path).get());
    TVXAnimationChannelSetAnimation(channel.get(), animation.get());

    // Move each entry's target from the node's transform into the array's entry its sid names.
    struct Driver {
        TVXKeyframeController* controller;
        void* address;
        RfTypeRef owner;
        size_t size;
    };
    // Plain pointers: the entries' channels keep the controllers alive, and the addresses lead
    // into the transforms array, which the scene-graph state holds.
    std::vector<Driver> drivers;
    // An entry without a sid, a matching transform or a movable address is logged and skipped, and
    // the others are still sampled.
    for (const ResampleEntry& entry : entries) {
        TVXAnimationTarget* target = TVXAnimationChannelGetTarget(entry.channel.get());
        RfTypeRef sid = TVXAnimationChannelGetSID(entry.channel.get());
        const std::string* sidText = sid ? RfStringGetText(sid) : nullptr;
        if (!sidText) {
            TVXIO_COLLADA_ERROR(context, "unable to sample transform animation - no transform sid found");
            continue;
        }
        TVXTransforms* source = TVXTransformsArrayGetTransformsWithIdentifier(array, sidText->c_str());
        if (!source) {
            TVXIO_COLLADA_ERROR(context, "unable to sample transform animation - no transform found with sid %s",
                                sidText->c_str());
            continue;
        }
        RfTypeRef owner = TVXAnimationTargetGetTarget(target);
        auto* address = static_cast<char*>(TVXAnimationTargetGetTargetAddress(target));
        const size_t size = TVXSizeOfBaseType(TVXAnimationTargetGetBaseType(target));
        void* moved = nullptr;
        RfTypeRef movedOwner = nullptr;
        // The address lies in the node's own transforms. The array's entry has the same type, so
        // the same byte offset leads to the same value there: 16 bytes in stays 16 bytes in. The
        // bounds check covers the whole value, not just its first byte.
        if (owner == transforms) {
            auto* from = reinterpret_cast<char*>(transforms);
            if (address >= from && address + size <= from + sizeof(TVXTransforms)) {
                moved = reinterpret_cast<char*>(source) + (address - from);
                movedOwner = source;
            } else {
                TVXIO_COLLADA_ERROR(context, "inconsistency in _transposeTransformTargetToTransform (transform)");
            }
        } else if (owner == TVXTransformsGetRotation(transforms)) {
            // The rotation is a separate object, so the offset is measured from its start and
            // applied to the rotation of the array's entry.
            auto* from = reinterpret_cast<char*>(const_cast<KsObject*>(owner));
            TVXRotation* rotation = TVXTransformsGetRotation(source);
            if (address >= from && address + size <= from + sizeof(TVXRotation)) {
                moved = reinterpret_cast<char*>(rotation) + (address - from);
                movedOwner = rotation;
            } else {
                TVXIO_COLLADA_ERROR(context, "inconsistency in _transposeTransformTargetToTransform (rotation)");
            }
        }
        if (!moved) {
            TVXIO_COLLADA_ERROR(context, "unable to sample transform animation - fail to transpose animation target");
            continue;
        }
        RfTypeRef driven = TVXAnimationChannelGetAnimation(entry.channel.get());
        TVXKeyframeController* keys = driven ? TVXKeyframedAnimationGetController(driven) : nullptr;
        if (keys) drivers.push_back({keys, moved, movedOwner, size});
    }
    // Limits the warning to one for all keys and drivers.
    bool failed = false;
    for (int64_t i = 0; i < n; ++i) {
        const TVXFloat t = TVXFloat(i) * duration / TVXFloat(n);
        // All drivers write their values for time `t` before the array is composed; composing
        // sooner would mix two times in one key.
        for (const Driver& driver : drivers) {
            // The evaluator writes straight to the address, so the owner is told before and after
            // the change.
            TVXValueWillChange(driver.owner, driver.address);
            if (!TVXKeyframeControllerEvaluateAtTime(driver.controller, false, driver.address, t) && !failed) {
                TVXIO_COLLADA_WARN(context, "failed to evaluate animation to bake animation");
                failed = true;
            }
            TVXValueDidChange(driver.owner, driver.address);
        }
        TVXMatrix4x4 matrix = TVXTransformsArrayEval(array);
        TVXKeyframeControllerSetKeyframeAtIndex(controller.get(), i, &matrix, 0, nullptr, nullptr, nullptr, t, 0, 0, 0);
    }
    if (!entries[0].parent) {
        TVXIO_COLLADA_ERROR(context,
                            "unable to sample transform animation - to parent animation to attach sampled animation");
        return;
    }
    // One matrix channel stands for all entries and goes into the first entry's group, even when
    // the others came from different groups.
    TVXAnimationGroupAppendAnimationChannel(entries[0].parent, channel.get());
}

// Baking is asked for with the number 1 only.
bool bakeRequested(TVXIOColladaImportContext* context) {
    if (!context->options) return false;
    bool found = false;
    auto value = static_cast<RfTypeRef>(context->options->getString(kTVXIOSceneSourceBakeKeyframing, &found));
    // An option that is absent or of another type counts as no request.
    if (!found || !value || RfGetTypeID(value) != RfNumberGetTypeID()) return false;
    double number = 0;
    RfNumberGetValue(value, kRfNumberDoubleType, &number);
    return number == 1;
}

// The pointers are borrowed: the group holds the channel, and the node was looked up in the
// library.
struct BakeCandidate {
    TVXAnimationChannel* channel;
    TVXNode* node;
    std::vector<std::string> inside;  // the path inside the node's transforms
};

// A channel passes through a node's transforms when its path names the node and then "transform",
// or one of the parts the node answers for its transforms; whole matrices need no baking.
void collectBakeCandidates(TVXIOColladaImportContext* context, TVXAnimationGroup* group,
                           std::vector<BakeCandidate>* candidates) {
    for (RfIndex i = 0; i < TVXAnimationGroupGetAnimationChannelsCount(group); ++i) {
        TVXAnimationChannel* channel = TVXAnimationGroupGetAnimationChannelAtIndex(group, i);
        const std::string* text = RfStringGetText(TVXAnimationChannelGetTargetPath(channel));
        Ref<RfArray> components = text ? TVXCreatePathComponentsFromString(text->c_str()) : nullptr;
        std::vector<std::string> path;
        for (RfIndex c = 0; components && c < RfArrayGetCount(components.get()); ++c) {
            const std::string* piece =
                RfStringGetText(static_cast<RfTypeRef>(RfArrayGetValueAtIndex(components.get(), c)));
            path.push_back(piece ? *piece : std::string());
        }
        // Needs a root with an id behind its slash and at least one component inside the object.
        if (path.size() < 2 || path[0].size() < 2) continue;
        RfTypeRef object =
            TVXLibraryGetEntryWithDocumentID(context->library, RfStringCreateWithText(path[0].substr(1)).get());
        if (!object || RfGetTypeID(object) != TVXNodeGetTypeID()) continue;
        TVXNode* node = mutableObject<TVXNode>(object);
        if (!node->transforms) continue;
        const std::string& part = path[1];
        std::vector<std::string> inside;
        // "transform" is the step from the node to its transforms, so it is dropped, while the
        // other parts are resolved on the transforms and stay: "/node.transform.scale.x" and
        // "/node.scale.x" both give {"scale", "x"}.
        if (part == "transform")
            inside.assign(path.begin() + 2, path.end());
        else if (part == "translation" || part == "position" || part == "rotation" || part == "scale" ||
                 part == "matrix")
            inside.assign(path.begin() + 1, path.end());
        else
            continue;
        // This also passes over the channels resampleTransforms made, as their paths end in
        // "transform", "matrix".
        if (inside.empty() || (inside.size() == 1 && inside[0] == "matrix")) continue;
        candidates->push_back({channel, node, std::move(inside)});
    }
    for (RfIndex i = 0; i < TVXAnimationGroupGetSubGroupsCount(group); ++i)
        collectBakeCandidates(context, TVXAnimationGroupGetSubGroupAtIndex(group, i), candidates);
}

// Re-keys the channel as whole matrices at its own key times. The scratch transforms start as a
// copy of the node's, so the parts the channel leaves alone keep their values in every key.
bool bakeChannel(TVXIOColladaImportContext* context, const BakeCandidate& candidate) {
    RfTypeRef animation = TVXAnimationChannelGetAnimation(candidate.channel);
    TVXKeyframeController* keys = animation ? TVXKeyframedAnimationGetController(animation) : nullptr;
    if (!keys) return false;
    Ref<TVXTransforms> scratch = TVXTransformsCreateCopy(candidate.node->transforms);
    if (!scratch) return false;
    // Resolved on the scratch copy, so the values evaluated below land there and the node keeps
    // its own.
    Ref<TVXModelDescription> model =
        TVXRfTypeCopyModelInfoAtSplittedPath(scratch.get(), pathArray(candidate.inside).get(), context->library, true);
    void* address = model ? TVXModelDescriptionGetAddress(model.get()) : nullptr;
    // The evaluator writes a value of the controller's type to a bare address, so a field of
    // another type could be overrun or misread.
    if (!address || TVXModelDescriptionGetBaseType(model.get()) != TVXKeyframeControllerGetKeyframeType(keys))
        return false;
    RfTypeRef owner = TVXModelDescriptionGetOwner(model.get());
    const int64_t n = TVXKeyframeControllerGetKeyCount(keys);
    Ref<TVXKeyframeController> matrices =
        TVXKeyframeControllerCreateWithCapacity(n, kTVXBaseTypeMatrix4x4, false, false, false, false);
    if (!matrices) return false;
    for (int64_t i = 0; i < n; ++i) {
        const TVXFloat t = TVXKeyframeControllerGetKeyTimeAtIndex(keys, i);
        TVXValueWillChange(owner, address);
        const bool evaluated = TVXKeyframeControllerEvaluateAtTime(keys, false, address, t);
        TVXValueDidChange(owner, address);
        // Leaving before the controller is replaced keeps the channel as it was read.
        if (!evaluated) return false;
        const TVXMatrix4x4 matrix = *TVXTransformsGetTransformMatrix(scratch.get());
        TVXKeyframeControllerSetKeyframeAtIndex(matrices.get(), i, &matrix, 0, nullptr, nullptr, nullptr, t, 0, 0, 0);
    }
    // Controller and path change together: matrix keys under the old path would not fit the
    // component it names.
    TVXKeyframedAnimationSetController(const_cast<KsObject*>(animation), matrices.get());
    const std::string* text = RfStringGetText(TVXAnimationChannelGetTargetPath(candidate.channel));
    // collectBakeCandidates has already required a path text, so `text` is not null; up to the
    // first dot it holds the slash and the node's id.
    const std::string root = text->substr(0, text->find('.'));
    TVXAnimationChannelSetTargetPath(candidate.channel, pathText({root, "transform", "matrix"}).get());
    return true;
}

// Each channel's matrices replace the node's whole transform when played, so a node driven by
// several channels keeps them as read: baked separately, each would undo the others.
void bakeKeyframing(TVXIOColladaImportContext* context, const std::vector<Ref<TVXAnimationGroup>>& groups) {
    std::vector<BakeCandidate> candidates;
    for (const Ref<TVXAnimationGroup>& group : groups) collectBakeCandidates(context, group.get(), &candidates);
    // Counted over all groups in a pass of its own, since the total for a node must be known
    // before its first channel is changed.
    std::unordered_map<TVXNode*, int> channelsPerNode;
    for (const BakeCandidate& candidate : candidates) ++channelsPerNode[candidate.node];
    for (const BakeCandidate& candidate : candidates) {
        if (channelsPerNode[candidate.node] > 1) {
            TVXIO_COLLADA_WARN(context, "not baking the animations of a node driven by %d channels",
                               channelsPerNode[candidate.node]);
            continue;
        }
        if (!bakeChannel(context, candidate)) TVXIO_COLLADA_WARN(context, "failed to bake animation");
    }
}

}  // namespace

// The order of the steps matters: held-back channels are composed once every element has been
// read, baking then skips the resulting matrix channels, and durations are measured when the
// channels are final. The objects the channels target must be in the library beforehand. A channel
// that can't be read does not make the result a failure.
TVXIOColladaImportResult TVXIO_COLLADA_ReadAnimationLibrary(TVXIOColladaImportContext* context,
                                                            domLibrary_animations* library) {
    if (!context || !library) return TVXIOColladaImportResult::kFailed;
    ResampleMap resample;
    std::vector<Ref<TVXAnimationGroup>> groups;
    for (size_t i = 0; i < library->getAnimation_array().getCount(); ++i)
        groups.push_back(readAnimation(context, library->getAnimation_array()[i], nullptr, i, &resample));
    for (TVXTransforms* transforms : resample.order)
        resampleTransforms(context, transforms, resample.entries[transforms]);
    if (bakeRequested(context)) bakeKeyframing(context, groups);
    auto* manager = static_cast<TVXAnimationManager*>(const_cast<KsObject*>(context->animationManager));
    for (const Ref<TVXAnimationGroup>& group : groups) {
        // Subgroups are settled first, because the top group's length builds on theirs. A length
        // of 0 is not stored.
        settleDurations(group.get());
        const TVXFloat duration = maxDuration(group.get());
        if (duration != 0) TVXAnimationSetDuration(group.get(), duration);
        // Without a manager the groups can still be reached through the library.
        if (!manager) continue;
        // The scene plays a copy, so the two flags set next do not touch the library's group.
        // Copying this late lets it carry the baked keys and the durations.
        Ref<RfInstance> copy = TVXAnimationCreateCopy(group.get());
        if (!copy) continue;
        TVXAnimationSetIsSceneTimeBased(copy.get(), true);
        TVXAnimationSetRemoveOnCompletion(copy.get(), false);
        RfTypeRef name = TVXAnimationGetName(copy.get());
        const std::string* text = name ? RfStringGetText(name) : nullptr;
        TVXAnimationManagerAddAnimationGroupToSceneForKey(manager, copy.get(), context->scene, context->library,
                                                          text ? text->c_str() : "unnammed animation");
    }
    return TVXIOColladaImportResult::kImported;
}
