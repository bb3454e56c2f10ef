// Kernel extras of nodes. A kernel is code from the document, run in this process: it is only
// considered when the caller allows document programs (never in safe mode, which the context
// already folds in). The engine has no compute profile to run one yet, so an allowed kernel is
// reported as not imported.

#include <dae.h>
#include <dom/domCOLLADA.h>

#include "sceneio/collada/TVXIOColladaImportHelpers.h"
#include "sceneio/collada/TVXIOColladaNodes.h"

TVXIOColladaImportResult TVXIO_COLLADA_ReadNodeKernelExtras(TVXIOColladaImportContext* context, TVXNode*,
                                                            ColladaDOM141::domNode* element) {
    if (!context || !element) return TVXIOColladaImportResult::kFailed;
    TVXIOColladaExtras extras = TVXIOColladaExtrasOf(element);
    const bool kernel = TVXIO_COLLADA_ExtraElementAtPath(extras, "OpenCL:instance_kernel", "OpenCL") != nullptr;
    const bool override = TVXIO_COLLADA_ExtraElementAtPath(extras, "OpenCL:override_input", "OpenCL") != nullptr;
    if (!kernel && !override) return TVXIOColladaImportResult::kImported;
    if (!context->allowDocumentPrograms) {
        TVXIO_COLLADA_WARN(context, "The node's kernel is not used: document programs are off");
        return TVXIOColladaImportResult::kNotImported;
    }
    TVXIO_COLLADA_WARN(context, "COLLADA kernels are not imported");
    return TVXIOColladaImportResult::kNotImported;
}
