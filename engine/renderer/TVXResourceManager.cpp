/*
 * Keeps the GL objects made for images, image proxies, mesh sources, mesh elements and programs,
 * filed under the address of the object they were made from, so that a second request finds the
 * first one's result. A request looks in its map and creates, records and stores the GL object on
 * a miss. When a source object dies, a notification moves its records to a queue, and a later
 * flush, with the GL context current, does the deletion. A registry gives contexts that share GL
 * objects one common manager and empties it when the last of them is released.
 */
#include "engine/renderer/TVXResourceManager.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/renderer/TVXFXProgramObjects.h"
#include "engine/renderer/TVXRectanglePacker.h"
#include "engine/renderer/TVXRendererContextBuffers.h"
#include "engine/renderer/TVXRendererContextPrograms.h"
#include "engine/renderer/TVXRendererContextTextures.h"
#include "platform/Rf/RfNotificationCenter.h"
#include "platform/Rf/RfValue.h"

// These names label the queues in `pending`. The flush compares them by text to choose how a
// record is deleted, so a new name needs a branch there too.
const char* const kTVXResourceManagerPendingImageRemoval = "kResourceManagerPendingImageRemoval";
const char* const kTVXResourceManagerPendingImageProxyRemoval = "kResourceManagerPendingImageProxyRemoval";
const char* const kTVXResourceManagerPendingProgramRemoval = "kResourceManagerPendingProgramRemoval";
const char* const kTVXResourceManagerPendingMeshSourceRemoval = "kResourceManagerPendingMeshSourceRemoval";
const char* const kTVXResourceManagerPendingMeshElementRemoval = "kResourceManagerPendingMeshElementRemoval";

using Key = const void*;

// The maps are keyed by bare addresses and keep no reference to the key object. An entry therefore
// has to go when its object dies, or a new object at the same address would be answered with the
// old one's GL object. Where both locks are held, `command` is taken before `residency`; the
// opposite order could deadlock.
struct TVXResourceManagerState {
    // Guards the maps, the texture list and the settings. It is not recursive, so a thread that
    // holds it must not release an image, mesh or program whose will-die notification would come
    // back to take it again.
    std::mutex residency;
    // Guards the queue. It is recursive, so a thread that already holds it can take it again.
    std::recursive_mutex command;
    // The inner key comes from TVXResourceManagerTextureKey, so one image can have several
    // textures, one for each pairing of texture type and mipmap use that was asked for.
    std::unordered_map<Key, std::map<uint32_t, Ref<TVXTexture>>> images;
    // Textures handed in from outside, one per image. Lookups prefer them whatever the sampler,
    // and they count neither towards the used cache size nor in the resident list.
    std::unordered_map<Key, Ref<TVXTexture>> attachedTextures;
    // The inner key is the hash of the sampler.
    std::unordered_map<Key, std::map<uint64_t, Ref<TVXTextureProxy>>> imageProxies;
    std::unordered_map<Key, Ref<TVXBufferObject>> meshSources;
    std::unordered_map<Key, Ref<TVXBufferObject>> meshElements;
    std::unordered_map<Key, Ref<KsObject>> programs;  // program → program object
    // Programs whose build failed: a generated text that does not compile fails the same way on
    // every frame, so it is built once and forgotten only when the program dies.
    std::unordered_set<Key> failedPrograms;
    // In bytes, with 0 meaning no limit. The limit leads to a warning only: an image above it is
    // still loaded.
    uint32_t textureCacheSize = 0;
    uint32_t usedTextureCacheSize = 0;
    // Ordered by use, the most recently requested texture first.
    Ref<TVXList> residentTextures;
    // Must be on together with the renderer context's own setting before an image goes into the
    // atlas.
    bool allowsTexturePacking = false;
    Ref<TVXTexturePacker> texturePacker;
    // In the order the commands were first queued; gone (with `pendingGone`) once the manager dies.
    std::vector<std::pair<std::string, std::vector<Ref<RfInstance>>>> pending;
    bool pendingGone = false;
};

namespace {

// Both the registration and the removal of the observers walk this table, which keeps the two in
// step.
const char* const kWillDieNames[] = {kTVXNotificationMeshSourceWillDie, kTVXNotificationMeshElementWillDie,
                                     kTVXNotificationImageWillDie, kTVXNotificationImageProxyWillDie,
                                     kTVXNotificationProgramWillDie};

// Counts four bytes a pixel for the base level, so a 256 by 128 texture counts as 131072 bytes.
// The same sum is added on loading and taken off on deletion, so the size of a stored texture must
// not change in between.
uint32_t textureBytes(TVXTexture* t) { return uint32_t(t->width * t->height * 4.0); }

// The deletions below run with the manager's OpenGL context current and need no renderer context:
// both back ends delete alike. A record keeps no pointer to a renderer context that died.
void deleteTexture(TVXTexture* t) { TVXTextureDeleteGLObject(t); }
void deleteBuffer(TVXBufferObject* b) { TVXBufferObjectDeleteGLObject(b); }
// A locked or attached program object keeps its GL program: outside code still uses it.
void deleteProgramObject(RfTypeRef object) {
    // An object of another kind, such as a kernel object, has no GL program to delete and is
    // passed over.
    auto* glsl = TVXObjectCast<TVXFXGLSLProgramObject>(object);
    if (!glsl || glsl->vram.lockCount || glsl->vram.attachment || !glsl->vram.glName) return;
    glDeleteProgram(GLuint(glsl->vram.glName));
    // With the name cleared, a second deletion of the same record returns early instead of
    // deleting a name that GL may have given out again.
    glsl->vram.glName = 0;
}

// --- image textures (residency lock held) ---

TVXTexture* findTexture(TVXResourceManagerState& s, Key image, uint32_t key) {
    // The attached texture answers for every key, so the key matters only when the image has none.
    if (auto a = s.attachedTextures.find(image); a != s.attachedTextures.end()) return a->second.get();
    if (auto i = s.images.find(image); i != s.images.end())
        if (auto t = i->second.find(key); t != i->second.end()) return t->second.get();
    return nullptr;
}

// Needs the residency lock held. It deletes the GL side first and then undoes the bookkeeping; `t`
// is a bare pointer kept alive by the map, so everything that reads it has to come before the map
// entry is erased.
void deleteImageTexture(TVXResourceManagerState& s, Key image, uint32_t key) {
    TVXTexture* t = findTexture(s, image, key);
    if (!t) {
        TVX_LOG_ERROR("__ResourceManagerDeleteTexture: texture to be deleted not found, bail out");
        return;
    }
    // The source is set when a texture is stored. One without it did not come in by that way, and
    // nothing is deleted.
    if (!t->vram.source) {
        TVX_LOG_ERROR("_TVXResourceManagerDeleteTexture can't find image source");
        return;
    }
    // An atlas texture goes back to its atlas, never by GL name.
    if (t->packer && !t->vram.lockCount && !t->vram.attachment)
        TVXTexturePackerReleaseTexture(s.texturePacker.get(), t->vram.rendererContext, t);
    else
        deleteTexture(t);
    // Attached textures were never counted or listed, so dropping the map entry is all that is
    // left to do for them.
    if (t->vram.attachment) {
        s.attachedTextures.erase(image);
        return;
    }
    // The subtraction is capped because the counter is unsigned: with 100 bytes counted and a
    // texture of 400, it ends at 0 instead of wrapping round to a huge number.
    s.usedTextureCacheSize -= std::min(s.usedTextureCacheSize, textureBytes(t));
    if (t->vram.link.linked) TVXListRemoveLinkableObject(s.residentTextures.get(), t);
    auto i = s.images.find(image);
    if (i == s.images.end()) {
        TVX_LOG_ERROR(
            "_TVXResourceManagerDeleteTexture source does not match to any stored texture (no texture samplers "
            "associated)");
        return;
    }
    for (auto e = i->second.begin(); e != i->second.end(); ++e)
        if (e->second.get() == t) {
            // This drops the map's reference and may free the texture, so `t` must not be used
            // afterwards.
            i->second.erase(e);
            break;
        }
}

// Takes away all the textures of an image, first those made for samplers and then the attached
// one. Needs the residency lock held.
void removeImage(TVXResourceManagerState& s, Key image) {
    if (auto i = s.images.find(image); i != s.images.end()) {
        // The keys are copied first, because each deletion erases from the very map that would be
        // walked.
        std::vector<uint32_t> keys;
        for (auto& [key, texture] : i->second) keys.push_back(key);
        // Deleted by key while the attached texture, which lookups prefer, is set aside.
        Ref<TVXTexture> attached;
        if (auto a = s.attachedTextures.find(image); a != s.attachedTextures.end()) {
            attached = std::move(a->second);
            s.attachedTextures.erase(a);
        }
        for (uint32_t key : keys) deleteImageTexture(s, image, key);
        s.images.erase(image);
        // Put back so that the ordinary deletion below finds it; had it stayed in place during the
        // loop, the lookup would have returned it instead of the sampler textures.
        if (attached) s.attachedTextures[image] = std::move(attached);
    }
    // Key 0 is only a filler here, since the lookup returns the attached texture without looking
    // at the key.
    if (s.attachedTextures.count(image)) deleteImageTexture(s, image, 0);
}

// Drops the proxy's entries for all samplers. The cleanup callback runs with the residency lock
// held, so it must not call a manager function that takes that lock. A locked record is dropped
// from the map without cleanup; if it is queued, the flush does the cleanup later.
void removeProxy(TVXResourceManagerState& s, Key proxy) {
    auto i = s.imageProxies.find(proxy);
    if (i == s.imageProxies.end()) return;
    for (auto& [hash, textureProxy] : i->second)
        if (textureProxy->vram.lockCount == 0 && textureProxy->callbacks.cleanup)
            textureProxy->callbacks.cleanup(textureProxy->vram.rendererContext, textureProxy->source);
    s.imageProxies.erase(i);
}

// The entry goes in any case, while the GL program stays when its object is locked or attached.
void removeProgram(TVXResourceManagerState& s, Key program) {
    auto i = s.programs.find(program);
    if (i == s.programs.end()) return;
    deleteProgramObject(i->second.get());
    s.programs.erase(i);
}

// Serves both buffer maps, which is why the map is passed in. An object without a buffer is
// ignored.
void removeBuffer(std::unordered_map<Key, Ref<TVXBufferObject>>& map, Key object) {
    auto i = map.find(object);
    if (i == map.end()) return;
    deleteBuffer(i->second.get());
    map.erase(i);
}

// --- queued deletions ---

std::vector<Ref<RfInstance>>& pendingArray(TVXResourceManagerState& s, const char* command) {
    // A linear search is enough for the handful of queue names. The comparison is by text, as the
    // stored name is a string.
    for (auto& [name, records] : s.pending)
        if (name == command) return records;
    s.pending.emplace_back(command, std::vector<Ref<RfInstance>>{});
    // The reference holds only until the next new name is added, because growing the vector moves
    // its elements. A caller should fill one queue before it asks for another.
    return s.pending.back().second;
}

// The lock keeps the removal that follows from giving up the record's GL side, and the reference
// keeps the record alive once its map entry is gone. The flush undoes both.
void queue(std::vector<Ref<RfInstance>>& into, RfInstance* record) {
    TVXVRAMResourceLock(record);
    into.push_back(Ref<RfInstance>(record));
}

// Turns the death of a source object into queued deletions, because the GL context may not be
// current at this moment. In the image, proxy and buffer branches the records are queued, and so
// locked, before the usual removal clears the maps; in the opposite order the records would be
// gone before they could be queued.
void onWillDie(RfNotificationCenterRef, void* observer, const std::string& name, RfTypeRef object,
               const KsDictionary*) {
    auto* manager = static_cast<TVXResourceManager*>(observer);
    TVXResourceManagerState& s = *manager->state;
    intptr_t address = 0;
    // The notification carries the address as a number. It is used only as a map key and is not
    // followed, since the object behind it is on its way out.
    if (!object || !RfNumberGetValue(object, kRfNumberLongType, &address)) return;
    Key dying = reinterpret_cast<Key>(address);
    std::lock_guard<std::recursive_mutex> command(s.command);
    if (s.pendingGone) return;
    if (name == kTVXNotificationImageWillDie) {
        std::lock_guard<std::mutex> residency(s.residency);
        // The manager hears of every image that dies, including those it holds nothing for; these
        // leave here before a queue is made for them.
        bool cached = s.images.count(dying) != 0, attached = s.attachedTextures.count(dying) != 0;
        if (!cached && !attached) return;
        // The one queue this branch needs is fetched once, so the reference stays valid through
        // both of the steps that fill it.
        std::vector<Ref<RfInstance>>& into = pendingArray(s, kTVXResourceManagerPendingImageRemoval);
        if (auto i = s.images.find(dying); i != s.images.end())
            for (auto& [key, texture] : i->second) queue(into, texture.get());
        if (auto a = s.attachedTextures.find(dying); a != s.attachedTextures.end()) queue(into, a->second.get());
        removeImage(s, dying);
    } else if (name == kTVXNotificationImageProxyWillDie) {
        std::lock_guard<std::mutex> residency(s.residency);
        auto i = s.imageProxies.find(dying);
        if (i == s.imageProxies.end()) return;
        std::vector<Ref<RfInstance>>& into = pendingArray(s, kTVXResourceManagerPendingImageProxyRemoval);
        for (auto& [hash, textureProxy] : i->second) queue(into, textureProxy.get());
        removeProxy(s, dying);
    } else if (name == kTVXNotificationMeshSourceWillDie || name == kTVXNotificationMeshElementWillDie) {
        // Sources and elements differ only in their map and queue name, so one branch serves both.
        bool source = name == kTVXNotificationMeshSourceWillDie;
        std::lock_guard<std::mutex> residency(s.residency);
        auto& map = source ? s.meshSources : s.meshElements;
        auto i = map.find(dying);
        if (i == map.end()) return;
        queue(pendingArray(s, source ? kTVXResourceManagerPendingMeshSourceRemoval
                                     : kTVXResourceManagerPendingMeshElementRemoval),
              i->second.get());
        removeBuffer(map, dying);
    } else if (name == kTVXNotificationProgramWillDie) {
        std::lock_guard<std::mutex> residency(s.residency);
        // Done before the lookup below, because a program whose build failed has no stored object.
        // Left behind, the address would refuse a later program that happened to be placed there.
        s.failedPrograms.erase(dying);
        auto i = s.programs.find(dying);
        if (i == s.programs.end()) return;
        queue(pendingArray(s, kTVXResourceManagerPendingProgramRemoval), static_cast<RfInstance*>(i->second.get()));
        // Erased directly, without trying to delete the GL program: the queue now holds the
        // reference and the flush does the deletion.
        s.programs.erase(i);
    }
}

// The order matters: the observers go first, so that no notification reaches a manager being taken
// apart, then the queue is flushed while the state still exists, and the state is freed last. The
// flush deletes GL objects, so the manager's context must be current here.
void managerFinalize(RfTypeRef object) {
    TVXResourceManager* m = TVXSelf<TVXResourceManager>(object);
    if (!m->state) return;
    for (const char* name : kWillDieNames)
        RfNotificationCenterRemoveObserver(RfNotificationCenterGetLocalCenter(), m, name, nullptr);
    TVXResourceManagerFlush(m);
    {
        std::lock_guard<std::recursive_mutex> command(m->state->command);
        m->state->pending.clear();
        m->state->pendingGone = true;
    }
    // The list links through a field inside each texture. Emptying the list first means that a
    // texture still held elsewhere is not left linked to a list that is gone.
    if (m->state->residentTextures) TVXListRemoveAllObjects(m->state->residentTextures.get());
    delete m->state;
    m->state = nullptr;
}

Ref<RfString> managerDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXResourceManager>"); }

const TVXTypeRecord kResourceManagerClass = {0,       "TVXResourceManager", nullptr, nullptr, managerFinalize, nullptr,
                                             nullptr, managerDescription,   nullptr};

// --- registry ---

struct Registry {
    // Guards both members below. It is the outermost lock: it may be held while a manager's
    // `command` and `residency` are taken, so code that holds one of those must not enter the
    // registry.
    std::mutex lock;
    // In registration order, so that the first sharing context found is the oldest.
    std::vector<std::pair<ZGLContextObj, Ref<TVXResourceManager>>> managers;
    // How many times each context was retained; the entry goes with the last release.
    std::unordered_map<ZGLContextObj, int64_t> counts;
};

Registry& registry() {
    // Built on the first call, which the language makes thread-safe for a static local, and never
    // deleted.
    static Registry* r = new Registry;  // lives for the process: contexts die at exit in any order
    return *r;
}

// Matches the exact context only; sharing is the caller's concern. Needs the registry lock held.
TVXResourceManager* managerOf(Registry& r, ZGLContextObj context) {
    for (auto& [registered, manager] : r.managers)
        if (registered == context) return manager.get();
    return nullptr;
}

// False for a null manager and for one whose finalizer has already freed the state.
bool checkManager(TVXResourceManager* m) { return TVX_CHECK_ARGUMENT(m) && m->state; }

}  // namespace

// --- registry -------------------------------------------------------------------------------------

TVXResourceManager* TVXResourceManagerRegistryGetResourceManagerForContext(ZGLContextObj context, bool create) {
    // The result is not retained for the caller; the registry's reference keeps it alive. An exact
    // match is tried first, then a context that shares objects with this one, and only then is a
    // new manager made, if `create` allows it.
    if (!TVX_CHECK_ARGUMENT(context)) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    if (TVXResourceManager* m = managerOf(r, context)) return m;
    for (auto& [registered, manager] : r.managers)
        if (ZGLAreContextsShared(registered, context)) {
            // Copied before the vector grows, because growing can move its elements and leave
            // `manager` referring to freed memory.
            Ref<TVXResourceManager> shared = manager;
            // The sharing context gets an entry of its own. If A already has manager M and B
            // shares with A, asking for B adds the pair B and M, even when `create` is false. The
            // next lookup is then direct, and releasing A leaves M in use through B.
            r.managers.emplace_back(context, shared);
            return shared.get();
        }
    if (!create) return nullptr;
    Ref<TVXResourceManager> made = TVXResourceManagerCreate();
    r.managers.emplace_back(context, made);
    return made.get();
}

void TVXResourceManagerRegistryRetainContext(ZGLContextObj context) {
    if (!TVX_CHECK_ARGUMENT(context)) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    // An unknown context starts at 0, so its first retain makes the count 1.
    ++r.counts[context];
}

// With a count of 2, a release only lowers it to 1. The next one removes the context from the
// registry and, if no other context uses the same manager, deletes the manager's resources. The
// registry lock is held to the end, so nothing called from here may enter the registry again.
void TVXResourceManagerRegistryReleaseContext(TVXRendererContext* rendererContext, ZGLContextObj context) {
    if (!TVX_CHECK_ARGUMENT(context)) return;
    Registry& r = registry();
    std::unique_lock<std::mutex> hold(r.lock);
    int64_t& count = r.counts[context];
    TVX_ASSERT_TEXT("retainCount > 0", count > 0, "TVXResourceManagerRegistryReleaseContext invalid retainCount");
    if (count > 1) {
        --count;
        return;
    }
    // `count` refers into this map and must not be read after this line.
    r.counts.erase(context);
    Ref<TVXResourceManager> manager;
    for (auto i = r.managers.begin(); i != r.managers.end(); ++i)
        if (i->first == context) {
            // Moved out so that the manager outlives its entry, which is erased next.
            manager = std::move(i->second);
            r.managers.erase(i);
            break;
        }
    if (!manager) return;
    // Other contexts of the share group still draw with the manager's objects: they stay.
    for (auto& [registered, other] : r.managers)
        if (other == manager) return;
    // The context is locked only when it is not the current one, and the flag remembers whether
    // that succeeded, so that the unlock below matches a lock really taken.
    bool lock = ZGLGetCurrentContext() != context && ZGLLockContext(context) == kZGLNoError;
    TVXResourceManagerRemoveAllResources(manager.get(), rendererContext);
    if (lock) ZGLUnlockContext(context);
}

// For a renderer context that is going away while the GL objects made through it live on.
// Textures, texture proxies, buffers and queued records that point to it get a null pointer
// instead.
void TVXResourceManagerRegistryForgetRendererContext(TVXRendererContext* rendererContext) {
    if (!rendererContext) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    std::vector<TVXResourceManager*> seen;
    // Records made through another renderer context keep their pointer, since that context may
    // still be in use.
    auto forget = [&](RfInstance* record) {
        if (TVXVRAMResourceGetRendererContext(record) == rendererContext)
            TVXVRAMResourceSetRendererContext(record, nullptr);
    };
    for (auto& [context, manager] : r.managers) {
        // Contexts that share objects list the same manager several times; it is handled once.
        if (std::find(seen.begin(), seen.end(), manager.get()) != seen.end()) continue;
        seen.push_back(manager.get());
        TVXResourceManagerState& s = *manager->state;
        std::lock_guard<std::recursive_mutex> command(s.command);
        std::lock_guard<std::mutex> residency(s.residency);
        for (auto& [image, textures] : s.images)
            for (auto& [key, texture] : textures) forget(texture.get());
        for (auto& [image, texture] : s.attachedTextures) forget(texture.get());
        for (auto& [proxy, textureProxies] : s.imageProxies)
            for (auto& [hash, textureProxy] : textureProxies) forget(textureProxy.get());
        for (auto& [source, buffer] : s.meshSources) forget(buffer.get());
        for (auto& [element, buffer] : s.meshElements) forget(buffer.get());
        // Queued records matter as well: the flush passes their renderer context to the atlas or
        // to the cleanup callback.
        for (auto& [name, records] : s.pending)
            for (Ref<RfInstance>& record : records) forget(record.get());
    }
}

// --- manager --------------------------------------------------------------------------------------

RfTypeID TVXResourceManagerGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kResourceManagerClass);
}

Ref<TVXResourceManager> TVXResourceManagerCreate() {
    Ref<TVXResourceManager> m = TVXTypeCreateInstance<TVXResourceManagerBody>(TVXResourceManagerGetTypeID());
    if (!m) return nullptr;
    m->state = new TVXResourceManagerState;
    m->state->residentTextures = TVXListCreate();
    m->state->texturePacker = TVXTexturePackerCreateWithSize(2048, 2048);
    // Comes after the state is complete, because a notification may arrive as soon as the observer
    // is added and the handler reads the state. The observer is the bare manager pointer, which
    // the finalizer takes out again under the same names.
    for (const char* name : kWillDieNames)
        RfNotificationCenterAddObserver(RfNotificationCenterGetLocalCenter(), m.get(), onWillDie, name, nullptr,
                                        RfNotificationSuspensionBehaviorDeliverImmediately);
    return m;
}

// Packs two facts into one number: the lowest bit tells whether mipmaps are used and the rest is
// the texture type. Type 3 gives 7 with mipmaps and 6 without. Samplers that differ in other
// settings share a key and hence a texture. Without a context the type counts as 0.
uint32_t TVXResourceManagerTextureKey(TVXRendererContext* context, TVXImage* image, TVXTextureSampler* sampler) {
    if (!sampler || !image) return 0;
    uint32_t type = context ? TVXRendererContextInferTextureTypeForImageTypeAndTextureSampler(
                                  context, TVXImageGetImageType(image), sampler)
                            : 0;
    return type * 2 + (TVXTextureSamplerUseMipmaps(sampler) ? 1 : 0);
}

TVXTexture* TVXResourceManagerMakeImageResident(TVXResourceManager* m, TVXImage* image, TVXTextureSampler* sampler,
                                                TVXRendererContext* context) {
    // The result is not retained for the caller: it stays valid only as long as the manager keeps
    // the texture.
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(image) || !TVX_CHECK_ARGUMENT(context)) return nullptr;
    TVXResourceManagerState& s = *m->state;
    // Replacing a null sampler before the key is computed lets it share a texture with the default
    // sampler.
    if (!sampler) sampler = TVXTextureSamplerDefault();
    uint32_t key = TVXResourceManagerTextureKey(context, image, sampler);
    std::unique_lock<std::mutex> residency(s.residency);
    if (TVXTexture* found = findTexture(s, image, key)) {
        // Marks the texture as the one used last. Attached textures are not in the list, so there
        // is nothing to move for them.
        if (!found->vram.attachment) TVXListMoveLinkableObjectFirst(s.residentTextures.get(), found);
        return found;
    }
    // Cube maps skip the size test and the limit warning.
    if (TVXImageGetImageType(image) != kTVXImageTypeCubeMap) {
        TVXVector2 size = VXTVX_ImageGetSize(image);
        if (size.x == 0 || size.y == 0) {
            // An image that does not decode costs its texture only; it is named once.
            if (!RfBooleanGetValue(TVXImageGetAttribute(image, "undecodableReported"))) {
                // The mark is kept on the image itself, so later requests still return null but
                // log nothing.
                TVXImageSetAttribute(image, "undecodableReported", kRfBooleanTrue);
                if (const KsURL* url = TVXImageGetURL(image))
                    TVX_LOG_WARNING("The texture image %@ cannot be read or decoded: drawn without it",
                                    url->absoluteString());
                else
                    TVX_LOG_WARNING("TVXResourceManagerMakeImageResident invalid image");
            }
            return nullptr;
        }
        if (s.textureCacheSize) {
            // An image of 4096 by 4096 needs 67108864 bytes. With a limit of 50000000 that brings
            // the warning, and the loading goes on.
            uint32_t needed = uint32_t(size.x * size.y * 4.0);
            if (needed > s.textureCacheSize) TVX_LOG_WARNING("single texture is larger than memory limit");
        }
    }
    Ref<TVXTexture> texture;
    if (TVXImageGetImageType(image) != kTVXImageTypeCubeMap && TVXRendererContextGetEnableTexturePacking(context) &&
        s.allowsTexturePacking && TVXRendererContextTextureSamplerAllowsPacking(sampler) &&
        !VXTVX_ImageHasAlpha(image)) {
        TVXVector2 size = VXTVX_ImageGetSize(image);
        double packerWidth = 0, packerHeight = 0;
        TVXtexturePackerGetPackerSize(s.texturePacker.get(), &packerWidth, &packerHeight);
        // An image larger than the atlas in either direction falls through and gets a texture of
        // its own.
        if (size.x <= packerWidth && size.y <= packerHeight) {
            // The result is a region within a GL texture shared with other images, so the pixels
            // are copied to the region's offset, not to the origin.
            texture = TVXTexturePackerAllocateTextureWithSize(s.texturePacker.get(), context, size.x, size.y);
            if (!texture) return nullptr;
            TVXRendererContextUpdateSubTextureWithImage(context, TVXTextureGetID(texture.get()),
                                                        uint32_t(texture->offsetX), uint32_t(texture->offsetY), image);
        }
    }
    if (!texture) {
        // Made outside the lock: the scaled copy of a large image dies in there, and the will-die
        // handlers take the lock.
        residency.unlock();
        texture = TVXRendererContextCreateTextureWithImage(context, image, sampler);
        residency.lock();
        if (!texture) return nullptr;
        // Another thread may have stored a texture for the same key while the lock was open. The
        // stored one wins, since callers may already use it, and the one just made is deleted
        // before it is ever listed or counted.
        if (TVXTexture* raced = findTexture(s, image, key)) {
            deleteTexture(texture.get());
            if (!raced->vram.attachment) TVXListMoveLinkableObjectFirst(s.residentTextures.get(), raced);
            return raced;
        }
    }
    // Deletion refuses a texture without a source, and a release by record finds the map entry
    // through it.
    TVXVRAMResourceSetSource(texture.get(), image);
    s.usedTextureCacheSize += textureBytes(texture.get());
    TVXListAddLinkableObjectFirst(s.residentTextures.get(), texture.get());
    TVXVRAMResourceSetRendererContext(texture.get(), context);
    s.images[image][key] = texture;
    // Comes last, once the pixels have been handed to GL.
    TVXImageReleaseBitmapCache(image);
    return texture.get();
}

// Ties a texture made elsewhere to an image. From then on it is returned for every sampler of that
// image. Textures stored under other keys stay in their map, hidden behind it, until the image is
// removed.
void _TVXResourceManagerMakeTextureResident(TVXResourceManager* m, TVXImage* image, TVXTextureSampler* sampler,
                                            TVXTexture* texture, TVXRendererContext* context) {
    // The context is not checked: a null one is simply recorded, and the key computation copes
    // with it.
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(image) || !TVX_CHECK_ARGUMENT(texture)) return;
    TVXResourceManagerState& s = *m->state;
    uint32_t key = sampler ? TVXResourceManagerTextureKey(context, image, sampler) : 0;
    std::lock_guard<std::mutex> residency(s.residency);
    if (TVXTexture* current = findTexture(s, image, key)) {
        // Nothing changes when this very texture is already in place, or when the attached one has
        // the same GL name. Without this test the deletion below would destroy the texture being
        // attached.
        if (current == texture || (current->vram.glName == texture->vram.glName && current->vram.attachment)) return;
        // The texture found goes (the attached one when there is one), not whatever key 0 holds.
        uint32_t currentKey = key;
        if (!current->vram.attachment)
            if (auto i = s.images.find(image); i != s.images.end())
                for (auto& [k, t] : i->second)
                    if (t.get() == current) currentKey = k;
        deleteImageTexture(s, image, currentKey);
    }
    // The flag makes a later deletion take the path for attached textures, which leaves the cache
    // size and the list alone.
    TVXVRAMResourceSetIsAttachment(texture, true);
    TVXVRAMResourceSetSource(texture, image);
    TVXVRAMResourceSetRendererContext(texture, context);
    s.attachedTextures[image] = Ref<TVXTexture>(texture);
}

bool TVXResourceManagerIsImageResident(TVXResourceManager* m, TVXImage* image) {
    if (!checkManager(m) || !image) return false;
    std::lock_guard<std::mutex> residency(m->state->residency);
    auto i = m->state->images.find(image);
    // An inner map can be left empty after its last texture was deleted, so finding the image is
    // not enough.
    return (i != m->state->images.end() && !i->second.empty()) || m->state->attachedTextures.count(image);
}

void TVXResourceManagerRemoveResidentImage(TVXResourceManager* m, TVXImage* image) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(image)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    removeImage(*m->state, image);
}

TVXTexture* TVXResourceManagerMakeImageProxyResident(TVXResourceManager* m, TVXImageProxy* proxy,
                                                     TVXTextureSampler* sampler, TVXRendererContext* context,
                                                     TVXEngineContext* engineContext) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(proxy)) return nullptr;
    TVXResourceManagerState& s = *m->state;
    if (!sampler) sampler = TVXTextureSamplerDefault();
    // The proxy record is what gets cached, one for each sampler hash. The texture itself is asked
    // from the record at every call, so the answer can change from one call to the next.
    uint64_t hash = TVXTextureSamplerHash(sampler);
    Ref<TVXTextureProxy> textureProxy;
    {
        std::lock_guard<std::mutex> residency(s.residency);
        auto& inner = s.imageProxies[proxy];
        // Copying the reference keeps the record alive after the lock is released.
        if (auto i = inner.find(hash); i != inner.end()) textureProxy = i->second;
    }
    if (!textureProxy) {
        // The host's callbacks run outside the residency lock.
        textureProxy = TVXImageProxyCopyTextureProxy(proxy, sampler, context);
        // A null from the host is not remembered, so the next request asks again.
        if (!textureProxy) return nullptr;
        TVXVRAMResourceSetSource(textureProxy.get(), proxy);
        TVXVRAMResourceSetRendererContext(textureProxy.get(), context);
        std::lock_guard<std::mutex> residency(s.residency);
        s.imageProxies[proxy][hash] = textureProxy;
    }
    // Qualified: the engine context type is only declared here, and a lookup through its
    // associated classes would need it complete.
    return ::TVXTextureProxyGetTexture(textureProxy.get(), engineContext, sampler);
}

void TVXResourceManagerRemoveResidentTextureProxy(TVXResourceManager* m, TVXImageProxy* proxy) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(proxy)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    removeProxy(*m->state, proxy);
}

void TVXResourceManagerRemoveAllTextureProxy(TVXResourceManager* m, TVXRendererContext*) {
    if (!checkManager(m)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    // The addresses are collected first, because removing a proxy erases it from the map being
    // walked.
    std::vector<Key> proxies;
    for (auto& [proxy, inner] : m->state->imageProxies) proxies.push_back(proxy);
    for (Key proxy : proxies) removeProxy(*m->state, proxy);
}

namespace {

// The shared body for mesh sources and mesh elements, which differ only in the map and in the
// function that creates the buffer. That function runs with the residency lock held, so it must
// not cause a notification or call that takes the lock again.
template <class Object>
TVXBufferObject* makeBufferResident(TVXResourceManager* m, std::unordered_map<Key, Ref<TVXBufferObject>>& map,
                                    Object* object, TVXRendererContext* context,
                                    Ref<TVXBufferObject> (*create)(TVXRendererContext*, Object*)) {
    std::lock_guard<std::mutex> residency(m->state->residency);
    if (auto i = map.find(object); i != map.end()) return i->second.get();
    Ref<TVXBufferObject> buffer = create(context, object);
    // A failure is not recorded, unlike for programs: the next request tries to create the buffer
    // again.
    if (!buffer) return nullptr;
    TVXVRAMResourceSetSource(buffer.get(), object);
    TVXVRAMResourceSetRendererContext(buffer.get(), context);
    map[object] = buffer;
    ++object->holdCount;
    return buffer.get();
}

// Puts a buffer made elsewhere in place of the stored one. If GL name 5 is stored and the new
// buffer is 9, then 5 is deleted and 9 stored. If the new buffer is 5 as well, the stored record
// stays and only the source of the passed one is set.
template <class Object>
void attachBuffer(TVXResourceManager* m, std::unordered_map<Key, Ref<TVXBufferObject>>& map, Object* object,
                  TVXBufferObject* buffer, TVXRendererContext* context) {
    std::lock_guard<std::mutex> residency(m->state->residency);
    auto i = map.find(object);
    if (i != map.end() && i->second->vram.glName != buffer->vram.glName) {
        deleteBuffer(i->second.get());
        map.erase(i);
        // The erased iterator may not be used any more; setting it to the end marks the place as
        // empty for the test below.
        i = map.end();
    }
    TVXVRAMResourceSetSource(buffer, object);
    if (i == map.end()) {
        TVXVRAMResourceSetRendererContext(buffer, context);
        map[object] = Ref<TVXBufferObject>(buffer);
        ++object->holdCount;
    }
}

}  // namespace

TVXBufferObject* TVXResourceManagerMakeMeshSourceResident(TVXResourceManager* m, TVXMeshSource* source,
                                                          TVXRendererContext* context) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(context)) return nullptr;
    return makeBufferResident(m, m->state->meshSources, source, context,
                              &TVXRendererContextCreateBufferObjectForMeshSource);
}

void _TVXResourceManagerMakeMeshSourceResident(TVXResourceManager* m, TVXMeshSource* source, TVXBufferObject* buffer,
                                               TVXRendererContext* context) {
    // Unlike the function that creates a buffer, this one accepts a null context, since it is only
    // written into the record.
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(source) || !TVX_CHECK_ARGUMENT(buffer)) return;
    attachBuffer(m, m->state->meshSources, source, buffer, context);
}

bool TVXResourceManagerIsMeshSourceResident(TVXResourceManager* m, TVXMeshSource* source) {
    if (!checkManager(m) || !source) return false;
    std::lock_guard<std::mutex> residency(m->state->residency);
    return m->state->meshSources.count(source) != 0;
}

void TVXResourceManagerRemoveResidentMeshSource(TVXResourceManager* m, TVXMeshSource* source, TVXRendererContext*) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(source)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    removeBuffer(m->state->meshSources, source);
}

TVXBufferObject* TVXResourceManagerMakeMeshElementResident(TVXResourceManager* m, TVXMeshElement* element,
                                                           TVXRendererContext* context) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(element) || !TVX_CHECK_ARGUMENT(context)) return nullptr;
    return makeBufferResident(m, m->state->meshElements, element, context,
                              &TVXRendererContextCreateBufferObjectForMeshElement);
}

void _TVXResourceManagerMakeMeshElementResident(TVXResourceManager* m, TVXMeshElement* element, TVXBufferObject* buffer,
                                                TVXRendererContext* context) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(element) || !TVX_CHECK_ARGUMENT(buffer)) return;
    attachBuffer(m, m->state->meshElements, element, buffer, context);
}

bool TVXResourceManagerIsMeshElementResident(TVXResourceManager* m, TVXMeshElement* element) {
    if (!checkManager(m) || !element) return false;
    std::lock_guard<std::mutex> residency(m->state->residency);
    return m->state->meshElements.count(element) != 0;
}

void TVXResourceManagerRemoveResidentMeshElement(TVXResourceManager* m, TVXMeshElement* element, TVXRendererContext*) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(element)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    removeBuffer(m->state->meshElements, element);
}

KsObject* TVXResourceManagerMakeProgramResident(TVXResourceManager* m, TVXFXProgram* program,
                                                TVXRendererContext* context) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(program) || !TVX_CHECK_ARGUMENT(context)) return nullptr;
    std::lock_guard<std::mutex> residency(m->state->residency);
    // Comes before the test for failed builds, so a program object attached from outside is found
    // even when an earlier build failed.
    if (auto i = m->state->programs.find(program); i != m->state->programs.end()) return i->second.get();
    if (m->state->failedPrograms.count(program)) return nullptr;
    Ref<KsObject> object = TVXRendererContextCreateProgramObjectForProgram(context, program);
    if (!object) {
        // The failure is forgotten when the program dies or when all programs are removed; until
        // then each request ends at the test above.
        m->state->failedPrograms.insert(program);
        return nullptr;
    }
    TVXVRAMResourceSetSource(object.get(), program);
    TVXVRAMResourceSetRendererContext(object.get(), context);
    // Read before the move below, which leaves `object` empty.
    KsObject* answer = object.get();
    m->state->programs[program] = std::move(object);
    return answer;
}

void _TVXResourceManagerMakeProgramObjectResident(TVXResourceManager* m, TVXFXProgram* program, RfTypeRef programObject,
                                                  TVXRendererContext* context) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(program) || !TVX_CHECK_ARGUMENT(programObject)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(programObject);
    // An object without the common resource part has nowhere to record a name, source or
    // attachment, so it is ignored.
    if (!part) return;
    auto i = m->state->programs.find(program);
    if (i != m->state->programs.end()) {
        TVXVRAMResourcePart* stored = TVXVRAMResourceGetPart(i->second.get());
        // The same GL program is already attached. Going on would only replace one record by
        // another for the same name.
        if (stored && stored->glName == part->glName && stored->attachment) return;
        deleteProgramObject(i->second.get());
        m->state->programs.erase(i);
    }
    // Marks the GL program as belonging to outside code, which makes later deletions leave it
    // alone. It is set only after the previous object has been dealt with.
    part->attachment = 1;
    TVXVRAMResourceSetSource(programObject, program);
    TVXVRAMResourceSetRendererContext(programObject, context);
    m->state->programs[program] = Ref<KsObject>(const_cast<KsObject*>(programObject));
}

bool TVXResourceManagerIsProgramResident(TVXResourceManager* m, TVXFXProgram* program) {
    if (!checkManager(m) || !program) return false;
    std::lock_guard<std::mutex> residency(m->state->residency);
    return m->state->programs.count(program) != 0;
}

void TVXResourceManagerRemoveAllPrograms(TVXResourceManager* m) {
    if (!checkManager(m)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    // Clearing the failures as well gives those programs a new attempt at the next request.
    m->state->failedPrograms.clear();
    std::vector<Key> programs;
    for (auto& [program, object] : m->state->programs) programs.push_back(program);
    for (Key program : programs) removeProgram(*m->state, program);
}

// Works backwards from a GL record: its type picks the map and its source is the key. The removal
// may drop the last reference, so a caller that goes on using `resource` must hold one of its own.
void TVXResourceManagerReleaseResidentVRAMResource(TVXResourceManager* m, RfTypeRef resource, TVXRendererContext*) {
    if (!checkManager(m) || !TVX_CHECK_ARGUMENT(resource)) return;
    TVXResourceManagerState& s = *m->state;
    std::lock_guard<std::mutex> residency(s.residency);
    RfTypeID type = RfGetTypeID(resource);
    if (type == TVXBufferObjectGetTypeID()) {
        auto* b = TVXSelf<TVXBufferObject>(resource);
        // The buffer's target tells which of the two maps it belongs to.
        if (b->target == kTVXBufferObjectTargetVertices)
            removeBuffer(s.meshSources, b->vram.source);
        else if (b->target == kTVXBufferObjectTargetIndexes)
            removeBuffer(s.meshElements, b->vram.source);
    } else if (type == TVXTextureGetTypeID()) {
        // Goes by image, so the image's textures for other samplers and its attached texture go
        // along with this one.
        removeImage(s, TVXSelf<TVXTexture>(resource)->vram.source);
    } else if (type == TVXTextureProxyGetTypeID()) {
        removeProxy(s, TVXSelf<TVXTextureProxy>(resource)->vram.source);
    } else if (type == TVXFXGLSLProgramObjectGetTypeID() || type == TVXFXCLKernelObjectGetTypeID()) {
        // A kernel object loses its map entry here, but there is no GL program to delete for it.
        if (TVXVRAMResourcePart* part = TVXVRAMResourceGetPart(resource)) removeProgram(s, part->source);
    }
}

void TVXResourceManagerRemoveAllImages(TVXResourceManager* m) {
    if (!checkManager(m)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    // Collected up front, because each removal erases from the map.
    std::vector<Key> images;
    for (auto& [image, textures] : m->state->images) images.push_back(image);
    for (Key image : images) removeImage(*m->state, image);
}

void TVXResourceManagerRemoveAllMeshSources(TVXResourceManager* m) {
    if (!checkManager(m)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    std::vector<Key> sources;
    for (auto& [source, buffer] : m->state->meshSources) sources.push_back(source);
    for (Key source : sources) removeBuffer(m->state->meshSources, source);
}

void TVXResourceManagerRemoveAllMeshElements(TVXResourceManager* m, TVXRendererContext* context) {
    if (!checkManager(m)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    // With nothing to delete, GL is not touched and the current binding stays.
    if (m->state->meshElements.empty()) return;
    // The index buffer is unbound before the buffers are deleted. Without a renderer context the
    // binding is cleared directly in GL, which needs the GL context to be current.
    if (context)
        TVXRendererContextUninstallMeshElement(context);
    else
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    std::vector<Key> elements;
    for (auto& [element, buffer] : m->state->meshElements) elements.push_back(element);
    for (Key element : elements) removeBuffer(m->state->meshElements, element);
}

// The queue goes first, so that records of dead objects are unlocked and deleted with the rest.
// Each step takes the locks for itself, so the caller must not hold the residency lock.
void TVXResourceManagerRemoveAllResources(TVXResourceManager* m, TVXRendererContext* context) {
    if (!checkManager(m)) return;
    TVXResourceManagerFlush(m);
    TVXResourceManagerRemoveAllImages(m);
    TVXResourceManagerRemoveAllMeshElements(m, context);
    TVXResourceManagerRemoveAllMeshSources(m);
    TVXResourceManagerRemoveAllTextureProxy(m, context);
    TVXResourceManagerRemoveAllPrograms(m);
}

// Carries out the queued deletions and needs the GL context current. Records go queue by queue and
// not strictly in order of arrival: with image A, mesh source B and image C queued, the order is
// A, C, B. The residency lock is not taken, as these records have already left the maps.
void TVXResourceManagerFlush(TVXResourceManager* m) {
    if (!checkManager(m)) return;
    TVXResourceManagerState& s = *m->state;
    std::lock_guard<std::recursive_mutex> command(s.command);
    for (auto& [name, records] : s.pending) {
        for (Ref<RfInstance>& record : records) {
            // Undoes the lock taken on queuing. It has to come first, because the branches below
            // check the lock count and would otherwise pass the record over.
            TVXVRAMResourceUnlock(record.get());
            if (name == kTVXResourceManagerPendingImageRemoval) {
                auto* t = TVXSelf<TVXTexture>(record.get());
                // Back to the atlas only when nobody else holds a lock on the texture.
                if (t->packer && t->vram.lockCount == 0)
                    TVXTexturePackerReleaseTexture(s.texturePacker.get(), t->vram.rendererContext, t);
                else
                    deleteTexture(t);
            } else if (name == kTVXResourceManagerPendingImageProxyRemoval) {
                auto* p = TVXSelf<TVXTextureProxy>(record.get());
                // The cleanup that was skipped when the proxy died, while its record was locked,
                // happens here.
                if (p->vram.lockCount == 0 && p->callbacks.cleanup)
                    p->callbacks.cleanup(p->vram.rendererContext, p->source);
            } else if (name == kTVXResourceManagerPendingMeshSourceRemoval ||
                       name == kTVXResourceManagerPendingMeshElementRemoval) {
                deleteBuffer(TVXSelf<TVXBufferObject>(record.get()));
            } else if (name == kTVXResourceManagerPendingProgramRemoval) {
                deleteProgramObject(record.get());
            }
        }
        // Drops the references but keeps the queue names, so a second flush finds nothing to do
        // and later deletions reuse the same queues.
        records.clear();
    }
}

uint32_t TVXResourceManagerGetTextureCacheSize(TVXResourceManager* m) {
    if (!checkManager(m)) return 0;
    std::lock_guard<std::mutex> residency(m->state->residency);
    return m->state->textureCacheSize;
}

void TVXResourceManagerSetTextureCacheSize(TVXResourceManager* m, uint32_t size) {
    if (!checkManager(m)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    // Lowering the limit evicts nothing; it is compared only when a later image is loaded.
    m->state->textureCacheSize = size;
}

uint32_t TVXResourceManagerGetUsedTextureCacheSize(TVXResourceManager* m) {
    if (!checkManager(m)) return 0;
    std::lock_guard<std::mutex> residency(m->state->residency);
    return m->state->usedTextureCacheSize;
}

bool TVXResourceManagerGetAllowsTexturePacking(TVXResourceManager* m) {
    if (!checkManager(m)) return false;
    std::lock_guard<std::mutex> residency(m->state->residency);
    return m->state->allowsTexturePacking;
}

void TVXResourceManagerSetAllowsTexturePacking(TVXResourceManager* m, bool allows) {
    if (!checkManager(m)) return;
    std::lock_guard<std::mutex> residency(m->state->residency);
    // Applies to images loaded from now on; textures already made stay where they are.
    m->state->allowsTexturePacking = allows;
}

RfIndex _TVXResourceManagerGetCountOfResidentTexture(TVXResourceManager* m) {
    if (!checkManager(m)) return 0;
    std::lock_guard<std::mutex> residency(m->state->residency);
    return TVXListGetCount(m->state->residentTextures.get());
}

TVXTexture* _TVXResourceManagerGetResidentTextureAtIndex(TVXResourceManager* m, RfIndex index) {
    if (!checkManager(m)) return nullptr;
    std::lock_guard<std::mutex> residency(m->state->residency);
    // Index 0 is the texture used last. Any new request can reorder the list, so an index should
    // not be kept between calls.
    return static_cast<TVXTexture*>(TVXListGetLinkableObjectAtIndex(m->state->residentTextures.get(), index));
}

RfArray* TVXResourceManagerGetPackers(TVXResourceManager* m) {
    // No lock is needed to read the pointer: it is set once, when the manager is created.
    if (!checkManager(m) || !m->state->texturePacker) return nullptr;
    return TVXTexturePackerGetRectanglePackers(m->state->texturePacker.get());
}

size_t TVXResourceManagerGetPendingRemovalCount(TVXResourceManager* m) {
    if (!checkManager(m)) return 0;
    std::lock_guard<std::recursive_mutex> command(m->state->command);
    size_t n = 0;
    // Sums over all queues: two textures and one program waiting give 3. After a flush the result
    // is 0, although the queues themselves remain.
    for (auto& [name, records] : m->state->pending) n += records.size();
    return n;
}
