// DDS files as texture uploads read them: whatever the header claims, every level the upload takes
// holds the bytes its size and format need, so that OpenGL never reads past a level's data. Each
// such byte is read here, which shows a wrong plan under AddressSanitizer.
#include <cstdint>
#include <cstdlib>

#include "engine/core/TVXImage.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "platform/Rf/RfArray.h"
#include "platform/Sys/SysLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine reports every refusal; the reports are not what is tested.
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}), true);
    (void)quiet;
    Ref<TVXImage> image = TVXImageCreateWithData(RfDataCreate(nullptr, data, RfIndex(size)).get());
    if (!TVXImageIsDDS(image.get())) return 0;
    TVXImageDDSInfo* dds = TVXImageGetDDSInfo(image.get());
    if (!dds) return 0;
    const TVXVector2 imageSize = VXTVX_ImageGetSize(image.get());
    if (!(imageSize.x >= 0) || !(imageSize.y >= 0) || imageSize.x > 65536 || imageSize.y > 65536) return 0;
    uint32_t width = uint32_t(imageSize.x), height = uint32_t(imageSize.y);
    const RfIndex levels = TVXDDSUploadableLevelCount(dds, width, height);
    if (levels > (dds->levels ? RfArrayGetCount(dds->levels) : 0)) std::abort();
    volatile uint32_t sum = 0;
    for (RfIndex i = 0; i < levels; ++i) {
        RfTypeRef level = RfArrayGetObjectAtIndex(dds->levels, i);
        const uint64_t needed = TVXDDSLevelByteLength(dds, width, height);
        if (needed == 0 || needed > uint64_t(RfDataGetLength(level))) std::abort();
        const uint8_t* bytes = RfDataGetBytePtr(level);
        for (uint64_t k = 0; k < needed; ++k) sum = sum + bytes[k];
        width = width > 1 ? width >> 1 : 1;
        height = height > 1 ? height >> 1 : 1;
    }
    return 0;
}
