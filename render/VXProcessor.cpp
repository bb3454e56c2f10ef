/*
 * Finds, starts and renders helper patches, with one table of compositions by identifier and
 * another of patches started per context. A lookup tries the started patches, then the composition
 * table, then the resources, and a patch enters the started table only once startRendering has
 * succeeded. Rendering puts neutral settings into an OpenGL context and then restores the
 * caller's, also when the render throws.
 */
#include "render/VXProcessor.h"

#include <map>
#include <vector>

#include "graph/GFLog.h"
#include "graph/GFLogPrivate.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "platform/Ks/files/KsResources.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXComposition.h"
#include "runtime/VXPatch.h"

namespace {

// The raw context pointer and the identifier together are the search key, so an entry has to be
// removed before the same address can belong to another context.
struct Started {
    const VXContext* context;
    std::string identifier;
    Ref<VXPatch> patch;
};

// Both tables under the node manager's lock.
std::map<std::string, Ref<VXComposition>>& compositions() {
    static std::map<std::string, Ref<VXComposition>> table;
    return table;
}
std::vector<Started>& startedPatches() {
    static std::vector<Started> table;
    return table;
}

class GlobalLock {
public:
    GlobalLock() { GFNodeManager::lock(); }
    ~GlobalLock() { GFNodeManager::unlock(); }
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;
};

Ref<VXComposition> loadComposition(const std::string& identifier) {
    const KsResourceEntry* entry = KsResources::find("Compositions/" + identifier + ".vxc");
    if (!entry) return nullptr;
    KsBytes data(entry->bytes, entry->bytes + entry->size);
    return VXComposition::compositionWithData(&data);
}

}  // namespace

// Changes only the composition table. A patch already started under this identifier is still
// returned for its context, because VXProcessorGetPatch searches the started patches first.
// Registering null makes the next lookup fall back to the resource.
void VXProcessorRegisterComposition(const std::string& identifier, VXComposition* composition) {
    GlobalLock lock;
    compositions()[identifier] = Ref<VXComposition>(composition);
}

Ref<VXPatch> VXProcessorGetPatch(VXContext* context, const std::string& identifier) {
    if (!context) return nullptr;
    GlobalLock lock;
    for (const Started& s : startedPatches())
        if (s.context == context && s.identifier == identifier) return s.patch;
    Ref<VXComposition>& composition = compositions()[identifier];
    if (!composition) composition = loadComposition(identifier);
    if (!composition) {
        // The operator[] above has already inserted an empty entry; erasing it leaves no trace of
        // the failed identifier, and `composition` must not be used after this.
        compositions().erase(identifier);
        GFLogError("Could not load composition for identifier %@", identifier);
        return nullptr;
    }
    Ref<VXPatch> patch = composition->patch();
    if (!patch) {
        GFLog("Could not load patch for identifier %@ and context %@", identifier, context->description());
        return nullptr;
    }
    if (!patch->startRendering(context, nullptr)) {
        GFLog("Could not start rendering of patch with identifier %@ and context %@", identifier,
              context->description());
        return nullptr;
    }
    startedPatches().push_back(Started{context, identifier, patch});
    return patch;
}

void VXProcessorReleasePatchesForContext(VXContext* context) {
    // The patches are moved here so that stopRendering, and the release of these references,
    // happen after the global lock is given up.
    std::vector<Ref<VXPatch>> stopping;
    {
        GlobalLock lock;
        auto& table = startedPatches();
        for (auto it = table.begin(); it != table.end();) {
            if (it->context == context) {
                stopping.push_back(std::move(it->patch));
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Ref<VXPatch>& patch : stopping)
        if (patch->isRendering()) patch->stopRendering();
}

bool VXProcessorRenderPatchWithArguments(VXPatch* patch, const KsDictionary* arguments) {
    VXContext* context = patch->renderingContext();
    auto* gl = ksCast<VXOpenGLContext>(context);
    bool reset = false;
    int32_t erase = 0;
    std::optional<std::string> key;
    if (gl) {
        reset = gl->resetMatrices();
        key = gl->outputImageKey();
        erase = gl->eraseBackground();
        gl->setResetMatrices(true);
        gl->setOutputImageKey(std::nullopt);
        gl->setEraseBackground(0);
    }
    // Works on a copy, so the extra cache argument does not show up in the caller's dictionary.
    KsDictionary args = arguments ? *arguments : KsDictionary();
    if (patch->renderingManager()) args.set("imageManager.cache.skipGC", KsValue(true));
    bool ok = false;
    try {
        ok = patch->render(0, args);
    } catch (...) {
        // Same restore as on the normal path, needed because the context outlives this render and
        // its next user expects its own settings.
        if (gl) {
            gl->setOutputImageKey(key);
            gl->setResetMatrices(reset);
            gl->setEraseBackground(erase);
        }
        throw;
    }
    if (gl) {
        gl->setOutputImageKey(key);
        gl->setResetMatrices(reset);
        gl->setEraseBackground(erase);
    }
    return ok;
}

bool VXProcessorRenderPatch(VXPatch* patch) { return VXProcessorRenderPatchWithArguments(patch, nullptr); }
