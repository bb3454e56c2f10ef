// Importers being written: each logs that its kind is not imported and answers kNotImported.

#include "sceneio/collada/TVXIOColladaImportContext.h"

namespace {
// Answers for four COLLADA libraries with a logged warning and a fixed result. The entry points
// pass their context and a plural noun to one helper, and the noun completes the message, as in
// "COLLADA images are not imported". The library element is left unnamed in the signatures and
// goes unread, so a call adds nothing to the engine's library and leaves no state behind but the
// log entry.
TVXIOColladaImportResult notImported(TVXIOColladaImportContext* context, const char* kind) {
    TVXIO_COLLADA_WARN(context, "COLLADA %s are not imported", kind);
    return TVXIOColladaImportResult::kNotImported;
}
}  // namespace

TVXIOColladaImportResult TVXIO_COLLADA_ReadImageLibrary(TVXIOColladaImportContext* context,
                                                        ColladaDOM141::domLibrary_images*) {
    return notImported(context, "images");
}
TVXIOColladaImportResult TVXIO_COLLADA_ReadEffectLibrary(TVXIOColladaImportContext* context,
                                                         ColladaDOM141::domLibrary_effects*) {
    return notImported(context, "effects");
}
TVXIOColladaImportResult TVXIO_COLLADA_ReadMaterialLibrary(TVXIOColladaImportContext* context,
                                                           ColladaDOM141::domLibrary_materials*) {
    return notImported(context, "materials");
}
TVXIOColladaImportResult TVXIO_COLLADA_ReadGeometryLibrary(TVXIOColladaImportContext* context,
                                                           ColladaDOM141::domLibrary_geometries*) {
    return notImported(context, "geometries");
}
