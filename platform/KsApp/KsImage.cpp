/*
 * Decodes image files into bitmap representations, picks among them by pixel count and writes them
 * out as TIFF. The data and file makers meet in imageFromSource, and the resource maker goes
 * through the file maker, so they share its rules for size and failure. Drawing goes into a
 * separate bitmap between lockFocus and unlockFocus; the representations stay as they are until
 * unlockFocus swaps them for that bitmap.
 */
#include "platform/KsApp/KsImage.h"

#include <algorithm>
#include <cmath>

#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/files/KsBundle.h"

KS_DEFINE_CLASS(KsImage, KsObject, nullptr)
KS_REGISTER_CLASS(KsImage)

KsImage::~KsImage() = default;

namespace {

Ref<KsImage> imageFromSource(const DyImageSource* source) {
    if (!source) return nullptr;
    // The empty size lets addRepresentation take the size of the first representation that could
    // be made; images that give none are skipped.
    Ref<KsImage> image = KsImage::makeWithSize(DySize{});
    for (size_t i = 0, count = DyImageSourceGetCount(source); i < count; ++i) {
        DyImageDecodeOptions options;
        options.allowFloat = true;
        Ref<DyImage> decoded = DyImageSourceCreateImageAtIndex(source, i, options);
        Ref<KsBitmapImageRep> rep = KsBitmapImageRep::makeWithDyImage(decoded.get());
        if (rep) image->addRepresentation(rep.get());
    }
    // A source that yields no representation gives null, not an empty image.
    return image->representations().empty() ? nullptr : image;
}

}  // namespace

Ref<KsImage> KsImage::makeWithSize(DySize size) {
    Ref<KsImage> image = Ref<KsImage>::adopt(new KsImage());
    image->size_ = size;
    return image;
}

Ref<KsImage> KsImage::makeWithData(const KsBytes& data) {
    Ref<DyImageSource> source = DyImageSourceCreateWithData(data);
    return imageFromSource(source.get());
}

Ref<KsImage> KsImage::makeWithContentsOfFile(const std::string& path) {
    Ref<DyImageSource> source = DyImageSourceCreateWithPath(path);
    return imageFromSource(source.get());
}

Ref<KsImage> KsImage::makeWithResource(const KsBundle* bundle, const std::string& name) {
    if (!bundle || name.empty()) return nullptr;
    std::optional<std::string> path;
    const size_t dot = name.rfind('.');
    // The dot needs text on both sides: "icon.png" is looked up as "icon" of type "png", while
    // ".png" and "icon." skip this step.
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size())
        path = bundle->pathForResource(name.substr(0, dot), name.substr(dot + 1));
    // Also reached when the name's own extension found nothing, so "photo.v2" can still match a
    // resource "photo.v2" of type "png".
    for (const char* type : {"png", "tiff", "tif", "jpg", "jpeg", "gif", "bmp"}) {
        if (path) break;
        path = bundle->pathForResource(name, type);
    }
    return path ? makeWithContentsOfFile(*path) : nullptr;
}

std::string KsImage::description() const {
    return KsFormat("<%@ = %p | size = {%g, %g} | %u representations>", className(), static_cast<const void*>(this),
                    size_.width, size_.height, uint64_t(reps_.size()));
}

bool KsImage::isValid() const { return !reps_.empty() && size_.width > 0 && size_.height > 0; }

void KsImage::addRepresentation(KsImageRep* rep) {
    if (!rep || std::find(reps_.begin(), reps_.end(), rep) != reps_.end()) return;
    // Both dimensions must be unset: a size of 100 by 0 is kept.
    if (reps_.empty() && size_.width <= 0 && size_.height <= 0) size_ = rep->size();
    reps_.emplace_back(rep);
}

void KsImage::removeRepresentation(KsImageRep* rep) {
    // The size stays, even when the last representation goes.
    reps_.erase(std::remove(reps_.begin(), reps_.end(), rep), reps_.end());
}

// With bitmaps of 16, 32 and 64 pixels square, a request for 20 by 20 gives the 32 one and a
// request for 100 by 100 gives the 64 one. The comparisons are strict, so of equal areas the
// earlier representation wins.
KsImageRep* KsImage::bestRepresentationForPixelSize(DySize pixels) const {
    KsImageRep* covering = nullptr;
    KsImageRep* largest = nullptr;
    auto area = [](const KsImageRep* r) { return double(r->pixelsWide()) * double(r->pixelsHigh()); };
    for (const Ref<KsImageRep>& rep : reps_) {
        if (!largest || area(rep.get()) > area(largest)) largest = rep.get();
        const bool covers = double(rep->pixelsWide()) >= pixels.width && double(rep->pixelsHigh()) >= pixels.height;
        if (covers && (!covering || area(rep.get()) < area(covering))) covering = rep.get();
    }
    return covering ? covering : largest;
}

DyContext* KsImage::lockFocus() {
    if (focus_) return nullptr;
    const double w = std::ceil(size_.width), h = std::ceil(size_.height);
    // Written as a negation so that a NaN dimension fails too. It comes first because the
    // conversions to unsigned need values that are not negative.
    if (!(w >= 1 && h >= 1) || !DyImageSizeAllowed(uint64_t(w), uint64_t(h))) return nullptr;
    // Premultiplied RGBA in memory order, which the representation describes without conversion.
    Ref<KsBitmapImageRep> rep =
        KsBitmapImageRep::make(nullptr, size_t(w), size_t(h), 8, 4, true, false, kKsCalibratedRGBColorSpace, 0, 0, 0);
    if (!rep) return nullptr;
    Ref<DyColorSpace> space = rep->createDyColorSpace();
    Ref<DyContext> context = DyBitmapContextCreate(rep->bitmapData(), rep->pixelsWide(), rep->pixelsHigh(), 8,
                                                   rep->bytesPerRow(), space.get(), kDyImageAlphaPremultipliedLast);
    if (!context) return nullptr;
    // The current picture is drawn in first, so new drawing adds to it. It covers the exact size,
    // not the rounded one: 10.5 of 11 columns for a width of 10.5.
    if (KsImageRep* best = bestRepresentationForPixelSize(DySizeMake(w, h))) {
        if (Ref<DyImage> current = best->createDyImage())
            DyContextDrawImage(context.get(), DyRectMake(0, 0, size_.width, size_.height), current.get());
    }
    // Stored only after every step has succeeded, so a failed call leaves the focus unlocked. The
    // caller gets a borrowed pointer and must not use it after unlockFocus.
    focus_ = context;
    focusRep_ = rep;
    return focus_.get();
}

void KsImage::unlockFocus() {
    if (!focus_) return;
    // The context writes its changes back into the representation's memory after every operation.
    focus_ = nullptr;
    // The bitmap has whole pixels, so it is given the image's exact size, for example 10.5 points
    // across 11 pixels.
    focusRep_->setSize(size_);
    // Releases the old representations; plain pointers to them got earlier may no longer be valid.
    reps_.clear();
    reps_.emplace_back(focusRep_);
    focusRep_ = nullptr;
}

Ref<DyImage> KsImage::createDyImageForProposedRect(DyRect* proposedRect) const {
    DyRect rect = proposedRect ? *proposedRect : DyRect{};
    if (DyRectIsEmpty(rect)) {
        rect = DyRectMake(0, 0, size_.width, size_.height);
        if (proposedRect) *proposedRect = rect;
    }
    // Only the rectangle's size plays a part, and only in the choice: the image returned is not
    // cropped or scaled to it.
    KsImageRep* best = bestRepresentationForPixelSize(rect.size);
    return best ? best->createDyImage() : nullptr;
}

KsBytes KsImage::TIFFRepresentation() const {
    // Collected first because the destination is told the page count when it is created. A bitmap
    // that gives no image is left out here, but a page that fails to be added below makes the
    // whole result empty.
    std::vector<Ref<DyImage>> pages;
    for (const Ref<KsImageRep>& rep : reps_)
        if (rep->isKindOf<KsBitmapImageRep>())
            if (Ref<DyImage> image = rep->createDyImage()) pages.push_back(image);
    if (pages.empty()) return {};
    Ref<DyImageDestination> destination = DyImageDestinationCreateWithData("public.tiff", pages.size());
    if (!destination) return {};
    for (const Ref<DyImage>& page : pages)
        if (!DyImageDestinationAddImage(destination.get(), page.get())) return {};
    if (!DyImageDestinationFinalize(destination.get())) return {};
    const KsBytes* data = DyImageDestinationGetData(destination.get());
    return data ? *data : KsBytes();
}
