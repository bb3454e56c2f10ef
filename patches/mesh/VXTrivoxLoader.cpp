/*
 * Turns a scene file into mesh output for the composition. execute() calls load() when the path
 * port was updated, and load() goes from URL to scene source to scene, then either flattens the
 * node tree into one mesh or gathers every geometry into a keyed structure. The allMeshes_ flag
 * decides both the branch taken and which output port exists, so the flag and the port have to
 * change together. Failures are logged and empty the output, so a mesh from an earlier path does
 * not linger. Normalizing is a transformation laid over the single mesh, which lets setNormalize()
 * switch it without reading the file again.
 */
#include "patches/mesh/VXTrivoxLoader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "engine/core/TVXEffect.h"
#include "engine/core/TVXEntity.h"
#include "engine/core/TVXImage.h"
#include "engine/core/TVXMaterial.h"
#include "engine/core/TVXMesh.h"
#include "engine/core/TVXMeshElement.h"
#include "engine/core/TVXScene.h"
#include "engine/utilities/TVXFlattening.h"
#include "engine/utilities/TVXMeshHelpers.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXStructure.h"
#include "sceneio/core/TVXIOOptions.h"
#include "sceneio/core/TVXIOSceneSource.h"

VX_REGISTER_PATCH_CLASS(VXTrivoxLoader)

namespace {

// Only one of these two output ports exists at a time; allMeshes_ picks the key wherever the port
// is created, looked up or deleted.
constexpr const char* kMeshKey = "_outputMesh";
constexpr const char* kMeshesKey = "_outputMeshes";
// These two must match the strings given to stateKeys() in describeClass(), since the
// serialization methods compare against them.
constexpr const char* kAllMeshesKey = "allMeshes";
constexpr const char* kNormalizeKey = "normalize";

std::optional<KsDictionary> attributesAt(const std::optional<KsDictionary>& attributes, const char* key) {
    const KsDictionary* d = attributes ? attributes->findDict(key) : nullptr;
    return d ? std::optional<KsDictionary>(*d) : std::nullopt;
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Carries an error out of the scene reader's C-style callback. The `info` pointer must be the
// address of a LoadError that outlives the read; reports without an error are ignored, and a later
// error replaces an earlier one.
struct LoadError {
    Ref<KsError> error;
    static void handler(float, int, KsError* error, bool*, void* info) {
        if (error) static_cast<LoadError*>(info)->error = Ref<KsError>(error);
    }
};

// Geometries without a name all answer the same empty string, so load() numbers them like any
// other duplicates.
std::string geometryName(TVXGeometry* geometry) {
    const std::string* name = RfStringGetText(TVXEntityGetName(geometry));
    return name ? *name : std::string();
}

}  // namespace

// allMeshes_ still has its default here, so a new patch starts with the single-mesh port;
// setAllMeshes() swaps it later if the state asks for that.
bool VXTrivoxLoader::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    createOutputPort();
    return outputPort() != nullptr;
}

bool VXTrivoxLoader::setup(VXContext* context) { return ksCast<VXOpenGLContext>(context) != nullptr; }

VXPort* VXTrivoxLoader::outputPort() const {
    return dynamic_cast<VXPort*>(portForKey(allMeshes_ ? kMeshesKey : kMeshKey));
}

// Attributes for the port are looked up under its own key inside "outputAttributes"; when either
// level is absent the port is created without any. Call this only after the previous port is gone
// and allMeshes_ has its new value.
void VXTrivoxLoader::createOutputPort() {
    const std::optional<KsDictionary> attributes = xmlAttributes();
    const std::optional<KsDictionary> ports = attributesAt(attributes, "outputAttributes");
    const char* key = allMeshes_ ? kMeshesKey : kMeshKey;
    createOutputWithPortClass(allMeshes_ ? VXStructurePort::staticClass() : VXMeshPort::staticClass(), std::string(key),
                              attributesAt(ports, key));
}

// Whichever cast fits the current port takes the value, so load() can clear the output with an
// empty KsValue without knowing the mode.
void VXTrivoxLoader::setOutput(const KsValue& value) {
    if (auto* mesh = dynamic_cast<VXMeshPort*>(outputPort())) mesh->setMeshValue(value);
    if (auto* meshes = dynamic_cast<VXStructurePort*>(outputPort())) meshes->setStructureValue(value);
}

void VXTrivoxLoader::setMeshPath(const std::string& path) {
    // Setting the same path again does nothing, so a file that changed on disk is not read again
    // this way.
    if (path == inputPath->stringValue()) return;
    inputPath->setStringValue(path);
    stateUpdated();
    if (isRendering()) load();
}

void VXTrivoxLoader::setAllMeshes(bool on) {
    // The old port is deleted before the flag flips, because the key is derived from the flag: the
    // other order would look for the port that does not exist yet and leave the old one behind.
    deleteOutputForKey(allMeshes_ ? kMeshesKey : kMeshKey);
    allMeshes_ = on;
    createOutputPort();
    // The new port starts without a value and the path has not changed, so waiting for execute()
    // would not fill it.
    if (isRendering()) load();
}

// In structure mode the cast gives null and only the flag is stored; the same happens while no
// mesh is out. Otherwise the change is made on a copy and sent through the port, leaving the mesh
// already handed out as it was.
void VXTrivoxLoader::setNormalize(bool on) {
    if (on == normalize_) return;
    normalize_ = on;
    auto* port = dynamic_cast<VXMeshPort*>(outputPort());
    VXMesh* mesh = port ? port->meshValue() : nullptr;
    if (!mesh) return;
    Ref<VXMesh> copy = VXMesh::makeWithMesh(mesh);
    if (on)
        copy = normalized(copy.get());
    else
        copy->setTransformation(nullptr);
    port->setMeshValue(KsValue(copy));
}

Ref<VXMesh> VXTrivoxLoader::normalized(const VXMesh* source) const {
    Ref<VXMesh> mesh = VXMesh::makeWithMesh(source);
    // An earlier transformation is dropped first so that it cannot enter the box measured next.
    mesh->setTransformation(nullptr);
    std::optional<VXMeshBoundingBox> box = mesh->boundingBox();
    if (!box) {
        // An empty or degenerate file: the mesh goes out as it is.
        logMessage("Mesh has no bounds");
        return mesh;
    }
    double extent = 0;
    for (int axis = 0; axis < 3; ++axis) extent = std::max(extent, std::fabs(box->max[axis] - box->min[axis]));
    // One scale serves all three axes, which keeps the proportions: only the longest side becomes
    // 1. A box with no extent, such as a single point, keeps scale 1 and is merely centred,
    // avoiding a division by zero.
    const double scale = extent > 0 ? 1 / extent : 1;
    // The centre moves to the origin first, then the box shrinks to unit size.
    double m[16] = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
    // Column-major, so the translation sits in elements 12 to 14; it is multiplied by the scale
    // because it applies after scaling. For a box from (0,0,0) to (4,2,2) the scale is 0.25 and
    // the translation (-0.5,-0.25,-0.25): x then runs from -0.5 to 0.5, y and z from -0.25 to
    // 0.25.
    for (int axis = 0; axis < 3; ++axis) m[12 + axis] = -(box->min[axis] + box->max[axis]) / 2 * scale;
    mesh->setTransformation(m);
    return mesh;
}

namespace {

// Whether the material lets nothing through: its transparency, in the transparent colour's mode,
// leaves no opacity (a transparent property with an image may still draw).
bool fullyTransparent(TVXMaterial* material) {
    TVXEffect* effect = material ? TVXMaterialGetEffect(material) : nullptr;
    TVXEffectCommonProfile* profile = effect ? TVXEffectGetCommonProfile(effect) : nullptr;
    if (!profile || TVXEffectCommonProfileGetImage(profile, kTVXEffectPropertyTransparent)) return false;
    const TVXColor4* colour = TVXEffectCommonProfileGetColor(profile, kTVXEffectPropertyTransparent);
    const float transparency = TVXEffectCommonProfileGetFloatProperty(profile, kTVXEffectPropertyTransparency);
    if (!colour) return false;
    // The diffuse colour's alpha weighs the whole material.
    const TVXColor4* diffuse = TVXEffectCommonProfileGetImage(profile, kTVXEffectPropertyDiffuse)
                                   ? nullptr
                                   : TVXEffectCommonProfileGetColor(profile, kTVXEffectPropertyDiffuse);
    if (diffuse && diffuse->a <= 0.0f) return true;
    // The two modes read transparency in opposite ways. With transparency 0, the RGBZero mode
    // gives 1 - 0 = 1, fully opaque, while the other gives alpha * 0 = 0, invisible. The weights
    // reduce the colour to its luminance.
    const float opacity =
        TVXEffectCommonProfileGetTransparencyMode(profile) == kTVXTransparencyModeRGBZero
            ? 1.0f - transparency * (0.212671f * colour->r + 0.715160f * colour->g + 0.072169f * colour->b)
            : colour->a * transparency;
    return opacity <= 0.0f;
}

}  // namespace

// A model that loads but cannot draw says why, once per load.
void VXTrivoxLoader::logWhyNothingDraws(TVXGeometry* geometry, const std::string& path) {
    TVXMesh* mesh = VXTVX_GeometryGetMesh(geometry);
    int64_t primitives = 0;
    for (int64_t i = 0, n = mesh ? TVXMeshGetElementsCount(mesh) : 0; i < n; ++i)
        primitives += TVXMeshElementGetCount(VXTVX_MeshGetElementAtIndex(mesh, i));
    if (primitives == 0) {
        logMessage("%@ draws nothing: it holds no geometry", path);
        return;
    }
    const int64_t materials = VXTVX_GeometryGetMaterialsAndBindInfoCount(geometry);
    // A texture that cannot be read or decoded costs that texture only: the model draws in the
    // material's colour instead, and the file is named once.
    std::set<std::string> named;
    for (int64_t i = 0; i < materials; ++i) {
        TVXEffect* effect = TVXMaterialGetEffect(VXTVX_GeometryGetMaterialAtIndex(geometry, i));
        TVXEffectCommonProfile* profile = effect ? TVXEffectGetCommonProfile(effect) : nullptr;
        // Walks the property numbers from 0 up to and including shininess; a property numbered
        // above it would not be examined.
        for (uint32_t property = 0; profile && property <= kTVXEffectPropertyShininess; ++property) {
            auto* image = TVXObjectCast<TVXImage>(TVXEffectCommonProfileGetImage(profile, property));
            const KsURL* url = image ? TVXImageGetURL(image) : nullptr;
            if (!url || TVXImageGetImageType(image) == kTVXImageTypeCubeMap) continue;
            const TVXVector2 size = VXTVX_ImageGetSize(image);
            // A size of zero marks an image that gave no pixels. The insert into `named` succeeds
            // once per URL, so a texture shared by several materials or properties is reported
            // once.
            if ((size.x == 0 || size.y == 0) && named.insert(url->absoluteString()).second)
                logMessage("%@: the texture %@ cannot be read or decoded: the model draws without it", path,
                           url->isFileURL() ? url->path() : url->absoluteString());
        }
    }
    // Starts false without materials, so a model that has none is not called transparent; one
    // material that lets something show ends the loop.
    bool allTransparent = materials > 0;
    for (int64_t i = 0; allTransparent && i < materials; ++i)
        allTransparent = fullyTransparent(VXTVX_GeometryGetMaterialAtIndex(geometry, i));
    if (allTransparent) logMessage("%@ draws nothing: its materials are fully transparent", path);
}

bool VXTrivoxLoader::load() {
    const std::string& path = inputPath->stringValue();
    Ref<KsURL> url = path.empty() ? nullptr : safeURLFromString(path);
    if (!url || !url->isFileURL() || !KsFileManager::fileExists(url->path())) {
        logMessage("Mesh initialization at path \"%@\" failed", path);
        setOutput(KsValue());
        return true;
    }
    Ref<RfDictionary> options = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                          &kRfTypeDictionaryValueCallBacks);
    // A document's programs run only when a host asks for them; compositions in safe mode also
    // load with strict conformance.
    if (inSafeMode())
        options->set(RfStringCreateWithText(kTVXIOSceneSourceStrictConformance).get(), RfBooleanGetShared(true));
    Ref<TVXSceneSource> source = TVXSceneSourceCreateWithURL(url.get(), options.get());
    if (!source) {
        logMessage("Error creating scene source from file %@", path);
        setOutput(KsValue());
        return false;
    }
    LoadError failure;
    TVXIOStatusReporter status{&LoadError::handler, &failure};
    Ref<TVXScene> scene = TVXSceneSourceCreateSceneAtIndex(source.get(), 0, options.get(), &status);
    // A scene that arrives together with a reported error is refused too, not just a missing one.
    if (!scene || failure.error) {
        logMessage("Error creating scene from file %@: %@", path,
                   failure.error ? failure.error->localizedDescription() : std::string("no scene"));
        setOutput(KsValue());
        return false;
    }
    if (!allMeshes_) {
        TVXNode* root = VXTVX_SceneGetRootNode(scene.get());
        if (!root) {
            logMessage("Error getting root node from file %@", path);
            setOutput(KsValue());
            return false;
        }
        Ref<TVXGeometry> flat = VXTVX_CreateFlattenedGeometryFromNodeHierarchy(root);
        if (!flat) {
            logMessage("Error creating flattened node from file %@", path);
            setOutput(KsValue());
            return false;
        }
        logWhyNothingDraws(flat.get(), path);
        Ref<VXMesh> mesh = VXMesh::makeWithGeometry(flat.get());
        if (!mesh) {
            logMessage("Error creating VXMesh from file %@", path);
            setOutput(KsValue());
            return false;
        }
        setOutput(KsValue(normalize_ ? normalized(mesh.get()) : mesh));
        return true;
    }
    Ref<RfArray> geometries = VXTVX_SceneCopyMeshes(scene.get(), true, false);
    if (!geometries) {
        logMessage("Error getting meshes node from file %@", path);
        setOutput(KsValue());
        return false;
    }
    // Names that occur once stay as they are; repeated ones are numbered from 0. For three
    // geometries named "box", the first is stored as "box", the second moves it to "box-0" and
    // becomes "box-1", and the third becomes "box-2".
    std::map<std::string, Ref<VXMesh>> byKey;
    std::map<std::string, int> seen;
    for (RfIndex i = 0, n = RfArrayGetCount(geometries.get()); i < n; ++i) {
        auto* geometry = TVXObjectCast<TVXGeometry>(RfArrayGetObjectAtIndex(geometries.get(), i));
        Ref<VXMesh> mesh = geometry ? VXMesh::makeWithGeometry(geometry) : nullptr;
        // One geometry that yields no mesh fails the whole load; no partial structure is output.
        if (!mesh) {
            logMessage("Error getting child mesh");
            setOutput(KsValue());
            return false;
        }
        const std::string name = geometryName(geometry);
        const int count = seen[name]++;
        if (count == 0) {
            byKey[name] = mesh;
            continue;
        }
        if (count == 1) {
            Ref<VXMesh> first = byKey[name];
            byKey.erase(name);
            byKey[KsFormat("%@-0", name)] = first;
        }
        byKey[KsFormat("%@-%i", name, count)] = mesh;
    }
    // Filled in the same loop so that keys[i] names members[i]. The order is that of the sorted
    // map, not of the scene.
    std::vector<KsValue> members, keys;
    for (auto& [key, mesh] : byKey) {
        keys.push_back(KsValue(key));
        members.push_back(KsValue(mesh));
    }
    setOutput(KsValue(VXStructure::makeWithMembers(members.data(), keys.data(), members.size())));
    return true;
}

bool VXTrivoxLoader::execute(VXContext*, double, const KsDictionary&) {
    // The result of load() is dropped on purpose of the return below: a file that cannot be read
    // leaves an empty output and a log line, and the patch still reports success.
    if (inputPath->wasUpdated()) load();
    return true;
}

std::optional<KsValue> VXTrivoxLoader::serializedValueForStateKey(const std::string& key) const {
    if (key == kAllMeshesKey) return KsValue(allMeshes_);
    if (key == kNormalizeKey) return KsValue(normalize_);
    return VXPatch::serializedValueForStateKey(key);
}

void VXTrivoxLoader::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kAllMeshesKey) {
        // A missing or non-numeric value leaves the setting alone, and the key still counts as
        // handled, so it is not passed on to the base class.
        if (value && value->isNumeric()) setAllMeshes(value->doubleValue() != 0);
        return;
    }
    if (key == kNormalizeKey) {
        if (value && value->isNumeric()) setNormalize(value->doubleValue() != 0);
        return;
    }
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXTrivoxLoader::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    std::vector<GFPort*> ports;
    if (VXPort* port = outputPort()) ports.push_back(port);
    // If the port's state cannot be saved, no state is returned at all, rather than one that lacks
    // the port.
    if (!saveCustomOutputPortStates(ports, *state)) return std::nullopt;
    return state;
}

bool VXTrivoxLoader::setState(const KsDictionary& state) {
    // The base class goes first because restoring "allMeshes" replaces the output port, and the
    // port's saved state has to reach the one that remains. A failure in either step gives false,
    // yet both are attempted.
    bool ok = VXPatch::setState(state);
    std::vector<GFPort*> ports;
    if (VXPort* port = outputPort()) ports.push_back(port);
    if (!restoreCustomOutputPortStates(ports, state)) ok = false;
    return ok;
}

// Judges by the extension alone, in any letter case, without touching the disk: "Model.DAE"
// passes. Directories are stripped first, so a dot in a folder name, as in "a.dae/model", does not
// count.
bool VXTrivoxLoader::canInstantiateWithFile(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.find_last_of('.');
    return dot != std::string::npos && lowercase(name.substr(dot + 1)) == "dae";
}

Ref<VXTrivoxLoader> VXTrivoxLoader::instantiateWithFile(const std::string& path) {
    const std::string expanded = KsString::expandingTildeInPath(path);
    if (!canInstantiateWithFile(expanded) || !KsFileManager::fileExists(expanded)) return nullptr;
    Ref<VXTrivoxLoader> loader = GFNode::make<VXTrivoxLoader>();
    if (!loader) return nullptr;
    // The port gets the path as it was given, while the checks above used the form with the tilde
    // expanded. Nothing is loaded yet.
    loader->inputPath->setStringValue(path);
    std::string name = fileName(expanded);
    // A dot is certain to be found, as canInstantiateWithFile() required one; only the last
    // extension goes, so "robot.v2.dae" is named "robot.v2".
    name = name.substr(0, name.find_last_of('.'));
    loader->userInfo().set("name", KsValue(name));
    return loader;
}
