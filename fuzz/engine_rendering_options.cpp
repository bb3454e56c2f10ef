// The engine's rendering options as a host gives them, read as a property list: whatever the
// ambient occlusion parameters hold, the sample count stays within the 64 places of the sample
// vectors and is at least one, and the vectors written fill exactly that many places, each within
// the cube from −1 to 1.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXPassScheduler.h"
#include "engine/renderer/TVXFXPostPasses.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Sys/SysLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (SysLogSetCaptureForTesting([](KsLogLevel, const std::string&) {}), true);
    (void)quiet;
    std::optional<KsValue> plist = vxfuzz::propertyList(data, size);
    const KsDictionary* options = plist ? plist->getIfDictionary() : nullptr;
    if (!options) return 0;
    Ref<TVXEngineContext> e = VXTVX_EngineContextCreate();
    for (const auto& [key, value] : *options) TVXEngineContextSetRenderingOptionForKey(e.get(), key.c_str(), &value);
    const KsValue* parameters =
        TVXEngineContextGetRenderingOptionForKey(e.get(), kTVXEngineRenderingOptionSSAOParameters);
    // The options themselves may also be read as the parameters.
    for (const KsDictionary* d : {parameters ? parameters->getIfDictionary() : nullptr, options}) {
        const uint32_t count = TVXFXSSAOSampleCount(d);
        if (count < 1 || count > 64) std::abort();
        std::vector<float> vectors(3 * size_t(count));
        TVXFXSSAOSphereSamples(count, vectors.data());
        for (float v : vectors)
            if (!(v >= -1 && v <= 1)) std::abort();
    }
    return 0;
}
