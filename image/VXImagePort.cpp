/*
 * Carries images through ports and turns other values into images on the way in. setValue decodes
 * data or builds an image from another source, while setStateValue accepts only data or null.
 * Images decoded from data keep their original bytes as "rawData" metadata, which stateValue
 * prefers over encoding again.
 */
#include "image/VXImagePort.h"

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "runtime/VXProxyPort.h"

KS_DEFINE_CLASS(VXImagePort, VXObjectPort, ksFactory<VXImagePort>())
KS_REGISTER_CLASS(VXImagePort)
KS_DEFINE_CLASS(VXMultiplexerImagePort, VXImagePort, ksFactory<VXMultiplexerImagePort>())
KS_REGISTER_CLASS(VXMultiplexerImagePort)

namespace {

// An image decoded from `data` (the bytes of `value`), keeping those bytes so that the port can
// save them again; null when no provider reads them.
Ref<VXImage> imageKeepingData(const KsValue& value, const KsBytes& data) {
    Ref<VXImage> image = VXImage::makeWithData(data, nullptr);
    if (image) image->setMetadata(value, "rawData", false);
    return image;
}

}  // namespace

VXImagePort::VXImagePort() = default;
KsClass* VXImagePort::objectClass() const { return VXImage::staticClass(); }
VXImage* VXImagePort::imageValue() const { return rawValue().getIfObject<VXImage>(); }

// Unlike setValue this converts nothing: the value goes straight to setObject, and a refusal
// raises.
void VXImagePort::setImageValue(const KsValue& image) {
    if (!setObject(image))
        GFThrowException(this, "setImageValue:", KsInvalidArgumentException, "setObject: failed with %@", image);
}

bool VXImagePort::acceptValuesOfClass(const std::string& className) const {
    // Data is accepted although it is no image, because setValue decodes it.
    return className == "KsData" || VXObjectPort::acceptValuesOfClass(className);
}

bool VXImagePort::setValue(const KsValue& value) {
    if (value.isNull() || isInstance(value)) return setObject(value);
    Ref<VXImage> image;
    if (const KsBytes* data = value.getIfData()) {
        image = imageKeepingData(value, *data);
    } else {
        image = VXImage::createImageWithSource(value, nullptr);
    }
    // A failed conversion leaves the port's present value in place.
    if (!image) return false;
    return setObject(KsValue(image));
}

std::optional<KsValue> VXImagePort::stateValue() const {
    VXImage* image = imageValue();
    if (!image) return std::nullopt;
    // Returning the kept bytes avoids a new encoding, so saving and loading repeatedly does not
    // alter the image data.
    if (std::optional<KsValue> raw = image->metadataForKey("rawData"); raw && raw->isData()) return raw;
    KsDictionary options{{"imageManager.hint.quality", 1}};
    if (std::optional<KsBytes> data = VXImageCreateImageData(image, VXImageSharedSoftwareManager(), &options))
        return KsValue::data(std::move(*data));
    GFLog("%@: Failed serializing image", this);
    return std::nullopt;
}

bool VXImagePort::setStateValue(const KsValue& value) {
    if (value.isNull()) return setObject(KsValue());
    const KsBytes* data = value.getIfData();
    if (!data) return false;
    Ref<VXImage> image = imageKeepingData(value, *data);
    return image && setObject(KsValue(image));
}

// The proxy's image accessors forward to an image port, so they are defined beside it.
VXImage* VXProxyPort::imageValue() const {
    // A null or non-image original makes the cast null, so the getter answers null and the setter
    // below does nothing.
    auto* p = dynamic_cast<VXImagePort*>(FindOriginalPort(original()));
    return p ? p->imageValue() : nullptr;
}
void VXProxyPort::setImageValue(const KsValue& v) {
    if (auto* p = dynamic_cast<VXImagePort*>(FindOriginalPort(original()))) p->setImageValue(v);
}
