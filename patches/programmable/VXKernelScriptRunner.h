#pragma once
// The advanced mode of the image kernel: the life of its "main" source, a script. It generates a
// first main from a kernel, reads main's typed declaration into parameters, strips the type words,
// builds a fresh script context (in the patch's context group) with the script objects and one
// global per kernel, evaluates the script and test-runs main once (the editing pass), and runs main
// at each execution, turning its answer into the output image.
//
// Budgets: a context group's heap holds at most 64 MiB; the evaluation and the editing pass may
// run about 250 ms each, a main run at execution 50 ms. A script that runs out of time is stopped
// and reported like any script error. Every use of the engine holds the kernel mutex.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "patches/programmable/VXKernelScriptFilter.h"
#include "patches/programmable/VXKernelScriptObjects.h"
#include "patches/programmable/VXParameterInfo.h"
#include "platform/Ks/core/KsValue.h"

// One of main's parameters: {"name", "type"} with the type word.
struct VXKernelMainArgument {
    std::string name;
    std::string type;
};

// An entry of the parameter list main's declaration makes.
using VXKernelParameterEntry = std::pair<std::string, Ref<VXParameterInfo>>;

class VXKernelScriptRunner : public VXKernelScriptHost, public std::enable_shared_from_this<VXKernelScriptRunner> {
public:
    static constexpr std::chrono::milliseconds kEditingBudget{250};
    static constexpr std::chrono::milliseconds kFrameBudget{50};
    static constexpr size_t kHeapLimit = 64u << 20;

    // What the runner asks of its patch.
    struct Patch {
        std::function<bool()> inSafeMode;
        std::function<void(const std::string&)> logMessage;
        // The debug flag of the patch's rendering information.
        std::function<bool()> debugging;
        std::string name;
    };

    static std::shared_ptr<VXKernelScriptRunner> make(Patch patch);
    ~VXKernelScriptRunner() override;

    // `_javascriptFromKernel:`: a main script applying the kernel to all its parameters.
    static std::string javascriptFromKernel(const FmKernel& kernel);
    // `_filterMainSource:`: the text without the type words.
    static std::string filterMainSource(const std::string& text);
    // `_parseMain:`: main's declaration. On success answers an empty status, records the main
    // arguments and fills `parameters` (image parameters followed by their wrap and filter modes
    // with sampler options on); else the status {"error": true, "message": ...} and `parameters`
    // stays as it was.
    KsDictionary parseMain(const std::string& text, bool samplerOptions,
                           std::vector<VXKernelParameterEntry>* parameters);
    // `_executeScript:`: the compile of "main" against the kernels given; the compile status.
    // `parameters` receives main's parameter list and `parsed` true when the declaration parsed.
    KsDictionary executeScript(const std::string& text, const std::vector<Ref<FmKernel>>& kernels, bool samplerOptions,
                               std::vector<VXKernelParameterEntry>* parameters, bool* parsed = nullptr);
    // `_executeMain:result:`: main run with framework values; the status, and (when `result` is
    // given) main's result dictionary, or none when main answered undefined.
    KsDictionary executeMain(const std::vector<KsValue>& arguments, std::optional<KsDictionary>* result);

    bool syntaxOK() const { return syntaxOK_; }
    const std::vector<VXKernelMainArgument>& mainArguments() const { return mainArguments_; }
    EsContext* context() const { return context_.get(); }
    const std::shared_ptr<VXFilter>& filter() const { return filter_; }
    // The patch's cleanup: the engine's garbage collection.
    void collectGarbage();

    // VXKernelScriptHost
    bool scriptInSafeMode() const override;
    void scriptLog(const std::string& message) const override;

private:
    explicit VXKernelScriptRunner(Patch patch) : patch_(std::move(patch)) {}
    EsValue convertToJS(const KsValue& value);
    KsDictionary runMain(const std::vector<EsValue>& arguments, std::optional<KsDictionary>* result);
    KsDictionary failure(const EsValue& exception, bool raised);

    Patch patch_;
    std::shared_ptr<EsContext> context_;
    std::shared_ptr<VXFilter> filter_;
    std::vector<VXKernelMainArgument> mainArguments_;
    bool syntaxOK_ = false;
};
