#pragma once
// The patch that runs one OpenCL kernel per frame on numbers and streams. The author types OpenCL
// C source; the patch lists the functions and kernels of that text, reads the signature of the
// selected kernel and turns every argument into ports: value arguments and input buffers become
// inputs, output buffers become outputs, and optional index ports give the device, the work sizes
// and the output sizes.
//
// An argument is an input when it is a value, when its name begins with "input", when its second
// word is "const" or when its first or second word is "__rd"; every other buffer is an output. A
// "__local" argument gets one index port "<name>-Input-Argument-Dim": the number of elements to
// reserve (0: one per work item of a group).
//
// The source is code run in the host process (a CPU device runs it natively, without bounds
// checks), so the class is not safe: safe mode refuses it. Nothing of a composition reaches the
// build options, which are fixed.
//
// A patch works on its own source ("sourceCode") or, made with the identifier "sharedProgram" or
// switched with setUseLocalKernel(false), on the text its composition shares ("globalSourceCode"):
// each shared-mode patch runs one kernel of that text. Programs come from the program cache of the
// OpenCL context, so one text is built once per device and context however many patches use it.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "patches/programmable/VXProgrammablePatch.h"
#include "streams/VXOpenCL.h"

class VXCLContext;

// One kernel argument as the signature describes it, and what the last run bound to it.
struct VXCLArgumentInfo {
    enum Flags : uint8_t { kMemory = 1, kLocal = 2, kAttach = 4 };
    static constexpr uint64_t kUnset = 99999999;

    std::string name;
    uint64_t components = 1;
    uint64_t count = 1;
    uint64_t dimensions = 1;
    uint64_t argumentIndex = 0;
    std::array<uint64_t, 3> sizes{kUnset, kUnset, kUnset};
    int32_t type = 0;  // the array type codes, 11 for an image
    uint8_t flags = 0;
    uint64_t elementSize = 0;
    // A value argument's bytes (count × components × elementSize).
    std::vector<uint8_t> value;
    // A memory input's buffer bound last (held), with the shape it was made with.
    cl_mem memory = nullptr;
    uint64_t boundCount = 0;
    Ref<KsObject> boundStream;

    bool isMemory() const { return flags & kMemory; }
    bool isLocal() const { return flags & kLocal; }
    bool isImage() const { return type == 11; }
    ~VXCLArgumentInfo();
};
using VXCLArgumentRef = std::shared_ptr<VXCLArgumentInfo>;

class VXOpenCL : public VXProgrammablePatch {
    VX_PATCH_CLASS(VXOpenCL, VXProgrammablePatch)
public:
    static void describeClass(VXPatchClassBuilder& c) {
        c.allowsSubpatches(false);
        c.stateKeys({"sourceCode", "globalSourceCode", "useBestDevice", "deviceIndex", "automaticOutputDimensions",
                     "automaticThreadDimensions", "selectedKernel", "useLocalKernel", "customPixelFormat",
                     "sampleString", "localWorkSizeString", "globalWorkSizeString", "inputArgumentsInfoString",
                     "outputArgumentsInfoString", "computeDeviceString", "settingsVisible"});
    }
    static constexpr uint64_t kUnset = VXCLArgumentInfo::kUnset;

    // A [name, line] entry of the function and kernel lists; line is the 0-based line of the
    // parenthesis that opens the argument list.
    struct FunctionEntry {
        std::string name;
        uint32_t line = 0;
        bool operator==(const FunctionEntry&) const = default;
    };

    std::vector<std::string> sourceTypes() const override { return {"sourceCode", "globalSourceCode"}; }
    int32_t indicesType() const override { return 2; }
    std::optional<KsDictionary> compileSourceOfType(const std::string& type) override;
    std::optional<KsDictionary> attributesForParameterPortWithInfo(const VXParameterInfo* info, const std::string& name,
                                                                   uint64_t index) override;

    bool initWithIdentifier(const GFIdentifier& identifier) override;
    bool setup(VXContext* context) override;
    void cleanup(VXContext* context) override;
    bool execute(VXContext* context, double time, const KsDictionary& arguments) override;

    // ---- source and kernel selection ----
    // Lists the top-level functions and kernels of a text.
    static void parseFunctionsAndKernels(const std::string& source, std::vector<FunctionEntry>* functions,
                                         std::vector<FunctionEntry>* kernels);
    // Parses the signature of `kernelName` into argument records and parameter and result lists;
    // answers the compile status ("Could not find kernel", "Error parsing kernel arguments").
    KsDictionary _parseKernel(const std::string& source, const std::string& kernelName);
    KsDictionary _setSelectedKernel(uint64_t index, const std::string& source);
    void setSelectedKernel(uint64_t index);
    uint64_t selectedKernel() const { return selectedKernel_; }
    std::vector<std::string> kernelNames() const;
    // The functions' names, then the kernels'.
    std::vector<std::string> functionNames() const;
    uint32_t lineOfFunction(uint64_t index) const;
    const std::string& kernelName() const { return kernelName_; }
    bool hasKernel() const { return kernel_ != nullptr; }
    const std::vector<VXCLArgumentRef>& argumentInfos() const { return argumentInfos_; }
    const std::vector<VXCLArgumentRef>& resultInfos() const { return resultInfos_; }

    // ---- options ----
    bool useBestDevice() const { return useBestDevice_; }
    void setUseBestDevice(bool on);
    uint64_t deviceIndex() const { return deviceIndex_; }
    void setDeviceIndex(uint64_t index);
    bool useLocalKernel() const { return useLocalKernel_; }
    void setUseLocalKernel(bool on);
    bool automaticThreadDimensions() const { return automaticThreadDimensions_; }
    void setAutomaticThreadDimensions(bool on);
    bool automaticOutputDimensions() const { return automaticOutputDimensions_; }
    void setAutomaticOutputDimensions(bool on);
    bool settingsVisible() const { return settingsVisible_; }
    void setSettingsVisible(bool on) { settingsVisible_ = on; }

    // ---- the shared text of a composition (keyed by its root patch) ----
    static std::string sourceForComposition(const VXPatch* root);
    static void setSourceForComposition(const std::string& source, const VXPatch* root);
    static std::vector<std::string> kernelNamesForComposition(const VXPatch* root);
    // Hands the stored text to every shared-mode patch of the composition (which recompile).
    static void parseFunctionsForComposition(const VXPatch* root);

    // ---- information strings (read from any thread) ----
    std::string computeDeviceString() const;
    std::string globalWorkSizeString() const;
    std::string localWorkSizeString() const;
    std::string inputArgumentsInfoString() const;
    std::string outputArgumentsInfoString() const;
    std::string sampleString() const;
    // Asks for one timing sample on the next run.
    void setSampleKernel(bool on);

    // ---- work sizes ----
    // The divisor of `a` at most `b` that the local sizes take.
    static uint64_t _GCD(uint64_t a, uint64_t b);
    struct WorkSizes {
        std::array<uint64_t, 3> global{0, 0, 0}, local{0, 0, 0};
        uint32_t globalCount = 0, localCount = 0;
    };
    // The work sizes from the measured minima of the inputs (count, width, height, depth; kUnset
    // when not measured), the port-given sizes (kUnset each when not given) and the work-group
    // size W. Sizes the outputs' records when outputs are automatic.
    static WorkSizes computeWorkSizes(uint64_t count, uint64_t width, uint64_t height, uint64_t depth,
                                      bool automaticThreads, const std::array<uint64_t, 3>& givenGlobal,
                                      const std::array<uint64_t, 3>& givenLocal, uint64_t workGroupSize);

    // The ports of an argument (or of an option entry) by its key in the parameter list.
    const VXProgrammablePorts* parameterPortsForKey(const std::string& key) const;
    const VXProgrammablePorts* resultPortsForKey(const std::string& key) const;

    KsValue valueForUndefinedKey(const std::string& key) const override;
    void setValueForUndefinedKey(const KsValue& value, const std::string& key) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;

protected:
    ~VXOpenCL() override;

private:
    KsDictionary _compileKernel(const std::string& source);
    KsDictionary _compileGlobalKernel(const std::string& source);
    bool _updateDevice();
    void _initRootPatch();
    void _resetCache();
    void releaseKernel();
    void releaseProgram();
    bool _executeKernel(VXCLContext* context, const std::vector<const VXProgrammablePorts*>& ports,
                        const std::array<uint64_t, 3>& givenGlobal, const std::array<uint64_t, 3>& givenLocal,
                        std::vector<KsValue>* outputs);
    void setSavedSizes(const WorkSizes& sizes);
    void logFailure(const WorkSizes& sizes) const;

    std::string kernelName_;
    std::vector<VXCLArgumentRef> argumentInfos_;
    std::vector<VXCLArgumentRef> resultInfos_;
    std::vector<FunctionEntry> functions_;
    std::vector<FunctionEntry> kernels_;
    cl_kernel kernel_ = nullptr;
    cl_program program_ = nullptr;
    cl_device_id device_ = nullptr;
    cl_device_id currentDevice_ = nullptr;
    bool useBestDevice_ = true;
    bool useLocalKernel_ = true;
    bool automaticThreadDimensions_ = true;
    bool automaticOutputDimensions_ = true;
    bool customPixelFormat_ = false;
    bool settingsVisible_ = false;
    uint64_t deviceIndex_ = 0;
    uint64_t selectedKernel_ = 0;
    uint64_t workGroupSize_ = kUnset;
    Ref<VXCLContext> clContext_;
    // The rendering context's stream manager while set up (null outside graphics contexts), and
    // the OpenCL context the program was built on.
    Ref<KsObject> manager_;
    const VXCLContext* programContext_ = nullptr;
    const VXPatch* rootPatch_ = nullptr;
    bool inComposition_ = false;

    // The inspector's strings, written by the rendering thread and read by the editor.
    mutable std::mutex infoLock_;
    std::array<uint64_t, 3> saveGlobalSize_{0, 0, 0}, saveLocalSize_{0, 0, 0};
    std::optional<std::string> saveResultInfoString_;
    std::string inputInfoString_;
    bool sample_ = false;
    double sampleTime_ = 0;
};

// The OpenCL context that kernel patches compute on outside a graphics context (and before their
// set-up): the shared stream manager's; null when there is no OpenCL platform.
VXCLContext* VXOpenCLKernelContext();
