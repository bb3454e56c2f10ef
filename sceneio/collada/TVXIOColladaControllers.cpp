// Controller instances of nodes and kernel extras: readers being written answer not imported.

#include "sceneio/collada/TVXIOColladaNodes.h"

TVXIOColladaImportResult TVXIO_COLLADA_ReadControllerInstance(TVXIOColladaImportContext* context,
                                                              ColladaDOM141::domInstance_controller*, TVXNode*) {
    TVXIO_COLLADA_WARN(context, "COLLADA controllers are not imported");
    return TVXIOColladaImportResult::kNotImported;
}

TVXIOColladaImportResult TVXIO_COLLADA_ReadNodeKernelExtras(TVXIOColladaImportContext* context, TVXNode*,
                                                            ColladaDOM141::domNode*) {
    TVXIO_COLLADA_WARN(context, "COLLADA kernels are not imported");
    return TVXIOColladaImportResult::kNotImported;
}
