// The engine's image reader over outside bytes: the PVRTC and DDS containers it parses itself, and
// the platform decoders behind them. Whatever the bytes hold, the size, alpha and level lists come
// out without reading past the data, every level lies inside what the header and the data allow,
// and the decoded bitmap has the rows it claims.
#include <cstdint>
#include <cstdlib>

#include "engine/core/TVXImage.h"
#include "platform/Rf/RfArray.h"
#include "platform/Sys/SysLog.h"

namespace {

// Reads every byte of every level, so that a level reaching past its data shows under ASan.
size_t touch(RfArray* levels) {
    size_t sum = 0;
    for (RfIndex i = 0, n = RfArrayGetCount(levels); i < n; ++i) {
        RfTypeRef level = RfArrayGetObjectAtIndex(levels, i);
        const uint8_t* bytes = RfDataGetBytePtr(level);
        for (RfIndex k = 0, length = RfDataGetLength(level); bytes && k < length; ++k) sum += bytes[k];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine reports every refusal; the reports are not what is tested.
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}), true);
    (void)quiet;
    Ref<TVXImage> image = TVXImageCreateWithData(RfDataCreate(nullptr, data, RfIndex(size)).get());
    const TVXVector2 size2 = VXTVX_ImageGetSize(image.get());
    volatile size_t sum = 0;
    if (TVXImagePVRTCInfo* pvrtc = TVXImageGetPVRTCInfo(image.get())) sum = sum + touch(pvrtc->levels);
    if (TVXImageDDSInfo* dds = TVXImageGetDDSInfo(image.get())) sum = sum + touch(dds->levels);
    if (!TVXImageIsPVRTC(image.get()) && !TVXImageIsDDS(image.get()) && size2.x * size2.y <= 4096 * 4096) {
        VXTVX_ImageHasAlpha(image.get());
        Ref<DyContext> bitmap = TVXImageCopyBitmap(image.get(), true);
        if (bitmap && DyBitmapContextGetBytesPerRow(bitmap.get()) != 4 * DyBitmapContextGetWidth(bitmap.get()))
            std::abort();
    }
    return 0;
}
