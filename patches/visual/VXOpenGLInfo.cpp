/*
 * Copies renderer facts from the OpenGL context to output ports, both at set-up and when a message
 * reports a change of virtual screen. The watched extensions are held as a sorted list of boolean
 * ports, and each port's key doubles as the extension name that is queried. Editing through the
 * "extensions" key and restoring saved state both end in _addExtension and _removeExtension, which
 * keep the list and the patch's outputs in step. New ports get their values from _updateInfo, not
 * when they are created.
 */
#include "patches/visual/VXOpenGLInfo.h"

#include <algorithm>

#include "image/VXPixelFormat.h"
#include "patches/common/VXVisualSupport.h"
#include "render/VXZGLContext.h"

VX_REGISTER_PATCH_CLASS(VXOpenGLInfo)

namespace {

bool validName(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

// Starts with two watched extensions; setState later drops them in favour of the saved names.
bool VXOpenGLInfo::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    _addExtension("GL_ARB_vertex_program");
    _addExtension("GL_ARB_fragment_program");
    return true;
}

bool VXOpenGLInfo::setup(VXContext* context) {
    if (!ksCast<VXOpenGLContext>(context)) return false;
    _updateInfo(context);
    return true;
}

void VXOpenGLInfo::receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) {
    if (name == "openGLContext.virtualScreenDidChange") {
        // A message object that is not a context is ignored, yet the message still counts as
        // handled and does not reach the base class.
        if (auto* context = ksCast<VXContext>(message.getIfObject())) _updateInfo(context);
        return;
    }
    VXPatch::receiveMessage(message, name, attributes);
}

void VXOpenGLInfo::_updateInfo(VXContext* context) {
    auto* gl = ksCast<VXOpenGLContext>(context);
    VXZGLContext* z = gl ? gl->openGLContext() : nullptr;
    // Without a context the outputs keep their previous values.
    if (!z) return;
    outputVendor->setStringValue(z->rendererVendor().value_or(""));
    outputRenderer->setStringValue(z->rendererName().value_or(""));
    outputVersion->setDoubleValue(z->rendererVersion());
    // Negative sizes become 0 before the unsigned cast, which would otherwise make them huge. The
    // shift divides by 1048576 and drops the remainder, so 1610612736 gives 1536.
    outputVRAM->setIndexValue(uint64_t(std::max<int64_t>(0, z->videoMemorySize())) >> 20);
    outputTextureUnits->setIndexValue(uint64_t(std::max(0, z->textureUnits())));
    outputMaxTextureSize->setIndexValue(z->maxTextureSizeForTarget(GL_TEXTURE_RECTANGLE));
    outputMaxRenderSize->setIndexValue(z->maxRenderingSize());
    VXPixelFormat* format = z->renderingPixelFormat();
    outputBitsPerPixel->setIndexValue(format ? format->bitsPerBlock() : 0);
    outputFloatComponents->setBooleanValue(format && format->pixelType() == kVXPixelType_Float);
    outputFmAccelerated->setBooleanValue(z->isFiltrumAccelerated());
    for (VXBooleanPort* port : extensionPorts_) port->setBooleanValue(z->isExtensionSupported(*port->key()));
}

std::vector<std::string> VXOpenGLInfo::extensions() const {
    std::vector<std::string> names;
    for (VXBooleanPort* port : extensionPorts_) names.push_back(*port->key());
    return names;
}

VXBooleanPort* VXOpenGLInfo::extensionPort(const std::string& name) const {
    for (VXBooleanPort* port : extensionPorts_)
        if (*port->key() == name) return port;
    return nullptr;
}

std::vector<GFPort*> VXOpenGLInfo::extensionPorts() const {
    return std::vector<GFPort*>(extensionPorts_.begin(), extensionPorts_.end());
}

// The port's name and description come from format strings in the class attributes, filled in with
// the extension name; where a format is absent, the bare name is used.
bool VXOpenGLInfo::_addExtension(const std::string& name) {
    if (!validName(name) || extensionPort(name)) return false;
    std::optional<KsDictionary> classAttributes = xmlAttributes();
    const KsDictionary* texts = classAttributes ? classAttributes->findDict("_extensionAttributes") : nullptr;
    KsDictionary attributes;
    const std::string* nameFormat = texts ? texts->findString("extensionName") : nullptr;
    const std::string* descriptionFormat = texts ? texts->findString("extensionDescription") : nullptr;
    attributes.set("name", KsValue(texts && nameFormat ? KsFormat(*nameFormat, name) : name));
    attributes.set("description", KsValue(texts && descriptionFormat ? KsFormat(*descriptionFormat, name) : name));
    auto* port = ksCast<VXBooleanPort>(createOutputWithPortClass(VXBooleanPort::staticClass(), name, attributes));
    if (!port) return false;
    extensionPorts_.push_back(port);
    // Sorting after each insertion lets setExtensions compare its argument directly with
    // extensions().
    std::sort(extensionPorts_.begin(), extensionPorts_.end(),
              [](VXBooleanPort* a, VXBooleanPort* b) { return *a->key() < *b->key(); });
    _resetExecution();
    return true;
}

void VXOpenGLInfo::_removeExtension(const std::string& name) {
    VXBooleanPort* port = name.empty() ? nullptr : extensionPort(name);
    if (!port) return;
    // The pointer leaves the list before the output is deleted, so the list never holds a port
    // that is gone.
    extensionPorts_.erase(std::find(extensionPorts_.begin(), extensionPorts_.end(), port));
    deleteOutputForKey(name);
}

// Ports for names in both lists survive: with A and B watched, a request for B and C adds C,
// removes A and leaves B's port alone.
void VXOpenGLInfo::setExtensions(const std::vector<std::string>& names) {
    if (names == extensions()) return;
    for (const std::string& name : names) _addExtension(name);
    // The loop walks a copy of the names, because _removeExtension changes extensionPorts_.
    for (const std::string& name : extensions())
        if (std::find(names.begin(), names.end(), name) == names.end()) _removeExtension(name);
}

KsValue VXOpenGLInfo::valueForKey(const std::string& key) const {
    if (key == "extensions") {
        KsArray names;
        for (const std::string& name : extensions()) names.push_back(KsValue(name));
        return KsValue(names);
    }
    return VXPatch::valueForKey(key);
}

void VXOpenGLInfo::setValueForKey(const KsValue& value, const std::string& key) {
    if (key == "extensions") {
        std::vector<std::string> names;
        // Array entries that are not strings are skipped. A value that is not an array leaves the
        // list empty, which removes every watched extension.
        if (const KsArray* a = value.getIfArray())
            for (const KsValue& v : *a)
                if (const std::string* s = v.getIfString()) names.push_back(*s);
        setExtensions(names);
        return;
    }
    VXPatch::setValueForKey(value, key);
}

std::optional<KsDictionary> VXOpenGLInfo::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    // The key is left out when nothing is watched, and setState reads its absence as an empty
    // list.
    if (!extensionPorts_.empty()) state->set("extensionNames", valueForKey("extensions"));
    if (!saveCustomOutputPortStates(extensionPorts(), *state)) return std::nullopt;
    return state;
}

bool VXOpenGLInfo::setState(const KsDictionary& state) {
    const bool base = VXPatch::setState(state);
    // The ports must be rebuilt from the saved names before their states are restored below, since
    // those states are applied to the ports that exist then. A failure in the base class does not
    // stop this, but it is returned at the end.
    for (const std::string& name : extensions()) _removeExtension(name);
    if (const KsArray* names = state.findArray("extensionNames"))
        for (const KsValue& v : *names)
            if (const std::string* s = v.getIfString()) _addExtension(*s);
    const bool ports = restoreCustomOutputPortStates(extensionPorts(), state);
    return base && ports;
}
