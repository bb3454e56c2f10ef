/*
 * Runs another composition inside a patch. The location on the path input is looked up in the
 * composition repository and, if unknown there, read as a URL; the resulting root patch is started
 * on the host's context. Mirrored ports, matched by key and port family, carry values in and out
 * around the loaded root's nextExecutionTime, and execute then renders it. Loaders of one context
 * share a table kept in its user info, holding the compositions read, the load account and the
 * record of which root loaded which. setup enters the loader in that table before anything can be
 * loaded, and cleanup takes it out again.
 */
#include "patches/visual/VXPatchRenderer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/url/KsURL.h"
#include "render/VXOpenGLContext.h"
#include "runtime/VXComposition.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXContext.h"
#include "runtime/VXPort.h"

VX_REGISTER_PATCH_CLASS(VXPatchRenderer)

namespace {

// Seconds a remote composition's whole load may take: it is read on the rendering thread.
constexpr double kRemoteCompositionTimeLimit = 5.0;
// Fetched anew for each read of a URL, so a changed limit applies from the next load on.
std::atomic<double> gRemoteCompositionTimeLimit{kRemoteCompositionTimeLimit};

bool contains(const std::vector<GFPort*>& ports, const GFPort* port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// While this is set it is used instead of the shared repository, and the options passed for the
// shared one are not looked at.
std::atomic<VXCompositionRepository*> gTestRepository{nullptr};

VXCompositionRepository* repositoryWithOptions(const KsDictionary& options) {
    if (VXCompositionRepository* r = gTestRepository.load()) return r;
    return VXCompositionRepository::sharedCompositionRepositoryWithOptions(options);
}

// The entry has the same two keys as those made by describe(), so that setMirrors can compare
// wanted lists with current ones.
KsValue mirrorEntry(KsClass* portClass, const std::string& key) {
    KsDictionary entry;
    entry.set("class", KsValue(StringFromPortClass(portClass)));
    entry.set("name", KsValue(key));
    return KsValue(entry);
}

// The entries of `list` without those for `key`.
KsArray withoutKey(const KsArray& list, const std::string& key) {
    KsArray kept;
    for (const KsValue& v : list) {
        const KsDictionary* d = v.getIfDictionary();
        const std::string* name = d ? d->findString("name") : nullptr;
        // Entries that are no dictionary or have no string name are kept, since they cannot be for
        // this key.
        if (!name || *name != key) kept.push_back(v);
    }
    return kept;
}

// The port of `patch` for `key` on one side, or null.
VXPort* sidePort(VXPatch* patch, const std::string& key, bool input) {
    // portForKey does not tell inputs from outputs, so the port must also be found in the list of
    // the wanted side.
    auto* port = dynamic_cast<VXPort*>(patch->portForKey(key));
    if (!port || !contains(input ? patch->inputPorts() : patch->outputPorts(), port)) return nullptr;
    return port;
}

// setState reads these same three words back. A mode that is neither consumer nor provider is
// written as processor.
const char* modeName(int32_t mode) {
    return mode == kVXExecutionModeConsumer ? "consumer" : mode == kVXExecutionModeProvider ? "provider" : "processor";
}

// The port of `root` for `key` on the given side with the family of `own`, or null.
VXPort* matchingPort(VXPatch* root, const std::optional<std::string>& key, const VXPort* own, bool input) {
    if (!root || !key || !own) return nullptr;
    auto* port = dynamic_cast<VXPort*>(root->portForKey(*key));
    if (!port || !contains(input ? root->inputPorts() : root->outputPorts(), port)) return nullptr;
    return port->baseClass() == own->baseClass() ? port : nullptr;
}

// Saves and restores what the loaded root must not inherit from the host's drawing.
struct GLScope {
    GLScope(VXOpenGLContext* c, bool erase) : gl(c), withErase(erase) {
        if (!gl) return;
        reset = gl->resetMatrices();
        gl->setResetMatrices(true);
        imageKey = gl->outputImageKey();
        gl->setOutputImageKey(std::nullopt);
        if (withErase) {
            eraseMode = gl->eraseBackground();
            // Erasing is switched off only for execute, so that the loaded root's rendering does
            // not erase what the host has already drawn.
            gl->setEraseBackground(0);
        }
    }
    ~GLScope() {
        if (!gl) return;
        gl->setOutputImageKey(imageKey);
        gl->setResetMatrices(reset);
        if (withErase) gl->setEraseBackground(eraseMode);
    }
    VXOpenGLContext* gl;
    bool withErase;
    bool reset = false;
    std::optional<std::string> imageKey;
    int32_t eraseMode = 0;
};

// Resumes on every way out of the scope, including early returns and exceptions. The patch must
// outlive the object.
struct PausedNotifications {
    explicit PausedNotifications(VXPatch* p) : patch(p) { patch->pauseNotifications(); }
    ~PausedNotifications() { patch->resumeNotifications(); }
    VXPatch* patch;
};

// What the loaders of one context share. Each loader holds at most one composition of the table,
// and each running loaded root has what its own load created on the account (the loads its
// loaders make are theirs), given back when it stops. Touched on the context's thread only.
class VXLoaderTable : public KsObject {
    KS_DECLARE_CLASS(VXLoaderTable)
public:
    // One composition read from a URL. `holders` counts the loaders using it, and the entry goes
    // when the count falls to 0.
    struct Held {
        Ref<KsURL> url;
        KsDictionary composition;
        size_t holders = 0;
    };
    // `charged` is the share of the common account that this loader's current load added, kept so
    // that exactly this much can be given back.
    struct Loader {
        Ref<KsURL> url;  // of the composition it holds, or null
        VXCompositionLoadAccount charged;
    };
    // Different URLs may have the same hash, so a bucket is a list and isEqual decides within it.
    std::map<size_t, std::vector<Held>> compositions;  // by the hash of their URL
    std::map<const VXPatchRenderer*, Loader> loaders;
    std::map<const VXPatch*, const VXPatch*> loadedBy;  // loaded root -> root holding its loader
    VXCompositionLoadAccount account;
    size_t reads = 0;

    size_t compositionCount() const {
        size_t n = 0;
        for (const auto& [hash, bucket] : compositions) n += bucket.size();
        return n;
    }
    // The pointer leads into a bucket's vector, so a later hold or letGo may invalidate it.
    const KsDictionary* find(const KsURL* url) {
        Held* held = heldFor(url);
        return held ? &held->composition : nullptr;
    }
    // `composition` is taken by value on purpose: the caller may pass an entry of this very table,
    // and letGo can erase or move entries before the new one is stored. Holding the same URL again
    // changes nothing, so the count is not raised twice for one loader.
    void hold(Loader& loader, const Ref<KsURL>& url, KsDictionary composition) {
        if (loader.url && loader.url->isEqual(url.get())) return;
        letGo(loader);
        Held* held = heldFor(url.get());
        if (!held) held = &compositions[url->hash()].emplace_back(Held{url, std::move(composition), 0});
        ++held->holders;
        loader.url = url;
    }
    void letGo(Loader& loader) {
        if (!loader.url) return;
        auto bucket = compositions.find(loader.url->hash());
        if (bucket != compositions.end()) {
            auto& list = bucket->second;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (it->url->isEqual(loader.url.get())) {
                    // Erasing invalidates the iterator, so the loop must end here and not advance.
                    if (--it->holders == 0) list.erase(it);
                    break;
                }
            if (list.empty()) compositions.erase(bucket);
        }
        loader.url = nullptr;
    }
    // Subtraction stops at 0: giving back 5 patches from an account of 3 leaves 0 and does not
    // wrap around. The charge is cleared afterwards, which makes a second refund harmless.
    void refund(Loader& loader) {
        account.patches -= std::min(account.patches, loader.charged.patches);
        account.bytes -= std::min(account.bytes, loader.charged.bytes);
        loader.charged = {};
    }

private:
    Held* heldFor(const KsURL* url) {
        auto bucket = compositions.find(url->hash());
        if (bucket == compositions.end()) return nullptr;
        for (Held& held : bucket->second)
            if (held.url->isEqual(url)) return &held;
        return nullptr;
    }
};

// Null when there is no context or when no loader has been set up on it.
VXLoaderTable* loaderTable(VXContext* context) {
    const KsValue* v = context ? context->userInfo().find(VXPatchRenderer::kCacheKey) : nullptr;
    return v ? dynamic_cast<VXLoaderTable*>(v->getIfObject()) : nullptr;
}

}  // namespace

KS_DEFINE_CLASS(VXLoaderTable, KsObject, nullptr)

std::optional<VXPatchRenderer::SharedLoads> VXPatchRenderer::sharedLoadsOfContext(VXContext* context) {
    // The table leaves the context with its last loader, so nullopt means that none is set up now.
    VXLoaderTable* table = loaderTable(context);
    if (!table) return std::nullopt;
    return SharedLoads{table->loaders.size(),  table->compositionCount(), table->reads,
                       table->loadedBy.size(), table->account.patches,    table->account.bytes};
}

void VXPatchRenderer::defineProperties() {
    // The static initializer registers the properties once for the class, however many patches are
    // made and from whichever thread.
    static const bool defined = [] {
        KsProperties<VXPatchRenderer>(VXPatchRenderer::staticClass())
            .add(
                "executionMode", [](const VXPatchRenderer& p) { return KsValue(int64_t(p.executionMode())); },
                [](VXPatchRenderer& p, const KsValue& v) { p.setExecutionMode(int32_t(v.doubleValue())); })
            .add(
                "hasTimebase", [](const VXPatchRenderer& p) { return KsValue(p.hasTimebase()); },
                [](VXPatchRenderer& p, const KsValue& v) { p.setHasTimebase(v.boolValue()); })
            .add(
                "compositionInputs", [](const VXPatchRenderer& p) { return KsValue(p.compositionInputs()); },
                [](VXPatchRenderer& p, const KsValue& v) {
                    // A value of another type is ignored and leaves the mirrors as they are; an
                    // empty array removes them.
                    if (const KsArray* a = v.getIfArray()) p.setCompositionInputs(*a);
                })
            .add(
                "compositionOutputs", [](const VXPatchRenderer& p) { return KsValue(p.compositionOutputs()); },
                [](VXPatchRenderer& p, const KsValue& v) {
                    if (const KsArray* a = v.getIfArray()) p.setCompositionOutputs(*a);
                });
        return true;
    }();
    (void)defined;
}

bool VXPatchRenderer::initWithIdentifier(const GFIdentifier& identifier) {
    // Comes before the base class's initialization, so the properties exist by the time it runs.
    defineProperties();
    return VXPatch::initWithIdentifier(identifier);
}

// With a timebase of its own the patch needs a value of at least 1: 0 and -1 become 1, while 2
// stays 2. Without one the value follows from the mode, whatever was asked for: -1 for a provider,
// 0 otherwise.
void VXPatchRenderer::updateTimebase(int32_t timebase) {
    int32_t result;
    if (hasTimebase_)
        result = timebase <= 0 ? 1 : timebase;
    else
        result = compositionMode_ == kVXExecutionModeProvider ? -1 : 0;
    VXPatch::updateTimebase(result);
}

void VXPatchRenderer::setHasTimebase(bool on) {
    hasTimebase_ = on;
    // Passes the current value through the override again, since the new setting may map it
    // differently: 0 becomes 1 when the timebase is switched on.
    updateTimebase(timebase());
}

void VXPatchRenderer::setExecutionMode(int32_t mode) {
    // The range test relies on consumer and processor being the lowest and highest mode values. An
    // unknown or unchanged mode has no effect, not even a reload.
    if (mode < kVXExecutionModeConsumer || mode > kVXExecutionModeProcessor || mode == compositionMode_) return;
    if (mode == kVXExecutionModeConsumer) {
        // A consumer has no mirrored outputs, and _addOutput refuses them in that mode, so the
        // existing ones go before the switch.
        PausedNotifications paused(this);
        setCompositionOutputs(KsArray());
    }
    compositionMode_ = mode;
    stateUpdated();
    _invalidateExecutionMode();
    if (VXPatch* parent = parentPatch()) parent->_invalidateTimeMode();
    if (isRendering()) {
        // The location is forgotten because setComposition returns early for an unchanged one. The
        // reload is needed as the root's mode is compared with this patch's only while loading.
        hasLocation_ = false;
        location_.clear();
        setComposition(inputPath->stringValue(), renderingContext());
    }
    updateTimebase(timebase());
}

KsArray VXPatchRenderer::describe(const std::vector<Mirror>& mirrors) {
    KsArray list;
    for (const Mirror& m : mirrors) {
        KsDictionary entry;
        entry.set("class", KsValue(StringFromPortClass(m.first->ksClass())));
        entry.set("name", KsValue(m.first->key().value_or("")));
        list.push_back(KsValue(entry));
    }
    return list;
}

KsArray VXPatchRenderer::compositionInputs() const { return describe(inputs_); }
KsArray VXPatchRenderer::compositionOutputs() const { return describe(outputs_); }

// Null means either that no mirror has this key or that the mirror has no counterpart in the
// loaded root.
VXPort* VXPatchRenderer::mappedPortForKey(const std::string& key) const {
    for (const auto* list : {&inputs_, &outputs_})
        for (const Mirror& m : *list)
            if (m.first->key() == key) return m.second;
    return nullptr;
}

bool VXPatchRenderer::addMirror(KsClass* portClass, const std::string& key, bool input) {
    // The plain base class is refused, as is a key already used by a port of this patch on either
    // side. A mirror therefore cannot take the key of the path input or share one between an input
    // and an output.
    if (!portClass || portClass == VXPort::staticClass() || !portClass->isSubclassOf(VXPort::staticClass()) ||
        key.empty() || portForKey(key))
        return false;
    VXPort* port = input ? createInputWithPortClass(portClass, key, std::nullopt)
                         : createOutputWithPortClass(portClass, key, std::nullopt);
    if (!port) return false;
    LocalizePortInfo(port);
    // Pace and audio peak are fractions, so their number ports are limited to 0 to 1.
    if (input && (key == VXCompositionInputPaceKey || key == VXCompositionInputAudioPeakKey))
        if (auto* number = ksCast<VXNumberPort>(port)) {
            number->setMinDoubleValue(0);
            number->setMaxDoubleValue(1);
        }
    // If a composition is already running, the new port is connected to it at once; otherwise
    // `mapped` is null until remap runs after a load.
    VXPort* mapped = matchingPort(compositionPatch_.get(), key, port, input);
    (input ? inputs_ : outputs_).emplace_back(port, mapped);
    // Clears the value that the loaded root came with. nextExecutionTime copies the mirror's value
    // in before the root is asked for its next time.
    if (mapped && input) mapped->setValue(KsValue());
    return true;
}

bool VXPatchRenderer::_addInput(KsClass* portClass, const std::string& key) { return addMirror(portClass, key, true); }

bool VXPatchRenderer::_addOutput(KsClass* portClass, const std::string& key) {
    // Callers that restore or configure a patch must set the mode before adding outputs, or these
    // are refused here.
    if (compositionMode_ == kVXExecutionModeConsumer) return false;
    return addMirror(portClass, key, false);
}

void VXPatchRenderer::_removeInputForKey(const std::string& key) {
    for (auto it = inputs_.begin(); it != inputs_.end(); ++it)
        if (it->first->key() == key) {
            // The entry goes before the port is deleted, so the list never holds a pointer to a
            // deleted port.
            inputs_.erase(it);
            deleteInputForKey(key);
            return;
        }
}

void VXPatchRenderer::_removeOutputForKey(const std::string& key) {
    for (auto it = outputs_.begin(); it != outputs_.end(); ++it)
        if (it->first->key() == key) {
            outputs_.erase(it);
            deleteOutputForKey(key);
            return;
        }
}

void VXPatchRenderer::setMirrors(const KsArray& wanted, bool inputs) {
    const KsArray current = inputs ? compositionInputs() : compositionOutputs();
    // Only differences are applied, so a mirror that stays keeps its port object. With mirrors a
    // and b and a wanted list of b and c, a is removed, c is added and b is not touched. Added
    // mirrors go to the end, so the resulting order may differ from the wanted one.
    if (wanted == current) return;
    // Entries are the same when they name the same port class (in any of its names) and key.
    using Entry = std::pair<KsClass*, std::string>;
    auto entryOf = [](const KsValue& v) -> std::optional<Entry> {
        const KsDictionary* d = v.getIfDictionary();
        const std::string* cls = d ? d->findString("class") : nullptr;
        const std::string* name = d ? d->findString("name") : nullptr;
        // Entries without a class or a name are dropped and do not stop the others. A class name
        // that gives no port class is turned away later by addMirror.
        if (!cls || !name) return std::nullopt;
        return Entry(PortClassFromString(*cls), *name);
    };
    std::vector<Entry> want, have;
    for (const KsValue& v : wanted)
        if (std::optional<Entry> e = entryOf(v)) want.push_back(*e);
    for (const KsValue& v : current)
        if (std::optional<Entry> e = entryOf(v)) have.push_back(*e);
    // Ports no longer wanted go first, so that a key may come back with another class.
    for (const Entry& e : have)
        if (std::find(want.begin(), want.end(), e) == want.end())
            inputs ? _removeInputForKey(e.second) : _removeOutputForKey(e.second);
    for (const Entry& e : want)
        if (std::find(have.begin(), have.end(), e) == have.end())
            inputs ? _addInput(e.first, e.second) : _addOutput(e.first, e.second);
}

void VXPatchRenderer::setCompositionInputs(const KsArray& inputs) { setMirrors(inputs, true); }
void VXPatchRenderer::setCompositionOutputs(const KsArray& outputs) { setMirrors(outputs, false); }

void VXPatchRenderer::remap(std::vector<Mirror>& mirrors, bool inputs) {
    for (Mirror& m : mirrors) {
        std::optional<std::string> key = m.first->key();
        // A quoted key names a string attribute of the loaded composition.
        if (key && key->size() > 2 && key->front() == '"' && key->back() == '"') {
            // The attribute's value is the key to look for: a mirror whose key is "target" in
            // quotes, with an attribute target of speed, is matched to the root's port speed. If
            // the attribute is absent or not a string, the mirror stays unmatched. The size test
            // above keeps a bare pair of quotes from counting as quoted.
            const KsValue* v = attributes_ ? attributes_->find(key->substr(1, key->size() - 2)) : nullptr;
            key = v && v->isString() ? std::optional<std::string>(v->stringValue()) : std::nullopt;
        }
        m.second = matchingPort(compositionPatch_.get(), key, m.first, inputs);
        // A matched input of the root loses its preset value, to be filled from the mirror. A
        // mirrored output is cleared even when unmatched, so that it does not go on showing a
        // result of the previous composition.
        if (inputs) {
            if (m.second) m.second->setValue(KsValue());
        } else {
            m.first->setValue(KsValue());
        }
    }
}

void VXPatchRenderer::unloadComposition() {
    if (!compositionPatch_) return;
    // The mirrors point at ports owned by the root, so they are cleared before it is stopped and
    // released.
    for (auto* list : {&inputs_, &outputs_})
        for (Mirror& m : *list) m.second = nullptr;
    // The record goes before the root stops: the loaders inside call setComposition from their
    // cleanup, and its nesting guard looks there. The table outlasts the stop because this loader
    // is still entered in it.
    VXLoaderTable* table = loaderTable(context_);
    if (table) table->loadedBy.erase(compositionPatch_.get());
    // Stopping it cleans up the loaders inside, which give back what their loads created.
    compositionPatch_->stopRendering();
    if (table)
        if (auto it = table->loaders.find(this); it != table->loaders.end()) table->refund(it->second);
    compositionPatch_ = nullptr;
}

void VXPatchRenderer::setComposition(const std::string& location, VXContext* context) {
    if (!context) return;
    VXLoaderTable* table = loaderTable(context);
    auto self = table ? table->loaders.find(this) : decltype(table->loaders)::iterator();
    // setup must have entered this loader in the table of the same context; a call before that or
    // after cleanup throws.
    if (!table || self == table->loaders.end())
        GFThrowException(this, "_setComposition:context:", KsGenericException, "Inconsistent state");
    // 1. Nesting guard.
    VXPatch* root = this;
    while (VXPatch* parent = root->parentPatch()) root = parent;
    // Two levels of loaded roots are allowed. If root A loads B, B is recorded under A; a loader
    // in B may load C, because A itself was not loaded. A loader in C is stopped here, since C was
    // loaded by B and B is on record too. This also ends a composition that loads itself.
    if (auto up = table->loadedBy.find(root); up != table->loadedBy.end() && table->loadedBy.count(up->second)) {
        logMessage("Maximum recursion level reached");
        return;
    }
    // 2. Nothing changes for the same location.
    if (hasLocation_ && location == location_) return;
    // Remembered before loading, so a location that fails is not tried again on each frame, only
    // after it changes or the patch restarts.
    location_ = location;
    hasLocation_ = true;
    // The current root goes first, so that what it created is off the account before the next load.
    unloadComposition();
    // The reference stays valid while loaders inside the new root add their own entries during
    // startRendering, because a std::map does not move its elements.
    VXLoaderTable::Loader& loader = self->second;
    bool holds = false;
    Ref<VXPatch> loaded;
    attributes_.reset();
    if (!location.empty()) {
        const KsDictionary options = resourceOptions();
        const bool containerSafe = options.findBool(VXCompositionEnableSafeModeOption).value_or(false);
        Ref<VXComposition> found;
        {
            KsDictionary repositoryOptions;
            repositoryOptions.set("safeMode", KsValue(containerSafe));
            // The matching ExitSafeMode is at the end of this block, so a return added in between
            // would skip it.
            if (containerSafe) EnterSafeMode();
            if (VXCompositionRepository* repository = repositoryWithOptions(repositoryOptions))
                found = repository->compositionWithIdentifier(location);
            if (found) {
                std::optional<std::string> path = found->filePath();
                Ref<KsURL> url = path ? safeURLFromString(*path) : nullptr;
                loaded = found->patch();
                if (loaded) {
                    KsDictionary rootOptions = options;
                    if (url) rootOptions.set(VXCompositionURLOption, KsValue(url));
                    loaded->userInfo().set(".options", KsValue(rootOptions));
                }
                attributes_ = found->attributes();
                if (!loaded || !url)
                    logMessage("Failed loading from repository composition with identifier \"%@\"", location);
            }
            if (containerSafe) ExitSafeMode();
        }
        // Only a location unknown to the repository is taken as a URL. One that it finds but that
        // yields no patch is not tried again this way.
        if (!found) {
            Ref<KsURL> url = safeURLFromString(location);
            if (!url) {
                logMessage("Composition loading at \"%@\" failed", location);
            } else {
                // Anything that is not a local file is built in safe mode.
                const bool safe = containerSafe || !url->isFileURL();
                if (safe) EnterSafeMode();
                // Declared out here because `composition` may point into it and is used until the
                // end of the block.
                std::optional<KsDictionary> read;
                // A composition that another loader holds is not read again. This loader's
                // previous one is also still held at this point, so a reload after a mode change
                // finds it here.
                const KsDictionary* composition = table->find(url.get());
                if (!composition) {
                    Ref<KsError> error;
                    // Read on the rendering thread: a remote peer that stalls holds the frame for
                    // a few seconds, not a minute.
                    std::optional<KsBytes> data =
                        dataWithContentsOfURL(url.get(), &error, 0, gRemoteCompositionTimeLimit.load());
                    if (data) read = VXCompositionFromData(&*data);
                    if (read) {
                        ++table->reads;
                        composition = &*read;
                    }
                }
                if (composition) {
                    KsDictionary rootOptions = options;
                    rootOptions.set(VXCompositionURLOption, KsValue(url));
                    if (safe) rootOptions.set(VXCompositionEnableSafeModeOption, KsValue(true));
                    // The load counts on a copy, which is taken over only on success. If the table
                    // stands at 10 patches and the load brings the copy to 14, 4 are charged to
                    // this loader and the table moves to 14; if it fails, the table stays at 10.
                    VXCompositionLoadAccount account = table->account;
                    loaded = VXPatchFromCompositionWithAccount(composition, &rootOptions, &account);
                    if (loaded) {
                        loader.charged = VXCompositionLoadAccount{account.patches - table->account.patches,
                                                                  account.bytes - table->account.bytes};
                        table->account = account;
                    }
                }
                if (loaded) {
                    KsDictionary attributes;
                    if (const KsDictionary* d = composition->findDict("attributes")) attributes = *d;
                    for (const char* k : {"excludedHosts", "exclusiveHosts", "protocols", "aspectRatio", "fixedSize",
                                          "frameworkVersion", "thumbnailData"})
                        attributes.remove(k);
                    // remap looks up quoted mirror keys in these attributes, so the keys removed
                    // above cannot be used there.
                    attributes_ = attributes;
                    table->hold(loader, url, *composition);
                    holds = true;
                } else {
                    logMessage("Composition loading at \"%@\" failed", url->loggableString());
                }
                if (safe) ExitSafeMode();
            }
        }
    }
    // Covers an empty location, a repository composition and a failed load. It comes after the
    // lookup in the table so that the old composition could still be reused.
    if (!holds) table->letGo(loader);
    // 7. Start the new one.
    if (loaded) {
        if (loaded->_executionMode() == compositionMode_) {
            // Must be on record before the root starts: its own loaders are set up during
            // startRendering, and their nesting guard depends on this entry.
            table->loadedBy[loaded.get()] = root;
            if (!loaded->startRendering(context, nullptr)) {
                logMessage("Composition failed to start rendering");
                table->loadedBy.erase(loaded.get());
                loaded = nullptr;
            }
        } else {
            logMessage("Incompatible patch execution mode");
            loaded = nullptr;
        }
        // The load was charged when the patch was built, so a root that is not kept gives its
        // share back here.
        if (!loaded) table->refund(loader);
    }
    // Null after a failure or an empty location. It must be assigned before remap, which looks for
    // the counterparts in this patch.
    compositionPatch_ = loaded;
    // 8, 9. Re-map the mirrored ports.
    remap(inputs_, true);
    remap(outputs_, false);
}

bool VXPatchRenderer::setup(VXContext* context) {
    if (!VXPatch::setup(context)) return false;
    context_ = context;
    // Without a context there is no table to share and nothing is loaded, but the setup still
    // succeeds.
    if (!context) return true;
    VXLoaderTable* table = loaderTable(context);
    if (!table) {
        Ref<VXLoaderTable> made = makeRef<VXLoaderTable>();
        context->userInfo().set(kCacheKey, KsValue(made));
        table = made.get();
    }
    // Leaves an entry that already exists as it is.
    table->loaders.try_emplace(this);
    usingOpenGLContext_ = ksCast<VXOpenGLContext>(context) != nullptr;
    // Makes a restarted patch load its composition again even if the path has not changed.
    hasLocation_ = false;
    location_.clear();
    // A connected path has no settled value yet at this point; nextExecutionTime loads it once the
    // port reports an update.
    if (!inputPath->connectedPort()) setComposition(inputPath->stringValue(), context);
    return true;
}

void VXPatchRenderer::enable(VXContext* context) {
    // The patch itself is enabled first and the loaded root after it; disable goes the other way
    // round.
    VXPatch::enable(context);
    if (compositionPatch_ && compositionPatch_->isPausedRendering()) compositionPatch_->resumeRendering();
}

void VXPatchRenderer::disable(VXContext* context) {
    if (compositionPatch_) compositionPatch_->pauseRendering();
    VXPatch::disable(context);
}

void VXPatchRenderer::cleanup(VXContext* context) {
    if (context_) {
        setComposition(std::string(), context_);
        unloadComposition();  // also when the nesting guard kept the location
        // The table is looked up again, and the hold is released here as well because
        // setComposition may have returned early and kept it.
        if (VXLoaderTable* table = loaderTable(context_)) {
            if (auto it = table->loaders.find(this); it != table->loaders.end()) {
                table->letGo(it->second);
                // Must follow the unloading. As long as this entry exists, loaders inside the root
                // that clean up cannot find the table empty and remove it while unloadComposition
                // still uses it.
                table->loaders.erase(it);
            }
            if (table->loaders.empty()) context_->userInfo().remove(kCacheKey);
        }
    }
    context_ = nullptr;
    hasLocation_ = false;
    location_.clear();
    VXPatch::cleanup(context);
}

double VXPatchRenderer::nextExecutionTime(VXContext* context, double time, const KsDictionary& arguments) {
    const bool changed = inputPath->wasUpdated();
    // A changed path is loaded before any value is copied, so the copies below already go to the
    // new root.
    if (changed) setComposition(inputPath->stringValue(), context);
    // With nothing loaded there is no time at which this patch needs to run by itself.
    if (!compositionPatch_) return std::numeric_limits<double>::infinity();
    for (const Mirror& m : inputs_) {
        if (!m.second) continue;
        if (!m.second->takeValue(context, m.first)) {
            logMessage("Failed setting copying value to patch input \"%@\"", m.first->key().value_or(""));
            return 0;
        }
    }
    for (const Mirror& m : outputs_) {
        if (!m.second) continue;
        // The flag belongs on the port that really produces the value, which for a forwarded
        // output lies deeper inside the loaded root.
        auto* target = dynamic_cast<VXPort*>(m.second->_rootPort() ? m.second->_rootPort() : m.second);
        if (!target) continue;
        const uint64_t own = m.first->_flags() & kVXPortFlagRenderingUse;
        // Compared first, so that the owner passes the flag on only when it has changed and not at
        // each frame.
        if (own != (target->_flags() & kVXPortFlagRenderingUse)) {
            if (own)
                target->_setFlags(kVXPortFlagRenderingUse);
            else
                target->_unsetFlags(kVXPortFlagRenderingUse);
            if (auto* owner = dynamic_cast<VXPatch*>(target->node())) owner->_forwardRenderingFlag();
        }
    }
    double next;
    {
        GLScope scope(usingOpenGLContext_ ? ksCast<VXOpenGLContext>(context) : nullptr, false);
        next = compositionPatch_->nextExecutionTime(time, arguments);
    }
    // Outputs are copied after the root's own nextExecutionTime, so the host sees what that call
    // has left on them.
    for (const Mirror& m : outputs_) {
        if (!m.second) continue;
        if (!m.first->takeValue(context, m.second)) {
            logMessage("Failed setting copying value from patch output \"%@\"", m.first->key().value_or(""));
            return 0;
        }
    }
    // After a path change the patch asks to run now: at time 10, a root whose next time is 12
    // still gives 10. Without a change the root's own time stands.
    return std::min(next, changed ? time : std::numeric_limits<double>::infinity());
}

bool VXPatchRenderer::execute(VXContext* context, double time, const KsDictionary& arguments) {
    // A patch with nothing loaded draws nothing and counts as successful, so a bad location does
    // not fail the host's frame.
    if (!compositionPatch_) return true;
    bool ok;
    {
        GLScope scope(usingOpenGLContext_ ? ksCast<VXOpenGLContext>(context) : nullptr, true);
        // The extra argument is meant for a root with a rendering manager of its own. It goes into
        // a copy, as the host's arguments are shared and constant.
        if (compositionPatch_->renderingManager()) {
            KsDictionary copy = arguments;
            copy.set("imageManager.cache.skipGC", KsValue(true));
            ok = compositionPatch_->render(time, copy);
        } else {
            ok = compositionPatch_->render(time, arguments);
        }
    }
    if (!ok) logMessage("Failed rendering patch at time %.03f", time);
    return ok;
}

void VXPatchRenderer::_invalidateDodForSubpatches() {
    if (compositionPatch_) compositionPatch_->invalidateDodForSubpatches();
}

std::optional<KsDictionary> VXPatchRenderer::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return state;
    state->set("compositionMode", KsValue(std::string(modeName(compositionMode_))));
    state->set("hasTimebase", KsValue(hasTimebase_));
    for (bool in : {true, false}) {
        const std::vector<Mirror>& list = in ? inputs_ : outputs_;
        // Empty lists are left out, and restoreMirrors takes an absent list for an empty one.
        if (list.empty()) continue;
        KsArray entries;
        for (const Mirror& m : list) {
            KsDictionary entry;
            entry.set("class", KsValue(StringFromPortClass(m.first->ksClass())));
            entry.set("key", KsValue(m.first->key().value_or("")));
            std::optional<KsDictionary> portState = m.first->state();
            // One port that cannot give its state makes the whole state fail, so that no
            // incomplete one is returned.
            if (!portState) return std::nullopt;
            if (!portState->empty()) entry.set("state", KsValue(*portState));
            entries.push_back(KsValue(entry));
        }
        state->set(in ? "compositionInputs" : "compositionOutputs", KsValue(entries));
    }
    return state;
}

bool VXPatchRenderer::restoreMirrors(const KsValue* entries, bool inputs) {
    bool ok = true;
    const KsArray* list = entries ? entries->getIfArray() : nullptr;
    if (!list) return ok;
    for (const KsValue& v : *list) {
        const KsDictionary* d = v.getIfDictionary();
        const std::string* cls = d ? d->findString("class") : nullptr;
        const std::string* key = d ? d->findString("key") : nullptr;
        // Malformed entries and ports that cannot be made are skipped without reporting failure.
        // The result is false only when a port that was made rejects its saved state.
        if (!cls || !key) continue;
        const bool made =
            inputs ? _addInput(PortClassFromString(*cls), *key) : _addOutput(PortClassFromString(*cls), *key);
        if (!made) continue;
        // Relies on addMirror putting the new port at the end of its list.
        VXPort* port = (inputs ? inputs_ : outputs_).back().first;
        if (const KsDictionary* portState = d->findDict("state"))
            if (!port->setState(*portState)) ok = false;
        LocalizePortInfo(port);
    }
    return ok;
}

bool VXPatchRenderer::setState(const KsDictionary& state) {
    // The mode comes first because _addOutput refuses outputs while the patch is a consumer. An
    // unknown word leaves the mode unchanged.
    if (const std::string* mode = state.findString("compositionMode")) {
        if (*mode == "consumer") setExecutionMode(kVXExecutionModeConsumer);
        if (*mode == "provider") setExecutionMode(kVXExecutionModeProvider);
        if (*mode == "processor") setExecutionMode(kVXExecutionModeProcessor);
    }
    bool ok = VXPatch::setState(state);
    // A state without this key gets a timebase of its own.
    setHasTimebase(state.findBool("hasTimebase").value_or(true));
    PausedNotifications paused(this);
    for (auto* list : {&inputs_, &outputs_}) {
        const bool in = list == &inputs_;
        while (!list->empty()) {
            // The key is copied because removing the mirror deletes the port that holds it. Each
            // pass shortens the list, since mirrors are never made with an empty key.
            std::string key = list->back().first->key().value_or("");
            in ? _removeInputForKey(key) : _removeOutputForKey(key);
        }
    }
    // The call stands before `ok`, so the mirrors are restored even if an earlier step failed.
    ok = restoreMirrors(state.find("compositionInputs"), true) && ok;
    ok = restoreMirrors(state.find("compositionOutputs"), false) && ok;
    return ok;
}

void VXPatchRenderer::setCompositionRepositoryForTesting(VXCompositionRepository* repository) {
    gTestRepository.store(repository);
}

void VXPatchRenderer::setRemoteCompositionTimeLimitForTesting(double seconds) {
    // Zero or a negative number brings back the default limit.
    gRemoteCompositionTimeLimit.store(seconds > 0 ? seconds : kRemoteCompositionTimeLimit);
}

void VXPatchRenderer::autoconfigureWithProtocol(const std::string& protocol) {
    VXCompositionRepository* repository = repositoryWithOptions(KsDictionary());
    std::optional<KsDictionary> description = repository ? repository->descriptionForProtocol(protocol) : std::nullopt;
    // A protocol unknown to the repository leaves the patch as it is.
    if (!description) return;
    PausedNotifications paused(this);
    const bool consumers = description->findBool("allowConsumers").value_or(false);
    // Set before the ports, since a change to consumer drops the mirrored outputs. The values go
    // in through setValueForStateKey, under names registered in defineProperties.
    setValueForStateKey(KsValue(int64_t(consumers ? kVXExecutionModeConsumer : kVXExecutionModeProcessor)),
                        "executionMode");
    auto entries = [&](const char* required, const char* optional) {
        KsArray list;
        // Required keys come before optional ones, and with them their ports. Either group may be
        // absent, and keys whose class is not a string are skipped.
        for (const char* group : {required, optional})
            if (const KsDictionary* keys = description->findDict(group))
                for (const auto& [key, cls] : *keys)
                    if (const std::string* name = cls.getIfString())
                        list.push_back(mirrorEntry(PortClassFromString(*name), key));
        return list;
    };
    setValueForStateKey(KsValue(entries("requiredInputKeys", "optionalInputKeys")), "compositionInputs");
    // For other protocols the outputs are left alone here.
    if (protocol == VXCompositionProtocolImageFilter || protocol == VXCompositionProtocolMeshFilter ||
        protocol == VXCompositionProtocolRSSVisualizer)
        setValueForStateKey(KsValue(entries("requiredOutputKeys", "optionalOutputKeys")), "compositionOutputs");
}

void VXPatchRenderer::autoconfigureWithPatch(VXPatch* patch) {
    if (!patch)
        GFThrowException(this, "autoconfigureWithPatch:", KsInvalidArgumentException, "Argument \"%s\" cannot be null",
                         "patch");
    PausedNotifications paused(this);
    const int32_t mode = patch->_executionMode();
    // The mode decides whether outputs may exist, so it is taken over before any mirror.
    setValueForStateKey(KsValue(int64_t(mode)), "executionMode");
    const bool consumer = mode == kVXExecutionModeConsumer;
    // Mirrors whose key names no port of the patch on their side go.
    auto keepNamed = [&](const KsArray& list, bool input) {
        KsArray kept;
        for (const KsValue& v : list) {
            const KsDictionary* d = v.getIfDictionary();
            const std::string* name = d ? d->findString("name") : nullptr;
            if (name && sidePort(patch, *name, input)) kept.push_back(v);
        }
        return kept;
    };
    // Mirrors that still name a port are kept with their port objects; mirrorPorts below deals
    // with those of the wrong family.
    setValueForStateKey(KsValue(keepNamed(compositionInputs(), true)), "compositionInputs");
    if (!consumer) setValueForStateKey(KsValue(keepNamed(compositionOutputs(), false)), "compositionOutputs");
    // Each port of the patch without a mirror of its key and family gets one, in the patch's
    // order; a mirror of that key on the other side or of another family is replaced.
    auto mirrorPorts = [&](bool input) {
        for (GFPort* g : input ? patch->inputPorts() : patch->outputPorts()) {
            auto* port = dynamic_cast<VXPort*>(g);
            std::optional<std::string> key = port ? port->key() : std::nullopt;
            // System ports and ports without a key are not mirrored.
            if (!key || (port->_flags() & kVXPortFlagSystem)) continue;
            VXPort* own = sidePort(this, *key, input);
            // This also finds the patch's own ports: one that already has the key and family on
            // this side counts as the mirror.
            if (own && own->baseClass() == port->baseClass()) continue;
            KsArray ins = withoutKey(compositionInputs(), *key), outs = withoutKey(compositionOutputs(), *key);
            (input ? ins : outs).push_back(mirrorEntry(port->baseClass(), *key));
            // The other side is written first, because addMirror refuses a key that is still
            // taken. If x is an output here but an input of the patch, the output x must be gone
            // before the input x can be made.
            if (input) {
                setValueForStateKey(KsValue(outs), "compositionOutputs");
                setValueForStateKey(KsValue(ins), "compositionInputs");
            } else {
                setValueForStateKey(KsValue(ins), "compositionInputs");
                setValueForStateKey(KsValue(outs), "compositionOutputs");
            }
        }
    };
    mirrorPorts(true);
    // Inputs take over the patch's present values once the ports exist. Ports of another family
    // are left out, and there is no context, as nothing is being rendered for this copy.
    for (const Mirror& m : inputs_) {
        VXPort* source = sidePort(patch, m.first->key().value_or(""), true);
        if (source && source->baseClass() == m.first->baseClass()) m.first->takeValue(nullptr, source);
    }
    if (!consumer) mirrorPorts(false);
}
