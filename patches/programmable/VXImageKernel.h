#pragma once
// The patch that runs image kernels typed by the composition's author (FmKernel.h gives the
// language) and outputs the resulting image. Two source types: "sourceCode" holds the kernels,
// "main" a script used only in advanced mode.
//
// In standard mode the first kernel of the source is the main kernel: its parameters become input
// ports (a sampler an image port, a float a number port, a vector one number port per component
// keyed name_X .. name_W, a colour a colour port), and each execution applies the kernel to the
// input values. With "showSamplerOptions" every image port is followed by two index ports,
// "<name>-WrapMode" (0 black outside the image, else the edge pixels) and "<name>-FilterMode"
// (0 linear, else nearest), limited to 0 and 1. With "automaticDOD" the result is defined on the
// union of the input samplers' domains; without it everywhere.
//
// The kernel arguments are kept between executions: only the entries of ports that changed are
// made again, and the whole list only after it was dropped (new ports, a mode switch, a clean-up
// or a colour-space change of the context).
//
// Advanced mode hands the kernels to a script whose function main combines them. The script side
// lives in its own files and installs itself with setScriptEngine; without one, advanced mode
// compiles nothing and makes no image.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "image/VXImagePort.h"
#include "patches/programmable/VXProgrammablePatch.h"
#include "platform/Fm/FmKernel.h"

class VXImageKernel;

// What advanced mode asks of the script engine. One engine serves every patch of the process; it
// keeps what it needs per patch in the patch's scriptState().
class VXImageKernelScriptEngine {
public:
    virtual ~VXImageKernelScriptEngine();
    // Compiles and checks the "main" source against patch.kernels(): parses main's declared
    // parameters, gives them to patch.setMainParameters and answers the compile status (sets
    // patch's jsSyntaxOK when main evaluated and ran once without error).
    virtual KsDictionary compileMain(VXImageKernel& patch, const std::string& source) = 0;
    struct Result {
        bool failed = false;     // an error: the output keeps its value
        bool hasResult = false;  // false: main answered nothing, the output keeps its value
        Ref<FmImage> image;      // the result's image; null for none
    };
    // Runs main with the kernel arguments (one per parameter that is not a sampler option, as
    // execute builds them: numbers, FmVector, FmColor, and {"image": FmImage[, "options":
    // sampler options]} dictionaries for images).
    virtual Result runMain(VXImageKernel& patch, VXContext* context, const std::vector<KsValue>& arguments) = 0;
    // A main script that applies `kernel` to all its parameters (without the class's preamble).
    virtual std::string generateMain(VXImageKernel& patch, const FmKernel& kernel) = 0;
    // The patch is cleaned up (collect garbage) or goes away (release what it holds).
    virtual void cleanup(VXImageKernel& patch) { (void)patch; }
    virtual void release(VXImageKernel& patch) { (void)patch; }
};

class VXImageKernel : public VXProgrammablePatch {
    VX_PATCH_CLASS(VXImageKernel, VXProgrammablePatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.inspectorClass("VXImageKernelUI");
        c.safe();
        c.stateVersion(1);
        c.stateKeys({"sourceCode", "main", "showSamplerOptions", "automaticDOD", "advancedMode"});
        c.port("outputImage", &VXImageKernel::outputImage);
    }

    std::vector<std::string> sourceTypes() const override { return {"sourceCode", "main"}; }
    int32_t indicesType() const override { return 2; }
    bool initWithIdentifier(const GFIdentifier& identifier) override;
    std::optional<KsDictionary> compileSourceOfType(const std::string& type) override;
    // Sampler option ports take their name and menu from the class attributes.
    std::optional<KsDictionary> attributesForParameterPortWithInfo(const VXParameterInfo* info, const std::string& name,
                                                                   uint64_t index) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;
    void receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) override;

    bool showSamplerOptions() const { return samplerOptions_; }
    void setShowSamplerOptions(bool on);
    bool automaticDOD() const { return autoDOD_; }
    void setAutomaticDOD(bool on);
    bool advancedMode() const { return advancedMode_; }
    void setAdvancedMode(bool on);

    KsValue valueForUndefinedKey(const std::string& key) const override;
    void setValueForUndefinedKey(const KsValue& value, const std::string& key) override;

    // ---- what the kernels and the script side see ----
    // Every kernel of "sourceCode" in source order (empty when the source is empty or failed).
    const std::vector<Ref<FmKernel>>& kernels() const { return kernels_; }
    // Standard mode: the first kernel, whose parameters are the ports; null when none.
    FmKernel* mainKernel() const { return fmKernel_.get(); }
    // The arguments of the last execution, or null when they are to be made again.
    const std::optional<std::vector<KsValue>>& argumentCache() const { return argumentCache_; }
    // How many cache entries execution made again since the patch was made (for tests).
    uint64_t argumentRebuilds() const { return rebuilds_; }

    // Advanced mode: main's parameters ({"name", "type"} with the type words "__image", "__color",
    // "__number", "__vec2".."__vec4", "__index", "__boolean"), which become the ports.
    struct MainArgument {
        std::string name, type;
    };
    const std::vector<MainArgument>& mainArguments() const { return mainArguments_; }
    // Sets main's parameters and their ports; false (ports kept) for a name used twice or an
    // unknown type word.
    bool setMainParameters(const std::vector<MainArgument>& arguments);
    bool jsSyntaxOK() const { return jsSyntaxOK_; }
    void setJSSyntaxOK(bool ok) { jsSyntaxOK_ = ok; }
    Ref<KsObject>& scriptState() { return scriptState_; }

    // Installs the script engine of advanced mode (one per process; null removes it).
    static void setScriptEngine(VXImageKernelScriptEngine* engine);
    static VXImageKernelScriptEngine* scriptEngine();
    // The process-wide recursive mutex that serialises all use of the script engine.
    static std::recursive_mutex& kernelMutex();

    // ---- kernel files ----
    // Whether the path names a kernel source file (extension "fmkernel" in any case).
    static bool canInstantiateWithFile(const std::string& path);
    // A patch with the file's text as its "sourceCode", named after the file; null for another
    // extension, an unreadable file or an empty text.
    static Ref<VXImageKernel> instantiateWithFile(const std::string& path);
    // The text of file bytes: UTF-8 (with or without its mark), UTF-16 or UTF-32 with a byte-order
    // mark, else Latin-1.
    static std::string textOfFileData(const KsBytes& data);

    VXImagePort* outputImage = nullptr;

protected:
    ~VXImageKernel() override;

private:
    KsDictionary compileKernels(const std::string& source);
    KsDictionary setupKernelStandardMode(const std::string& source);
    // After a parameter list is set: option ports limited to 0..1, the cache dropped on change.
    void applyParameterList(const GFList* list);
    Ref<FmImage> fmImageOfPort(VXContext* context, VXImagePort* port, bool* ok) const;

    bool advancedMode_ = false;
    bool autoDOD_ = false;
    bool samplerOptions_ = false;
    Ref<FmKernel> fmKernel_;
    std::optional<std::vector<KsValue>> argumentCache_;
    std::vector<Ref<FmKernel>> kernels_;
    std::vector<MainArgument> mainArguments_;
    bool jsSyntaxOK_ = false;
    bool jsIsExecuting_ = false;
    bool kernelsAreCompiling_ = false;
    uint64_t rebuilds_ = 0;
    Ref<KsObject> scriptState_;
};
