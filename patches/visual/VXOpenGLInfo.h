#pragma once
// Publishes facts about the OpenGL renderer of the context it runs on, and one boolean output per
// OpenGL extension the user chose to watch (true when the renderer has it). The outputs are filled
// at set-up and again when the context moves to another renderer.
#include <string>
#include <vector>

#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"

class VXOpenGLInfo : public VXPatch {
    VX_PATCH_CLASS(VXOpenGLInfo, VXPatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXOpenGLInfoUI");
        c.safe();
        c.port("outputVendor", &VXOpenGLInfo::outputVendor);
        c.port("outputRenderer", &VXOpenGLInfo::outputRenderer);
        c.port("outputVersion", &VXOpenGLInfo::outputVersion);
        c.port("outputVRAM", &VXOpenGLInfo::outputVRAM);
        c.port("outputTextureUnits", &VXOpenGLInfo::outputTextureUnits);
        c.port("outputMaxTextureSize", &VXOpenGLInfo::outputMaxTextureSize);
        c.port("outputMaxRenderSize", &VXOpenGLInfo::outputMaxRenderSize);
        c.port("outputBitsPerPixel", &VXOpenGLInfo::outputBitsPerPixel);
        c.port("outputFloatComponents", &VXOpenGLInfo::outputFloatComponents);
        c.port("outputFmAccelerated", &VXOpenGLInfo::outputFmAccelerated);
    }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;

    // The watched extension names, sorted.
    std::vector<std::string> extensions() const;
    // Adds the new names, then removes those no longer listed.
    void setExtensions(const std::vector<std::string>& names);
    // Refuses an empty name, a name with a character other than letters, digits and "_", and a
    // name already watched.
    bool _addExtension(const std::string& name);
    void _removeExtension(const std::string& name);
    VXBooleanPort* extensionPort(const std::string& name) const;

    std::optional<KsDictionary> state() const override;
    bool setState(const KsDictionary& state) override;
    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;

    VXStringPort* outputVendor = nullptr;
    VXStringPort* outputRenderer = nullptr;
    VXNumberPort* outputVersion = nullptr;
    VXIndexPort* outputVRAM = nullptr;
    VXIndexPort* outputTextureUnits = nullptr;
    VXIndexPort* outputMaxTextureSize = nullptr;
    VXIndexPort* outputMaxRenderSize = nullptr;
    VXIndexPort* outputBitsPerPixel = nullptr;
    VXBooleanPort* outputFloatComponents = nullptr;
    VXBooleanPort* outputFmAccelerated = nullptr;

private:
    void _updateInfo(VXContext* context);
    std::vector<GFPort*> extensionPorts() const;

    // Sorted by key.
    std::vector<VXBooleanPort*> extensionPorts_;
};
