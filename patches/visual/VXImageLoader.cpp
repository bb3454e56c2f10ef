/*
 * Decodes the image bytes a patch holds and puts the result on an output port the patch makes
 * itself, as one image or as a structure of all images. The work is in updateOutput: setup runs
 * it, and the setters run it again while the patch is rendering, so execute has nothing left to
 * do. Before decoding, the declared size is charged to an account found through the context; a
 * failed decode and cleanup both give it back. The all-images flag decides which of two port keys
 * is looked up, so flag and port must change together.
 */
#include "patches/visual/VXImageLoader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>

#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImagePort.h"
#include "image/VXProvider_Drawry.h"
#include "patches/visual/VXImageAccountPrivate.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsFileManager.h"
#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXImageLoader)

namespace {

// The value of OpenGL's GL_TEXTURE_2D, which readState stores when a saved state names that
// target.
constexpr uint32_t kTexture2D = 0x0DE1;
const char* const kImageKey = "outputImage";
const char* const kImagesKey = "outputImages";

std::string lowercase(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold in non-ASCII names.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The text after the last dot of the last path component, without the dot. "a/b.tar.gz" gives
// "gz", while "a.b/c" gives nothing because its dot comes before the last slash.
std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string baseNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A dot in first place does not start an extension here, so ".png" stays ".png"; "a/b.tar.gz"
    // becomes "b.tar".
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::optional<KsDictionary> attributesAt(const std::optional<KsDictionary>& attributes, const char* key) {
    const KsDictionary* d = attributes ? attributes->findDict(key) : nullptr;
    return d ? std::optional<KsDictionary>(*d) : std::nullopt;
}

// Whether the first image of the data is grey.
bool firstImageIsMonochrome(const KsBytes& data) {
    Ref<DyImageSource> source = DyImageSourceCreateWithData(data);
    DyImageProperties properties;
    return source && DyImageSourceGetCount(source.get()) > 0 &&
           DyImageSourceCopyPropertiesAtIndex(source.get(), 0, &properties) &&
           properties.colorModel == DyColorSpaceModel::Monochrome;
}

}  // namespace

void VXImageLoader::setCompositionImageBytesForTesting(uint64_t bytes) { VXImageAccount::setLimitForTesting(bytes); }

// Writes metadata just for settings that differ from the defaults, so an image with color
// correction on, no target and no levels is left untouched.
void VXImageSourceDecoration::apply(VXImage* image) const {
    if (!image) return;
    if (!colorCorrection) image->setMetadata(KsValue(true), "disableColorMatching", true);
    if (textureTarget) image->setMetadata(KsValue(int64_t(textureTarget)), "textureTarget", true);
    if (mipmapLevels) image->setMetadata(KsValue(mipmapLevels, KsNumberType::UInt64), "textureLevels", true);
}

void VXImageSourceDecoration::readState(const KsDictionary& state) {
    // A state without a "target" string leaves the current target as it is; the same goes for a
    // missing or non-numeric level count below.
    if (const std::string* target = state.findString("target"))
        textureTarget = *target == "GL_TEXTURE_2D" ? kTexture2D : 0;
    if (const KsValue* levels = state.find("mipmapLevels"); levels && levels->isNumeric()) {
        const double n = levels->doubleValue();
        // Fractions are cut off and anything outside 0 to 64 (both ends excluded) means no levels:
        // 3.7 gives 3, while 64, -1 and 0.5 give 0. The range test also keeps the conversion to an
        // integer defined.
        mipmapLevels = n > 0 && n < 64 ? uint64_t(n) : 0;
    }
}

void VXImageLoader::defineProperties() {
    // The static initializer registers the properties once per process, however many loaders call
    // this.
    static const bool defined = [] {
        KsProperties<VXImageLoader>(VXImageLoader::staticClass())
            .add(
                "colorCorrection", [](const VXImageLoader& p) { return KsValue(p.colorCorrection()); },
                [](VXImageLoader& p, const KsValue& v) { p.setColorCorrection(v.boolValue()); })
            .add(
                "allImages", [](const VXImageLoader& p) { return KsValue(p.allImages()); },
                [](VXImageLoader& p, const KsValue& v) { p.setAllImages(v.boolValue()); })
            .add(
                "fillBackground", [](const VXImageLoader& p) { return KsValue(p.fillBackground()); },
                [](VXImageLoader& p, const KsValue& v) { p.setFillBackground(v.boolValue()); });
        return true;
    }();
    (void)defined;
}

bool VXImageLoader::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // The base class must be initialized first, since the port is created on the patch; a loader
    // without its port counts as a failed initialization.
    createOutputPort();
    return outputPort() != nullptr;
}

VXPort* VXImageLoader::outputPort() const {
    // The lookup follows the flag of the moment, so it gives null between the removal of one port
    // and the creation of the other.
    return dynamic_cast<VXPort*>(portForKey(allImages_ ? kImagesKey : kImageKey));
}

void VXImageLoader::createOutputPort() {
    const std::optional<KsDictionary> attributes = xmlAttributes();
    if (allImages_)
        createOutputWithPortClass(VXStructurePort::staticClass(), std::string(kImagesKey),
                                  attributesAt(attributes, "_imagesAttributes"));
    else
        createOutputWithPortClass(VXImagePort::staticClass(), std::string(kImageKey),
                                  attributesAt(attributes, "_imageAttributes"));
}

namespace {

// Why data gives no image, as the decoders say: a type they do not know, a damaged header, or a
// first image that cannot be decoded.
std::string undecodable(const KsBytes& data) {
    // Runs after a decode has already failed and decodes again just to learn the reason. If the
    // first image can be created here, the fault lay in a later step, hence "cannot be drawn".
    Ref<KsError> error;
    if (Ref<DyImageSource> source = DyImageSourceCreateWithData(data, &error)) {
        if (DyImageSourceGetCount(source.get()) == 0) return "the data holds no image";
        if (DyImageSourceCreateImageAtIndex(source.get(), 0, {}, &error)) return "the image cannot be drawn";
    }
    return error ? error->localizedDescription() : "the data is not an image of a known type";
}

}  // namespace

// Rebuilds the output from the stored bytes. Each failure path empties the port, so an old image
// never stays visible after its data or flags have changed; having no data empties it too but
// counts as success.
bool VXImageLoader::updateOutput(VXContext* context) {
    KsDictionary options;
    if (fillBackground_) options.set(kVXProviderDrawryBackgroundColor, KsValue(KsArray{KsValue(1.0), KsValue(1.0)}));
    VXPort* port = outputPort();
    auto* single = dynamic_cast<VXImagePort*>(port);
    auto* all = dynamic_cast<VXStructurePort*>(port);
    VXImageAccount* account = VXImageAccount::of(context, imageData_.has_value());
    // The loader's earlier charge is returned before the new one is made; otherwise replacing an
    // image would count both the old and the new one against the limit.
    if (account) account->giveBack(this);
    if (!imageData_) {
        if (single) single->setImageValue(KsValue());
        if (all) all->setStructureValue(KsValue());
        return true;
    }
    // Charged before decoding, so an image beyond the limit is refused without its pixels being
    // unpacked. Data that declares no size is charged as 0, and without an account there is no
    // limit.
    if (account && !account->charge(this, VXImageDeclaredDecodedBytes(*imageData_, allImages_).value_or(0))) {
        if (single) single->setImageValue(KsValue());
        if (all) all->setStructureValue(KsValue());
        return false;
    }
    if (!allImages_) {
        Ref<VXImage> image = VXImage::makeWithData(*imageData_, fillBackground_ ? &options : nullptr);
        if (!image) {
            if (account) account->giveBack(this);
            logMessage("Failed creating image(s) from data: %@", undecodable(*imageData_));
            if (single) single->setImageValue(KsValue());
            return false;
        }
        // The decoration goes on before the image reaches the port, so whoever reads the port sees
        // the metadata complete.
        decoration_.apply(image.get());
        if (single) single->setImageValue(KsValue(image));
        return true;
    }
    std::optional<std::vector<Ref<VXImage>>> images =
        VXImageCreateAllImagesFromData(*imageData_, fillBackground_ ? &options : nullptr);
    if (!images) {
        if (account) account->giveBack(this);
        logMessage("Failed creating image(s) from data: %@", undecodable(*imageData_));
        if (all) all->setStructureValue(KsValue());
        return false;
    }
    KsArray members;
    for (const Ref<VXImage>& image : *images) {
        decoration_.apply(image.get());
        members.push_back(KsValue(image));
    }
    if (all) all->setStructureValue(KsValue(VXStructure::makeWithMembers(members)));
    return true;
}

bool VXImageLoader::setup(VXContext* context) { return updateOutput(context); }

void VXImageLoader::cleanup(VXContext* context) {
    // The charge is made per rendering, so it ends here, and setup makes it anew when the patch is
    // next started.
    VXImageAccount::giveBackOn(context, this);
    VXPatch::cleanup(context);
}

bool VXImageLoader::execute(VXContext*, double, const KsDictionary&) { return true; }

void VXImageLoader::setImageData(const std::optional<KsBytes>& data) {
    // Equal bytes cause no state change and no second decoding.
    if (data == imageData_) return;
    imageData_ = data;
    stateUpdated();
    if (isRendering()) updateOutput(renderingContext());
}

void VXImageLoader::setImagePath(const std::optional<std::string>& path) {
    sourcePath_ = path ? std::optional<std::string>(KsString::abbreviatingWithTildeInPath(*path)) : std::nullopt;
    // A path set through this method may be reloaded; setState clears the same flag for a path it
    // restores. Passing no path clears both the path and the flag.
    pathChosen_ = sourcePath_.has_value();
}

bool VXImageLoader::reloadDataFromPath() {
    if (!sourcePath_) return false;
    if (!pathChosen_) {
        logMessage("Not reloading \"%@\": the path comes from the composition file, choose the file again",
                   *sourcePath_);
        return false;
    }
    // Goes through setImageData, so an unchanged file costs a read and a comparison but no
    // decoding.
    setImageData(KsFileManager::readFile(KsString::expandingTildeInPath(*sourcePath_)));
    return true;
}

void VXImageLoader::setColorCorrection(bool on) {
    if (on == decoration_.colorCorrection) return;
    decoration_.colorCorrection = on;
    if (isRendering()) updateOutput(renderingContext());
}

void VXImageLoader::setFillBackground(bool on) {
    if (on == fillBackground_) return;
    fillBackground_ = on;
    if (isRendering()) updateOutput(renderingContext());
}

void VXImageLoader::setAllImages(bool on) {
    if (on == allImages_) return;
    // The old port is deleted under its old key, so this must come before the flag flips; the new
    // port is made after it, because createOutputPort chooses by the flag.
    deleteOutputForKey(allImages_ ? kImagesKey : kImageKey);
    allImages_ = on;
    createOutputPort();
    if (isRendering()) updateOutput(renderingContext());
}

std::optional<KsDictionary> VXImageLoader::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    if (imageData_) state->set("imageData", KsValue::data(*imageData_));
    if (sourcePath_) state->set("imagePath", KsValue(*sourcePath_));
    std::vector<GFPort*> ports;
    // The port is made by the patch, so its state is saved explicitly here; if that fails, the
    // whole state is given up.
    if (VXPort* port = outputPort()) ports.push_back(port);
    if (!saveCustomOutputPortStates(ports, *state)) return std::nullopt;
    return state;
}

bool VXImageLoader::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    if (const std::string* path = state.findString("imagePath")) {
        sourcePath_ = KsString::abbreviatingWithTildeInPath(*path);
        pathChosen_ = false;
    }
    const KsValue* data = state.find("imageData");
    // A state without image data empties the loader rather than keeping the earlier bytes.
    setImageData(data && data->isData() ? std::optional<KsBytes>(*data->getIfData()) : std::nullopt);
    // When the state does not mention color correction, the first image decides: off for a grey
    // one, on for others and for no data. The data must therefore be in place before this line.
    if (!state.find("colorCorrection")) setColorCorrection(!(imageData_ && firstImageIsMonochrome(*imageData_)));
    decoration_.readState(state);
    std::vector<GFPort*> ports;
    if (VXPort* port = outputPort()) ports.push_back(port);
    if (!restoreCustomOutputPortStates(ports, state)) ok = false;
    return ok;
}

bool VXImageLoader::canInstantiateWithFile(const std::string& path) {
    // Judges by the name alone, without opening the file; "Photo.PNG" is looked up as "png".
    const std::string extension = lowercase(extensionOf(path));
    if (extension.empty()) return false;
    const std::vector<std::string>& known = VXImageFileExtensions();
    return std::find(known.begin(), known.end(), extension) != known.end();
}

Ref<VXImageLoader> VXImageLoader::instantiateWithFile(const std::string& path) {
    const std::string expanded = KsString::expandingTildeInPath(path);
    if (!canInstantiateWithFile(expanded)) return nullptr;
    std::optional<KsBytes> data = KsFileManager::readFile(expanded);
    if (!data || data->empty()) return nullptr;
    Ref<VXImageLoader> loader = GFNode::make<VXImageLoader>();
    if (!loader) return nullptr;
    loader->setImageData(data);
    // Setting the path this way marks it as chosen, so the new loader can reload its file.
    loader->setImagePath(expanded);
    loader->userInfo().set("name", KsValue(baseNameOf(expanded)));
    return loader;
}
