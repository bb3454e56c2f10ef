/*
 * Holds a picture that comes from a URL, from bytes or from pixels already decoded, and works out
 * its size, alpha and bitmap when they are asked for. The size comes from computeSize, which tries
 * the PVRTC and DDS containers, then a bitmap already there, then the file's properties, and
 * records in the flags that it is known. Pixels come from cacheBitmap, which asks a budget shared
 * by all the images before it decodes, either straight into a bitmap or by drawing a decoded
 * image. Bitmaps are swapped here through setBitmap, which keeps that budget's total right. Giving
 * an image another URL clears the flags, so that what was derived is worked out again.
 */
#include "engine/core/TVXImage.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/core/TVXFileLoading.h"
#include "engine/core/TVXImageContainersPrivate.h"
#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXResourceCache.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Dy/DyImageDestination.h"
#include "platform/Dy/DyImageSource.h"

const char* const kTVXImageSubImageKey = "subImage";

namespace {

// The info is a plain block from newInfo that owns its array of levels, so the array is released
// before the block is freed. Null afterwards means "not PVRTC" to TVXImageIsPVRTC, and makes a
// second call do nothing.
void freePVRTC(TVXImage* image) {
    if (!image->pvrtcInfo) return;
    TVXRelease(image->pvrtcInfo->levels);
    TVXFree(image->pvrtcInfo);
    image->pvrtcInfo = nullptr;
}

void freeDDS(TVXImage* image) {
    if (!image->ddsInfo) return;
    TVXRelease(image->ddsInfo->levels);
    TVXFree(image->ddsInfo);
    image->ddsInfo = nullptr;
}

template <class Info>
Info* newInfo() {
    auto* info = static_cast<Info*>(TVXMalloc(sizeof(Info)));
    if (!info) return nullptr;
    // The block comes uninitialised; zeroing it gives the reader defined fields before it fills
    // them in.
    std::memset(info, 0, sizeof(Info));
    info->levels = RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks).leak();
    return info;
}

// The new value is retained before the old one is released, in case the old one is all that keeps
// the new one alive. An unchanged pointer returns early and its count stays as it is.
template <class T>
void replace(T** field, T* value) {
    if (*field == value) return;
    TVXRetain(value);
    TVXRelease(*field);
    *field = value;
}

// What the engine's images hold decoded, all together: a bitmap counts three times its pixels (its
// own, the copy an image provider draws from, and the texture made of it), and none is decoded
// that would take the sum past the limit.
constexpr uint64_t kDecodedCopies = 3;
// 2 GiB. At 4 bytes a pixel counted three times, a pixel costs 12 bytes, so this is room for about
// 178.9 million pixels over all the images, for instance one of 13377 x 13377.
constexpr uint64_t kDecodedBytesLimit = uint64_t(2) << 30;
std::atomic<uint64_t> gDecodedBytesLimit{kDecodedBytesLimit};
std::atomic<uint64_t> gDecodedBytesHeld{0};

// A 1024 x 1024 image costs 1024 * 1024 * 4 * 3 = 12582912 bytes, or 12 MiB. The negated tests
// also catch NaN, which costs nothing. Converting a double beyond the range of uint64_t is
// undefined, so anything from 1.8e19 up, just under 2^64, becomes the largest value instead.
uint64_t chargeOf(double w, double h) {
    if (!(w > 0) || !(h > 0)) return 0;
    const double bytes = std::ceil(w) * std::ceil(h) * 4 * kDecodedCopies;
    return bytes >= 1.8e19 ? UINT64_MAX : uint64_t(bytes);
}
uint64_t chargeOf(DyContext* bitmap) {
    return bitmap ? chargeOf(double(DyBitmapContextGetWidth(bitmap)), double(DyBitmapContextGetHeight(bitmap))) : 0;
}

// The image keeps what it charged, so that the account gives back exactly that, whoever set the
// bitmap it replaces.
void setBitmap(TVXImage* image, DyContext* bitmap) {
    if (image->bitmap == bitmap) return;
    // The old charge is read before it is overwritten. The new one is added to the total before
    // the old one is taken off, so another thread may for a moment see too much held, but not too
    // little.
    const uint64_t was = image->decodedCharge, now = chargeOf(bitmap);
    replace(&image->bitmap, bitmap);
    image->decodedCharge = now;
    gDecodedBytesHeld.fetch_add(now);
    gDecodedBytesHeld.fetch_sub(was);
}

// Whether `image` may be decoded at w × h pixels beside what the images hold; logs why not, once
// for each image.
bool mayDecode(TVXImage* image, double w, double h) {
    const uint64_t need = chargeOf(w, h), most = gDecodedBytesLimit.load(), held = gDecodedBytesHeld.load();
    // Written as a subtraction because held + need could wrap around; need <= most is tested first
    // so that the subtraction cannot. With the limit at 2048 MiB, an image that needs 12 MiB
    // passes while at most 2036 MiB are held.
    if (need <= most && held <= most - need) return true;
    // The flag silences the log and nothing else: the sum is worked out again on each call, so an
    // image refused once can still be decoded after others have given up their bitmaps.
    // TVXImageSetURL clears it.
    if (image->flags & kTVXImageDecodeRefused) return false;
    image->flags |= kTVXImageDecodeRefused;
    // The sizes are doubles and may be huge; capping them at 1e15 keeps the conversion to int64_t
    // within range.
    TVX_LOG_ERROR("Image of %i x %i pixels refused: the images of the scenes would hold more than %i MiB decoded",
                  int64_t(std::min(w, 1e15)), int64_t(std::min(h, 1e15)), int64_t(most >> 20));
    return false;
}

void imageFinalize(RfTypeRef object) {
    auto* image = TVXSelf<TVXImage>(object);
    // Posted before anything is torn down, so that observers still find the image's fields in
    // place.
    TVXPostLocalWillDieNotification(kTVXNotificationImageWillDie, object);
    freePVRTC(image);
    freeDDS(image);
    replace(&image->url, static_cast<KsURL*>(nullptr));
    TVXRelease(image->data);
    image->data = nullptr;
    // A lock left over is reported but does not keep the bitmap: the image gives it up in the next
    // step in any case.
    if (image->lockCount != 0) TVX_LOG_ERROR("potential memory smasher: locked bitmap being released");
    // Goes through setBitmap rather than a plain release, because that also takes the image's
    // charge off the shared total.
    setBitmap(image, nullptr);
    TVXEntityRfFinalize(object);
}

Ref<RfString> imageDescription(RfTypeRef object, RfDictionaryRef) {
    return RfStringCreateWithFormat(nullptr, nullptr, "<TVXImage retainCount:%d>", int(RfGetRetainCount(object)));
}
Ref<RfString> imageDebugDescription(RfTypeRef object) { return imageDescription(object, nullptr); }

const TVXTypeRecord kImageClass = {
    0, "TVXImage", nullptr, nullptr, imageFinalize, nullptr, nullptr, imageDescription, imageDebugDescription};

std::string lowerExtension(const KsURL* url) {
    std::string e = url ? url->pathExtension() : std::string();
    // The character is taken as unsigned because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

const uint8_t* bytesOf(RfTypeRef data) { return RfDataGetBytePtr(data); }
size_t lengthOf(RfTypeRef data) { return size_t(RfDataGetLength(data)); }

// The image's data, else the file's bytes kept as its data.
RfTypeRef loadData(TVXImage* image) {
    // The bytes read stay in image->data, so later steps take the image for one made from data:
    // openSource no longer goes to the file, and computeSize also tries DDS on them.
    if (!image->data && image->url) image->data = TVXCreateDataWithContentOfURL(image->url, nullptr).leak();
    return image->data;
}

Ref<DyImageSource> openSource(TVXImage* image) {
    // Data comes before the URL, so bytes already in memory are used rather than the file being
    // opened again.
    if (image->data) {
        const uint8_t* bytes = bytesOf(image->data);
        if (!bytes) return nullptr;
        return DyImageSourceCreateWithData(KsBytes(bytes, bytes + lengthOf(image->data)));
    }
    return image->url ? TVXCreateImageSourceWithURL(image->url) : nullptr;
}

// The size from the file's properties: upright, and with square pixels.
bool sizeFromSource(DyImageSource* source, TVXVector2* size) {
    DyImageProperties p;
    // A source whose properties cannot be read, or that gives a zero side, counts as 0 x 0 rather
    // than as a failure.
    if (!DyImageSourceCopyPropertiesAtIndex(source, 0, &p) || p.width == 0 || p.height == 0) {
        *size = {0, 0};
        return true;
    }
    float w = float(p.width), h = float(p.height);
    // Orientations 5 to 8 are the ones with a quarter turn, so the sides change places: 4000 x
    // 3000 stored with orientation 6 is 3000 x 4000 upright.
    if (p.orientation >= 5 && p.orientation <= 8) std::swap(w, h);
    TVXVector2 s = {w, h};
    const double dx = p.dpiWidth, dy = p.dpiHeight;
    // Unequal resolutions mean pixels that are not square. The side with the lower resolution is
    // stretched, and neither is shrunk: 100 x 100 at 72 dpi across and 144 dpi down becomes 200 x
    // 100.
    if (dx != dy && dx > 0.01) {
        if (dy > dx) s.x *= dy / dx;
        if (dx > dy) s.y *= dx / dy;
    }
    *size = s;
    return true;
}

// Computes the size once; `source`, when given, is the image source already open over the image.
TVXVector2 computeSize(TVXImage* image, DyImageSource* source) {
    // The flag decides, not the value, since 0 x 0 can be a settled answer as well as one still to
    // be found.
    if (image->flags & kTVXImageSizeKnown) return image->size;
    image->size = {0, 0};
    // Bytes in memory are tested for the container whatever the URL's extension. With a URL alone
    // the extension must ask for it, so that an ordinary file is not read whole just to learn its
    // size.
    if (image->data || lowerExtension(image->url) == "pvr" || lowerExtension(image->url) == "pvrtc") {
        RfTypeRef data = loadData(image);
        if (detail::tvxIsPVRTC(bytesOf(data), lengthOf(data))) {
            freePVRTC(image);
            image->pvrtcInfo = newInfo<TVXImagePVRTCInfo>();
            detail::TVXContainerImage read;
            if (image->pvrtcInfo && detail::tvxReadPVRTC(bytesOf(data), lengthOf(data), image->pvrtcInfo, &read)) {
                image->hasAlpha = read.hasAlpha;
                image->size = {double(read.width), double(read.height)};
                image->flags |= kTVXImageSizeKnown | kTVXImageAlphaKnown;
                return image->size;
            }
        }
    }
    if (image->data || lowerExtension(image->url) == "dds") {
        freeDDS(image);
        // The info has to exist before TVXLoadDDS runs, because that fills its levels and refuses
        // an image without one. When the load fails the info is freed again, so that TVXImageIsDDS
        // answers false.
        image->ddsInfo = newInfo<TVXImageDDSInfo>();
        if (TVXLoadDDS(image)) {
            image->flags |= kTVXImageSizeKnown | kTVXImageAlphaKnown;
            return image->size;
        }
        freeDDS(image);
    }
    // An image made from a DyImage has neither data nor a URL, so the bitmap is where its size
    // comes from. For others, a bitmap already there saves opening the file.
    if (image->bitmap) {
        image->size = {double(DyBitmapContextGetWidth(image->bitmap)), double(DyBitmapContextGetHeight(image->bitmap))};
        image->flags |= kTVXImageSizeKnown;
        return image->size;
    }
    Ref<DyImageSource> own = source ? Ref<DyImageSource>(source) : openSource(image);
    // Asked again next time: the file may appear.
    if (!own) return image->size;
    sizeFromSource(own.get(), &image->size);
    // Once the source has opened, the answer is kept even if it is 0 x 0.
    image->flags |= kTVXImageSizeKnown;
    return image->size;
}

// Decoded 8-bit RGBA as the file shows it: pixels turned by its orientation.
Ref<DyImage> upright(Ref<DyImage> image, int orientation) {
    // Pixels are handed back unturned when the orientation is 1 or outside 2 to 8, and also when
    // they are not 8-bit in four channels, since the turning works on whole 32-bit pixels.
    if (!image || orientation <= 1 || orientation > 8 || image->bitsPerPixel() != 32 || image->bitsPerComponent() != 8)
        return image;
    size_t ow = 0, oh = 0;
    KsBytes out = DyOrientPixels32(image->pixels().data(), image->width(), image->height(), image->bytesPerRow(),
                                   orientation, &ow, &oh);
    // A quarter turn swaps the sides, so the sides that come back, ow and oh, are used, with rows
    // packed at ow * 4 bytes. The layout and colour space carry over because pixels are moved, not
    // altered.
    return DyImageCreate(ow, oh, 8, 32, ow * 4, image->colorSpace(), image->bitmapInfo(), std::move(out));
}

Ref<DyImage> decodeFrom(DyImageSource* source) {
    if (!source || DyImageSourceGetCount(source) == 0) return nullptr;
    DyImageProperties p;
    DyImageSourceCopyPropertiesAtIndex(source, 0, &p);
    // Image 0 is used even when the source holds several.
    return upright(DyImageSourceCreateImageAtIndex(source, 0), p.orientation);
}

bool isSRGBOrDevice(const DyColorSpace* space) {
    if (!space || space->model() != DyColorSpaceModel::RGB) return false;
    return space->kind() == DyColorSpace::Kind::DeviceRGB || space->name() == kDyColorSpaceGenericRGB;
}

// 8-bit RGBA rows already at the bitmap's size go straight in (premultiplied where they are not);
// anything else is drawn.
void drawInto(DyContext* bitmap, const DyImage* image, size_t w, size_t h) {
    const DyImageAlphaInfo alpha = image->alphaInfo();
    // The copy below neither scales nor converts, so all of this must hold: the same size, four
    // 8-bit integer channels, the default byte order, which puts them in memory as red, green,
    // blue, alpha like the bitmap, and a colour space that needs no conversion.
    const bool plain = image->width() == w && image->height() == h && image->bitsPerComponent() == 8 &&
                       image->bitsPerPixel() == 32 && (image->bitmapInfo() & kDyBitmapByteOrderMask) == 0 &&
                       !(image->bitmapInfo() & kDyBitmapFloatComponents) && isSRGBOrDevice(image->colorSpace()) &&
                       (alpha == kDyImageAlphaLast || alpha == kDyImageAlphaPremultipliedLast ||
                        alpha == kDyImageAlphaNoneSkipLast || alpha == kDyImageAlphaNone);
    if (!plain) {
        DyContextDrawImage(bitmap, DyRect{{0, 0}, {double(w), double(h)}}, image);
        return;
    }
    uint8_t* out = static_cast<uint8_t*>(DyBitmapContextGetData(bitmap));
    const size_t outRow = DyBitmapContextGetBytesPerRow(bitmap);
    const uint8_t* in = image->pixels().data();
    for (size_t y = 0; y < h; ++y) {
        // Each side steps by its own row length, because rows may be padded and the two lengths
        // need not agree.
        const uint8_t* s = in + y * image->bytesPerRow();
        uint8_t* d = out + y * outRow;
        if (alpha == kDyImageAlphaPremultipliedLast) {
            std::memcpy(d, s, w * 4);
        } else if (alpha == kDyImageAlphaLast) {
            for (size_t x = 0; x < 4 * w; x += 4) {
                const unsigned a = s[x + 3];
                for (int c = 0; c < 3; ++c) {
                    // Multiplies by alpha / 255 with rounding and without a division. For colour
                    // 200 and alpha 128: 200 * 128 + 128 = 25728, plus 25728 >> 8 = 100 gives
                    // 25828, and 25828 >> 8 = 100. With both at 255 the result is 255, so opaque
                    // pixels come through unchanged.
                    const unsigned t = s[x + c] * a + 128;
                    d[x + c] = uint8_t((t + (t >> 8)) >> 8);
                }
                d[x + 3] = uint8_t(a);
            }
        } else {
            // In these layouts the fourth byte carries no alpha and may hold anything, so it is
            // set to 255; copied as it is, it could make the picture look transparent.
            for (size_t x = 0; x < 4 * w; x += 4) {
                d[x] = s[x], d[x + 1] = s[x + 1], d[x + 2] = s[x + 2];
                d[x + 3] = 255;
            }
        }
    }
}

// Alpha from the image's layout; a layout with alpha last is looked at: 254 and 255 are opaque.
bool alphaOf(DyImageAlphaInfo layout, DyContext* bitmap) {
    switch (layout) {
        case kDyImageAlphaNone:
        case kDyImageAlphaNoneSkipLast:
        case kDyImageAlphaNoneSkipFirst: return false;
        case kDyImageAlphaFirst:
        case kDyImageAlphaPremultipliedFirst:
        case kDyImageAlphaOnly: return true;
        // What is left is the layouts with alpha last. Many opaque pictures are stored that way,
        // so the pixels drawn into the bitmap decide: one alpha of 253 or less makes the answer
        // true and ends the scan.
        default: break;
    }
    const uint8_t* p = static_cast<const uint8_t*>(DyBitmapContextGetData(bitmap));
    const size_t w = DyBitmapContextGetWidth(bitmap), h = DyBitmapContextGetHeight(bitmap);
    const size_t row = DyBitmapContextGetBytesPerRow(bitmap);
    for (size_t y = 0; p && y < h; ++y) {
        const uint8_t* r = p + y * row;
        for (size_t x = 0; x < w; ++x)
            if (r[4 * x + 3] < 254) return true;
    }
    return false;
}

// The one pixel format of the bitmaps made here: 8-bit RGBA, premultiplied, in rows of w * 4
// bytes. drawInto writes this layout byte by byte and alphaOf reads byte 3 of each pixel, so a
// change here has to be followed in both.
Ref<DyContext> makeBitmap(size_t w, size_t h) {
    return DyBitmapContextCreate(nullptr, w, h, 8, w * 4, DyColorSpaceCreateDeviceRGB().get(),
                                 kDyImageAlphaPremultipliedLast);
}

// What decodeStraight tells cacheBitmap: after Decoded the bitmap is in place, after Failed the
// attempt is over and the image stays without one, and after NotTaken the slower way, decoding an
// image and drawing it, is tried.
enum class Straight { Decoded, Failed, NotTaken };

// A file whose image 0 needs neither turning nor resizing decodes straight into the bitmap, with
// the bytes drawing its decoded image would give. NotTaken leaves the image as it was, unless the
// size computed after the decode differs from the file's (which only sizes the image recorded
// itself can do).
Straight decodeStraight(TVXImage* image, DyImageSource* source) {
    DyImageProperties p;
    if (!source || DyImageSourceGetCount(source) == 0 || !DyImageSourceCopyPropertiesAtIndex(source, 0, &p) ||
        (p.orientation > 1 && p.orientation <= 8))
        return Straight::NotTaken;
    // A size already recorded, for instance by a resize, takes precedence over the file's.
    // Otherwise the size is worked out into a local variable, so that a NotTaken returned before
    // the decode has recorded nothing in the image.
    TVXVector2 expected = image->size;
    if (!(image->flags & kTVXImageSizeKnown)) sizeFromSource(source, &expected);
    // Turns down a file that has to be stretched or resized: 100 x 100 pixels with an upright size
    // of 200 x 100 must be drawn.
    if (size_t(expected.x) != p.width || size_t(expected.y) != p.height) return Straight::NotTaken;
    Ref<DyContext> bitmap = makeBitmap(p.width, p.height);
    if (!bitmap) return Straight::NotTaken;
    switch (DyImageSourceDecodeIntoBitmap(source, 0, bitmap.get())) {
        case DyImageDecodeResult::Declined: return Straight::NotTaken;
        case DyImageDecodeResult::Failed: return Straight::Failed;
        case DyImageDecodeResult::Decoded: break;
    }
    const TVXVector2 size = computeSize(image, source);
    if (size_t(size.x) != p.width || size_t(size.y) != p.height) return Straight::NotTaken;
    setBitmap(image, bitmap.get());
    // A file that declares no alpha is taken at its word; one that declares it has its decoded
    // pixels scanned by alphaOf.
    image->hasAlpha = alphaOf(p.hasAlpha ? kDyImageAlphaLast : kDyImageAlphaNoneSkipLast, bitmap.get());
    image->flags |= kTVXImageAlphaKnown;
    return Straight::Decoded;
}

// Decoding into the bitmap; `dyImage`, when given, is the image to draw, at its own size.
void cacheBitmap(TVXImage* image, Ref<DyImage> dyImage) {
    // A bitmap already there is kept, so repeated calls cost nothing and do not undo a resize.
    if (image->bitmap) return;
    Ref<DyImageSource> source;
    if (!dyImage) {
        source = openSource(image);
        // Decoding holds the image at the file's size, then at the size the image is drawn at.
        DyImageProperties p;
        if (source && DyImageSourceGetCount(source.get()) > 0 &&
            DyImageSourceCopyPropertiesAtIndex(source.get(), 0, &p)) {
            const TVXVector2 size = computeSize(image, source.get());
            // Both sizes are tested because either can be the larger one: a file of 8000 x 8000
            // may be shown at 100 x 100, or a small one stretched. The test comes before any pixel
            // is decoded, so a refused image costs no more than reading its properties.
            if (!mayDecode(image, double(p.width), double(p.height)) || !mayDecode(image, size.x, size.y)) return;
        }
        // Failed ends here as well: the same source is not tried a second time by the slower way.
        if (decodeStraight(image, source.get()) != Straight::NotTaken) return;
        dyImage = decodeFrom(source.get());
        if (!dyImage) return;
    }
    size_t w = dyImage->width(), h = dyImage->height();
    // With a source, the bitmap takes the image's size, and the drawing does the stretching or
    // resizing; an image handed in keeps its own size in pixels.
    if (source) {
        const TVXVector2 size = computeSize(image, source.get());
        w = size_t(size.x), h = size_t(size.y);
    }
    // Needed for an image handed in by the caller, and for a source whose properties could not be
    // read, as neither has been through the test above.
    if (!mayDecode(image, double(w), double(h))) return;
    // A zero side makes no bitmap and ends in the warning, as a failed allocation does.
    Ref<DyContext> bitmap = w && h ? makeBitmap(w, h) : nullptr;
    if (!bitmap) {
        TVX_LOG_WARNING("WARNING: NULL CONTEXT for image size:%d %d\n", int(w), int(h));
        return;
    }
    drawInto(bitmap.get(), dyImage.get(), w, h);
    setBitmap(image, bitmap.get());
    image->hasAlpha = alphaOf(dyImage->alphaInfo(), bitmap.get());
    image->flags |= kTVXImageAlphaKnown;
}

void resize(TVXImage* image, Ref<DyImage> dyImage, float width, float height) {
    // Negative sides become 0, since converting them to size_t would be undefined. Fractions are
    // cut off for the bitmap only: a width of 100.7 gives 100 pixels, while image->size below
    // keeps 100.7.
    const size_t w = size_t(std::max(width, 0.0f)), h = size_t(std::max(height, 0.0f));
    const TVXVector2 current = image->bitmap ? TVXVector2{double(DyBitmapContextGetWidth(image->bitmap)),
                                                          double(DyBitmapContextGetHeight(image->bitmap))}
                                             : image->size;
    if (current.x != double(w) || current.y != double(h) || !image->bitmap) {
        // Without an image from the caller, the present bitmap is the source of the pixels, or
        // else the data or the file, decoded.
        if (!dyImage) dyImage = TVXImageCopyDyImage(image);
        if (!dyImage) {
            TVX_LOG_ERROR("unable to get a DyImageRef from image");
        } else if (Ref<DyContext> bitmap =
                       w && h && mayDecode(image, double(w), double(h)) ? makeBitmap(w, h) : nullptr) {
            // drawInto scales when the sizes differ, and this sets how well. The old bitmap is
            // still held and counted at this point, so the budget must have room for both.
            DyContextSetInterpolationQuality(bitmap.get(), DyInterpolationQuality::High);
            drawInto(bitmap.get(), dyImage.get(), w, h);
            setBitmap(image, bitmap.get());
        }
    }
    // Recorded even when no bitmap could be made: a later cacheBitmap takes its size from here and
    // draws at it.
    image->size = {width, height};
    image->flags |= kTVXImageSizeKnown;
}

// ---- Serialisation ----

bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    auto* image = TVXSelf<TVXImage>(object);
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    // Embedded bytes win over a path. They are decoded at once, but a failure to decode does not
    // fail the document: the image is returned without a bitmap.
    if (const KsValue* data = d ? d->find("imageData") : nullptr; data && data->isData()) {
        TVXRelease(image->data);
        image->data = makeRef<RfData>(*data).leak();
        TVXImageCacheBitmap(image);
        return true;
    }
    const std::string* path = d ? d->findString("imageRelativePath") : nullptr;
    const KsValue* folderValue = options ? options->find(kTVXIOSerializationEnclosingFolderURLKey) : nullptr;
    const KsURL* folder = folderValue ? folderValue->getIfObject<KsURL>() : nullptr;
    // The path is relative, so it is of no use without the enclosing folder from the options;
    // lacking either one, the image counts as malformed below.
    if (path && folder) {
        Ref<KsURL> url = TVXCreateURLForStoredFilePath(folder, *path, options);
        // A path naming a folder, a device or another scheme, or in safe mode a file outside the
        // folder, is not read; the image stays empty.
        if (!url) {
            TVX_LOG_ERROR("While deserializing an image: %@ does not name an image file", *path);
            return true;
        }
        // The URL has to be set first, because the decoding reads from it; the image goes into the
        // shared cache under that URL once the decoding has been tried.
        TVXImageSetURL(image, url.get());
        TVXImageCacheBitmap(image);
        TVXResourceCacheAddResource(TVXResourceCacheGetSharedInstance(), url.get(), image);
        return true;
    }
    TVX_LOG_ERROR("While deserializing an image: no data and no path information (serialized data: %@)",
                  propertyList ? *propertyList : KsValue());
    TVXSetMalformedDocumentError(error);
    return false;
}

// Writes the image from the first source that applies: a reference to the file when the options
// ask for one, then the bytes it holds, then the contents of its file, then its bitmap. An image
// with none of these still gives a form, with just the entity's part.
KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* image = TVXSelf<TVXImage>(object);
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    const KsValue* folderValue = options ? options->find(kTVXIOSerializationEnclosingFolderURLKey) : nullptr;
    const KsURL* folder = folderValue ? folderValue->getIfObject<KsURL>() : nullptr;
    // The result says whether there was a folder to be relative to, not whether a path was
    // written: when no relative path can be formed, the key is left out.
    auto writeReference = [&] {
        if (!folder) return false;
        Ref<RfString> relative = TVXCopyRelativePathBetweenURLs(folder, image->url);
        if (const std::string* text = RfStringGetText(relative.get())) d.set("imageRelativePath", *text);
        return true;
    };
    const KsValue* keep = options ? options->find(kTVXIOCreatePropertyListShouldKeepReferencesToFilesOption) : nullptr;
    // When references are asked for, pixels are not embedded as a substitute: an image without a
    // URL, or a call without a folder, logs an error and returns the entity's part alone.
    if (keep && keep->boolValue()) {
        if (!image->url) {
            TVX_LOG_ERROR("Cannot serialized TVXImage as ref, image does not contains not URL. Bailing out.");
            return form;
        }
        if (!writeReference()) TVX_LOG_ERROR("Cannot serialize TVXImage as ref without the enclosing folder URL");
        return form;
    }
    // The original bytes are written as they are, not encoded again, so a container such as DDS
    // keeps its levels.
    if (const uint8_t* bytes = bytesOf(image->data)) {
        d.set("imageData", KsValue::data(bytes, lengthOf(image->data)));
        return form;
    }
    if (image->url) {
        // Only what opened as an image is embedded: a document must not carry away other files.
        Ref<RfData> contents = TVXCreateDataWithContentOfURL(image->url, nullptr);
        if (contents && TVXImageBytesHoldImage(bytesOf(contents.get()), lengthOf(contents.get()))) {
            d.set("imageData", static_cast<const KsValueObject*>(contents.get())->value());
        } else {
            TVX_LOG_WARNING("serialize TVXImage: %@ holds no image, not embedded", image->url);
            writeReference();
        }
        return form;
    }
    if (image->bitmap) {
        // There are no original bytes to write, so the pixels are wrapped in a TIFF file, which
        // comes back in through imageData like any other. If a step fails, the key is left out.
        Ref<DyImage> pixels = DyBitmapContextCreateImage(image->bitmap);
        Ref<DyImageDestination> tiff = DyImageDestinationCreateWithData(kDyImageTypeTIFF, 1);
        if (pixels && tiff && DyImageDestinationAddImage(tiff.get(), pixels.get()) &&
            DyImageDestinationFinalize(tiff.get()))
            d.set("imageData", KsValue::data(*DyImageDestinationGetData(tiff.get())));
        return form;
    }
    TVX_LOG_WARNING("serialize TVXImage: empty image");
    return form;
}

// initWithPropertyList has already loaded the image, so nothing is left to resolve in a later
// pass.
bool finalizeDeserialization(RfTypeRef, TVXLibraryRef, const KsValue*, Ref<KsError>*) { return true; }
void fillLibrary(RfTypeRef, TVXLibraryRef, const KsDictionary*) {}

// Each entry is given the address of a field, not a copy of its value, so the list is meant for an
// image that is still alive.
KsValue instanceVariables(RfTypeRef object) {
    auto* i = TVXSelf<TVXImage>(object);
    KsArray list;
    list.push_back(
        TVXInstanceVariableDescriptionMake("url", kTVXBaseTypePointer, &i->url, kTVXTypeSemanticObjectReference));
    list.push_back(
        TVXInstanceVariableDescriptionMake("bitmap", kTVXBaseTypePointer, &i->bitmap, kTVXTypeSemanticObjectReference));
    list.push_back(
        TVXInstanceVariableDescriptionMake("data", kTVXBaseTypePointer, &i->data, kTVXTypeSemanticObjectReference));
    list.push_back(
        TVXInstanceVariableDescriptionMake("lockCount", kTVXBaseTypeInt, &i->lockCount, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("hasAlpha", kTVXBaseTypeBool, &i->hasAlpha, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("size", kTVXBaseTypeVector2, &i->size, kTVXTypeSemanticValue));
    list.push_back(TVXInstanceVariableDescriptionMake("type", kTVXBaseTypeInt, &i->type, kTVXTypeSemanticValue));
    // This and ddsInfo are plain blocks from newInfo without a retain count, hence marked as
    // values, unlike the object pointers above.
    list.push_back(
        TVXInstanceVariableDescriptionMake("pvrtcInfo", kTVXBaseTypePointer, &i->pvrtcInfo, kTVXTypeSemanticValue));
    list.push_back(
        TVXInstanceVariableDescriptionMake("ddsInfo", kTVXBaseTypePointer, &i->ddsInfo, kTVXTypeSemanticValue));
    return list;
}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            fillLibrary};
const TVXIntrospectableTable kIntrospectable = {instanceVariables};

}  // namespace

RfTypeID TVXImageGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kImageClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

RfTypeID VXTVX_ImageGetTypeID() { return TVXImageGetTypeID(); }

// Zero brings back the default. Bitmaps already held stay, even above a lower limit, as the limit
// is looked at when something is about to be decoded.
void TVXImageSetDecodedBytesLimitForTesting(uint64_t bytes) {
    gDecodedBytesLimit.store(bytes ? bytes : kDecodedBytesLimit);
}

Ref<TVXImage> TVXImageCreate() {
    Ref<TVXImage> image = TVXTypeCreateInstance<TVXImageBody>(TVXImageGetTypeID());
    if (!image) return nullptr;
    // The tables are registered when the first image is created, not when the type ID is first
    // asked for. The once_flag lets threads that create images at the same time register them just
    // once.
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        TVXRegisterSerializableProtocol(TVXImageGetTypeID(), &kSerializable);
        TVXRegisterIntrospectableProtocol(TVXImageGetTypeID(), &kIntrospectable);
    });
    image->needsUnpremultiply = 1;
    image->type = kTVXImageType2D;
    return image;
}

// The file is not touched here, so a URL that leads nowhere still gives an image; that shows
// later, as a size of 0 x 0 and no bitmap.
Ref<TVXImage> TVXImageCreateWithURL(const KsURL* url) {
    Ref<TVXImage> image = TVXImageCreate();
    if (image) replace(&image->url, const_cast<KsURL*>(url));
    return image;
}

Ref<TVXImage> TVXImageCreateWithData(RfTypeRef data) {
    Ref<TVXImage> image = TVXImageCreate();
    if (image) {
        // The image holds its own reference to the data, which imageFinalize or TVXImageSetURL
        // releases. Decoding waits until it is needed.
        TVXRetain(data);
        image->data = data;
    }
    return image;
}

Ref<TVXImage> TVXImageCreateWithPath(const std::string& path) {
    Ref<KsURL> url = KsURL::fileURLWithPath(path, false);
    return url ? TVXImageCreateWithURL(url.get()) : nullptr;
}

Ref<TVXImage> TVXImageCreateWithType(uint32_t type) {
    Ref<TVXImage> image = TVXImageCreate();
    if (image) image->type = type;
    return image;
}

// The picture is drawn into the bitmap at once, because the image keeps neither the DyImage nor a
// URL to come back to. If the budget refuses it, the result is an image without a bitmap, not
// null.
Ref<TVXImage> TVXImageCreateWithDyImage(DyImage* dyImage) {
    if (!TVX_CHECK_ARGUMENT(dyImage)) return nullptr;
    Ref<TVXImage> image = TVXImageCreate();
    if (image) cacheBitmap(image.get(), Ref<DyImage>(dyImage));
    return image;
}

Ref<TVXImage> TVXImageCreateWithDyImageAndSize(DyImage* dyImage, float width, float height) {
    Ref<TVXImage> image = TVXImageCreateWithDyImage(dyImage);
    // Scales from the DyImage itself, not from the bitmap just made. That first bitmap has the
    // picture's full size, so the budget has to allow it too.
    if (image) resize(image.get(), Ref<DyImage>(dyImage), width, height);
    return image;
}

KsURL* TVXImageGetURL(TVXImage* image) { return TVX_CHECK_ARGUMENT(image) ? image->url : nullptr; }
RfTypeRef VXTVX_ImageGetData(TVXImage* image) { return TVX_CHECK_ARGUMENT(image) ? image->data : nullptr; }

TVXVector2 VXTVX_ImageGetSize(TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(image)) return {0, 0};
    return computeSize(image, nullptr);
}

bool VXTVX_ImageHasAlpha(TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(image)) return false;
    // The order matters: TVXImageIsPVRTC runs computeSize, which for a DDS image records the alpha
    // as well, so the flag tested next is up to date and nothing is decoded for it.
    if (!TVXImageIsPVRTC(image) && !(image->flags & kTVXImageAlphaKnown)) {
        const bool hadBitmap = image->bitmap != nullptr;
        TVXImageCacheBitmap(image);
        // A bitmap made just for this answer is given back, unless the image is locked or has no
        // URL to decode it from again.
        if (!hadBitmap) TVXImageReleaseBitmapCache(image);
    }
    return image->hasAlpha;
}

// Asking this or TVXImageIsDDS can read the file, because the container is found while the size is
// computed.
bool TVXImageIsPVRTC(TVXImage* image) { return TVXImageGetPVRTCInfo(image) != nullptr; }
bool TVXImageIsDDS(TVXImage* image) { return TVXImageGetDDSInfo(image) != nullptr; }

TVXImagePVRTCInfo* TVXImageGetPVRTCInfo(TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(image)) return nullptr;
    // Called for what it leaves behind, the container's info, and not for the size; after the
    // first success it returns at once.
    computeSize(image, nullptr);
    return image->pvrtcInfo;
}

TVXImageDDSInfo* TVXImageGetDDSInfo(TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(image)) return nullptr;
    computeSize(image, nullptr);
    return image->ddsInfo;
}

uint32_t TVXImageGetImageType(TVXImage* image) { return TVX_CHECK_ARGUMENT(image) ? image->type : 0; }
bool TVXImageNeedsUnpremultiply(TVXImage* image) { return TVX_CHECK_ARGUMENT(image) && image->needsUnpremultiply; }
void TVXImageSetNeedsUnpremultiply(TVXImage* image, bool needsUnpremultiply) {
    if (TVX_CHECK_ARGUMENT(image)) image->needsUnpremultiply = needsUnpremultiply ? 1 : 0;
}
void TVXImageSetAttribute(TVXImage* image, const char* key, RfTypeRef value) {
    if (TVX_CHECK_ARGUMENT(image)) TVXEntitySetAttribute(image, key, value);
}
RfTypeRef TVXImageGetAttribute(TVXImage* image, const char* key) {
    return TVX_CHECK_ARGUMENT(image) ? TVXEntityGetAttribute(image, key) : nullptr;
}

// With a bitmap the picture comes at the bitmap's size. Without one, image 0 is decoded upright at
// the file's own size in pixels, without stretching for its resolution, and no bitmap is cached.
Ref<DyImage> TVXImageCopyDyImage(TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(image)) return nullptr;
    if (image->bitmap) return DyBitmapContextCreateImage(image->bitmap);
    Ref<DyImageSource> source = openSource(image);
    return decodeFrom(source.get());
}

void TVXImageCacheBitmap(TVXImage* image) {
    if (TVX_CHECK_ARGUMENT(image)) cacheBitmap(image, nullptr);
}

// Gives a reference to the bitmap, not a copy of its pixels; the caller's reference keeps it alive
// after the image has dropped or replaced its own. Null when there is no bitmap and decode is
// false, or when the decoding gives none.
Ref<DyContext> TVXImageCopyBitmap(TVXImage* image, bool decode) {
    if (!TVX_CHECK_ARGUMENT(image)) return nullptr;
    if (!image->bitmap && decode) TVXImageCacheBitmap(image);
    return Ref<DyContext>(image->bitmap);
}

void* TVXBitmapGetData(DyContext* bitmap) {
    return TVX_CHECK_ARGUMENT(bitmap) ? DyBitmapContextGetData(bitmap) : nullptr;
}

// Locks are counted, so they can be nested. While the count is above zero
// TVXImageReleaseBitmapCache leaves the bitmap alone. Locking does not decode: the caller sees to
// it that there is a bitmap.
void VXTVX_ImageLockBitmapData(TVXImage* image) {
    if (TVX_CHECK_ARGUMENT(image)) ++image->lockCount;
}

void VXTVX_ImageUnlockBitmapData(TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(image)) return;
    // One unlock too many is logged and dropped, so that the count does not go below zero and
    // upset the locks that follow.
    if (image->lockCount == 0) {
        TVX_LOG_ERROR("bad image lock/unlock count");
        return;
    }
    --image->lockCount;
}

void TVXImageReleaseBitmapCache(TVXImage* image) {
    // The URL is required because without one the bitmap may be the last copy of the pixels; with
    // one it can be decoded again.
    if (TVX_CHECK_ARGUMENT(image) && image->lockCount == 0 && image->url) setBitmap(image, nullptr);
}

void TVXImageSetURL(TVXImage* image, const KsURL* url) {
    if (!TVX_CHECK_ARGUMENT(image)) return;
    // Has to come before the URL is cleared, since the release acts only on an image that has one.
    TVXImageReleaseBitmapCache(image);
    replace(&image->url, static_cast<KsURL*>(nullptr));
    TVXRelease(image->data);
    image->data = nullptr;
    freePVRTC(image);
    freeDDS(image);
    // Forgets that size and alpha were known, so that both are worked out from the new file, and
    // lets a refusal by the budget be logged again.
    image->flags = 0;
    replace(&image->url, const_cast<KsURL*>(url));
}

void TVXImageUnlinkFromURL(TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(image) || !image->url) return;
    // The pixels must be in memory before the link is cut, for the file may be their only source.
    // When they cannot be had, the URL stays and the image remains as it was. Afterwards
    // TVXImageReleaseBitmapCache no longer drops the bitmap, as there is no URL.
    TVXImageCacheBitmap(image);
    if (!image->bitmap) {
        TVX_LOG_WARNING("unable to cache image linked to %s, skipping unlinking", image->url->description().c_str());
        return;
    }
    replace(&image->url, static_cast<KsURL*>(nullptr));
}

void TVXImageResize_(TVXImage* image, float width, float height) {
    if (TVX_CHECK_ARGUMENT(image)) resize(image, nullptr, width, height);
}

// Expects image->ddsInfo to be there, as computeSize provides it, and fills in its levels, the
// size and the alpha. Setting the flags is left to the caller.
bool TVXLoadDDS(TVXImage* image) {
    if (!TVX_CHECK_ARGUMENT(image)) return false;
    // Keeps the file's bytes alive to the end of the call. Unlike loadData, this does not store
    // them in the image.
    Ref<RfData> read;
    RfTypeRef data = image->data;
    if (!data && image->url) {
        read = TVXCreateDataWithContentOfURL(image->url, nullptr);
        data = read.get();
    }
    if (!data || !detail::tvxHasDDSHeader(bytesOf(data), lengthOf(data)) || !image->ddsInfo) return false;
    // Emptied first so that a second load does not add to the levels of the first, and again after
    // a failed read, which may have left some of them behind.
    RfArrayRemoveAllValues(image->ddsInfo->levels);
    detail::TVXContainerImage out;
    if (!detail::tvxReadDDS(bytesOf(data), lengthOf(data), image->ddsInfo, &out)) {
        RfArrayRemoveAllValues(image->ddsInfo->levels);
        return false;
    }
    image->size = {double(out.width), double(out.height)};
    image->hasAlpha = out.hasAlpha;
    return true;
}

bool TVXImageBytesHoldImage(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return false;
    // For the two containers the header is enough; anything else must open as an image source with
    // at least one image in it. No pixels are asked for, so a file damaged further on can still
    // pass.
    if (detail::tvxIsPVRTC(bytes, length) || detail::tvxHasDDSHeader(bytes, length)) return true;
    Ref<DyImageSource> source = DyImageSourceCreateWithData(KsBytes(bytes, bytes + length));
    return source && DyImageSourceGetCount(source.get()) > 0;
}
