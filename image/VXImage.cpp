/*
 * Describes an image as a provider plus an optional transformation and a domain of definition, and
 * derives new images from it without touching pixels. The transforming methods share the provider
 * and go through copyWith, while cropping wraps or replaces the provider. Pixels, textures and
 * other representations are produced on request by handing the provider and transformation to an
 * image manager or to the representation request. Two process-wide registries, filled on first use
 * and guarded by the framework lock, list the provider classes that can open a source and the
 * exporter classes.
 */
#include "image/VXImage.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFNodeManager.h"
#include "graph/VXColor.h"
#include "image/VXImageArchiving.h"
#include "image/VXImageBuffer.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXImagePixelBuffer.h"
#include "image/VXImageTextureBuffer.h"
#include "image/VXRegion.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsScopeGuard.h"

KS_DEFINE_CLASS(VXImage, VXObject, VXImageDecodingFactory())
KS_REGISTER_CLASS(VXImage)

const char* const kVXImageOptionDomainOfDefinition = ".domainOfDefinition";
// The value has to be a 4 × 4 matrix as VXAffineTransformValue makes it; makeWithProvider ignores
// one that is not a plain 2-D transformation.
const char* const kVXImageOptionTransformation = ".transformation";

namespace {

// The pipeline's own classes, in the order they are tried. Those of other layers are found by name
// so that the image layer does not depend on them.
const char* const kProviderClassNames[] = {"VXProvider_Drawry",  "VXProvider_Glyphery", "VXProvider_Layerix",
                                           "VXProvider_Filtrum", "VXProvider_Framely",  "VXProvider_OpenCL",
                                           "VXProvider_Kemova",  "VXPlugOutputImage"};
const char* const kExporterClassNames[] = {"VXExporter_Drawry",  "VXExporter_Layerix", "VXExporter_Filtrum",
                                           "VXExporter_Framely", "VXExporter_KsImage", "VXExporter_OpenCL"};

const VXImageProviderClassRecord kBufferProviderRecord{&VXImageBufferProvider::isCompatibleWithSource,
                                                       &VXImageBufferProvider::createProviderWithSource};

// Guarded by the framework lock.
struct Registries {
    // The order matters: createImageWithSource tries the classes from first to last and takes the
    // first that yields a provider.
    std::vector<KsClass*> providers;
    std::vector<KsClass*> exporters;
    // Goes up by one with each exporter class added. Classes are not removed, so an unchanged
    // value means an unchanged list.
    uint64_t exporterTimestamp = 0;
    bool filled = false;
};

Registries& registries() {
    static Registries r;
    return r;
}

// Releases the lock on scope exit, which matters because addProvider and addExporter throw while
// it is held.
struct FrameworkLock {
    FrameworkLock() { GFNodeManager::lock(); }
    ~FrameworkLock() { GFNodeManager::unlock(); }
    FrameworkLock(const FrameworkLock&) = delete;
    FrameworkLock& operator=(const FrameworkLock&) = delete;
};

bool exporterConforms(const KsClass* cls) {
    const VXImageExporterClassRecord* record = cls ? cls->extension<VXImageExporterClassRecord>() : nullptr;
    return cls && cls->isSubclassOf(VXImageExporter::staticClass()) && record && record->exporterForImageManager;
}

// Call with the framework lock held. The contract is checked before the class gets into the list
// because createImageWithSource later calls through the class record without testing it.
void addProvider(KsClass* cls) {
    if (!VXImageProvider::conformsToContract(cls))
        GFThrowException(VXImage::staticClass(), "registerImageProviderClass:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "aClass",
                         "[aClass conformsToProtocol:@protocol(VXImageProvider)]");
    std::vector<KsClass*>& classes = registries().providers;
    if (std::find(classes.begin(), classes.end(), cls) != classes.end())
        GFThrowException(VXImage::staticClass(), "registerImageProviderClass:", KsInvalidArgumentException,
                         "\"%@\" is already registered", cls->name());
    classes.push_back(cls);
}

void addExporter(KsClass* cls) {
    if (!exporterConforms(cls))
        GFThrowException(VXImage::staticClass(), "registerImageExporterClass:", KsGenericException,
                         "Argument \"%s\" does not verify \"%s\"", "aClass",
                         "[aClass conformsToProtocol:@protocol(VXImageExporter)]");
    Registries& r = registries();
    if (std::find(r.exporters.begin(), r.exporters.end(), cls) != r.exporters.end())
        GFThrowException(VXImage::staticClass(), "registerImageExporterClass:", KsInvalidArgumentException,
                         "\"%@\" is already registered", cls->name());
    r.exporters.push_back(cls);
    ++r.exporterTimestamp;
}

// The classes of the names, in order; a name without a class is skipped with a log line. Resolved
// outside the framework lock: the first lookup by name defines the registered classes.
std::vector<KsClass*> resolve(const std::vector<std::string>& names, bool exporters) {
    std::vector<KsClass*> classes;
    for (const std::string& name : names) {
        if (KsClass* cls = KsClass::named(name)) {
            classes.push_back(cls);
            continue;
        }
        GFDebug("VXImage: no class named \"%@\" to register as an image %@; skipped", name,
                exporters ? "exporter" : "provider");
    }
    return classes;
}

// Adds the classes not registered yet, under the framework lock (held by the caller).
void addAll(const std::vector<KsClass*>& classes, bool exporters) {
    for (KsClass* cls : classes) {
        const std::vector<KsClass*>& present = exporters ? registries().exporters : registries().providers;
        // Skipping classes already present keeps a repeated name from raising the "already
        // registered" exception. A class that fails the contract still raises.
        if (std::find(present.begin(), present.end(), cls) != present.end()) continue;
        exporters ? addExporter(cls) : addProvider(cls);
    }
}

std::atomic<bool> gFilled{false};

// Fills the registries on first use. Call without the framework lock.
void fillRegistries() {
    if (gFilled.load(std::memory_order_acquire)) return;
    std::vector<KsClass*> providers =
        resolve(std::vector<std::string>(std::begin(kProviderClassNames), std::end(kProviderClassNames)), false);
    std::vector<KsClass*> exporters =
        resolve(std::vector<std::string>(std::begin(kExporterClassNames), std::end(kExporterClassNames)), true);
    KsClass* bufferProvider = VXImageBufferProvider::staticClass();
    FrameworkLock hold;
    // Another thread may have filled the lists between the first test and taking the lock, so the
    // flag is tested again; without this the buffer provider would be added twice and raise.
    if (gFilled.load(std::memory_order_relaxed)) return;
    // The flag is set before the lists are complete. A thread that sees it early must still take
    // the framework lock to read them, and so waits until the filling is done.
    gFilled.store(true, std::memory_order_release);
    // The buffer provider gets its record before it is added, and is added ahead of the named
    // classes, so it is the first to be offered a source.
    VXImageProvider::setClassRecord(bufferProvider, &kBufferProviderRecord);
    addProvider(bufferProvider);
    addAll(providers, false);
    addAll(exporters, true);
}

// Whole pixels, edges within 1/256 of a whole number kept.
DyRect snapOutward(const DyRect& rect) {
    // Edges move outward unless they lie within the tolerance of a whole number. A span from 9.998
    // to 20.002 becomes 10 to 20 rather than 9 to 21, while 10.5 to 20.5 becomes 10 to 21. A
    // sliver around a whole number, such as 0.999 to 1.001, collapses to zero width, so callers
    // must test the size afterwards.
    constexpr double kTolerance = 1.0 / 256;
    DyRect r = DyRectStandardize(rect);
    double x0 = std::floor(r.origin.x + kTolerance), y0 = std::floor(r.origin.y + kTolerance);
    double x1 = std::ceil(r.origin.x + r.size.width - kTolerance);
    double y1 = std::ceil(r.origin.y + r.size.height - kTolerance);
    return DyRectMake(x0, y0, x1 - x0, y1 - y0);
}

constexpr double kPi = 3.141592653589793;

}  // namespace

// Transformation helpers

KsValue VXAffineTransformValue(const VXAffineTransform& t) {
    KsBoxed box;
    box.type = KsBoxedType::Matrix4;
    // The translation sits in the fourth group of four, at places 12 and 13, where
    // VXAffineTransformFromValue reads it back.
    const double m[16] = {t.m11, t.m12, 0, 0, t.m21, t.m22, 0, 0, 0, 0, 1, 0, t.tX, t.tY, 0, 1};
    std::copy(std::begin(m), std::end(m), box.v);
    return KsValue(box);
}

std::optional<VXAffineTransform> VXAffineTransformFromValue(const KsValue& value) {
    const KsBoxed* box = value.getIfBoxed();
    if (!box || box->type != KsBoxedType::Matrix4) return std::nullopt;
    const double* v = box->v;
    // Each entry that a 2-D transformation cannot express must have its identity value exactly; a
    // matrix with depth or perspective is refused rather than flattened.
    if (v[2] != 0 || v[3] != 0 || v[6] != 0 || v[7] != 0 || v[8] != 0 || v[9] != 0 || v[10] != 1 || v[11] != 0 ||
        v[14] != 0 || v[15] != 1)
        return std::nullopt;
    return VXAffineTransform{v[0], v[1], v[4], v[5], v[12], v[13]};
}

// Gives an empty string for no transformation, which description prints as "(null)".
std::string VXStringFromTransformation(const VXAffineTransform* t) {
    if (!t) return {};
    return KsFormat("[[%f,%f][%f,%f][%f,%f]]", t->m11, t->m12, t->m21, t->m22, t->tX, t->tY);
}

std::string VXStringFromColorSpace(const DyColorSpace* space) {
    if (!space) return {};
    static const std::pair<int, const char*> kIndexed[] = {{1, "GenericGray"}, {2, "GenericRGB"}, {3, "GenericCMYK"},
                                                           {7, "DisplayRGB"},  {8, "LinearRGB"},  {9, "601 [170M]"},
                                                           {10, "601 [EBU]"},  {11, "709"}};
    // The indexed spaces are compared first, so a space equal to one of them gets its short name,
    // and kind, model and address serve just for the rest.
    for (auto [index, name] : kIndexed)
        if (DyColorSpaceEqualToColorSpace(space, VXGetIndexedColorSpace(index))) return name;
    const void* address = space;
    switch (space->kind()) {
        case DyColorSpace::Kind::DeviceGray: return KsFormat("Device Gray <%p>", address);
        case DyColorSpace::Kind::DeviceRGB: return KsFormat("Device RGB <%p>", address);
        case DyColorSpace::Kind::DeviceCMYK: return KsFormat("Device CMYK <%p>", address);
        case DyColorSpace::Kind::Profile: break;
    }
    const char* model = nullptr;
    switch (space->model()) {
        case DyColorSpaceModel::Monochrome: model = "Monochrome"; break;
        case DyColorSpaceModel::RGB: model = "RGB"; break;
        case DyColorSpaceModel::CMYK: model = "CMYK"; break;
        case DyColorSpaceModel::Lab: model = "LAB"; break;
        case DyColorSpaceModel::DeviceN: model = "DeviceN"; break;
        default: break;
    }
    return KsFormat("ICC Based %@ \"%@\" <%p>", model ? std::string(model) : std::string("(null)"), space->name(),
                    address);
}

// A missing transformation counts as the all-zero matrix, not as the identity, so null and an
// identity matrix are unequal. Entries are compared exactly, without a tolerance.
bool VXEqualTransformations(const VXAffineTransform* a, const VXAffineTransform* b) {
    static const VXAffineTransform kZero{0, 0, 0, 0, 0, 0};
    const VXAffineTransform& x = a ? *a : kZero;
    const VXAffineTransform& y = b ? *b : kZero;
    return x.m11 == y.m11 && x.m12 == y.m12 && x.m21 == y.m21 && x.m22 == y.m22 && x.tX == y.tX && x.tY == y.tY;
}

// Construction

VXImage::VXImage() = default;
VXImage::~VXImage() = default;

// Raises for a null provider. An option of the wrong type is ignored: the domain is then fetched
// from the provider on first use, and the image has no transformation. A domain given as an option
// is taken as it is, without applying the transformation to it.
Ref<VXImage> VXImage::makeWithProvider(VXImageProvider* provider, const KsDictionary* options) {
    if (!provider)
        GFThrowException(staticClass(), "initWithProvider:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "provider");
    Ref<VXImage> image = Ref<VXImage>::adopt(new VXImage());
    image->provider_ = provider;
    if (options) {
        if (const KsValue* d = options->find(kVXImageOptionDomainOfDefinition))
            if (auto* region = ksCast<VXRegion>(d->getIfObject())) image->domain_ = region;
        if (const KsValue* t = options->find(kVXImageOptionTransformation))
            image->transformation_ = VXAffineTransformFromValue(*t);
    }
    return image;
}

Ref<VXImage> VXImage::makeWithImage(const VXImage* image) {
    if (!image)
        GFThrowException(staticClass(), "initWithImage:", KsGenericException, "Argument \"%s\" cannot be null",
                         "image");
    Ref<VXImage> copy = makeWithProvider(image->provider(), nullptr);
    copy->transformation_ = image->transformation_;
    // Asks the source image for its domain instead of copying the field, so the domain is computed
    // if needed and read under the source's lock.
    copy->domain_ = image->domainOfDefinition();
    image->forwardMetadataToObject(copy.get());
    return copy;
}

// Goes through the provider registry, so the result is null when no registered class accepts the
// data.
Ref<VXImage> VXImage::makeWithData(const KsBytes& data, const KsDictionary* options) {
    return createImageWithSource(KsValue::data(data), options);
}

Ref<VXImage> VXImage::makeWithImageBuffer(VXImageBuffer* buffer, const KsDictionary* options) {
    if (!buffer) return nullptr;
    // The provider is made directly, without searching the registry. Unlike makeWithProvider, a
    // null buffer or a failure gives null instead of an exception.
    Ref<VXImageProvider> provider =
        VXImageBufferProvider::createProviderWithSource(KsValue(Ref<KsObject>(buffer)), options);
    return provider ? makeWithProvider(provider.get(), options) : nullptr;
}

// Registries

void VXImage::registerImageProviderClass(KsClass* cls) {
    // Filling comes first so that the built-in classes precede the one added here; a custom
    // provider is therefore asked after them. It also has to happen before the lock is taken.
    fillRegistries();
    FrameworkLock hold;
    addProvider(cls);
}

std::vector<KsClass*> VXImage::imageProviderClasses() {
    fillRegistries();
    FrameworkLock hold;
    // The list is copied while the lock is held, so the caller can walk it and call into the
    // classes without holding the lock.
    return registries().providers;
}

void VXImage::registerImageExporterClass(KsClass* cls) {
    fillRegistries();
    FrameworkLock hold;
    addExporter(cls);
}

std::vector<KsClass*> VXImage::imageExporterClasses() {
    fillRegistries();
    FrameworkLock hold;
    return registries().exporters;
}

uint64_t VXImage::imageExporterRegistryTimestamp() {
    fillRegistries();
    FrameworkLock hold;
    return registries().exporterTimestamp;
}

// Unlike registerImageProviderClass, names without a class and classes already registered are
// passed over without an exception.
void VXImage::registerImageProviderClassesNamed(const std::vector<std::string>& names) {
    fillRegistries();
    std::vector<KsClass*> classes = resolve(names, false);
    FrameworkLock hold;
    addAll(classes, false);
}

void VXImage::registerImageExporterClassesNamed(const std::vector<std::string>& names) {
    fillRegistries();
    std::vector<KsClass*> classes = resolve(names, true);
    FrameworkLock hold;
    addAll(classes, true);
}

Ref<VXImage> VXImage::createImageWithSource(const KsValue& source, const KsDictionary* options) {
    if (source.isNull()) return nullptr;
    for (KsClass* cls : imageProviderClasses()) {
        const VXImageProviderClassRecord* ops = VXImageProvider::classRecord(cls);
        // A class that claims the source but then makes no provider does not end the search; the
        // next one is tried. Custom classes should therefore expect sources that earlier ones gave
        // up on.
        if (!ops->isCompatibleWithSource(source, nullptr)) continue;
        if (Ref<VXImageProvider> provider = ops->createProviderWithSource(source, options))
            return makeWithProvider(provider.get(), options);
    }
    return nullptr;
}

// Domain

Ref<VXRegion> VXImage::domainOfDefinition() const {
    // The domain is computed once and kept. The lock stays held during the call to the provider,
    // and std::mutex is not recursive, so a provider must not ask this same image for its domain
    // from there. If the provider raises or returns null, nothing is kept and the next call tries
    // again.
    std::lock_guard<std::mutex> hold(domainLock_);
    if (!domain_) {
        Ref<VXRegion> domain = provider_->domainOfDefinition();
        if (!domain)
            GFThrowException(this, "domainOfDefinition", KsGenericException,
                             "Provider must have a domain of definition");
        domain_ = domain;
    }
    return domain_;
}

DyRect VXImage::bounds() const { return domainOfDefinition()->bounds(); }
bool VXImage::isInfinite() const { return domainOfDefinition()->isInfinite(); }

// Copies

Ref<VXImage> VXImage::self() const { return Ref<VXImage>(const_cast<VXImage*>(this)); }

// Makes a copy sharing the provider, with `then` applied after the existing transformation. A
// translation by 10 followed by a scale of 2 takes x = 0 to 20. `domain` replaces the old one
// unchanged, so the caller must pass it already moved by `then`.
Ref<VXImage> VXImage::copyWith(const VXAffineTransform& then, Ref<VXRegion> domain) const {
    Ref<VXImage> image = Ref<VXImage>::adopt(new VXImage());
    image->provider_ = provider_;
    image->transformation_ = transformation_ ? VXAffineTransform::concat(*transformation_, then) : then;
    image->domain_ = std::move(domain);
    forwardMetadataToObject(image.get());
    return image;
}

Ref<VXImage> VXImage::createTransformedImage(const VXAffineTransform* t) const {
    // Only null returns the same image; an identity matrix still produces a copy. The translating,
    // scaling and rotating methods compare their arguments and return the image itself when
    // nothing would change.
    if (!t) return self();
    return copyWith(*t, domainOfDefinition()->transformWith(t));
}

Ref<VXImage> VXImage::createTranslatedImage(double dx, double dy) const {
    if (dx == 0 && dy == 0) return self();
    return copyWith(VXAffineTransform::translation(dx, dy), domainOfDefinition()->offsetByX(dx, dy));
}

Ref<VXImage> VXImage::createScaledImage(double sx, double sy) const {
    if (sx == 1 && sy == 1) return self();
    return copyWith(VXAffineTransform::scale(sx, sy), domainOfDefinition()->scaleByX(sx, sy));
}

Ref<VXImage> VXImage::createScaledImage(double sx, double sy, double cx, double cy) const {
    if (cx == 0 && cy == 0) return createScaledImage(sx, sy);
    if (sx == 1 && sy == 1) return self();
    // Moves the centre to the origin, scales, and moves it back. With sx = 2 and cx = 100, x = 150
    // goes to 50, 100 and then 200, while x = 100 stays put. The domain below goes through the
    // same three steps and must stay in step with the matrix.
    VXAffineTransform n = VXAffineTransform::concat(
        VXAffineTransform::concat(VXAffineTransform::translation(-cx, -cy), VXAffineTransform::scale(sx, sy)),
        VXAffineTransform::translation(cx, cy));
    return copyWith(n, domainOfDefinition()->offsetByX(-cx, -cy)->scaleByX(sx, sy)->offsetByX(cx, cy));
}

Ref<VXImage> VXImage::createRotatedImage(double degrees) const {
    // Just an exact 0 is taken as no rotation; 360 degrees goes through the matrix and yields a
    // new image.
    if (degrees == 0) return self();
    VXAffineTransform n = VXAffineTransform::rotation(degrees * kPi / 180);
    return copyWith(n, domainOfDefinition()->transformWith(&n));
}

Ref<VXImage> VXImage::createRotatedImage(double degrees, double cx, double cy) const {
    if (cx == 0 && cy == 0) return createRotatedImage(degrees);
    if (degrees == 0) return self();
    // The same order as for scaling about a point: centre to the origin, rotate in radians, and
    // back. The domain is carried along by the finished matrix instead of step by step.
    VXAffineTransform n =
        VXAffineTransform::concat(VXAffineTransform::concat(VXAffineTransform::translation(-cx, -cy),
                                                            VXAffineTransform::rotation(degrees * kPi / 180)),
                                  VXAffineTransform::translation(cx, cy));
    return copyWith(n, domainOfDefinition()->transformWith(&n));
}

// The rectangle is in the image's own, already transformed coordinates. Cropping a 100 × 100 image
// at the origin to x 50.2, y 0, width 100, height 40 snaps x to 50 to 151 and then cuts it to the
// domain, leaving 50 × 40 pixels at x = 50.
Ref<VXImage> VXImage::createCroppedImage(const DyRect& rect) const {
    DyRect r = snapOutward(rect);
    // Written as a negated comparison so that a NaN size is refused together with an empty one.
    if (!(r.size.width > 0) || !(r.size.height > 0)) return nullptr;
    Ref<VXRegion> domain = domainOfDefinition();
    if (!domain->isInfinite()) {
        DyRect bounds = domain->bounds();
        // A crop that covers the whole domain returns this image, and one that misses it returns
        // null. An infinite domain skips these tests, and the snapped rectangle is used alone.
        if (DyRectContainsRect(r, bounds)) return self();
        if (!domain->intersectsRect(r)) return nullptr;
        r = DyRectIntersection(r, bounds);
    }
    // The provider may offer a cheaper cropped version of itself; otherwise a general wrapper does
    // the cropping.
    Ref<VXImageProvider> cropped = provider_->createOptimizedProviderWithTransformation(transformation(), r);
    if (!cropped) cropped = VXCroppedImageProvider::make(provider_.get(), transformation(), r);
    // The new provider has already taken in the transformation, so the image is made without one;
    // passing it again would apply it twice.
    Ref<VXImage> image = makeWithProvider(cropped.get(), nullptr);
    forwardMetadataToObject(image.get());
    return image;
}

bool VXImage::equalValues(const VXImage* a, const VXImage* b) {
    if (a == b) return true;
    // Providers are compared by identity, so two images opened separately from the same data are
    // unequal. Two null images are equal.
    if (!a || !b || a->provider() != b->provider()) return false;
    const VXAffineTransform *ta = a->transformation(), *tb = b->transformation();
    // Presence is tested first because VXEqualTransformations would treat a missing transformation
    // and an all-zero one as equal.
    if ((ta == nullptr) != (tb == nullptr) || (ta && !VXEqualTransformations(ta, tb))) return false;
    return a->domainOfDefinition()->dyRect() == b->domainOfDefinition()->dyRect() &&
           a->allMetadata() == b->allMetadata();
}

std::string VXImage::description() const {
    Ref<VXRegion> domain;
    try {
        domain = domainOfDefinition();
    } catch (const std::exception&) {
        // A provider without a domain still describes itself.
    }
    std::string transform = VXStringFromTransformation(transformation());
    return KsFormat("<%@ = %p | provider = %@ | DOD = %@ | transform = %@ | properties = %@>", className(),
                    static_cast<const void*>(this), static_cast<const KsObject*>(provider_.get()),
                    static_cast<const KsObject*>(domain.get()), transform.empty() ? "(null)" : transform,
                    KsValue(allMetadata()));
}

Ref<VXImagePixelBuffer> VXImage::createPixelBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                             const DyRect& bounds, DyColorSpace* colorSpace,
                                                             const KsDictionary* options) const {
    if (!manager)
        GFThrowException(this, "createPixelBufferForManager:withFormat:bounds:colorSpace:options:", KsGenericException,
                         "Argument \"%s\" cannot be null", "manager");
    // The provider and the transformation are passed as pointers into this image, so the image
    // must stay alive during the call.
    return manager->createPixelBufferFromProvider(provider_.get(), format, transformation(), bounds, colorSpace,
                                                  options);
}

KsValue VXImage::createRepresentationOfType(const std::string& type, VXImageManager* manager,
                                            const KsDictionary* options) const {
    // The manager is passed on without the null test that the two buffer methods make.
    return VXImageCreateRepresentation(this, type, manager, options);
}

Ref<VXImageTextureBuffer> VXImage::createTextureBufferForManager(VXImageManager* manager, VXPixelFormat* format,
                                                                 uint32_t target, const DyRect& bounds,
                                                                 DyColorSpace* colorSpace,
                                                                 const KsDictionary* options) const {
    if (!manager)
        GFThrowException(this, "createTextureBufferForManager:withFormat:target:bounds:colorSpace:options:",
                         KsGenericException, "Argument \"%s\" cannot be null", "manager");
    return manager->createTextureBufferFromProvider(provider_.get(), format, target, transformation(), bounds,
                                                    colorSpace, options);
}
