#include "image/VXImageArchiving.h"

#include <mutex>

#include "graph/GFLog.h"
#include "image/VXImage.h"
#include "image/VXImageExporter.h"
#include "image/VXImageManager.h"
#include "image/VXProvider_Drawry.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/plist/KsKeyedArchiver.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"

const char* const kVXImageMetadataRawData = "rawData";

namespace {

// The branch must mirror encodeWithCoder: keyed coders use "data", others take the next object in
// sequence. A missing, non-data or empty value ends in null.
Ref<VXImage> decode(KsCoder& coder) {
    KsValue data = coder.allowsKeyedCoding() ? coder.decodeObjectForKey("data") : coder.decodeObject();
    const KsBytes* bytes = data.getIfData();
    Ref<VXImage> image = bytes && !bytes->empty() ? VXImage::makeWithData(*bytes, nullptr) : nullptr;
    if (!image) GFLog("Failed deserializing VXImage from KsCoder");
    return image;
}

// What the image class's factory makes: it stands in for the image being decoded.
class VXImageDecoder final : public KsObject, public KsCoding {
    KS_DECLARE_CLASS(VXImageDecoder)
public:
    void encodeWithCoder(KsCoder&) const override {}
    Ref<KsObject> initWithCoder(KsCoder& coder) override { return Ref<KsObject>(decode(coder)); }
};
KS_DEFINE_CLASS(VXImageDecoder, KsObject, nullptr)

}  // namespace

KsClass::Factory VXImageDecodingFactory() {
    return [] { return Ref<KsObject>(makeRef<VXImageDecoder>()); };
}

void VXImage::encodeWithCoder(KsCoder& coder) const {
    KsValue data;
    // A raw value of another kind is ignored, so the PNG path below runs instead.
    if (std::optional<KsValue> raw = metadataForKey(kVXImageMetadataRawData); raw && raw->isData()) data = *raw;
    if (data.isNull()) {
        KsDictionary options{{"data.type", kDyImageTypePNG}, {"imageManager.hint.quality", 1}};
        if (std::optional<KsBytes> png = VXImageCreateImageData(this, VXImageSharedSoftwareManager(), &options))
            data = KsValue::data(std::move(*png));
    }
    if (data.isNull()) GFLog("%@: Failed serializing VXImage for KsCoder", description());
    // A null value is written too, so a sequential coder still gets its one object; decode answers
    // null for it.
    if (coder.allowsKeyedCoding())
        coder.encodeObject(data, "data");
    else
        coder.encodeObject(data);
}

Ref<KsObject> VXImage::initWithCoder(KsCoder& coder) { return Ref<KsObject>(decode(coder)); }

std::optional<KsBytes> VXImageArchivedData(const VXImage* image) {
    if (!image) return std::nullopt;
    return KsKeyedArchiver::archivedDataWithRootObject(KsValue(Ref<KsObject>(const_cast<VXImage*>(image))));
}

Ref<VXImage> VXImageUnarchive(const KsBytes& data) {
    Ref<KsError> error;
    std::optional<KsValue> root = KsKeyedUnarchiver::unarchiveObjectWithData(data, {VXImage::staticClass()}, &error);
    if (!root) return nullptr;
    return Ref<VXImage>(root->getIfObject<VXImage>());
}
