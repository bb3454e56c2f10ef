/*
 * Turns structures and images on the input ports into one mesh value on the output. setMode()
 * reshapes the set of input ports through reshape(), and the accessors look those ports up by key,
 * giving null where the mode has none. execute() therefore needs no switch on the mode: it
 * collects component pairs from whatever inputs exist and passes them with mode_ to VXMeshCreate.
 * The saved mode has to be restored before the point-size input's state, because that input exists
 * in some modes only.
 */
#include "patches/mesh/VXMeshCreator.h"

#include <vector>

#include "graph/GFNodeClassDescription.h"
#include "image/VXImage.h"
#include "patches/mesh/VXMeshValues.h"
#include "streams/VXStream.h"
#include "streams/VXStreamProvider.h"

VX_REGISTER_PATCH_CLASS(VXMeshCreator)

namespace {

// Port keys and state keys are kept in saved patches, so a changed string here would no longer
// match them.
constexpr const char* kModeKey = "mode";
constexpr const char* kPointSizeKey = "inputPointSize";
constexpr const char* kTextureKey = "inputTexture";
constexpr const char* kSliceKeys[3] = {"inputSliceWidth", "inputSliceHeight", "inputSliceDepth"};
// Attribute names for the slice inputs, in the same axis order as kSliceKeys: reshape() indexes
// both arrays with one axis number.
constexpr const char* kSliceAttributes[3] = {"_inputSliceWidth", "_inputSliceHeight", "_inputSliceDepth"};

// The structure on a port as a stream; none without a structure.
Ref<VXStream> streamOf(VXStructurePort* port) {
    if (!port || !port->structureValue()) return nullptr;
    return VXStructurePortStreamValue(port);
}

}  // namespace

bool VXMeshCreator::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // mode_ starts at -1, so this first call differs from it and creates the inputs of a triangle
    // strip.
    setMode(VXMeshModeTriangleStrip);
    return true;
}

VXStructurePort* VXMeshCreator::structureInput(const char* key) const {
    return dynamic_cast<VXStructurePort*>(portForKey(key));
}

VXImagePort* VXMeshCreator::inputTexture() const { return dynamic_cast<VXImagePort*>(portForKey(kTextureKey)); }

VXNumberPort* VXMeshCreator::inputPointSize() const { return dynamic_cast<VXNumberPort*>(portForKey(kPointSizeKey)); }

VXIndexPort* VXMeshCreator::inputSlice(int axis) const {
    // An axis outside 0 to 2 gives null instead of reading past kSliceKeys.
    return axis >= 0 && axis < 3 ? dynamic_cast<VXIndexPort*>(portForKey(kSliceKeys[axis])) : nullptr;
}

VXPort* VXMeshCreator::createInput(KsClass* portClass, const char* key, const char* attributesKey) {
    // A port already under this key is kept with its value, whatever portClass says. To give a key
    // other attributes, the old port has to be removed first.
    if (auto* existing = dynamic_cast<VXPort*>(portForKey(key))) return existing;
    const GFNodeClassDescription* description = nodeClassDescription();
    return createInputWithPortClass(
        portClass, std::string(key),
        description ? description->attributesForInputPort(attributesKey, identifier()) : std::nullopt);
}

void VXMeshCreator::removeInput(const char* key) {
    if (portForKey(key)) deleteInputForKey(key);
}

// Adds and removes inputs so that they fit the new mode. mode_ still holds the old mode while this
// runs, so the code works from its argument and from the ports it finds.
void VXMeshCreator::reshape(int32_t mode) {
    if (mode == VXMeshModeVolume) {
        for (const char* key :
             {"inputNormals", "inputColors", "inputIndices", kTextureKey, "inputTexcoords", kPointSizeKey})
            removeInput(key);
        createInput(VXStructurePort::staticClass(), "inputVolume", "_inputVolume");
        createInput(VXStructurePort::staticClass(), "inputTexcoords", "_inputTexcoords");
        for (int axis = 0; axis < 3; ++axis)
            createInput(VXIndexPort::staticClass(), kSliceKeys[axis], kSliceAttributes[axis]);
        return;
    }
    // An inputVolume port shows that the volume layout is in place. Its texture coordinates go
    // with it, and the modes that use them get a new port below.
    if (portForKey("inputVolume")) {
        removeInput("inputVolume");
        removeInput("inputTexcoords");
    }
    for (const char* key : kSliceKeys) removeInput(key);
    createInput(VXStructurePort::staticClass(), "inputNormals", "_inputNormals");
    createInput(VXStructurePort::staticClass(), "inputColors", "_inputColors");
    if (mode != VXMeshModePointSprites) createInput(VXImagePort::staticClass(), kTextureKey, "_inputTexture");
    // One key serves both point size and line width. The port is removed each time so that it is
    // made again with the attributes of the new mode: from line strip to point sprites,
    // "_inputLineWidth" gives way to "_inputPointSize".
    removeInput(kPointSizeKey);
    const char* sizeAttributes = nullptr;
    if (mode != VXMeshModePointSprites) {
        createInput(VXStructurePort::staticClass(), "inputTexcoords", "_inputTexcoords");
        createInput(VXStructurePort::staticClass(), "inputIndices", "_inputIndices");
        if (mode == VXMeshModeLineStrip) sizeAttributes = "_inputLineWidth";
    } else {
        removeInput("inputIndices");
        removeInput("inputTexcoords");
        sizeAttributes = "_inputPointSize";
    }
    if (sizeAttributes) {
        if (auto* size =
                dynamic_cast<VXNumberPort*>(createInput(VXNumberPort::staticClass(), kPointSizeKey, sizeAttributes))) {
            // The new port starts at 1 with a floor of 0.1, so a size of 0 or less is below its
            // range. A saved size is put back later by setState().
            size->setMinDoubleValue(0.1);
            size->setDoubleValue(1.0);
        }
    }
}

void VXMeshCreator::setMode(int32_t mode) {
    if (mode != mode_) {
        // The ports change before mode_ does. Setting the same mode again leaves the ports and
        // their values alone and only reports the state as updated.
        reshape(mode);
        mode_ = mode;
    }
    stateUpdated();
}

bool VXMeshCreator::execute(VXContext*, double, const KsDictionary&) {
    Ref<VXStream> vertices = streamOf(inputVertices);
    // Vertices are the one required component. Without them the output is emptied and the run
    // still counts as a success.
    if (!vertices) {
        outputMesh->setMeshValue(KsValue());
        return true;
    }
    std::vector<VXMeshPair> pairs = {{KsValue(vertices), VXMeshComponentVertices}};
    const std::pair<VXStructurePort*, int32_t> components[] = {{inputColors(), VXMeshComponentColors},
                                                               {inputNormals(), VXMeshComponentNormals},
                                                               {inputIndices(), VXMeshComponentIndices},
                                                               {inputTexcoords(), VXMeshComponentTexCoords}};
    for (const auto& [port, code] : components) {
        Ref<VXStream> stream = streamOf(port);
        // Empty streams are left out, so the mesh is made as if that input had no structure.
        if (stream && stream->count() > 0) pairs.push_back({KsValue(stream), code});
    }
    if (VXNumberPort* size = inputPointSize())
        pairs.push_back({KsValue(size->doubleValue()), VXMeshComponentPointSize});
    // The volume takes the place of texture 0, so an image is looked at only when there is no
    // volume stream.
    if (Ref<VXStream> volume = streamOf(inputVolume())) {
        pairs.push_back({KsValue(volume), VXMeshComponentTexture0});
        const int32_t codes[3] = {VXMeshComponentVolumeWidth, VXMeshComponentVolumeHeight, VXMeshComponentVolumeDepth};
        uint64_t sizes[3] = {0, 0, 0};
        for (int axis = 0; axis < 3; ++axis) {
            // A missing slice input leaves its size at 0. The three size components are added in
            // either case.
            if (VXIndexPort* slice = inputSlice(axis)) sizes[axis] = slice->indexValue();
            pairs.push_back({KsValue(sizes[axis], KsNumberType::UInt64), codes[axis]});
        }
        // The slice sizes also go to the stream's provider, in the order width, height, depth.
        // This changes the provider itself, not just the new mesh.
        if (VXStreamProvider* provider = volume->provider()) {
            provider->_setDefaultWidth(sizes[0]);
            provider->_setDefaultHeight(sizes[1]);
            provider->_setDefaultDepth(sizes[2]);
        }
    } else if (VXImagePort* texture = inputTexture()) {
        if (VXImage* image = texture->imageValue())
            pairs.push_back({KsValue(Ref<KsObject>(image)), VXMeshComponentTexture0});
    }
    // When no mesh can be made from the pairs, the output is emptied and does not keep the mesh of
    // an earlier run.
    Ref<VXMesh> mesh = VXMeshCreate(mode_, pairs);
    outputMesh->setMeshValue(mesh ? KsValue(mesh) : KsValue());
    return true;
}

void VXMeshCreator::_forwardRenderingFlag() {
    VXMeshForwardRenderingFlag(outputMesh, inputVertices);
    VXMeshForwardRenderingFlag(outputMesh, inputColors());
    VXMeshForwardRenderingFlag(outputMesh, inputNormals());
    VXMeshForwardRenderingFlag(outputMesh, inputIndices());
    VXMeshForwardRenderingFlag(outputMesh, inputTexture());
    VXMeshForwardRenderingFlag(outputMesh, inputTexcoords());
}

std::optional<KsValue> VXMeshCreator::serializedValueForStateKey(const std::string& key) const {
    if (key == kModeKey) return KsValue(int64_t(mode_));
    return VXPatch::serializedValueForStateKey(key);
}

void VXMeshCreator::setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) {
    if (key == kModeKey) {
        // A value that is not a number becomes -1 and fails the range test, so it is logged and
        // the current mode stays. A missing value leaves the mode alone without a message.
        // Fractions are cut off: 2.7 selects mode 2.
        const double mode = value && value->isNumeric() ? value->doubleValue() : -1;
        if (mode >= 0 && mode < VXMesh::kModeCount)
            setMode(int32_t(mode));
        else if (value)
            logMessage("<WARNING> %@: Unknown mesh mode %@ in the saved state: the mesh is drawn in mode %i", this,
                       *value, int(mode_));
        return;
    }
    VXPatch::setSerializedValueForStateKey(value, key);
}

std::optional<KsDictionary> VXMeshCreator::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    std::vector<GFPort*> ports;
    // The point-size input is created by reshape() and not declared in describeClass(), so its
    // state is added by hand. If that fails, no state is returned at all.
    if (VXNumberPort* size = inputPointSize()) ports.push_back(size);
    if (!saveCustomInputPortStates(ports, *state)) return std::nullopt;
    return state;
}

bool VXMeshCreator::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    std::vector<GFPort*> ports;
    // The port is looked up after the base class has restored its part, since a restored mode
    // replaces this port and would leave an earlier pointer stale.
    if (VXNumberPort* size = inputPointSize()) ports.push_back(size);
    if (!restoreCustomInputPortStates(ports, state)) ok = false;
    return ok;
}
