// The whole COLLADA load over any bytes: parsing, the optional consistency check, conditioning
// and every importer, with and without safe mode, baking and the document's own programs. A load
// answers a scene or null and never crashes, hangs or reads past what the document holds. Inputs of
// any size are read, as the loader reads them; the fuzzer's own length bound
// (sceneio_collada_load.options) keeps what it makes within its time and memory budget.
#include <cstdint>
#include <string>

#include "engine/core/TVXLibrary.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaImport.h"
#include "sceneio/core/TVXIOOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ref<RfData> bytes = RfDataCreate(kRfAllocatorDefault, data, static_cast<RfIndex>(size));
    for (int pass = 0; pass < 2; ++pass) {
        Ref<RfDictionary> options = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                              &kRfTypeDictionaryValueCallBacks);
        // The second pass checks the document first and loads in safe mode.
        options->set(RfStringCreateWithText(kTVXIOSceneSourceCheckConsistency).get(), RfBooleanGetShared(pass == 1));
        options->set(RfStringCreateWithText(kTVXIOSceneSourceUseSafeMode).get(), RfBooleanGetShared(pass == 1));
        // The first reads the document's shaders and kernels (nothing is compiled or run here).
        options->set(RfStringCreateWithText(kTVXIOSceneSourceAllowDocumentPrograms).get(),
                     RfBooleanGetShared(pass == 0));
        // The first re-keys node animations as whole matrices.
        const double bake = pass == 0 ? 1 : 0;
        options->set(RfStringCreateWithText(kTVXIOSceneSourceBakeKeyframing).get(),
                     RfNumberCreate(kRfAllocatorDefault, kRfNumberDoubleType, &bake).get());
        Ref<TVXLibrary> library = TVXLibraryCreate();
        Ref<RfDictionary> properties = RfDictionaryCreateMutable(kRfAllocatorDefault, 0, &kRfTypeDictionaryKeyCallBacks,
                                                                 &kRfTypeDictionaryValueCallBacks);
        (void)TVXIO_COLLADA_LoadScene(nullptr, bytes.get(), library.get(), options.get(), nullptr, properties.get());
    }
    return 0;
}
