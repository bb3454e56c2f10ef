/*
 * Plans and runs image buffer conversions. Registered converter classes sit in one shared list by
 * priority, each manager turns that list into converter instances, and a depth-first search over
 * them finds the cheapest chain from one format, target and colour space to another. A complex
 * conversion settles bounds, target and software use, looks for a cached buffer, then takes a
 * cached or newly planned sequence and applies it. List changes happen under the framework lock
 * and advance a timestamp, which makes managers rebuild their instances. Within a manager, steps
 * of one converter class run on one thread at a time.
 */
#include "image/VXImageConversionSequence.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <thread>
#include <typeinfo>
#include <utility>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "image/VXImage.h"
#include "image/VXImageBuffer.h"
#include "image/VXImageBufferConverter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXPixelFormat.h"
#include "image/VXProviderImageCache.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsFormat.h"
#include "render/VXZGLContext.h"

KS_DEFINE_CLASS(VXImageConversionSequence, KsObject, nullptr)
KS_REGISTER_CLASS(VXImageConversionSequence)
KS_DEFINE_CLASS_EXTENSION(VXImageBufferConverterClassRecord)

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Planned chains use this target for intermediate textures, so its size limit also decides whether
// a conversion may use textures at all.
constexpr uint32_t kTextureRectangle = 0x84F5;

// Registry

struct Registry {
    // Lookup is linear and the order matters: the search tries converters in this order, and among
    // single finishing steps of equal cost the earlier one stays.
    std::vector<std::pair<KsClass*, float>> entries;  // descending priority
    // Advanced on each insertion and removal; managers compare it with the value they last built
    // their converters from.
    std::atomic<uint64_t> timestamp{0};
    bool filled = false;
};

// The local static is built on first call, so registration from another file's static initializer
// still finds a constructed registry.
Registry& registry() {
    static Registry r;
    return r;
}

// Registry functions throw while holding the lock, so the destructor has to release it on that
// path too.
struct FrameworkLock {
    FrameworkLock() { GFNodeManager::lock(); }
    ~FrameworkLock() { GFNodeManager::unlock(); }
    FrameworkLock(const FrameworkLock&) = delete;
    FrameworkLock& operator=(const FrameworkLock&) = delete;
};

// Gives converter classes with differently typed factories one function signature, the one the
// class record stores.
template <class Converter>
Ref<VXImageBufferConverter> makeConverter(VXImageManager* manager) {
    return Ref<VXImageBufferConverter>(Converter::make(manager));
}
const VXImageBufferConverterClassRecord kBasicRecord{&makeConverter<VXBasicImageBufferConverter>};
const VXImageBufferConverterClassRecord kYUVRecord{&makeConverter<VXConverter_YUV422>};
const VXImageBufferConverterClassRecord kXRGBRecord{&makeConverter<VXConverter_XRGB>};
const VXImageBufferConverterClassRecord kPixmorphRecord{&makeConverter<VXConverter_PixmorphLib>};
const VXImageBufferConverterClassRecord kOpenGLRecord{&makeConverter<VXConverter_OpenGL>};

const VXImageBufferConverterClassRecord* recordOf(const KsClass* cls) {
    return cls ? cls->extension<VXImageBufferConverterClassRecord>() : nullptr;
}

// A class qualifies only if it derives from the converter base and also carries a record with a
// non-null factory. Null gives false.
bool conforms(const KsClass* cls) {
    const VXImageBufferConverterClassRecord* r = recordOf(cls);
    return cls && cls->isSubclassOf(VXImageBufferConverter::staticClass()) && r && r->converterForImageManager;
}

// Keeps a class without a factory out of the list; _converters later calls through the record
// without testing it.
void checkConforms(KsClass* cls) {
    if (!conforms(cls))
        GFThrowException(VXImageManager::staticClass(),
                         "registerImageBufferConverterClass:priority:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "aClass",
                         "[aClass conformsToProtocol:@protocol(VXImageBufferConverter)]");
}

// Under the framework lock.
void insert(KsClass* cls, float priority) {
    Registry& r = registry();
    for (const auto& e : r.entries)
        if (e.first == cls)
            GFThrowException(VXImageManager::staticClass(),
                             "registerImageBufferConverterClass:priority:", KsInvalidArgumentException,
                             "\"%@\" is already registered", cls->name());
    // Inserting before the first entry of lower or equal priority keeps the list descending and
    // puts the newest of equals first. With 1.0, 0.5 and 0.0 present, a new 0.5 lands directly
    // after the 1.0, ahead of the older 0.5.
    auto at = std::find_if(r.entries.begin(), r.entries.end(), [&](const auto& e) { return e.second <= priority; });
    r.entries.insert(at, {cls, priority});
    r.timestamp.fetch_add(1);
}

std::atomic<bool> gFilled{false};

// The default converters on first use; those of other layers by name, resolved outside the lock.
void fillRegistry() {
    if (gFilled.load(std::memory_order_acquire)) return;
    struct Named {
        const char* name;
        float priority;
    };
    static const Named kNamed[] = {{"VXConverter_Drawry", 0.0f}, {"VXConverter_Filtrum", 0.5f}};
    std::vector<std::pair<KsClass*, float>> resolved;
    for (const Named& n : kNamed) {
        // A layer that is not linked in yields no class here; that is logged and the remaining
        // converters are still registered.
        if (KsClass* cls = KsClass::named(n.name)) {
            resolved.push_back({cls, n.priority});
        } else {
            GFDebug("VXImageManager: no class named \"%@\" to register as a buffer converter; skipped", n.name);
        }
    }
    KsClass* basic = VXBasicImageBufferConverter::staticClass();
    KsClass* yuv = VXConverter_YUV422::staticClass();
    KsClass* xrgb = VXConverter_XRGB::staticClass();
    KsClass* pixmorph = VXConverter_PixmorphLib::staticClass();
    KsClass* opengl = VXConverter_OpenGL::staticClass();
    FrameworkLock hold;
    if (gFilled.load(std::memory_order_relaxed)) return;
    // The flag is raised while the lock is held, so a caller that gets past the quick check and
    // then takes the lock to read the entries waits until the filling is done.
    gFilled.store(true, std::memory_order_release);
    // The records have to be attached before the classes are listed, because insert itself does
    // not check for one and a manager fetches the factory from it.
    basic->setExtension(&kBasicRecord);
    yuv->setExtension(&kYUVRecord);
    xrgb->setExtension(&kXRGBRecord);
    pixmorph->setExtension(&kPixmorphRecord);
    opengl->setExtension(&kOpenGLRecord);
    // Infinity puts this class ahead of any finite priority.
    insert(basic, std::numeric_limits<float>::infinity());
    insert(pixmorph, -0.5f);
    insert(opengl, -1.0f);
    for (const auto& [cls, priority] : resolved) {
        checkConforms(cls);
        insert(cls, priority);
    }
    // Both get 1.0 and the later insertion goes in front, so YUV is tried before XRGB. With both
    // named classes found, the order becomes basic, YUV, XRGB, Filtrum at 0.5, Drawry at 0.0,
    // Pixmorph at -0.5, OpenGL at -1.0.
    insert(xrgb, 1.0f);
    insert(yuv, 1.0f);
}

// Returns a valid index or throws, so callers use the result unchecked. They must hold the
// framework lock until they are done with the index, since another insertion or removal would
// shift it.
ptrdiff_t indexOf(KsClass* cls, const char* selector) {
    if (!cls)
        GFThrowException(VXImageManager::staticClass(), selector, KsGenericException, "Argument \"%s\" cannot be null",
                         "aClass");
    const auto& entries = registry().entries;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].first == cls) return ptrdiff_t(i);
    GFThrowException(VXImageManager::staticClass(), selector, KsInvalidArgumentException,
                     "\"%@\" is not a registered class", cls->name());
}

// A manager's converter instances and running steps.
class ConverterState : public KsObject {
public:
    // Guards the stamp and the converter list. The running map has its own lock, so starting or
    // ending a step does not wait for a rebuild.
    std::mutex lock;
    // Starts at a value the counter does not reach in practice, so the first request builds the
    // list.
    uint64_t stamp = std::numeric_limits<uint64_t>::max();
    std::vector<std::pair<KsClass*, Ref<VXImageBufferConverter>>> converters;

    std::mutex runLock;
    // Shared by waiters for every class, which is why a release has to wake all of them.
    std::condition_variable released;
    struct Holder {
        std::thread::id thread;
        // Counts nested steps of the same class on the holding thread; the class is free again
        // when it drops to 0.
        int depth = 0;
    };
    // A class has an entry only while some thread holds it, so a missing entry means free.
    std::map<KsClass*, Holder> running;
};

// Planning

bool isBasic(const VXImageBufferConverter* c) { return ksCast<VXBasicImageBufferConverter>(c) != nullptr; }
bool sameSpace(const DyColorSpace* a, const DyColorSpace* b) { return DyColorSpaceEqualToColorSpace(a, b); }

// The destination stays fixed through the whole recursion. The converters are held by reference,
// so the vector must outlive the search.
struct Search {
    const std::vector<Ref<VXImageBufferConverter>>& converters;
    uint32_t dstTarget;
    VXPixelFormat* dstFormat;
    DyColorSpace* dstSpace;

    // Appends to w the cheapest chain that completes the work and returns its cost plus baseCost,
    // or returns -1 with w untouched if there is none. Here t is the geometric work still open,
    // bestScore is what the step before left to do, and accelerated says whether this step makes a
    // texture. Two numbers are kept apart: s measures what remains after a step, k what the step
    // itself costs.
    double run(std::vector<VXImageConversionStep>& w, bool software, bool accelerated, uint32_t srcTarget,
               VXPixelFormat* srcFormat, DyColorSpace* srcSpace, int32_t t, double bestScore, float baseCost,
               bool inLoop) const {
        const size_t w0 = w.size();
        double best = kInfinity;
        for (const Ref<VXImageBufferConverter>& c : converters) {
            const bool transforms = c->supportsTransformation(), crops = c->supportsCropping();
            const bool matches = c->supportsColorMatching();
            // True only when there is a transformation to do and this converter can do it; the
            // step then performs it and later steps carry none.
            const bool handles =
                (t == kVXImageTransformationGeneric && transforms) || (t == kVXImageTransformationCrop && crops);
            // In software mode only a basic converter may make a texture, and only when the
            // destination is one. This allows the final upload while the other work stays in host
            // memory.
            const bool texture = accelerated || (software && dstTarget != 0 && isBasic(c.get()));
            std::vector<VXPixelFormat*> candidates;
            uint32_t target = 0;
            if (texture) {
                candidates = c->supportedTextureBufferFormatsForFormat(srcFormat);
                // The destination target is used only once no geometric work would remain after
                // this step; until then the texture is a rectangle one.
                target = dstTarget != 0 && (t == kVXImageTransformationNone || handles) ? dstTarget : kTextureRectangle;
            } else {
                candidates = c->supportedPixelBufferFormatsForFormat(srcFormat);
            }
            double d = kInfinity;
            VXPixelFormat* f = dstFormat->closestPixelFormat(candidates, &d);
            // No candidate, or one at infinite distance, means this converter cannot lead towards
            // the destination format.
            if (!f || !(d < kInfinity)) continue;
            // Between two textures a basic converter is ruled out if the target would change or a
            // crop is still open.
            if (srcTarget != 0 && target != 0 && isBasic(c.get()) &&
                (target != srcTarget || t == kVXImageTransformationCrop))
                continue;
            DyColorSpace* space = srcSpace;
            // A matching converter goes straight to the destination space if its output format can
            // hold it, otherwise to that format's default. Other converters pass the source space
            // on unchanged.
            if (matches) space = f->isValidColorSpace(dstSpace) ? dstSpace : f->defaultColorSpace();
            const bool same = sameSpace(space, srcSpace);
            // A step that changes nothing would only lengthen the chain.
            if (f == srcFormat && target == srcTarget && !handles && same) continue;

            // Remaining work, where 0 means finished. For example, an exact format (distance 0) in
            // a rectangle texture when a pixel buffer is wanted, with a crop still open, gives 0 +
            // 1 + 10 = 11, so more steps must follow.
            double s = d;
            if (target != dstTarget) s += 1;
            if (t == kVXImageTransformationGeneric && !transforms) s += 100;
            if (t == kVXImageTransformationCrop && !crops) s += 10;
            if (!sameSpace(space, dstSpace) && !matches) s += 1000;
            // What remains may never grow along a chain and may stay level just once; after that
            // each step must lower it. Without this rule the recursion could swing between two
            // formats or targets forever.
            if (s > bestScore || (inLoop && s == bestScore)) continue;

            double k = 0;
            // Cost of this step alone. Changing the format while uploading a pixel buffer to a
            // texture, with no transformation or colour change, costs 50 + 20 = 70, or 75 if the
            // converter also supports colour matching.
            if (f != srcFormat) k += 50;
            if (target != srcTarget) k += srcTarget != 0 && target != 0 ? 10 : srcTarget == 0 ? 20 : 40;
            if (handles) k += t == kVXImageTransformationCrop ? 10 : 100;
            k += same ? (matches ? 5 : 0) : 1000;
            if (!handles) {
                // A small surcharge for a converter whose transformation ability goes unused, so
                // that a simpler converter wins an otherwise equal choice.
                if (transforms) k += 2.5;
                if (t == kVXImageTransformationCrop) k += double(w.size()) + 1;
            }
            // Favours doing a generic transformation and a colour change in one step. Together
            // they cost 100 + 1000 = 1100; transforming first and matching afterwards costs 100 +
            // 500 and then 1000, so 1600 before any other charges.
            if (t == kVXImageTransformationGeneric &&
                ((!same && !handles) || (handles && same && !sameSpace(space, dstSpace))))
                k += 500;

            VXImageConversionStep step{c, f, target, Ref<DyColorSpace>(space), handles};
            if (s == 0) {
                // A finished step replaces the best chain so far if it is cheaper, or equally
                // cheap when that chain has two or more steps. Between two single steps of equal
                // cost the earlier converter stays.
                if (k < best || (k == best && w.size() - w0 >= 2)) {
                    w.resize(w0);
                    w.push_back(step);
                    best = k;
                }
                continue;
            }
            const int32_t next = t == kVXImageTransformationNone || handles ? kVXImageTransformationNone : t;
            const bool loop = inLoop || s == bestScore;
            for (bool nextAccelerated : {false, true}) {
                // Software plans do not explore chains that go on through an accelerated step.
                if (nextAccelerated && software) break;
                // The trial chain starts with this step and its cost is passed down as baseCost,
                // so r already covers everything from here to the end and can be compared with
                // best directly.
                std::vector<VXImageConversionStep> v{step};
                double r = run(v, software, nextAccelerated, target, f, space, next, s, float(k), loop);
                // A negative r marks a dead end. On equal cost the shorter chain is taken.
                if (r >= 0 && (r < best || (r == best && v.size() < w.size() - w0))) {
                    w.resize(w0);
                    w.insert(w.end(), v.begin(), v.end());
                    best = r;
                }
            }
        }
        // The size, not best, tells whether a chain was found.
        return w.size() > w0 ? double(baseCost) + best : -1;
    }
};

}  // namespace

// Registry entry points

void VXImageManager::registerImageBufferConverterClass(KsClass* cls, float priority) {
    // Checked before the lock is taken and the defaults are filled in, so a rejected class leaves
    // the registry as it was.
    checkConforms(cls);
    fillRegistry();
    FrameworkLock hold;
    insert(cls, priority);
}

void VXImageManager::unregisterBufferConverterClass(KsClass* cls) {
    fillRegistry();
    FrameworkLock hold;
    ptrdiff_t i = indexOf(cls, "unregisterBufferConverterClass:");
    // Managers drop their instance of the class when they next ask for converters; sequences
    // already planned keep theirs through the reference in each step.
    registry().entries.erase(registry().entries.begin() + i);
    registry().timestamp.fetch_add(1);
}

float VXImageManager::priorityForBufferConverterClass(KsClass* cls) {
    fillRegistry();
    FrameworkLock hold;
    return registry().entries[size_t(indexOf(cls, "priorityForBufferConverterClass:"))].second;
}

std::vector<KsClass*> VXImageManager::imageBufferConverterClasses() {
    fillRegistry();
    FrameworkLock hold;
    std::vector<KsClass*> classes;
    for (const auto& e : registry().entries) classes.push_back(e.first);
    return classes;
}

uint64_t VXImageManager::imageBufferConverterTimestamp() {
    fillRegistry();
    return registry().timestamp.load();
}

namespace {
// Creates the state on first use under the manager's lock. The returned pointer is borrowed from
// the slot, so it is good only while the slot keeps its object.
ConverterState* stateOf(std::mutex& lock, Ref<KsObject>& slot) {
    std::lock_guard<std::mutex> hold(lock);
    if (!slot) slot = Ref<KsObject>(makeRef<ConverterState>());
    return static_cast<ConverterState*>(slot.get());
}
}  // namespace

std::vector<Ref<VXImageBufferConverter>> VXImageManager::_converters() {
    ConverterState* state = stateOf(converterStateLock_, converterState_);
    std::vector<KsClass*> classes = imageBufferConverterClasses();
    uint64_t stamp = imageBufferConverterTimestamp();
    std::lock_guard<std::mutex> hold(state->lock);
    if (state->stamp != stamp) {
        std::vector<std::pair<KsClass*, Ref<VXImageBufferConverter>>> rebuilt;
        for (KsClass* cls : classes) {
            auto old = std::find_if(state->converters.begin(), state->converters.end(),
                                    [&](const auto& e) { return e.first == cls; });
            // Instances of classes still registered are carried over, so a registry change does
            // not discard whatever they hold. A new class gets its instance from its factory.
            Ref<VXImageBufferConverter> c =
                old != state->converters.end() ? old->second : recordOf(cls)->converterForImageManager(this);
            // A factory may decline by returning null; the class is then left out until the next
            // registry change leads to another attempt.
            if (c) rebuilt.push_back({cls, c});
        }
        state->converters = std::move(rebuilt);
        state->stamp = stamp;
    }
    // The caller gets its own list of references, so planning can go on without the lock while
    // another thread rebuilds.
    std::vector<Ref<VXImageBufferConverter>> out;
    for (const auto& e : state->converters) out.push_back(e.second);
    return out;
}

// Claims a converter class for the calling thread and blocks while another thread has it. The same
// thread may claim it again, so a converter that starts a nested conversion does not wait for
// itself. Each call needs one matching _endConverterStep.
void VXImageManager::_beginConverterStep(KsClass* cls) {
    ConverterState* state = stateOf(converterStateLock_, converterState_);
    std::unique_lock<std::mutex> hold(state->runLock);
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        auto it = state->running.find(cls);
        if (it == state->running.end()) {
            state->running[cls] = {self, 1};
            return;
        }
        if (it->second.thread == self) {
            ++it->second.depth;
            return;
        }
        // Waiting releases runLock. After waking, the loop looks the class up again, because its
        // entry was erased and another waiter may have claimed it first.
        state->released.wait(hold);
    }
}

void VXImageManager::_endConverterStep(KsClass* cls) {
    ConverterState* state = stateOf(converterStateLock_, converterState_);
    std::lock_guard<std::mutex> hold(state->runLock);
    auto it = state->running.find(cls);
    if (it == state->running.end()) return;
    // An outer step on the same thread still holds the class: from depth 2 the first end leaves 1
    // and wakes nobody.
    if (--it->second.depth > 0) return;
    state->running.erase(it);
    state->released.notify_all();
}

// Sequences

VXImageConversionSequence::VXImageConversionSequence() = default;
VXImageConversionSequence::~VXImageConversionSequence() = default;

Ref<VXImageConversionSequence> VXImageConversionSequence::make(
    const std::vector<Ref<VXImageBufferConverter>>& converters, bool softwareOnly, uint32_t sourceTarget,
    VXPixelFormat* sourceFormat, DyColorSpace* sourceColorSpace, uint32_t destinationTarget,
    VXPixelFormat* destinationFormat, DyColorSpace* destinationColorSpace, int32_t transformationType) {
    // Runs the search twice, once with a first step that makes a pixel buffer and once, unless
    // software only, with one that makes a texture, and keeps the cheaper chain. A missing format
    // gives null.
    if (!sourceFormat || !destinationFormat) return nullptr;
    Search search{converters, destinationTarget, destinationFormat, destinationColorSpace};
    std::vector<VXImageConversionStep> first, second;
    double r1 = search.run(first, softwareOnly, false, sourceTarget, sourceFormat, sourceColorSpace, transformationType,
                           kInfinity, 0, false);
    double r2 = softwareOnly ? -1
                             : search.run(second, false, true, sourceTarget, sourceFormat, sourceColorSpace,
                                          transformationType, kInfinity, 0, false);
    // A negative cost means no chain, so null is returned only when both searches failed.
    if (r1 < 0 && r2 < 0) return nullptr;
    Ref<VXImageConversionSequence> sequence = Ref<VXImageConversionSequence>::adopt(new VXImageConversionSequence());
    // Equal totals favour the chain whose first step makes a texture.
    sequence->steps_ = r1 < 0 || (r2 >= 0 && r2 <= r1) ? std::move(second) : std::move(first);
    return sequence;
}

Ref<VXImageBuffer> VXImageConversionSequence::applyWithManager(VXImageManager* manager, VXImageBuffer* buffer,
                                                               const VXAffineTransform* transformation,
                                                               const DyRect& bounds,
                                                               const KsDictionary* options) const {
    if (!manager || !buffer) return nullptr;
    Ref<VXImageBuffer> x(buffer);
    bool first = true;
    for (const VXImageConversionStep& step : steps_) {
        KsClass* cls = step.converter->ksClass();
        const VXAffineTransform* t = step.appliesTransformation ? transformation : nullptr;
        // Steps before the transforming one must hand on the whole image, since the requested
        // bounds apply to the transformation's result.
        DyRect b = step.appliesTransformation ? bounds : x->boundsRect();
        manager->_beginConverterStep(cls);
        Ref<VXImageBuffer> y;
        try {
            if (step.target)
                y = step.converter->createTextureBufferFromImageBuffer(x.get(), step.format, step.target, t, b,
                                                                       step.colorSpace.get(), options);
            else
                y = step.converter->createPixelBufferFromImageBuffer(x.get(), step.format, t, b, step.colorSpace.get(),
                                                                     options);
        } catch (...) {
            // The class must be released before the exception travels on, or other threads needing
            // it would wait forever.
            manager->_endConverterStep(cls);
            throw;
        }
        manager->_endConverterStep(cls);
        if (!y) return nullptr;
        double area = double(x->pixelsWide()) * double(x->pixelsHigh());
        // The source's own cost is left out. From a 100 by 50 source the first result costs 5000;
        // if that result is 40 by 50, the second costs 5000 + 2000 = 7000.
        y->setCost(first ? area : x->cost() + area);
        first = false;
        x = y;
    }
    return x;
}

std::string VXImageConversionSequence::description() const {
    std::string text = KsFormat("<%@ = %p>", className(), static_cast<const void*>(this));
    int n = 0;
    for (const VXImageConversionStep& s : steps_) {
        const char* target = StringFromTextureTarget(s.target);
        text += KsFormat(
            "\n\tStep (%i):\n\t\tConverter: %@\n\t\tFormat: %@\n\t\tTarget: %@\n\t\tColorspace: "
            "%@\n\t\tApply Transformation: %@",
            ++n, static_cast<const KsObject*>(s.converter.get()), static_cast<const KsObject*>(s.format),
            target ? target : "(null)", static_cast<const KsObject*>(s.colorSpace.get()),
            s.appliesTransformation ? "YES" : "NO");
    }
    return text;
}

// The complex conversion

namespace {

const char* transformationName(int32_t kind) {
    return kind == kVXImageTransformationGeneric ? "Generic" : kind == kVXImageTransformationCrop ? "Crop" : "None";
}

std::string targetName(uint32_t target) {
    const char* name = StringFromTextureTarget(target);
    return name ? name : "(null)";
}

DyRect snapOutward(const DyRect& rect) {
    constexpr double kTolerance = 1.0 / 256;
    DyRect r = DyRectStandardize(rect);
    double x0 = std::floor(r.origin.x + kTolerance), y0 = std::floor(r.origin.y + kTolerance);
    double x1 = std::ceil(r.origin.x + r.size.width - kTolerance),
           y1 = std::ceil(r.origin.y + r.size.height - kTolerance);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Copies the raw bytes of the value for hashing, so use it only with plain types without padding,
// whose equal values have equal bytes.
template <class T>
void append(std::vector<uint8_t>& block, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    block.insert(block.end(), p, p + sizeof value);
}

}  // namespace

Ref<VXImageBuffer> VXImageManager::_createImageBufferFromImageBuffer(VXImageBuffer* source, VXPixelFormat* format,
                                                                     uint32_t target,
                                                                     const VXAffineTransform* transformation,
                                                                     const DyRect& bounds, DyColorSpace* colorSpace,
                                                                     const KsDictionary* options) {
    if (!source || !format) return nullptr;
    // As used below, 0 reads and writes the sequence cache, 1 only reads, 2 only writes and -1
    // skips it along with the digest.
    const int64_t mode = cachingMode(options, sequenceCache_.get());
    const int64_t flippedState = options ? options->findInt("imageManager.imageBuffer.flippedState").value_or(0) : 0;
    bool software =
        !openGLContext() || (options && options->findBool("imageManager.hint.softwareOnly").value_or(false));
    // An unsuitable colour space counts as a caller's error and throws, unlike requests that
    // merely cannot be met, which return null.
    if (!format->isValidColorSpace(colorSpace))
        GFThrowException(this,
                         "_createImageBufferFromImageBuffer:withFormat:target:transformation:bounds:colorSpace:"
                         "options:",
                         KsInternalInconsistencyException, "Inconsistent state");
    VXZGLContext* context = nullptr;
    if (target) {
        if (software) return nullptr;
        context = openGLContextForCurrentThread();
        if (!format->isSupportedOnContext(context)) return nullptr;
    }
    DyRect b = bounds;
    // Empty bounds ask for the whole result: the source's bounds, or their transformed image
    // widened to whole pixels.
    if (DyRectIsEmpty(b)) {
        b = transformation ? snapOutward(transformation->applyToRect(source->boundsRect())) : source->boundsRect();
        if (!(b.size.width > 0) || !(b.size.height > 0)) return nullptr;
    }
    auto* sourceTexture = ksCast<VXImageTextureBuffer>(source);
    if (!software) {
        if (!context) {
            software = true;  // a pixel-buffer result never plans texture steps
        } else {
            // Textures are used along the way only if both the source and the result fit the
            // rectangle limit on an accelerated context. Otherwise the plan runs in software, even
            // for a texture destination, which is then filled by a final upload.
            uint64_t most = context->maxTextureSizeForTarget(kTextureRectangle);
            software = !(context->isAccelerated() && source->pixelsWide() <= most && source->pixelsHigh() <= most &&
                         uint64_t(b.size.width) <= most && uint64_t(b.size.height) <= most);
        }
    }
    if (target) {
        // A target of 1 leaves the choice open and is settled here, before the size check, the
        // cache lookup and the digest, which all need the real target.
        if (target == 1) target = sourceTexture ? sourceTexture->target() : kTextureRectangle;
        uint64_t most = context->maxTextureSizeForTarget(target);
        if (uint64_t(b.size.width) > most || uint64_t(b.size.height) > most) return nullptr;
    }
    int32_t kind = kVXImageTransformationNone;
    if (transformation) {
        // Without scaling, rotation or shear only a shift remains, so cheaper converters that can
        // crop but not transform also qualify.
        kind = transformation->hasIdentityLinearPart() ? kVXImageTransformationCrop : kVXImageTransformationGeneric;
    } else if (!(b == source->boundsRect())) {
        kind = kVXImageTransformationCrop;
    }

    if (GFDebuggingLevel() & 8)
        GFDebug("%@: Falling off fast imaging path with complex conversion of %@ to [%@ - %@ - %@] applying %@", this,
                static_cast<const KsObject*>(source), targetName(target), static_cast<const KsObject*>(format),
                VXStringFromColorSpace(colorSpace), VXStringFromTransformation(transformation));

    // A region of the source that the region entry points already made in the format and colour
    // space asked for answers, or gives the pixels to cut from. The entries hold untransformed
    // pixels, so a request with a transformation looks nothing up.
    const int64_t conversionMode = cachingMode(options, conversionCache_.get());
    if ((conversionMode == 0 || conversionMode == 1) && (!transformation || transformation->isIdentity())) {
        // Texture entries are kept apart by virtual screen, while pixel buffers use the null
        // digest. The second digest ties the entry to this source buffer.
        VXMD5 key[2] = {target ? VXVirtualScreenMD5(context->virtualScreen()) : kVXNullMD5, kVXNullMD5};
        const uint64_t id = source->identifier();
        key[1] = VXMD5WithBytes(&id, sizeof id);
        VXConversionRequest request;
        request.rect = b;
        request.format = format;
        request.target = target;
        request.colorSpace = colorSpace;
        request.flippedState = flippedState;
        Ref<VXCache> keyed = conversionCache_->subcacheMatchingMd5List(key, nullptr, 2);
        Ref<VXCache> scored =
            keyed ? keyed->subcacheUsingFilteringFunction(VXComplexConversionCacheFunction, &request, nullptr)
                  : nullptr;
        float score = 0;
        Ref<KsObject> best = scored ? scored->copyBestResource(&score) : nullptr;
        if (auto* found = ksCast<VXImageBuffer>(best.get())) {
            // Only a match in rectangle, target and orientation reaches 1.0. A larger region that
            // contains the request gets at most 0.5 + 0.2 + 0.1 = 0.8 and has to be cut.
            if (score >= 1.0f) return Ref<VXImageBuffer>(found);
            DyRect within = b;
            within.origin.x -= request.found.origin.x;
            within.origin.y -= request.found.origin.y;
            if (target) return createTextureBufferFromImageBuffer(found, target, within, options);
            return createPixelBufferFromImageBuffer(found, within, options);
        }
    }

    const uint32_t sourceTarget = sourceTexture ? sourceTexture->target() : 0;
    VXMD5 digest = kVXNullMD5;
    Ref<VXImageConversionSequence> sequence;
    if (mode != -1) {
        // The digest covers what the plan is made from: both descriptions, the kind of
        // transformation and the software choice. Sizes and the actual matrix are left out, so one
        // sequence serves every image with the same description. Formats enter by address, so the
        // digest has meaning only inside this process.
        std::vector<uint8_t> block;
        if (sourceTexture) append(block, sourceTarget);
        append(block, reinterpret_cast<uintptr_t>(source->pixelFormat()));
        if (source->colorSpace()) append(block, VXMD5WithColorSpace(source->colorSpace()));
        if (target) append(block, target);
        append(block, reinterpret_cast<uintptr_t>(format));
        if (colorSpace) append(block, VXMD5WithColorSpace(colorSpace));
        if (kind) append(block, kind);
        if (software) block.push_back(1);
        digest = VXMD5WithBytes(block.data(), block.size());
        if (mode == 0 || mode == 1) {
            const uint64_t index = 0;
            if (Ref<VXCache> sub = sequenceCache_->subcacheMatchingMd5List(&digest, &index, 1))
                sequence =
                    Ref<VXImageConversionSequence>(ksCast<VXImageConversionSequence>(sub->copyAnyResource().get()));
        }
    }
    const bool made = !sequence;
    if (made) {
        sequence = VXImageConversionSequence::make(_converters(), software, sourceTarget, source->pixelFormat(),
                                                   source->colorSpace(), target, format, colorSpace, kind);
        if (!sequence) {
            // Every placeholder gets its value (the last one an empty text).
            if (GFLogErrors())
                GFLog(
                    "<ERROR> %@: Unable to create conversion sequence [%@ - %@ - %@] -> [%@ - %@ - %@] with \"%@\" "
                    "transform\n%@",
                    this, targetName(sourceTarget), static_cast<const KsObject*>(source->pixelFormat()),
                    VXStringFromColorSpace(source->colorSpace()), targetName(target),
                    static_cast<const KsObject*>(format), VXStringFromColorSpace(colorSpace), transformationName(kind),
                    "");
            return nullptr;
        }
        if (GFDebuggingLevel() & 2)
            GFDebug("%@: Created conversion sequence\n[%@ - %@ - %@] -> [%@ - %@ - %@] with \"%@\" transform\n%@", this,
                    targetName(sourceTarget), static_cast<const KsObject*>(source->pixelFormat()),
                    VXStringFromColorSpace(source->colorSpace()), targetName(target),
                    static_cast<const KsObject*>(format), VXStringFromColorSpace(colorSpace), transformationName(kind),
                    static_cast<const KsObject*>(sequence.get()));
    }
    Ref<VXImageBuffer> result = sequence->applyWithManager(this, source, transformation, b, options);
    // The plan knows nothing of orientation, so a result lying the wrong way is converted once
    // more with a flip. A state of 0 accepts either.
    if (result && ((flippedState > 0 && result->isFlipped()) || (flippedState < 0 && !result->isFlipped()))) {
        if (auto* texture = ksCast<VXImageTextureBuffer>(result.get()))
            result = createTextureBufferFromTextureBuffer(texture, target, texture->boundsRect(), true, options);
        else if (auto* pixels = ksCast<VXImagePixelBuffer>(result.get()))
            result = createPixelBufferFromPixelBuffer(pixels, pixels->boundsRect(), true, options);
    }
    // Only a newly planned sequence is stored, under the same digest the lookup uses.
    if (made && (mode == 0 || mode == 2)) sequenceCache_->addResource(sequence.get(), 1, 0, &digest, 1);
    return result;
}

// Scoring

namespace {

// Shared body of both scoring functions; complex selects the weights and the stricter rules.
// Returning 0 leaves the buffer out, as happens for a wrong format, colour space or rectangle.
float scoreConversion(KsObject* resource, const VXMD5* md5List, void* userInfo, bool complex) {
    auto* q = static_cast<VXConversionRequest*>(userInfo);
    auto* b = ksCast<VXImageBuffer>(resource);
    if (!q || !b || !md5List) return 0;
    if (b->pixelFormat() != q->format) return 0;
    // The complex form wants the very same colour space object, while the basic form accepts an
    // equal one.
    if (complex ? b->colorSpace() != q->colorSpace : !DyColorSpaceEqualToColorSpace(b->colorSpace(), q->colorSpace))
        return 0;
    double origin[2];
    // Entries must carry at least four digests, since the fourth holds the origin. The size comes
    // from the buffer itself.
    std::memcpy(origin, md5List[3].bytes, sizeof origin);
    const DyRect r = DyRectMake(origin[0], origin[1], double(b->pixelsWide()), double(b->pixelsHigh()));
    float score;
    if (r == q->rect)
        score = complex ? 0.7f : 0.5f;
    else if (DyRectContainsRect(r, q->rect))
        score = complex ? 0.5f : 0.0f;
    else
        return 0;
    q->found = r;
    // Exactly a texture buffer, not a subclass, counts as a texture.
    const auto* texture = ksCast<VXImageTextureBuffer>(b);
    // A subclass gets 0 here and is therefore scored like a pixel buffer.
    const uint32_t target = texture && typeid(*texture) == typeid(VXImageTextureBuffer) ? texture->target() : 0;
    // Only the basic form accepts the open target 1; the complex conversion has already replaced
    // it with a real one. Adding in double and rounding to float lets 0.7 + 0.2 + 0.1 arrive at
    // exactly 1.0, which the caller tests for.
    if (target == q->target || (!complex && q->target == 1 && target != 0))
        score = float(double(score) + (complex ? 0.2 : 0.3));
    else if (target != 0 && q->target != 0)
        score = float(double(score) + (complex ? 0.1 : 0.15));
    if (q->flippedState == 0 || (q->flippedState < 0 && b->isFlipped()) || (q->flippedState > 0 && !b->isFlipped()))
        score = float(double(score) + (complex ? 0.1 : 0.2));
    return score;
}

}  // namespace

float VXBasicConversionCacheFunction(KsObject* resource, const VXMD5* md5List, void* userInfo, const VXResourceInfo*) {
    return scoreConversion(resource, md5List, userInfo, false);
}

float VXComplexConversionCacheFunction(KsObject* resource, const VXMD5* md5List, void* userInfo,
                                       const VXResourceInfo*) {
    return scoreConversion(resource, md5List, userInfo, true);
}
