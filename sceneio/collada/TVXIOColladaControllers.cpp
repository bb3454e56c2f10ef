// Kernel extras of nodes: the reader being written answers not imported.

#include "sceneio/collada/TVXIOColladaNodes.h"

TVXIOColladaImportResult TVXIO_COLLADA_ReadNodeKernelExtras(TVXIOColladaImportContext* context, TVXNode*,
                                                            ColladaDOM141::domNode*) {
    TVXIO_COLLADA_WARN(context, "COLLADA kernels are not imported");
    return TVXIOColladaImportResult::kNotImported;
}
