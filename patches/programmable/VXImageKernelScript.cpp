/*
 * Carries the patch's advanced-mode requests to a script runner kept separately for each patch.
 * Compiling makes the runner when there is none, has it check the source and turns the parameters
 * it finds into the patch's ports; running then reuses that runner, and fails when it is absent or
 * its script did not pass. The engine object itself holds no per-patch data, so one instance can
 * serve the whole process.
 */
#include "patches/programmable/VXImageKernelScript.h"

#include "patches/programmable/VXKernelScriptRunner.h"
#include "runtime/VXPort.h"

// The runner of one patch, kept in its scriptState().
class VXImageKernelScriptState : public KsObject {
    KS_DECLARE_CLASS(VXImageKernelScriptState)
public:
    std::shared_ptr<VXKernelScriptRunner> runner;
};

// Defining the class record (at the first lookup of classes by name) installs the engine.
KsClass* VXImageKernelScriptState::staticClass() {
    // The initialiser runs once, so later class lookups do not install the engine again over one
    // set in the meantime.
    static KsClass* record = [] {
        VXImageKernelScript::install();
        return KsClass::define("VXImageKernelScriptState", KsObject::staticClass(), nullptr);
    }();
    return record;
}
KS_REGISTER_CLASS(VXImageKernelScriptState)

namespace {

// With make false, a patch that never compiled gets null, so running or cleaning up does not
// create a runner as a side effect.
VXKernelScriptRunner* runnerOf(VXImageKernel& patch, bool make) {
    Ref<KsObject>& state = patch.scriptState();
    auto* s = ksCast<VXImageKernelScriptState>(state.get());
    if (s == nullptr && make) {
        Ref<VXImageKernelScriptState> fresh = makeRef<VXImageKernelScriptState>();
        VXKernelScriptRunner::Patch p;
        // A Ref here would form a cycle: the patch holds the state, the state the runner, and the
        // runner these callbacks.
        VXImageKernel* self = &patch;  // the state lives and dies with the patch
        p.inSafeMode = [self] { return self->inSafeMode(); };
        // The text is passed as an argument, not as the format, so percent signs in a script's
        // message are not read as placeholders.
        p.logMessage = [self](const std::string& message) { self->logMessage("%@", message); };
        p.debugging = [self] { return self->debuggingMode(); };
        p.name = patch.debugPath();
        fresh->runner = VXKernelScriptRunner::make(std::move(p));
        state = fresh;
        s = fresh.get();
    }
    return s != nullptr ? s->runner.get() : nullptr;
}

}  // namespace

VXImageKernelScript& VXImageKernelScript::shared() {
    static auto* engine = new VXImageKernelScript();  // lives as long as the process
    return *engine;
}

void VXImageKernelScript::install() { VXImageKernel::setScriptEngine(&shared()); }

KsDictionary VXImageKernelScript::compileMain(VXImageKernel& patch, const std::string& source) {
    std::lock_guard<std::recursive_mutex> lock(VXImageKernel::kernelMutex());
    VXKernelScriptRunner* runner = runnerOf(patch, true);
    std::vector<VXKernelParameterEntry> parameters;
    bool parsed = false;
    KsDictionary status =
        runner->executeScript(source, patch.kernels(), patch.showSamplerOptions(), &parameters, &parsed);
    // Ports follow the declared parameters once these could be parsed, whatever the status says.
    // Otherwise the existing ports stay.
    if (parsed) {
        std::vector<VXImageKernel::MainArgument> arguments;
        for (const VXKernelMainArgument& a : runner->mainArguments()) {
            arguments.push_back({a.name, a.type});
        }
        patch.setMainParameters(arguments);
        // Image inputs are expected as textures.
        for (const VXKernelMainArgument& a : runner->mainArguments()) {
            if (a.type == "__image") {
                // This has to follow setMainParameters, which makes the ports. The test skips
                // names without a port, possible when the list was refused.
                if (auto* port = ksCast<VXPort>(patch.portForKey(a.name))) {
                    port->_setFlags(kVXPortFlagRenderingUse);
                }
            }
        }
    }
    patch.setJSSyntaxOK(runner->syntaxOK());
    return status;
}

VXImageKernelScriptEngine::Result VXImageKernelScript::runMain(VXImageKernel& patch, VXContext*,
                                                               const std::vector<KsValue>& arguments) {
    std::lock_guard<std::recursive_mutex> lock(VXImageKernel::kernelMutex());
    Result result;
    VXKernelScriptRunner* runner = runnerOf(patch, false);
    if (runner == nullptr || !runner->syntaxOK()) {
        result.failed = true;
        return result;
    }
    std::optional<KsDictionary> answer;
    KsDictionary status = runner->executeMain(arguments, &answer);
    if (status.findBool("error").value_or(false)) {
        // The frame fails every time: the log says why (a script stopped by its time budget, an
        // exception), not only that it failed.
        if (const std::string* message = status.findString("message"); message && !message->empty())
            patch.logMessage("%@", *message);
        result.failed = true;
        return result;
    }
    // No answer leaves hasResult false and the output unchanged. An answer without "image" sets
    // hasResult with a null image, which empties the output.
    if (answer) {
        result.hasResult = true;
        const KsValue* image = answer->find("image");
        result.image = image != nullptr ? Ref<FmImage>(image->getIfObject<FmImage>()) : nullptr;
    }
    return result;
}

std::string VXImageKernelScript::generateMain(VXImageKernel&, const FmKernel& kernel) {
    return VXKernelScriptRunner::javascriptFromKernel(kernel);
}

void VXImageKernelScript::cleanup(VXImageKernel& patch) {
    // Only garbage is collected; the runner stays, so the next run needs no new compile.
    if (VXKernelScriptRunner* runner = runnerOf(patch, false)) {
        runner->collectGarbage();
    }
}

void VXImageKernelScript::release(VXImageKernel& patch) {
    std::lock_guard<std::recursive_mutex> lock(VXImageKernel::kernelMutex());
    // Dropping the state lets go of the runner while the mutex is held. A later compile would make
    // a fresh one.
    patch.scriptState() = nullptr;
}
