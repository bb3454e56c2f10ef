#pragma once
// The patch that runs one OpenCL kernel per frame on numbers, streams and images. The author types
// OpenCL C source; the patch lists the functions and kernels of that text, reads the signature of
// the selected kernel and turns every argument into ports: value arguments and input buffers and
// images become inputs, output buffers and images become outputs, and optional index ports give
// the device, the work sizes, the output sizes and the pixel formats and colour spaces of images.
//
// "image2d_t" arguments travel on image ports: an input image is exported through the rendering
// context's image manager into a 2-D image memory object (in its provider's colour space unless a
// port chooses), an output image is a stream over the memory object the kernel wrote, shown as an
// image in the colour space its port chooses, else that of the first input image, else the
// rendering context's. "image3d_t" inputs travel on structure ports as streams over 3-D image
// memory objects; their width, height and depth come from their "<name>-Input-Argument-Dim" ports.
// 3-D image memory objects are read-only, so a 3-D image output makes the run fail with a log
// line. Images need a graphics context (its stream and image managers).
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
// Every patch keeps its own copy of the shared text, so a saved patch restores without its
// composition and two compositions restoring at once never meet. The store of shared texts is
// keyed by the root patch and forgets a root once it is gone, so a new root at the same address
// starts empty. Setting up a shared-mode patch posts "SourceCodeDidUpdate" (object: the patch).
//
// In the asynchronous mode of the OpenCL context a run waits for nothing: it waits on the events
// of its input memory objects, and output memory objects carry the kernel's event to their
// readers. Otherwise a run with image outputs waits for the kernel before it ends.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "patches/programmable/VXProgrammablePatch.h"
#include "streams/VXOpenCL.h"

class DyColorSpace;
class VXCLContext;
class VXMemObject;
class VXPixelFormat;
class VXStreamManager;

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
    // An image input's memory object bound last and the image or stream it was made from.
    Ref<VXMemObject> memObject;
    // The pixel format and colour space an image port chose (none: automatic).
    VXPixelFormat* pixelFormat = nullptr;
    Ref<DyColorSpace> colorSpace;
    // The element type of the memory input as last converted; 0 before.
    int32_t shapeType = 0;
    // The bytes the kernel holds for this argument from an earlier run (a null value: a local
    // reservation of that size), while `argumentBound`; a new kernel or new memory unbinds it.
    std::vector<uint8_t> boundArgument;
    bool boundNull = false;
    bool argumentBound = false;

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
        c.inspectorClass("VXOpenCLUI");
        c.stateKeys({"sourceCode", "globalSourceCode", "useBestDevice", "deviceIndex", "automaticOutputDimensions",
                     "automaticThreadDimensions", "selectedKernel", "useLocalKernel", "customPixelFormat",
                     "sampleString", "localWorkSizeString", "globalWorkSizeString", "inputArgumentsInfoString",
                     "outputArgumentsInfoString", "computeDeviceString", "settingsVisible"});
    }
    static constexpr uint64_t kUnset = VXCLArgumentInfo::kUnset;
    // Posted on the default centre when a shared-mode patch was set up with its composition's text.
    static constexpr const char* kSourceCodeDidUpdateNotification = "SourceCodeDidUpdate";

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
    // A run that waits for its kernel waits this long (10 s) at most: then the patch fails with a
    // log line, and the thread's queue, where the kernel may still be running, is left to it (a new
    // queue serves later runs). 0 restores 10 s.
    static void setKernelTimeLimitForTesting(double seconds);
    // Makes the query of a kernel's work-group size fail, as a device may.
    static void setWorkGroupQueryFailsForTesting(bool fails);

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
    // Adds pixel-format and colour-space index ports to image arguments: "<name>-NN-PixelFormat"
    // (0 automatic, 1 RGBA 8-bit, 2 RGBA half float, 3 RGBA float) and "<name>-NN-ColorSpace" (0
    // automatic, 1 linear generic RGB, 2 the rendering context's), "-Result-" before the kind for
    // outputs; NN is the argument's place among the inputs or the outputs.
    bool customPixelFormat() const { return customPixelFormat_; }
    void setCustomPixelFormat(bool on);

    // ---- the shared text of a composition (keyed by its root patch) ----
    static std::string sourceForComposition(const VXPatch* root);
    static void setSourceForComposition(const std::string& source, const VXPatch* root);
    static std::vector<std::string> kernelNamesForComposition(const VXPatch* root);
    // Hands the stored text to every shared-mode patch of the composition (which recompile).
    static void parseFunctionsForComposition(const VXPatch* root);
    // Forgets the composition's text and patch list.
    static void releaseCompositions(const VXPatch* root);
    // "I8", "I16", "Ih", "If", "RGB8", "RGB16", "RGBh", "RGBf", "BGRA8", "RGBA8", "RGBA16", "RGBAh",
    // "RGBAf" for those formats, "Unknown" for any other.
    static std::string StringFromPixelFormat(const VXPixelFormat* format);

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
    // The smallest element count, width, height and depth of the memory arguments (kUnset: none).
    struct Extent {
        uint64_t count = kUnset, width = kUnset, height = kUnset, depth = kUnset;
    };
    // The work sizes from the measured minima of the inputs, the port-given sizes (kUnset each when
    // not given) and the work-group size W. Given global sizes replace the minima, which then size
    // automatic outputs; a zero height or depth counts as unset.
    static WorkSizes computeWorkSizes(Extent* extent, bool automaticThreads, const std::array<uint64_t, 3>& givenGlobal,
                                      const std::array<uint64_t, 3>& givenLocal, uint64_t workGroupSize);
    static WorkSizes computeWorkSizes(uint64_t count, uint64_t width, uint64_t height, uint64_t depth,
                                      bool automaticThreads, const std::array<uint64_t, 3>& givenGlobal,
                                      const std::array<uint64_t, 3>& givenLocal, uint64_t workGroupSize) {
        Extent extent{count, width, height, depth};
        return computeWorkSizes(&extent, automaticThreads, givenGlobal, givenLocal, workGroupSize);
    }

    // The ports of an argument (or of an option entry) by its key in the parameter list.
    const VXProgrammablePorts* parameterPortsForKey(const std::string& key) const;
    const VXProgrammablePorts* resultPortsForKey(const std::string& key) const;

    KsValue valueForUndefinedKey(const std::string& key) const override;
    void setValueForUndefinedKey(const KsValue& value, const std::string& key) override;
    std::optional<KsValue> serializedValueForStateKey(const std::string& key) const override;
    void setSerializedValueForStateKey(const std::optional<KsValue>& value, const std::string& key) override;
    // The base state, with the composition's shared text when the patch works on it.
    std::optional<KsDictionary> state() const override;

protected:
    ~VXOpenCL() override;

private:
    // The records and list entries of one argument of the signature being parsed, by its address
    // space and qualifier (its first two words), and then the lists that parse made.
    struct SignatureLists;
    void addArgument(const VXCLArgumentRef& info, const std::string& space, const std::string& qualifier,
                     SignatureLists& lists);
    void setSignatureLists(const SignatureLists& lists);
    KsDictionary _compileKernel(const std::string& source);
    KsDictionary _compileGlobalKernel(const std::string& source);
    bool _updateDevice();
    void _initRootPatch();
    void _resetCache();
    void releaseKernel();
    void releaseProgram();
    bool _executeKernel(VXContext* renderer, VXCLContext* context, const std::vector<const VXProgrammablePorts*>& ports,
                        const std::array<uint64_t, 3>& givenGlobal, const std::array<uint64_t, 3>& givenLocal,
                        DyColorSpace* inputColorSpace, std::vector<KsValue>* outputs);
    // The phases of a run, in order. Measuring answers nothing to go on, else the run's answer
    // (true while an input has nothing to compute on). Binding the inputs answers false when the
    // run ends at once; the other failures mark the run failed, and the later phases then do only
    // what releases the run's objects.
    struct KernelRun;
    std::optional<bool> measureInputs(KernelRun& run, Extent* extent);
    void planWork(KernelRun& run, Extent* extent, const std::array<uint64_t, 3>& givenGlobal,
                  const std::array<uint64_t, 3>& givenLocal);
    bool bindInputs(KernelRun& run);
    void bindOutputs(KernelRun& run);
    void enqueueKernel(KernelRun& run);
    // Fails a run whose kernel outlived the time limit: its buffers and its queue are left to it.
    void abandonRun(KernelRun& run);
    void publishOutputs(KernelRun& run, DyColorSpace* inputColorSpace, std::vector<KsValue>* outputs);
    // One argument each. An input binder answers false when the run ends at once; an output binder
    // when the output cannot be made (logged). `error` is what setting the argument answered.
    cl_int bindLocalInput(const KernelRun& run, VXCLArgumentInfo& info);
    bool bindImage2DInput(KernelRun& run, size_t index, cl_int* error);
    bool bindImage3DInput(KernelRun& run, size_t index, cl_int* error);
    bool bindBufferInput(KernelRun& run, size_t index, cl_int* error);
    cl_int bindValueInput(VXCLArgumentInfo& info, const VXProgrammablePorts& ports);
    bool bindImageOutput(KernelRun& run, size_t index, cl_int* error);
    bool bindBufferOutput(KernelRun& run, size_t index, cl_int* error);
    // An image input's new memory object, made from `madeFrom`; the one it replaces waits for the
    // kernels that may read it.
    void adoptInputImage(KernelRun& run, VXCLArgumentInfo& info, Ref<VXMemObject> memory, KsObject* madeFrom,
                         int32_t shapeType);
    // Sets an image input's memory object as its argument; the run waits on its event when
    // asynchronous.
    cl_int setImageArgument(KernelRun& run, VXCLArgumentInfo& info, VXMemObject* memory);
    // Logs `what` for input `index`, hands the objects of the earlier inputs back to OpenGL and
    // answers false.
    bool refuseInput(const char* what, size_t index);
    // Sets the index ranges of the option ports the last parse made.
    void setOptionPortRanges();
    void leaveComposition();
    // Memory objects of inputs that a kernel still in flight may read stay alive until the event
    // of a later run completes; `wait` waits for it, otherwise only finished work lets them go.
    void retire(VXCLArgumentInfo* info);
    void settleRetired(bool wait);
    void setSavedSizes(const WorkSizes& sizes);
    void logFailure(const WorkSizes& sizes) const;
    // Sets a kernel argument unless the kernel holds these very bytes from an earlier run.
    cl_int setKernelArgument(VXCLArgumentInfo* info, size_t size, const void* value);

    // What the argument strings tell of one memory argument, kept as numbers: a run formats them
    // only when the strings are shown or a failure is logged.
    struct ArgumentNote {
        enum Kind : uint8_t { kBuffer, kImage2D, kImage3D };
        Kind kind = kBuffer;
        size_t place = 0;
        // A buffer's count is its width; a flat image has no depth or components.
        uint64_t width = 0, height = 0, depth = 0, components = 0;
        int32_t type = 0;
        const VXPixelFormat* pixelFormat = nullptr;
    };
    static std::string describeArguments(const std::vector<ArgumentNote>& notes);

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
    Ref<VXStreamManager> manager_;
    const VXCLContext* programContext_ = nullptr;
    const VXPatch* rootPatch_ = nullptr;
    cl_event pendingEvent_ = nullptr;
    std::vector<Ref<VXMemObject>> retired_;
    bool inComposition_ = false;
    // The notes of the last run (kept to reuse their storage).
    std::vector<ArgumentNote> inputNotes_, outputNotes_;

    // The inspector's strings, written by the rendering thread and read by the editor.
    mutable std::mutex infoLock_;
    std::array<uint64_t, 3> saveGlobalSize_{0, 0, 0}, saveLocalSize_{0, 0, 0};
    std::optional<std::string> saveResultInfoString_;
    std::string inputInfoString_;
    // A setter asked for a sample (announced when the run ends it).
    bool sample_ = false;
    double sampleTime_ = 0;
};

// The OpenCL context that kernel patches compute on outside a graphics context (and before their
// set-up): the shared stream manager's; null when there is no OpenCL platform.
VXCLContext* VXOpenCLKernelContext();
