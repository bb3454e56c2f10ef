/*
 * Wraps a composition given as a path, data, URL, dictionary or patch name, and turns it into
 * attributes, port keys and root patches. The identifier selects how patch() works: none means a
 * directly opened backing, an empty one the identity composition, a leading colon a registry
 * patch, and other text a composition file. The descriptive fields are either set at creation or
 * filled by the first successful load in _makePatch. The filled_ flag publishes them: it is stored
 * with release order after the fields are written, and ensureFields reads it with acquire order
 * before an accessor returns them.
 */
#include "runtime/VXComposition.h"

#include "graph/GFException.h"
#include "graph/GFLog.h"
#include "graph/GFLogPrivate.h"
#include "graph/GFNodeManager.h"
#include "platform/Ks/core/KsClassObject.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsString.h"
#include "platform/Ks/files/KsBundle.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/Ks/url/KsURLConnection.h"
#include "platform/Ks/url/KsURLRequest.h"
#include "runtime/VXCompositionFile.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXCompositionTree.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPatchRegistry.h"
#include "runtime/VXPort.h"
#include "runtime/VXProxyPort.h"

const char* const VXCompositionAttributeSourceKey = "VXCompositionAttributeSourceKey";
const char* const VXCompositionAttributeBuiltInKey = "VXCompositionAttributeBuiltInKey";
const char* const VXCompositionAttributeIsTimeDependentKey = "VXCompositionAttributeIsTimeDependentKey";
const char* const VXCompositionAttributeHasConsumersKey = "VXCompositionAttributeHasConsumersKey";

KS_DEFINE_CLASS_FLAGS(VXComposition, KsObject, ksFactory<VXComposition>(), KsClass::kFinal)

namespace {

// Scoped hold on the global node lock, so that it is given back on early returns and when an
// exception passes through.
struct GlobalLock {
    GlobalLock() { GFNodeManager::lock(); }
    ~GlobalLock() { GFNodeManager::unlock(); }
};

}  // namespace

VXComposition::VXComposition() = default;
VXComposition::~VXComposition() = default;

Ref<VXComposition> VXComposition::compositionWithFile(const std::optional<std::string>& path) {
    // A missing path gives null, while an empty one raises. The file is not opened here, so a bad
    // path shows only when the composition is loaded.
    if (!path) return nullptr;
    if (path->empty())
        GFThrowException(staticClass(), "compositionWithFile:", KsGenericException,
                         "String argument \"%s\" cannot be empty", "path");
    return _initWithBacking(KsValue(*path));
}

Ref<VXComposition> VXComposition::compositionWithData(const KsBytes* data) {
    GF_CHECK_ARGUMENT_NOT_NULL(staticClass(), "compositionWithData:", data);
    return _initWithBacking(KsValue::data(*data));
}

Ref<VXComposition> VXComposition::compositionWithURL(const KsURL* url) {
    GF_CHECK_ARGUMENT_NOT_NULL(staticClass(), "compositionWithURL:", url);
    return _initWithBacking(KsValue(Ref<KsObject>(const_cast<KsURL*>(url))));
}

Ref<VXComposition> VXComposition::initWithComposition(const KsDictionary* composition) {
    GF_CHECK_ARGUMENT_NOT_NULL(staticClass(), "initWithComposition:", composition);
    return _initWithBacking(KsValue(*composition));
}

Ref<VXComposition> VXComposition::_initWithBacking(const KsValue& backing) {
    if (backing.isNull()) return nullptr;
    // These are the four kinds composition() can read back; a new kind has to be added in both
    // places. The identifier stays unset, which is what lets ensureFields load the fields on
    // demand.
    bool accepted = backing.isString() || backing.isData() || backing.isDictionary() ||
                    (backing.isObject() && backing.getIfObject<KsURL>());
    if (!accepted)
        GFThrowException(staticClass(), "_initWithBacking:", KsInternalInconsistencyException, "Inconsistent state");
    Ref<VXComposition> composition = makeRef<VXComposition>();
    composition->backing_ = backing;
    return composition;
}

Ref<VXComposition> VXComposition::_makeWithFields(Fields fields) {
    Ref<VXComposition> composition = makeRef<VXComposition>();
    composition->identifier_ = std::move(fields.identifier);
    composition->backing_ = std::move(fields.backing);
    composition->protocols_ = std::move(fields.protocols);
    composition->attributes_ = std::move(fields.attributes);
    composition->inputKeys_ = std::move(fields.inputKeys);
    composition->outputKeys_ = std::move(fields.outputKeys);
    composition->timestamp_ = fields.timestamp;
    composition->stateOK_ = fields.stateOK;
    // Stored last, so that a thread seeing true also sees the fields. Fields without attributes
    // leave the flag false, and if they carry an identifier, ensureFields will not load them, so
    // the accessors return none.
    composition->filled_.store(composition->attributes_.has_value(), std::memory_order_release);
    return composition;
}

Ref<VXComposition> VXComposition::init() {
    Fields fields;
    // An empty identifier differs from an absent one: patch() answers it with the pass-through
    // splitter and does not look at the backing.
    fields.identifier = std::string();
    fields.protocols = KsArray{VXCompositionProtocolImageFilter};
    std::string name = KsBundle::frameworkBundle()->localizedStringForKey("Original", "", "VXUserInterface");
    fields.attributes = KsDictionary{{"name", name}};
    fields.inputKeys = KsArray{VXCompositionInputImageKey};
    fields.outputKeys = KsArray{VXCompositionOutputImageKey};
    fields.stateOK = true;
    return _makeWithFields(std::move(fields));
}

VXComposition* VXComposition::identityComposition() {
    // The first check avoids the lock once the object exists; the second covers a thread that
    // waited while another made it. The leaked reference is never released, so the raw pointer
    // stays valid for the life of the process.
    static std::atomic<VXComposition*> shared{nullptr};
    if (VXComposition* c = shared.load(std::memory_order_acquire)) return c;
    GlobalLock lock;
    if (VXComposition* c = shared.load(std::memory_order_acquire)) return c;
    VXComposition* made = init().leak();
    shared.store(made, std::memory_order_release);
    return made;
}

bool VXComposition::isCompositionIdentity(const VXComposition* composition) {
    // Compares pointers: another composition with an empty identifier, such as a second result of
    // init(), does not count as the identity.
    return composition && composition == identityComposition();
}

namespace {

// A plain patch holding one image splitter whose input and output are published under the
// image-filter protocol's keys.
Ref<VXPatch> makeIdentityPatch() {
    Ref<VXPatch> splitter = VXPatchRegistry::createPatchWithName("VXSplitter");
    if (!splitter) return nullptr;
    KsClass* imagePort = KsClass::named("VXImagePort");
    if (!imagePort) return nullptr;
    splitter->setValueForStateKey(KsClassObject::valueOf(imagePort), "portClass");
    // The ports are looked up only after portClass is set, and their class is then checked,
    // because the published keys must lead to image ports. If the splitter did not take the class,
    // the result is null.
    GFPort* input = splitter->portForKey("input");
    GFPort* output = splitter->portForKey("output");
    if (!input || !input->isKindOf(imagePort) || !output || !output->isKindOf(imagePort)) return nullptr;
    Ref<VXPatch> root = GFNode::make<VXPatch>();
    if (!root || !root->addNode(splitter.get(), std::string("splitter"))) return nullptr;
    if (!root->createProxyPortWithOriginalPort(input, std::string(VXCompositionInputImageKey)) ||
        !root->createProxyPortWithOriginalPort(output, std::string(VXCompositionOutputImageKey)))
        return nullptr;
    return root;
}

}  // namespace

std::optional<std::string> VXComposition::filePath() const {
    // A string backing is not always a path. With the identifier ":VXSplitter" it is the patch
    // name "VXSplitter", so a leading colon gives none, as does the empty identifier of the
    // identity.
    const std::string* path = backing_.getIfString();
    if (!path) return std::nullopt;
    if (!identifier_) return *path;
    if (!identifier_->empty() && (*identifier_)[0] != ':') return *path;
    return std::nullopt;
}

std::optional<KsDictionary> VXComposition::composition() const {
    // The result is not cached: each call reads the backing again, so a file changed in the
    // meantime gives its new contents.
    if (const std::string* path = backing_.getIfString()) return VXCompositionFromFile(*path);
    if (const KsBytes* data = backing_.getIfData()) return VXCompositionFromData(data);
    if (const KsDictionary* dictionary = backing_.getIfDictionary()) return *dictionary;
    if (const KsURL* url = backing_.getIfObject<KsURL>()) {
        if (url->isFileURL()) return VXCompositionFromFile(url->path());
        // The request below blocks the calling thread until the transfer ends. Its error is not
        // passed on, so a failed fetch looks the same as data that could not be read as a
        // composition.
        KsURLResponse response;
        Ref<KsError> error;
        std::optional<KsBytes> data =
            KsURLConnection::sendSynchronousRequest(KsURLRequest(url->absoluteString()), &response, &error);
        if (!data) return std::nullopt;
        return VXCompositionFromData(&*data);
    }
    GFThrowException(this, "composition", KsInternalInconsistencyException, "Inconsistent state");
}

std::optional<KsArray> VXComposition::protocols() const {
    // On a directly opened composition the first call loads the backing and builds a whole patch.
    // None means that this failed or that the field itself is absent.
    if (!ensureFields()) return std::nullopt;
    return protocols_;
}

std::optional<KsDictionary> VXComposition::attributes() const {
    if (!ensureFields()) return std::nullopt;
    return attributes_;
}

std::optional<KsArray> VXComposition::inputKeys() const {
    if (!ensureFields()) return std::nullopt;
    return inputKeys_;
}

std::optional<KsArray> VXComposition::outputKeys() const {
    if (!ensureFields()) return std::nullopt;
    return outputKeys_;
}

void VXComposition::_reclaimResources() {
    GlobalLock lock;
    outputKeys_.reset();
    protocols_.reset();
}

std::string VXComposition::description() const {
    std::string backing;
    // Prints only what is already known and does not go through ensureFields, so logging a
    // composition does not load it; the source stays null until the attributes are filled.
    // Backings other than strings show just their class name.
    if (const std::string* s = backing_.getIfString())
        backing = *s;
    else
        backing = KsFormat("<%@>", backing_.className());
    KsValue source = KsValue::null();
    if (attributes_)
        if (const KsValue* s = attributes_->find(VXCompositionAttributeSourceKey)) source = *s;
    return KsFormat("<%@ = %p | identifier = \"%@\" | source = %@ | backing = \"%@\"", className(),
                    static_cast<const void*>(this), identifier_ ? KsValue(*identifier_) : KsValue::null(), source,
                    backing);
}

void VXComposition::encodeWithCoder(KsCoder& coder) const {
    // Directly opened compositions have no identifier and cannot be encoded. Absent fields are
    // written below as null, so the same keys are written each time.
    if (!coder.allowsKeyedCoding() || !identifier_)
        GFThrowException(this, "encodeWithCoder:", KsInternalInconsistencyException, "Inconsistent state");
    coder.encodeObject(KsValue(*identifier_), "identifier");
    coder.encodeObject(protocols_ ? KsValue(*protocols_) : KsValue::null(), "protocols");
    coder.encodeObject(attributes_ ? KsValue(*attributes_) : KsValue::null(), "attributes");
    coder.encodeObject(inputKeys_ ? KsValue(*inputKeys_) : KsValue::null(), "inputKeys");
    coder.encodeObject(outputKeys_ ? KsValue(*outputKeys_) : KsValue::null(), "outputKeys");
    coder.encodeObject(backing_, "backing");
    coder.encodeDouble(timestamp_, "timestamp");
}

Ref<KsObject> VXComposition::initWithCoder(KsCoder& coder) {
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "initWithCoder:", KsInternalInconsistencyException, "Inconsistent state");
    // Everything is decoded into locals and checked before a member is written, so a refused entry
    // leaves this object unchanged.
    KsValue identifier = coder.decodeObjectForKey("identifier");
    KsValue backing = coder.decodeObjectForKey("backing");
    KsValue protocols = coder.decodeObjectForKey("protocols");
    KsValue attributes = coder.decodeObjectForKey("attributes");
    KsValue inputKeys = coder.decodeObjectForKey("inputKeys");
    KsValue outputKeys = coder.decodeObjectForKey("outputKeys");
    // Cached entries are outside input: only the shapes written above are accepted.
    if (!identifier.getIfString() || !backing.getIfString() || !attributes.getIfDictionary()) return nullptr;
    identifier_ = *identifier.getIfString();
    backing_ = backing;
    // Protocols and port keys are optional: a null, or a value that is not an array, leaves the
    // member as it was.
    if (const KsArray* a = protocols.getIfArray()) protocols_ = *a;
    attributes_ = *attributes.getIfDictionary();
    if (const KsArray* a = inputKeys.getIfArray()) inputKeys_ = *a;
    if (const KsArray* a = outputKeys.getIfArray()) outputKeys_ = *a;
    timestamp_ = coder.decodeDoubleForKey("timestamp");
    // encodeWithCoder does not write this flag, so it is set here. filled_ must be set as well,
    // since ensureFields does not load a composition that has an identifier.
    stateOK_ = true;
    filled_.store(true, std::memory_order_release);
    return Ref<KsObject>(this);
}

// ---- building root patches ----

Ref<VXComposition> VXComposition::initWithPatchName(const std::string& name) {
    std::optional<KsDictionary> registryAttributes = VXPatchRegistry::patchAttributesWithName(name);
    // This patch serves only to read the timebase, execution mode and ports, and is dropped on
    // return; patch() later creates another from the stored name.
    Ref<VXPatch> patch = VXPatchRegistry::createPatchWithName(name);
    if (!patch) return nullptr;
    Ref<VXComposition> composition = makeRef<VXComposition>();
    composition->backing_ = KsValue(name);
    // The colon tells patch() and filePath() that the backing is a patch name and not a path:
    // "VXSplitter" becomes ":VXSplitter".
    composition->identifier_ = ":" + name;
    KsArray protocols;
    if (registryAttributes)
        if (const KsArray* p = registryAttributes->findArray("repositoryProtocols")) protocols = *p;
    KsDictionary attributes;
    if (registryAttributes)
        if (const KsDictionary* a = registryAttributes->findDict("repositoryAttributes")) attributes = *a;
    // A name or source supplied by the registry wins over these defaults, while the built-in mark
    // is set regardless.
    if (!attributes.contains(VXCompositionAttributeNameKey)) attributes.set(VXCompositionAttributeNameKey, name);
    if (!attributes.contains(VXCompositionAttributeSourceKey)) attributes.set(VXCompositionAttributeSourceKey, "Patch");
    attributes.set(VXCompositionAttributeBuiltInKey, true);
    _addRuntimeAttributes(attributes, patch.get());
    composition->protocols_ = protocols;
    composition->attributes_ = attributes;
    composition->inputKeys_ = InputKeysFromComposition(patch.get());
    composition->outputKeys_ = OutputKeysFromComposition(patch.get());
    composition->filled_.store(true, std::memory_order_release);
    return composition;
}

void VXComposition::_addRuntimeAttributes(KsDictionary& attributes, const VXPatch* root) {
    // Both flags are in the dictionary before AttributesFromPatch receives it, and its result then
    // replaces the dictionary as a whole.
    attributes.set(VXCompositionAttributeIsTimeDependentKey, root->timebase() != kVXTimebaseNone);
    attributes.set(VXCompositionAttributeHasConsumersKey, root->_executionMode() == kVXExecutionModeConsumer);
    attributes = AttributesFromPatch(root, attributes);
}

Ref<VXPatch> VXComposition::_makePatch() const {
    std::optional<KsDictionary> dictionary = composition();
    KsDictionary options;
    // Path and URL backings have a location to pass on; for data and dictionaries the option is
    // left out.
    if (const std::string* path = backing_.getIfString())
        options.set(VXCompositionURLOption, KsValue(KsURL::fileURLWithPath(*path)));
    else if (backing_.getIfObject<KsURL>())
        options.set(VXCompositionURLOption, backing_);
    Ref<VXPatch> root;
    // A backing that could not be read and a dictionary that could not be made into a patch both
    // end in a null root, and so in the same log message.
    if (dictionary) root = VXPatchFromCompositionWithOptions(&*dictionary, &options, nullptr);
    if (!root) {
        GFLogError("%@: Failed loading composition", backing_.getIfString() || backing_.getIfObject<KsURL>()
                                                         ? KsFormat("\"%@\"", backing_)
                                                         : std::string("Composition data"));
        return nullptr;
    }
    // Loading ran without this lock, so two threads may each build a root. The check on either
    // side of the lock lets only the first fill the fields; the other still returns its own root.
    if (!filled_.load(std::memory_order_acquire)) {
        GlobalLock lock;
        if (!filled_.load(std::memory_order_acquire)) {
            // The dictionary has a value here, since a root is made only from one.
            const KsArray* protocols = dictionary->findArray(VXCompositionAttributeProtocolsKey);
            protocols_ = protocols ? *protocols : KsArray();
            KsDictionary attributes = VXDescriptiveAttributesFromComposition(*dictionary);
            // For the path "/tmp/Clouds.comp" the default name is "Clouds". Other backings get no
            // default at this point.
            if (backing_.getIfString() && !attributes.contains(VXCompositionAttributeNameKey))
                attributes.set(VXCompositionAttributeNameKey,
                               KsString::deletingPathExtension(KsString::lastPathComponent(*backing_.getIfString())));
            // Only a string backing counts as "File"; a URL gives "Data" even when it is a file
            // URL.
            attributes.set(VXCompositionAttributeSourceKey, backing_.getIfString() ? "File" : "Data");
            _addRuntimeAttributes(attributes, root.get());
            attributes_ = attributes;
            inputKeys_ = InputKeysFromComposition(root.get());
            outputKeys_ = OutputKeysFromComposition(root.get());
            // Must stay the last write, because readers skip the lock once they see true.
            filled_.store(true, std::memory_order_release);
        }
    }
    return root;
}

bool VXComposition::ensureFields() const {
    if (filled_.load(std::memory_order_acquire)) return true;
    if (identifier_) return false;  // repository and patch compositions are filled when made
    // The root is discarded, as only the filled fields matter here. A failure is not remembered,
    // so each accessor call on an unreadable composition tries, and logs, again.
    _makePatch();
    return filled_.load(std::memory_order_acquire);
}

Ref<VXPatch> VXComposition::patch() const {
    // Roots are not kept, so each call builds one again. On this branch a successful call also
    // fills the descriptive fields if they are still missing.
    if (!identifier_) return _makePatch();
    if (identifier_->empty()) return makeIdentityPatch();
    if ((*identifier_)[0] == ':') {
        const std::string* name = backing_.getIfString();
        return name ? VXPatchRegistry::createPatchWithName(*name) : nullptr;
    }
    // Here the identifier names a composition file. Unlike _makePatch, this branch asks for a
    // localized interface, and it returns null without logging when the file cannot be read.
    const std::string* path = backing_.getIfString();
    std::optional<KsDictionary> dictionary = path ? VXCompositionFromFile(*path) : std::nullopt;
    if (!dictionary) return nullptr;
    // The file's own URL: patches that read files beside the composition find them.
    KsDictionary options{{VXCompositionLocalizeInterfaceOption, true},
                         {VXCompositionURLOption, KsValue(KsURL::fileURLWithPath(*path))}};
    return VXPatchFromCompositionWithOptions(&*dictionary, &options, nullptr);
}

std::optional<KsDictionary> VXComposition::defaultInputParameters() const {
    // The values come from a patch built for this call, so they are the starting values and not
    // those of a patch in use elsewhere.
    Ref<VXPatch> root = patch();
    if (!root) return std::nullopt;
    KsDictionary values;
    for (GFPort* port : root->inputPorts()) {
        VXPort* p = ksCast<VXPort>(port);
        std::optional<std::string> key = port->key();
        if (!p || !key) continue;
        // Ports that carry objects give the object itself, not its dictionary form.
        if (p->_flags() & kVXPortFlagObject) {
            // A flagged port that is neither a proxy nor an object port adds no entry; the
            // continue keeps it from falling back to value().
            if (auto* proxy = ksCast<VXProxyPort>(p))
                values.set(*key, proxy->object());
            else if (auto* objectPort = ksCast<VXObjectPort>(p))
                values.set(*key, objectPort->object());
            continue;
        }
        values.set(*key, p->value());
    }
    return values;
}
