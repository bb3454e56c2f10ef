#pragma once
// The macro patch that draws its subpatches through a GLSL program made of a vertex and a fragment
// shader typed by the composition's author. Each successful link turns the program's active
// uniforms into inputs: float and vector uniforms into number ports (one per component, keyed
// name_X, name_Y, name_Z, name_W), a vec4 whose name ends in "Color" into a colour port, int and
// bool uniforms into index and Boolean ports, 2-D and rectangle samplers into image ports; arrays,
// built-in uniforms and other types get no port. Rendering makes the program current, sends the
// uniforms whose ports changed (all of them after a compile or a set-up), binds the images on
// texture units 0, 1, ... in parameter order, runs the subpatches and puts the previous program
// and textures back.
//
// Before set-up, after clean-up and on renderers without the shader extensions the shader objects
// live in one process-wide software context ("software mode"): the sources still compile there,
// so the ports exist before the patch renders, and rendering only runs the subpatches.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patches/programmable/VXProgrammablePatch.h"
#include "platform/ZGL/ZGL.h"

class VXOpenGLPort_Image;

// A uniform's description: the programmable type and size, and its location. Image uniforms keep
// an encoded location: location + 1 for a 2-D sampler, the bitwise complement of the location for
// a rectangle sampler.
class GLSLParameterInfo : public VXParameterInfo {
    KS_DECLARE_CLASS(GLSLParameterInfo)
public:
    GLSLParameterInfo(int32_t type, uint64_t size, int32_t location);
    // `infoWithType:size:location:`.
    static Ref<GLSLParameterInfo> infoWithType(int32_t type, uint64_t size, int32_t location);
    int32_t location() const { return location_; }
    void setLocation(int32_t location) { location_ = location; }
    // The base equality; when equal, the kept description takes the receiver's location.
    bool isEqualTo(VXParameterInfo* other) const override;

protected:
    ~GLSLParameterInfo() override;

private:
    int32_t location_;
};

class VXGLSLShader : public VXProgrammablePatch {
    VX_PATCH_CLASS(VXGLSLShader, VXProgrammablePatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXGLSLShaderUI");
        c.allowsSubpatches(true);
        c.executionMode(kVXExecutionModeConsumer);
        c.optimizedExecution(true);
        c.safe();
        c.stateKeys({"vertexShader", "fragmentShader"});
    }

    std::vector<std::string> sourceTypes() const override { return {"vertexShader", "fragmentShader"}; }
    int32_t indicesType() const override { return 2; }
    // Image uniforms take image ports that bind their image as a texture.
    KsClass* portClassFromParameterInfo(const VXParameterInfo* info) const override;

    // Makes the shader objects in the software context, then sets and compiles the default sources.
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    // Compiles one shader, links the program and, when it links, rebuilds the uniform ports.
    std::optional<KsDictionary> compileSourceOfType(const std::string& type) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    bool isSoftwareMode() const { return softwareMode_; }
    bool isShaderValid() const { return shaderValid_; }
    // The program object (0 when the patch has no shader objects).
    uint32_t program() const { return shader_; }
    // The most image uniforms bound in one execution: the texture image units of the rendering
    // context (further samplers are skipped).
    uint32_t maxBoundImages() const { return maxImageUnits_; }

    // The status of a compile from a shader info log: the line of the first message and the text
    // after it with the rest of the log. Reads "ERROR: <source>:<line>: <text>" and the form with
    // a column, "<source>:<line>(<column>): error: <text>".
    static KsDictionary statusFromInfoLog(const std::string& log);

    // The process-wide context that compiles shaders outside rendering; null when none can be made.
    static ZGLContextObj sharedSoftwareGLContext();
    // While set, the software context counts as one that could not be made.
    static void setSoftwareContextUnavailableForTesting(bool unavailable);
    // While set, set-up finds a renderer without the shader extensions.
    static void setShaderExtensionsUnavailableForTesting(bool unavailable);

protected:
    ~VXGLSLShader() override;

private:
    void _createShaders(ZGLContextObj context);
    void _destroyShaders(ZGLContextObj context);
    void _loadShaders(ZGLContextObj context);
    KsDictionary _compileShader(uint32_t shader, const std::string* source, ZGLContextObj context);
    bool _linkShaderOnContext(ZGLContextObj context);
    void logGLError(ZGLContextObj context);
    bool debugging() const;
    // Rereads the locations of the kept uniforms after the program was linked in another context.
    void refreshLocations();
    void logStatus(const std::string& type, const KsDictionary& status) const;
    ZGLContextObj softwareContext() const;

    bool softwareMode_ = true;
    uint32_t vertexShader_ = 0;
    uint32_t fragmentShader_ = 0;
    uint32_t shader_ = 0;
    bool shaderValid_ = false;
    bool updateAllUniforms_ = false;
    // The context the shader objects live in (null when there are none).
    Ref<ZGLContext> objectsContext_;
    uint32_t maxImageUnits_ = 16;
    // The image ports bound in the current execution, by texture unit.
    std::vector<VXOpenGLPort_Image*> boundImages_;
};
