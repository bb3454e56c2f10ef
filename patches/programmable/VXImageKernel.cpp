/*
 * Compiles the text of an image kernel, derives input ports from the kernel's parameters and
 * applies the kernel to the port values at execution. In standard mode the first kernel in the
 * source sets the ports and is applied directly; in advanced mode a second source, "main", is
 * handed to a pluggable script engine that decides what to run. Compiling builds a parameter list
 * and execute walks the same list, so the order of entries made in one has to match what the other
 * reads. Converted arguments stay in argumentCache_ between runs and are made again when their
 * port changes or the cache has been reset. Calls that hand the patch to the script engine are
 * made under one process-wide mutex.
 */
#include "patches/programmable/VXImageKernel.h"

#include <atomic>
#include <cctype>
#include <set>

#include "graph/GFLog.h"
#include "image/VXExporter_Filtrum.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXProvider_Filtrum.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"
#include "render/VXGraphicsContext.h"
#include "runtime/VXScalarPorts.h"

VX_REGISTER_PATCH_CLASS(VXImageKernel)

namespace {

const char* const kInvalidParameters = "< Kernel parameters are invalid >";
// These suffixes link three places: addImageEntry appends them to the parameter name,
// attributesForParameterPortWithInfo recognises them to choose a label and menu, and the resulting
// names become keys of the parameter list.
const char* const kWrapSuffix = "-WrapMode";
const char* const kFilterSuffix = "-FilterMode";

// Held as a plain pointer and not deleted here, so the engine has to outlive its use by patches.
// Null means that no engine is installed, which the callers below test for before using it.
std::atomic<VXImageKernelScriptEngine*> gScriptEngine{nullptr};

// The length test comes first because s.size() - suffix.size() is unsigned and would wrap around
// for a string shorter than the suffix.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const VXParameterInfo* infoAt(const GFList* list, size_t index) {
    return ksCast<VXParameterInfo>(list->objectPtrAtIndex(index));
}

void addEntry(GFList* list, const std::string& name, int32_t type, uint64_t size) {
    list->addObject(KsValue(Ref<KsObject>(VXParameterInfo::infoWithType(type, size))), KsValue(name));
}

// An image parameter, with its two option parameters when they are shown.
void addImageEntry(GFList* list, const std::string& name, bool options) {
    // The order is fixed: execute finds the wrap port one place after the image and the filter
    // port two places after it. With options, a parameter "src" yields "src", "src-WrapMode",
    // "src-FilterMode".
    addEntry(list, name, kVXProgrammableType_Image, 1);
    if (!options) return;
    addEntry(list, name + kWrapSuffix, kVXProgrammableType_Index, 1);
    addEntry(list, name + kFilterSuffix, kVXProgrammableType_Index, 1);
}

// A port that isn't an index port reads as 0, which execute maps to the black wrap mode and the
// linear filter.
uint64_t indexOf(const VXPort* port) {
    auto* index = ksCast<VXIndexPort>(const_cast<VXPort*>(port));
    return index ? index->indexValue() : 0;
}

// Kernel arguments of number, index and Boolean type are all passed as doubles, so true becomes
// 1.0 and an index 3 becomes 3.0. Other port classes give 0.0.
double numberOf(const VXPort* port) {
    if (auto* n = ksCast<VXNumberPort>(const_cast<VXPort*>(port))) return n->doubleValue();
    if (auto* i = ksCast<VXIndexPort>(const_cast<VXPort*>(port))) return double(i->indexValue());
    if (auto* b = ksCast<VXBooleanPort>(const_cast<VXPort*>(port))) return b->booleanValue() ? 1.0 : 0.0;
    return 0.0;
}

}  // namespace

VXImageKernelScriptEngine::~VXImageKernelScriptEngine() = default;

VXImageKernel::~VXImageKernel() {
    // The engine gets the chance to let go of what it keeps for this patch while the object still
    // exists.
    if (VXImageKernelScriptEngine* engine = scriptEngine()) {
        std::lock_guard<std::recursive_mutex> guard(kernelMutex());
        engine->release(*this);
    }
}

void VXImageKernel::setScriptEngine(VXImageKernelScriptEngine* engine) { gScriptEngine.store(engine); }

VXImageKernelScriptEngine* VXImageKernel::scriptEngine() { return gScriptEngine.load(); }

std::recursive_mutex& VXImageKernel::kernelMutex() {
    // Allocated once and not deleted, so a patch destroyed late in process exit can still lock it.
    // Being recursive, it can be locked again by the thread that already holds it.
    static auto* mutex = new std::recursive_mutex();  // lives as long as the process
    return *mutex;
}

bool VXImageKernel::initWithIdentifier(const GFIdentifier& identifier) {
    // Standard mode is in place before the base class runs, so a compile started from there
    // doesn't take the advanced path.
    advancedMode_ = false;
    kernels_.clear();
    mainArguments_.clear();
    jsSyntaxOK_ = false;
    if (!VXProgrammablePatch::initWithIdentifier(identifier)) return false;
    autoDOD_ = true;
    return true;
}

// ---- compiling ----

std::optional<KsDictionary> VXImageKernel::compileSourceOfType(const std::string& type) {
    // In advanced mode the two sources are compiled together, and two flags keep them from
    // restarting each other. A new "main" sets jsIsExecuting_ and recompiles "sourceCode", which
    // then stops after compileKernels. A new "sourceCode" sets kernelsAreCompiling_ and recompiles
    // "main", which then skips the kernels. In standard mode "main" is not compiled and reports an
    // empty status.
    if (type == "main") {
        if (!advancedMode_) return KsDictionary();
        jsIsExecuting_ = true;
        // Clears the flag on each way out, including the early return when there is no engine. A
        // flag left set would make later kernel compiles skip the script.
        KsScopeExit done([this] { jsIsExecuting_ = false; });
        if (!kernelsAreCompiling_) recompileSourceOfType("sourceCode");
        VXImageKernelScriptEngine* engine = scriptEngine();
        if (!engine) {
            KsDictionary status;
            status.set("error", true);
            status.set("message", "< Advanced mode is not available >");
            status.set("line", KsValue(int64_t(0)));
            return status;
        }
        std::lock_guard<std::recursive_mutex> guard(kernelMutex());
        return engine->compileMain(*this, sourceOfType("main"));
    }
    const std::string source = sourceOfType("sourceCode");
    if (!advancedMode_) return setupKernelStandardMode(source);
    if (jsIsExecuting_) return compileKernels(source);
    kernelsAreCompiling_ = true;
    KsScopeExit done([this] { kernelsAreCompiling_ = false; });
    KsDictionary status = compileKernels(source);
    // Runs after kernels_ has been replaced, so the engine compiles the script against the new
    // kernels.
    recompileSourceOfType("main");
    return status;
}

// Replaces kernels_ and turns the compiler log into a status. The first message that isn't a
// FunctionName entry supplies line, text and error flag, and the loop then stops. A warning sets
// error to false.
KsDictionary VXImageKernel::compileKernels(const std::string& source) {
    KsDictionary status;
    kernels_.clear();
    bool none = true;
    if (!source.empty()) {
        std::vector<FmKernelMessage> log;
        kernels_ = FmKernel::kernelsWithString(source, &log);
        none = kernels_.empty();
        for (const FmKernelMessage& m : log) {
            if (m.type == FmKernelMessageType::FunctionName) continue;
            status.set("error", m.type != FmKernelMessageType::Warning);
            status.set("line", KsValue(int64_t(m.line)));
            if (!m.description.empty()) {
                std::string text = m.description;
                // The cast matters because std::toupper is undefined for negative values, which a
                // plain char can hold for bytes above 127.
                text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
                status.set("message", text);
            }
            break;
        }
    }
    // A source without kernels is an error in standard mode, where there would be nothing to
    // apply. In advanced mode it is accepted. A message taken from the log is not overwritten.
    if (!advancedMode_ && none && !status.contains("message")) {
        status.set("message", kInvalidParameters);
        status.set("error", true);
    }
    if (!status.contains("line")) status.set("line", KsValue(int64_t(0)));
    return status;
}

KsDictionary VXImageKernel::setupKernelStandardMode(const std::string& source) {
    KsDictionary status;
    // The new list is built completely before applyParameterList is called, so a source that fails
    // leaves the existing ports as they were.
    Ref<GFList> list = GFList::list();
    auto fail = [&]() {
        // A kernel still held here means that the source is empty or that a parameter was refused,
        // and both get the generic message. After a compile error fmKernel_ is already null, so
        // the compiler's own message stays.
        if (fmKernel_) {
            status.set("message", kInvalidParameters);
            fmKernel_ = nullptr;
        }
        if (!status.contains("error")) status.set("error", true);
        if (!status.contains("line")) status.set("line", KsValue(int64_t(0)));
        return status;
    };
    if (source.empty()) return fail();
    // Dropped before compiling so that fail() can tell a compile error from a refused parameter.
    fmKernel_ = nullptr;
    status = compileKernels(source);
    if (status.findBool("error").value_or(false)) return fail();
    if (kernels_.empty()) return fail();
    // Further kernels in the source stay in kernels_ but are not applied in standard mode.
    fmKernel_ = kernels_[0];
    std::set<std::string> names;
    for (const FmKernelParameter& p : fmKernel_->parameters()) {
        // insert() reports false for a name seen before. Names are the keys of the parameter list,
        // so a duplicate is refused, as is a parameter without a name or class.
        if (p.name.empty() || p.className.empty() || !names.insert(p.name).second) return fail();
        if (p.className == "FmSampler") {
            addImageEntry(list.get(), p.name, samplerOptions_);
        } else if (p.className == "FmColor") {
            addEntry(list.get(), p.name, kVXProgrammableType_Color, 1);
        } else if (p.className == "KsNumber") {
            addEntry(list.get(), p.name, kVXProgrammableType_Number, 1);
        } else if (p.className == "FmVector" && p.vectorSize >= 2 && p.vectorSize <= 4) {
            // A vector becomes one number entry whose size is its component count: a
            // three-component vector is a single entry of size 3, which execute later gathers into
            // one FmVector.
            addEntry(list.get(), p.name, kVXProgrammableType_Number, uint64_t(p.vectorSize));
        } else {
            return fail();
        }
    }
    applyParameterList(list.get());
    if (!status.contains("line")) status.set("line", KsValue(int64_t(0)));
    return status;
}

// Advanced-mode counterpart of the parameter loop above. An unknown type, an empty name or a
// duplicate returns false before anything is stored, so the former arguments and ports remain. The
// last character of a vector type gives its size: "__vec3" yields '3' - '0' = 3.
bool VXImageKernel::setMainParameters(const std::vector<MainArgument>& arguments) {
    Ref<GFList> list = GFList::list();
    std::set<std::string> names;
    for (const MainArgument& a : arguments) {
        if (a.name.empty() || !names.insert(a.name).second) return false;
        if (a.type == "__image")
            addImageEntry(list.get(), a.name, samplerOptions_);
        else if (a.type == "__color")
            addEntry(list.get(), a.name, kVXProgrammableType_Color, 1);
        else if (a.type == "__number")
            addEntry(list.get(), a.name, kVXProgrammableType_Number, 1);
        else if (a.type == "__vec2" || a.type == "__vec3" || a.type == "__vec4")
            addEntry(list.get(), a.name, kVXProgrammableType_Number, uint64_t(a.type.back() - '0'));
        else if (a.type == "__index")
            addEntry(list.get(), a.name, kVXProgrammableType_Index, 1);
        else if (a.type == "__boolean")
            addEntry(list.get(), a.name, kVXProgrammableType_Boolean, 1);
        else
            return false;
    }
    mainArguments_ = arguments;
    applyParameterList(list.get());
    return true;
}

void VXImageKernel::applyParameterList(const GFList* list) {
    // Cached arguments are found by position, so a changed list makes them meaningless. With the
    // cache gone, the next execution rebuilds them all.
    if (setParameterList(list)) argumentCache_.reset();
    if (!samplerOptions_) return;
    for (const VXProgrammablePorts& ports : parameterPorts())
        for (const Ref<VXPort>& port : ports)
            if (auto* index = ksCast<VXIndexPort>(port.get())) index->setMaxIndexValue(1);
}

std::optional<KsDictionary> VXImageKernel::attributesForParameterPortWithInfo(const VXParameterInfo* info,
                                                                              const std::string& name, uint64_t index) {
    // Index parameters are handled here because the sampler options are of that type. An index
    // parameter without either suffix, such as an "__index" script argument, gets an empty
    // dictionary.
    if (!info || info->type() != kVXProgrammableType_Index)
        return VXProgrammablePatch::attributesForParameterPortWithInfo(info, name, index);
    std::optional<KsDictionary> attributes = xmlAttributes();
    if (!attributes) return std::nullopt;
    KsDictionary result;
    if (!samplerOptions_) return result;
    // Cuts the suffix from the port name and puts the rest into the label format: "src-WrapMode"
    // leaves "src", which the fallback format "%@" shows unchanged. It must be called only after
    // endsWith has matched, or the subtraction could wrap around.
    auto option = [&](const std::string& suffix, const char* nameKey, const char* menuKey) {
        const std::string* format = attributes->findString(nameKey);
        result.set("name", KsFormat(format ? *format : std::string("%@"), name.substr(0, name.size() - suffix.size())));
        if (const KsValue* menu = attributes->find(menuKey)) result.set("menu", *menu);
    };
    if (endsWith(name, kWrapSuffix))
        option(kWrapSuffix, "_wrapName", "_wrapMenu");
    else if (endsWith(name, kFilterSuffix))
        option(kFilterSuffix, "_filterName", "_filterMenu");
    return result;
}

// ---- settings ----

void VXImageKernel::setShowSamplerOptions(bool on) {
    if (on == samplerOptions_) return;
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    // Set before the compile below, since addImageEntry receives this flag and decides from it
    // whether the option ports exist.
    samplerOptions_ = on;
    stateUpdated();
    // Compiled directly: the ports are rebuilt, the stored status stays.
    compileSourceOfType(advancedMode_ ? "main" : "sourceCode");
}

void VXImageKernel::setAutomaticDOD(bool on) {
    if (on == autoDOD_) return;
    // Nothing is compiled or dropped from the cache: execute reads the flag on each run and
    // gathers the domains of cached samplers as well as new ones.
    autoDOD_ = on;
    stateUpdated();
}

void VXImageKernel::setAdvancedMode(bool on) {
    if (on == advancedMode_) return;
    pauseNotifications();
    KsScopeExit resume([this] { resumeNotifications(); });
    advancedMode_ = on;
    // The two modes cache images in different forms, an FmSampler in standard mode and a
    // dictionary in advanced mode, so entries must not survive the switch even when the parameter
    // list stays the same.
    argumentCache_.reset();
    // Keeps execute from running the script until the flag is set again.
    jsSyntaxOK_ = false;
    if (on) {
        VXImageKernelScriptEngine* engine = scriptEngine();
        // A patch with a working kernel and no script yet gets a generated one, so the switch
        // starts from what the patch did before. An existing script is kept and compiled.
        if (sourceOfType("main").empty() && fmKernel_ && engine) {
            std::string preamble;
            if (std::optional<KsDictionary> attributes = xmlAttributes())
                if (const KsDictionary* templates = attributes->findDict("_sourceTemplates"))
                    if (const std::string* text = templates->findString("main_preambule")) preamble = *text;
            std::string script;
            {
                // The inner block ends the lock before setSource is called.
                std::lock_guard<std::recursive_mutex> guard(kernelMutex());
                script = engine->generateMain(*this, *fmKernel_);
            }
            setSource(preamble + script, "main");
        } else {
            compileSourceOfType("main");
        }
    } else {
        // Rebuilds the ports from the kernel's own parameters, replacing those declared by the
        // script. advancedMode_ is already false, so this takes the standard path.
        recompileSourceOfType("sourceCode");
    }
    stateUpdated();
}

KsValue VXImageKernel::valueForUndefinedKey(const std::string& key) const {
    if (key == "showSamplerOptions") return KsValue(samplerOptions_);
    if (key == "automaticDOD") return KsValue(autoDOD_);
    if (key == "advancedMode") return KsValue(advancedMode_);
    return VXProgrammablePatch::valueForUndefinedKey(key);
}

void VXImageKernel::setValueForUndefinedKey(const KsValue& value, const std::string& key) {
    // Goes through the setters rather than the fields, so a value set by key also recompiles,
    // resets the cache and reports the state change where the setter does so.
    if (key == "showSamplerOptions")
        setShowSamplerOptions(value.boolValue());
    else if (key == "automaticDOD")
        setAutomaticDOD(value.boolValue());
    else if (key == "advancedMode")
        setAdvancedMode(value.boolValue());
    else
        VXProgrammablePatch::setValueForUndefinedKey(value, key);
}

// ---- running ----

bool VXImageKernel::setup(VXContext* context) { return ksCast<VXGraphicsContext>(context) != nullptr; }

void VXImageKernel::cleanup(VXContext*) {
    // The engine is called only if this patch has script state to clean up.
    if (VXImageKernelScriptEngine* engine = scriptEngine(); engine && scriptState_) {
        std::lock_guard<std::recursive_mutex> guard(kernelMutex());
        engine->cleanup(*this);
    }
    // Cached colours and images were made with the context that is going away, so the next
    // execution has to start afresh.
    argumentCache_.reset();
}

void VXImageKernel::receiveMessage(const KsValue& message, const std::string& name, const KsDictionary* attributes) {
    VXProgrammablePatch::receiveMessage(message, name, attributes);
    if (name == "graphicsContext.colorspaceDidChange") {
        // Colours are converted into the context's colour space: every entry is made again.
        setNeedsExecution();
        argumentCache_.reset();
    }
}

// Gives the port's image as an FmImage. A port without an image yields the empty image with *ok
// true, so the kernel still runs; a failed conversion yields null with *ok false, which keeps the
// caller from running it.
Ref<FmImage> VXImageKernel::fmImageOfPort(VXContext* context, VXImagePort* port, bool* ok) const {
    *ok = true;
    VXImage* image = port ? port->imageValue() : nullptr;
    if (!image) return FmImage::emptyImage();
    // An image that already has an FmImage is used as it is, without the image manager.
    if (Ref<FmImage> own = VXImageFmImageRepresentation(image)) return own;
    auto* graphics = ksCast<VXGraphicsContext>(context);
    VXImageManager* manager = graphics ? graphics->imageManager() : nullptr;
    if (!manager) {
        *ok = false;
        return nullptr;
    }
    KsDictionary options = graphics->imageManagerDefaultOptions().value_or(KsDictionary());
    // The conversion works from the provider alone, so the image's transformation has to be passed
    // along as an option.
    if (const VXAffineTransform* t = image->transformation())
        options.set(kVXRepresentationTransformation, VXAffineTransformValue(*t));
    KsValue made = manager->createRepresentationFromProvider(image->provider(), kVXRepresentationTypeFmImage, &options);
    Ref<FmImage> fm(made.getIfObject<FmImage>());
    if (!fm) *ok = false;
    return fm;
}

bool VXImageKernel::execute(VXContext* context, double, const KsDictionary&) {
    // Starts as whether there is something to run and is cleared below by an image argument that
    // can't be made.
    bool ready = advancedMode_ ? jsSyntaxOK_ : fmKernel_ != nullptr;
    const GFList* list = parameterList();
    const std::vector<VXProgrammablePorts>& ports = parameterPorts();
    // Without a cache each port counts as updated, so the first run after a reset fills all
    // entries whatever the ports report.
    const bool first = !argumentCache_;
    if (first) argumentCache_.emplace(list->count());
    std::vector<KsValue>& cache = *argumentCache_;
    auto* graphics = ksCast<VXGraphicsContext>(context);
    DyColorSpace* space = graphics ? graphics->colorSpace() : nullptr;
    auto updated = [first](const VXPort* port) { return first || (port && port->wasUpdated()); };
    Ref<FmFilterShape> dod;
    // Grows the domain of definition: the first sampler's domain is taken as it is and later ones
    // are united with it. It stays null when there are no samplers or automaticDOD is off.
    auto unite = [&dod](const FmSampler* sampler) {
        Ref<FmFilterShape> domain = sampler->domain();
        dod = dod ? dod->unionWith(domain.get()) : domain;
    };
    // p counts list entries and j counts kernel arguments; they drift apart when sampler options
    // are shown. For an image "src" and a number "amount" the list has four entries: "src" is p =
    // 0, j = 0, its two options are skipped, and "amount" is p = 3, j = 1.
    size_t j = 0;
    for (size_t p = 0; p < list->count() && p < ports.size(); ++p, ++j) {
        const VXParameterInfo* info = infoAt(list, p);
        if (j >= cache.size()) cache.resize(j + 1);
        const VXProgrammablePorts& own = ports[p];
        const VXPort* port = own.empty() ? nullptr : own[0].get();
        switch (info ? info->type() : kVXProgrammableType_Skip) {
            case kVXProgrammableType_Boolean:
            case kVXProgrammableType_Index:
            case kVXProgrammableType_Number:
                if (info->size() == 1) {
                    if (updated(port)) {
                        cache[j] = KsValue(numberOf(port));
                        ++rebuilds_;
                    }
                } else {
                    std::vector<double> values;
                    bool changed = first;
                    // All components are read even if one changed, because the vector is replaced
                    // as a whole.
                    for (const Ref<VXPort>& c : own) {
                        values.push_back(numberOf(c.get()));
                        changed = changed || c->wasUpdated();
                    }
                    // Brings the value count to the declared size: with two ports for a size of 3,
                    // the third component is 0.
                    values.resize(size_t(info->size()), 0.0);
                    if (changed) {
                        cache[j] = KsValue(FmVector::make(std::move(values)));
                        ++rebuilds_;
                    }
                }
                break;
            case kVXProgrammableType_Color:
                if (updated(port)) {
                    // Transparent black stands in when the port isn't a colour port.
                    double c[4] = {0, 0, 0, 0};
                    if (auto* color = ksCast<VXColorPort>(const_cast<VXPort*>(port)))
                        color->getRGBA(&c[0], &c[1], &c[2], &c[3]);
                    cache[j] = KsValue(FmColor::make(c[0], c[1], c[2], c[3], space));
                    ++rebuilds_;
                }
                break;
            case kVXProgrammableType_Image: {
                const VXPort* wrap = nullptr;
                const VXPort* filter = nullptr;
                if (samplerOptions_ && p + 2 < ports.size()) {
                    wrap = ports[p + 1].empty() ? nullptr : ports[p + 1][0].get();
                    filter = ports[p + 2].empty() ? nullptr : ports[p + 2][0].get();
                }
                // The options are part of the cached sampler, so a change of wrap or filter mode
                // rebuilds it even if the image stayed the same.
                if (updated(port) || (samplerOptions_ && (updated(wrap) || updated(filter)))) {
                    ++rebuilds_;
                    bool ok = false;
                    Ref<FmImage> image = fmImageOfPort(context, ksCast<VXImagePort>(const_cast<VXPort*>(port)), &ok);
                    FmWrapMode wrapMode = indexOf(wrap) == 0 ? FmWrapMode::Black : FmWrapMode::Clamp;
                    FmFilterMode filterMode = indexOf(filter) == 0 ? FmFilterMode::Linear : FmFilterMode::Nearest;
                    if (!advancedMode_) {
                        Ref<FmSampler> sampler =
                            image && ok ? (samplerOptions_ ? FmSampler::make(image.get(), wrapMode, filterMode)
                                                           : FmSampler::make(image.get()))
                                        : nullptr;
                        if (!sampler) {
                            // The null entry remembers the failure: a later run in which the ports
                            // didn't change meets it in the isNull branch and again doesn't run
                            // the kernel.
                            cache[j] = KsValue();
                            ready = false;
                        } else {
                            cache[j] = KsValue(sampler);
                            if (autoDOD_) unite(sampler.get());
                        }
                    } else if (!image || !ok) {
                        cache[j] = KsValue();
                        ready = false;
                    } else {
                        KsDictionary entry;
                        entry.set("image", KsValue(image));
                        if (samplerOptions_) {
                            // This sampler serves only to turn the two modes into an options
                            // dictionary. The script receives the image and the options
                            // separately.
                            Ref<FmSampler> options = FmSampler::make(image.get(), wrapMode, filterMode);
                            entry.set("options", KsValue(options->options()));
                        }
                        cache[j] = KsValue(std::move(entry));
                    }
                } else if (cache[j].isNull()) {
                    ready = false;
                } else if (!advancedMode_ && autoDOD_) {
                    // The domain is gathered anew on each run, so unchanged samplers must
                    // contribute too. Otherwise a run where only a number changed would lose their
                    // domains.
                    if (const FmSampler* sampler = cache[j].getIfObject<FmSampler>()) unite(sampler);
                }
                // Steps over the wrap and filter entries, which have been read with their image
                // and are not arguments of their own.
                if (samplerOptions_) p += 2;
                break;
            }
            default: break;  // strings, structures, virtual and skipped entries keep their entry
        }
    }
    // The cache was sized by list entries; this cuts it to the arguments, since apply receives the
    // whole vector. In the example above it shrinks from 4 to 2.
    if (first) cache.resize(j);

    Ref<VXImage> result;
    if (ready) {
        if (!advancedMode_) {
            FmKernelApplyOptions options;
            options.definition = dod;
            std::string error;
            Ref<FmImage> image = fmKernel_->apply(cache, options, &error);
            // A kernel that can't be applied doesn't fail the execution: the error is logged if
            // error logging is on, and the output is cleared below.
            if (!image && !error.empty() && GFLogErrors()) logMessage("<ERROR> %@: %@", this, error);
            if (image) result = VXImageCreateWithFmImage(image.get(), nullptr);
        } else {
            VXImageKernelScriptEngine* engine = scriptEngine();
            if (!engine) {
                outputImage->setImageValue(KsValue());
                return true;
            }
            VXImageKernelScriptEngine::Result run;
            {
                std::lock_guard<std::recursive_mutex> guard(kernelMutex());
                run = engine->runMain(*this, context, cache);
            }
            // The outcomes differ in what happens to the output. A failed run returns false and a
            // run without a result returns true, both leaving the previous image in place; a
            // result that is null or empty clears it.
            if (run.failed) return false;
            if (!run.hasResult) return true;
            if (run.image && run.image->kind() != FmImage::Kind::Empty)
                result = VXImageCreateWithFmImage(run.image.get(), nullptr);
        }
    }
    outputImage->setImageValue(result ? KsValue(result) : KsValue());
    return true;
}

// ---- kernel files ----

bool VXImageKernel::canInstantiateWithFile(const std::string& path) {
    // The comparison ignores case, so "Blur.FMKERNEL" is accepted as well.
    return KsString::equalsCaseInsensitive(KsString::pathExtension(path), "fmkernel");
}

std::string VXImageKernel::textOfFileData(const KsBytes& data) {
    auto starts = [&data](std::initializer_list<uint8_t> mark) {
        return data.size() >= mark.size() && std::equal(mark.begin(), mark.end(), data.begin());
    };
    // Byte order marks are tested first and dropped from the text.
    if (starts({0xEF, 0xBB, 0xBF})) return std::string(data.begin() + 3, data.end());
    // Must come before the two-byte test: the little-endian UTF-32 mark FF FE 00 00 begins with
    // the UTF-16 mark FF FE and would otherwise be read as UTF-16.
    if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x00, 0x00, 0xFE, 0xFF})) {
        bool little = data[0] == 0xFF;
        std::string out;
        // Starts after the mark and stops when fewer than four bytes remain, so an incomplete last
        // unit is dropped.
        for (size_t i = 4; i + 3 < data.size(); i += 4) {
            // The bytes are widened to uint32_t before shifting, so that a high byte moved by 24
            // bits can't overflow a signed int. In little-endian order 41 00 00 00 gives 0x41, the
            // letter A.
            uint32_t c = little ? uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                                      uint32_t(data[i + 3]) << 24
                                : uint32_t(data[i + 3]) | uint32_t(data[i + 2]) << 8 | uint32_t(data[i + 1]) << 16 |
                                      uint32_t(data[i]) << 24;
            // Surrogates and values above 0x10FFFF are not valid code points and become the
            // replacement character U+FFFD.
            KsString::appendCodePoint(out, c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF) ? c : 0xFFFD);
        }
        return out;
    }
    if (starts({0xFF, 0xFE}) || starts({0xFE, 0xFF})) {
        bool little = data[0] == 0xFF;
        std::u16string units;
        for (size_t i = 2; i + 1 < data.size(); i += 2)
            units.push_back(char16_t(little ? data[i] | data[i + 1] << 8 : data[i + 1] | data[i] << 8));
        return KsString::fromUTF16(units);
    }
    std::string text(data.begin(), data.end());
    // Text without a mark that isn't valid UTF-8 is read as Latin-1, where a byte is its own code
    // point: 0xE9 becomes U+00E9. This can't fail, so files in other encodings load too, though
    // with wrong characters.
    if (KsString::isValidUTF8(text)) return text;
    std::string latin;
    for (uint8_t b : data) KsString::appendCodePoint(latin, b);
    return latin;
}

// Returns null for a wrong extension, an unreadable file, empty text or a patch that can't be
// made. A source that doesn't compile is no reason for null: the patch is returned and its source
// can be corrected.
Ref<VXImageKernel> VXImageKernel::instantiateWithFile(const std::string& path) {
    const std::string expanded = KsString::expandingTildeInPath(path);
    if (!canInstantiateWithFile(expanded)) return nullptr;
    std::optional<KsBytes> data = KsFileManager::readFile(expanded);
    if (!data) return nullptr;
    std::string text = textOfFileData(*data);
    if (text.empty()) return nullptr;
    Ref<VXImageKernel> patch = GFNode::make<VXImageKernel>();
    if (!patch) return nullptr;
    patch->setSource(text, "sourceCode");
    // The patch is named after the file without folder and extension: "/Kernels/Blur.fmkernel"
    // gives "Blur".
    patch->userInfo().set("name", KsValue(KsString::deletingPathExtension(KsString::lastPathComponent(expanded))));
    return patch;
}
