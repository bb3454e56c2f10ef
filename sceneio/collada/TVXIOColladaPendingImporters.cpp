// Importers of kinds whose readers are not part of the build yet: each says so in the load's log
// and answers kNotImported, so that a load never passes a skipped kind off as read.

#include "sceneio/collada/TVXIOColladaImportContext.h"

namespace {
TVXIOColladaImportResult notImported(TVXIOColladaImportContext* context, const char* kind) {
    TVXIO_COLLADA_WARN(context, "COLLADA %s are not imported", kind);
    return TVXIOColladaImportResult::kNotImported;
}
}  // namespace

TVXIOColladaImportResult TVXIO_COLLADA_ReadAnimationLibrary(TVXIOColladaImportContext* context,
                                                            ColladaDOM141::domLibrary_animations*) {
    return notImported(context, "animations");
}
