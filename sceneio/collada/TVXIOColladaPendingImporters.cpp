// Importers of kinds whose readers are not part of the build yet: each says so in the load's log
// and answers kNotImported, so that a load never passes a skipped kind off as read.

#include "sceneio/collada/TVXIOColladaImportContext.h"

namespace {
TVXIOColladaImportResult notImported(TVXIOColladaImportContext* context, const char* kind) {
    TVXIO_COLLADA_WARN(context, "COLLADA %s are not imported", kind);
    return TVXIOColladaImportResult::kNotImported;
}
}  // namespace

TVXIOColladaImportResult TVXIO_COLLADA_ReadLightLibrary(TVXIOColladaImportContext* context,
                                                        ColladaDOM141::domLibrary_lights*) {
    return notImported(context, "lights");
}
TVXIOColladaImportResult TVXIO_COLLADA_ReadCameraLibrary(TVXIOColladaImportContext* context,
                                                         ColladaDOM141::domLibrary_cameras*) {
    return notImported(context, "cameras");
}
TVXIOColladaImportResult TVXIO_COLLADA_ReadNode(TVXIOColladaImportContext* context, ColladaDOM141::domNode*, TVXNode*) {
    return notImported(context, "nodes");
}
TVXIOColladaImportResult TVXIO_COLLADA_ReadAnimationLibrary(TVXIOColladaImportContext* context,
                                                            ColladaDOM141::domLibrary_animations*) {
    return notImported(context, "animations");
}
TVXIOColladaImportResult TVXIO_COLLADA_FinalizeSkinnerBones(TVXIOColladaImportContext* context, RfTypeRef, TVXNode*) {
    return notImported(context, "skinners");
}
