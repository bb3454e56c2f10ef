/*
 * Turns kernel source text into kernel objects and binds them to arguments as passes of a filter
 * image. kernelsWithString looks the text up in a cache and, on a miss, has it translated to GLSL
 * and checked in an OpenGL context, gathering the messages in a log. The kernels of one source
 * share a compiled Program and pick their entry by index. apply packs the arguments into one array
 * of floats and builds a pass whose region rule runs later, when a renderer asks what to read.
 * gCacheLock guards the cache and the pass names; a kernel's own lock guards its callback.
 */
#include "platform/Fm/FmKernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>

#include "platform/Fm/FmEnginePrivate.h"
#include "platform/Fm/FmKernelLanguage.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsLog.h"
#include "platform/ZGL/ZGL.h"
#include "platform/ZGL/ZGLSourceCheck.h"

KS_DEFINE_CLASS(FmKernel, KsObject, nullptr)

const char* const kFmKernelParameterName = "FmAttributeName";
const char* const kFmVectorSize = "FmVectorSize";

// The vectors run in parallel: entry i of each belongs to kernel i. compile fills them in, and
// kernels then share the result as const, so it can be read without a lock.
struct FmKernel::Program {
    std::vector<detail::FmKernelSignature> kernels;
    std::vector<std::string> passNames;
    std::vector<std::string> bodies;
};

namespace {

// What one source compiled to; sources are remembered whole, so equal texts share one program.
struct Compiled {
    std::shared_ptr<const FmKernel::Program> program;  // null when the source has an error
    std::vector<FmKernelMessage> log;
};

constexpr size_t kCacheLimit = 128;

// Held through the whole lookup and compile, so a second thread asking for the same source waits
// and finds it in the cache. The static map in passNameForBody relies on this lock too.
std::mutex gCacheLock;
std::map<std::string, Compiled>& cache() {
    static auto* c = new std::map<std::string, Compiled>();  // lives as long as the process
    return *c;
}

// Pass names by body: each distinct body has one name, so the engine compiles it once per
// OpenGL context.
std::string passNameForBody(const std::string& body) {
    static auto* names = new std::map<std::string, std::string>();
    auto it = names->find(body);
    if (it != names->end()) return it->second;
    // Entries are never removed, so a number is not given twice, even after the source cache is
    // emptied. The closing dot keeps the number apart from the mode digits that apply appends:
    // "fm.kernel.1." with "23" cannot be taken for "fm.kernel.12." with "3".
    std::string name = KsFormat("fm.kernel.%zu.", names->size() + 1);
    names->emplace(body, name);
    return name;
}

// The context that checks kernels with the GLSL compiler: made once, used under its own lock.
ZGLContextObj validationContext() {
    static ZGLContext* context = [] {
        ZGLPixelFormatAttribute attribs[] = {kZGLPFARendererID, ZGLPixelFormatAttribute(kZGLRendererGenericFloatID),
                                             kZGLPFAListEnd};
        Ref<ZGLPixelFormat> pix;
        GLint n = 0;
        // A failure here is final: the static keeps the null pointer, and later sources are
        // accepted without the GLSL compiler's check.
        if (ZGLChoosePixelFormat(attribs, &pix, &n) != kZGLNoError || !pix) return static_cast<ZGLContext*>(nullptr);
        Ref<ZGLContext> ctx;
        if (ZGLCreateContext(pix.get(), nullptr, &ctx) != kZGLNoError || !ctx) return static_cast<ZGLContext*>(nullptr);
        return ctx.leak();  // never destroyed
    }();
    return context;
}

std::atomic<uint64_t> gValidationCompiles{0};

// The compiler's messages for a fragment shader; false when no compiler could be reached.
bool compileFragment(const std::string& source, std::string* log, bool* ok) {
    // The return value tells whether there is a verdict, and ok carries the verdict, so a refused
    // source answers true with ok false. The text follows the form of a compiler error, so the
    // same log reader can map its line back to the kernel's source.
    if (std::optional<ZGLSourceProblem> problem = ZGLCheckShaderSource(source)) {
        // The driver's compiler would overflow its stack or memory on it.
        *log = "ERROR: 0:" + std::to_string(problem->line) + ": the kernel is refused: " + problem->message + "\n";
        *ok = false;
        return true;
    }
    ZGLContextObj context = validationContext();
    if (!context || ZGLLockContext(context) != kZGLNoError) return false;
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = 0, length = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the closing null character and the written length does not: a log
    // of "abc" gives 4, then 3. The second resize drops the extra character.
    log->assign(size_t(std::max(length, 0)), '\0');
    if (length > 0) {
        GLsizei written = 0;
        glGetShaderInfoLog(shader, length, &written, log->data());
        log->resize(size_t(std::max<GLsizei>(written, 0)));
    }
    glDeleteShader(shader);
    ZGLUnlockContext(context);
    *ok = status != 0;
    return true;
}

Compiled compile(const std::string& source) {
    Compiled out;
    detail::FmKernelTranslation t = detail::FmTranslateKernelSource(source);
    std::vector<FmKernelMessage> names, errors, warnings;
    // Splits messages by type and drops exact repeats (same type, line and text). It runs once for
    // the translator's log and once for the compiler's, so a message found by both is logged once.
    auto sort = [&](const std::vector<FmKernelMessage>& messages) {
        for (const FmKernelMessage& m : messages) {
            auto& into = m.type == FmKernelMessageType::FunctionName ? names
                         : m.type == FmKernelMessageType::Warning    ? warnings
                                                                     : errors;
            if (std::find(into.begin(), into.end(), m) == into.end()) into.push_back(m);
        }
    };
    sort(t.log);
    auto program = std::make_shared<FmKernel::Program>();
    if (t.ok) {
        // One check of the source with every kernel's entry point, not one of the whole source per
        // kernel: a source of many kernels would cost the square of its length.
        std::string entries;
        for (size_t i = 0; i < t.kernels.size(); ++i) {
            std::string entry = t.entry(i);
            // All entry points go into one shader, where two functions of the same signature would
            // clash: the first stays fmMain(), the next become fmMain1(), fmMain2() and so on.
            // Each entry must hold the text "fmMain()", because replace throws when find answers
            // npos.
            if (i > 0) entry.replace(entry.find("fmMain()"), 8, KsFormat("fmMain%zu()", i));
            entries += entry;
            // Left blank until the whole source is accepted, so a source with errors uses up no
            // pass names.
            program->passNames.push_back(std::string());
            program->bodies.push_back(t.passBody(i));
        }
        std::string log;
        bool ok = false;
        // Relaxed order is enough, as the counter guards no other data.
        gValidationCompiles.fetch_add(1, std::memory_order_relaxed);
        // When no compiler could be reached, nothing is added to the log and the translator's
        // verdict stands alone.
        if (compileFragment(FmPassFragmentSource(t.common + entries), &log, &ok)) {
            std::vector<FmKernelMessage> messages = detail::FmKernelMessagesFromCompilerLog(log, t.sourceLines);
            // The program is withheld when the error list is not empty, so a failed compile whose
            // log yields no error must still add one.
            if (!ok && std::none_of(messages.begin(), messages.end(),
                                    [](const FmKernelMessage& m) { return m.type == FmKernelMessageType::Error; }))
                messages.push_back({FmKernelMessageType::Error, 0, "the kernel does not compile"});
            sort(messages);
        }
        program->kernels = t.kernels;
    }
    out.log = names;
    out.log.insert(out.log.end(), errors.begin(), errors.end());
    out.log.insert(out.log.end(), warnings.begin(), warnings.end());
    // One error anywhere withholds the program, and with it the other kernels of the source.
    if (t.ok && errors.empty()) {
        for (size_t i = 0; i < program->bodies.size(); ++i) program->passNames[i] = passNameForBody(program->bodies[i]);
        out.program = std::move(program);
    }
    return out;
}

bool finiteRect(const DyRect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// The input a sampler reads, as the region-of-interest rule sees it.
struct SamplerRead {
    FmWrapMode wrap;
    FmFilterMode filter;
    DyRect extent;
};

// The part of an input to render for destination `dest`.
DyRect regionOfInterest(const std::shared_ptr<const FmKernelROICallback>& callback, const KsValue& userInfo,
                        const SamplerRead& read, int index, const DyRect& dest) {
    constexpr double kReach = 4096;  // how far past the destination an unbounded input is read
    DyRect r = dest;
    if (callback && *callback) {
        DyRect asked = DyRectNull();
        try {
            asked = (*callback)(index, dest, userInfo);
        } catch (...) {
            // A failing callback reads where the destination is.
            asked = DyRectNull();
        }
        // A null or non-finite answer is ignored and the destination stands; an infinite one is
        // let through and is bounded by the image or by kReach below.
        if (!DyRectIsNull(asked) && (DyRectIsInfinite(asked) || finiteRect(asked))) r = DyRectStandardize(asked);
    }
    // Bilinear reads reach the pixels around each position.
    if (read.filter == FmFilterMode::Linear && !DyRectIsInfinite(r)) r = DyRectInset(r, -1, -1);
    const DyRect& e = read.extent;
    if (DyRectIsNull(e) || DyRectIsEmpty(e)) return DyRectMake(0, 0, 0, 0);
    // For a destination of (0, 0, 100, 100) the bound is (-4096, -4096, 8292, 8292), which keeps
    // the area to render finite even when the callback asks for everything.
    if (DyRectIsInfinite(e)) {
        DyRect bound = DyRectInset(dest, -kReach, -kReach);
        return DyRectIsInfinite(r) ? bound : DyRectIntersection(r, bound);
    }
    if (DyRectIsInfinite(r)) return e;
    if (read.wrap == FmWrapMode::Clamp) {
        // Reads outside the image land on its edge pixels: the part of the image nearest to r.
        double ex0 = e.origin.x, ey0 = e.origin.y, ex1 = ex0 + e.size.width, ey1 = ey0 + e.size.height;
        // For an image of (0, 0, 100, 100) and r = (150, 20, 10, 10), x0 is 99 and x1 is 100,
        // while y runs from 20 to 30: the last column, (99, 20, 1, 10). The inner max and min keep
        // each clamp's low bound at or below its high one when the image is under one pixel wide
        // or high.
        double x0 = std::clamp(r.origin.x, ex0, std::max(ex0, ex1 - 1));
        double x1 = std::clamp(r.origin.x + r.size.width, std::min(ex1, ex0 + 1), ex1);
        double y0 = std::clamp(r.origin.y, ey0, std::max(ey0, ey1 - 1));
        double y1 = std::clamp(r.origin.y + r.size.height, std::min(ey1, ey0 + 1), ey1);
        return DyRectMake(x0, y0, std::max(x1 - x0, 1.0), std::max(y1 - y0, 1.0));
    }
    return r;
}

}  // namespace

KsDictionary FmKernelParameter::dictionary() const {
    KsDictionary d;
    d.set(kFmKernelParameterName, name);
    d.set(kFmAttributeClass, className);
    if (vectorSize) d.set(kFmVectorSize, KsValue(int64_t(vectorSize)));
    return d;
}

FmKernel::FmKernel(std::shared_ptr<const Program> program, size_t index)
    : program_(std::move(program)), index_(index) {}
FmKernel::~FmKernel() = default;

std::vector<Ref<FmKernel>> FmKernel::kernelsWithString(const std::string& source, std::vector<FmKernelMessage>* log) {
    Compiled compiled;
    {
        std::lock_guard<std::mutex> guard(gCacheLock);
        auto it = cache().find(source);
        if (it != cache().end()) {
            compiled = it->second;
        } else {
            compiled = compile(source);
            // The cache is emptied whole at the limit. Kernels already handed out keep their
            // Program through their own shared pointer.
            if (cache().size() >= kCacheLimit) cache().clear();
            // Failed sources are remembered as well, so asking again gives the same log without a
            // new compile.
            cache().emplace(source, compiled);
        }
    }
    if (log) *log = compiled.log;
    std::vector<Ref<FmKernel>> kernels;
    if (compiled.program)
        for (size_t i = 0; i < compiled.program->kernels.size(); ++i)
            kernels.push_back(makeRef<FmKernel>(compiled.program, i));
    return kernels;
}

// The reference points into the shared Program, so it stays valid as long as this kernel lives.
const std::string& FmKernel::name() const { return program_->kernels[index_].name; }

const std::vector<FmKernelParameter>& FmKernel::parameters() const { return program_->kernels[index_].parameters; }

KsArray FmKernel::parameterDictionaries() const {
    KsArray out;
    for (const FmKernelParameter& p : parameters()) out.push_back(KsValue(p.dictionary()));
    return out;
}

int FmKernel::samplerCount() const { return program_->kernels[index_].samplerCount; }

// Images made before this call keep the callback they were made with, because apply stores the
// pointer in the pass. An empty function removes the callback.
void FmKernel::setROICallback(FmKernelROICallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    roi_ = callback ? std::make_shared<const FmKernelROICallback>(std::move(callback)) : nullptr;
}

bool FmKernel::hasROICallback() const {
    std::lock_guard<std::mutex> guard(lock_);
    return roi_ != nullptr;
}

Ref<FmImage> FmKernel::apply(const std::vector<KsValue>& arguments, const FmKernelApplyOptions& options,
                             std::string* error) const {
    const detail::FmKernelSignature& k = program_->kernels[index_];
    auto fail = [&](std::string message) -> Ref<FmImage> {
        if (error) *error = std::move(message);
        return nullptr;
    };
    if (arguments.size() != k.parameters.size())
        return fail(
            KsFormat("kernel %s takes %zu arguments, not %zu", k.name.c_str(), k.parameters.size(), arguments.size()));
    std::vector<float> uniforms(size_t(k.uniformCount), 0.0f);
    std::vector<Ref<FmImage>> inputs(size_t(k.samplerCount));
    std::vector<SamplerRead> reads(size_t(k.samplerCount));
    for (size_t i = 0; i < arguments.size(); ++i) {
        const FmKernelParameter& p = k.parameters[i];
        const KsValue& a = arguments[i];
        float* u = uniforms.data() + k.uniformOffset[i];
        // A sampler fills two places: its image goes to inputs at the sampler's index, and its
        // wrap and filter mode goes to uniforms as a single float.
        if (p.className == "FmSampler") {
            Ref<FmSampler> sampler(a.getIfObject<FmSampler>());
            if (!sampler)
                if (FmImage* image = a.getIfObject<FmImage>()) sampler = FmSampler::make(image);
            if (!sampler) return fail(KsFormat("argument %zu (%s) should be a sampler", i + 1, p.name.c_str()));
            size_t s = size_t(k.samplerIndex[i]);
            inputs[s] = sampler->image();
            reads[s] = SamplerRead{sampler->wrapMode(), sampler->filterMode(), sampler->image()->extent()};
            *u = detail::FmKernelSamplerMode(sampler->wrapMode(), sampler->filterMode());
        } else if (p.className == "KsNumber") {
            std::optional<double> v = a.getIfDouble();
            if (!v) return fail(KsFormat("argument %zu (%s) should be a number", i + 1, p.name.c_str()));
            *u = float(*v);
        } else if (p.className == "FmColor") {
            float c[4];
            if (const FmColor* color = a.getIfObject<FmColor>()) {
                FmLinearColor(color, c);
            } else if (const FmVector* v = a.getIfObject<FmVector>(); v && v->count() == 4) {
                for (int j = 0; j < 4; ++j) c[j] = float(v->valueAtIndex(size_t(j)));
            } else {
                return fail(KsFormat("argument %zu (%s) should be a colour", i + 1, p.name.c_str()));
            }
            // Both forms of colour are taken as not premultiplied: (1, 0.5, 0, 0.5) is stored as
            // (0.5, 0.25, 0, 0.5). Alpha is held to 0..1; the other components may go beyond it.
            float alpha = std::clamp(c[3], 0.0f, 1.0f);
            for (int j = 0; j < 3; ++j) u[j] = c[j] * alpha;
            u[3] = alpha;
        } else {
            const FmVector* v = a.getIfObject<FmVector>();
            if (!v || v->count() != size_t(p.vectorSize))
                return fail(KsFormat("argument %zu (%s) should be a vector of %d numbers", i + 1, p.name.c_str(),
                                     p.vectorSize));
            for (int j = 0; j < p.vectorSize; ++j) u[j] = float(v->valueAtIndex(size_t(j)));
        }
    }
    std::shared_ptr<const FmKernelROICallback> callback;
    {
        std::lock_guard<std::mutex> guard(lock_);
        callback = roi_;
    }
    auto spec = std::make_shared<FmPassSpec>();
    std::vector<float> modes(size_t(k.samplerCount), 0.0f);
    // The sampler index is negative for other parameters. This gathers the modes in sampler order,
    // whatever values stand between the samplers in the argument list.
    for (size_t i = 0; i < k.parameters.size(); ++i)
        if (k.samplerIndex[i] >= 0) modes[size_t(k.samplerIndex[i])] = uniforms[size_t(k.uniformOffset[i])];
    spec->name = program_->passNames[index_];
    // The mode defines become part of the body, so the same kernel with other modes is another
    // shader and needs another name: "fm.kernel.3." with modes 0 and 2 becomes "fm.kernel.3.02".
    // Each mode must be a single digit, 0 to 9.
    for (float m : modes) spec->name += char('0' + int(m));
    spec->body = detail::FmKernelSamplerModeDefines(modes) + program_->bodies[index_];
    spec->inputs = k.samplerCount;
    KsValue userInfo = options.userInfo;
    // Everything is captured by value, because the rule may run on a rendering thread after this
    // call has returned and the kernel is gone.
    spec->roi = [callback, userInfo, reads](int index, const DyRect& dest, const std::vector<float>&) {
        if (index < 0 || size_t(index) >= reads.size()) return dest;
        return regionOfInterest(callback, userInfo, reads[size_t(index)], index, dest);
    };
    // The extent comes from the definition alone and not from the inputs, so without one the image
    // is infinite even when its inputs are small.
    DyRect extent = options.definition ? options.definition->extent() : DyRectInfinite();
    return FmImage::makeWithPass(std::move(spec), std::move(inputs), std::move(uniforms), extent);
}

std::string FmKernel::description() const {
    std::string params;
    for (const FmKernelParameter& p : parameters()) params += (params.empty() ? "" : ", ") + p.name;
    return KsFormat("<FmKernel %p: %s(%s)>", static_cast<const void*>(this), name().c_str(), params.c_str());
}

// Cache hits and sources that fail translation leave this count unchanged.
uint64_t detail::FmKernelValidationCompilesForTesting() { return gValidationCompiles.load(); }
