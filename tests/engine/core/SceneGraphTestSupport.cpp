/*
 * Records engine notices and builds, writes and reads back small scenes for the scene-graph tests.
 * A recorder registers a token with the shared centre, and the static callback turns that token
 * back into the recorder through one map shared by all recorders. The document helpers form a
 * pair: writing fills a library and stores it beside the scene, and reading takes both entries and
 * resolves them against each other in a fixed order.
 */
#include "tests/engine/core/SceneGraphTestSupport.h"

#include <map>
#include <mutex>

#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXTransforms.h"

namespace vxtest {

namespace {
// Observers are engine objects; the recorder registers a token and finds itself through it.
std::map<RfTypeRef, NoticeRecorder*>& recorders() {
    static std::map<RfTypeRef, NoticeRecorder*> map;
    return map;
}
}  // namespace

NoticeRecorder::NoticeRecorder(std::vector<std::string> names)
    : names_(std::move(names)), token_(RfStringCreateWithText("recorder")) {
    // The entry is made before the first registration, so a notice delivered straight away already
    // finds its recorder.
    recorders()[token_.get()] = this;
    for (const std::string& name : names_)
        TVXNotificationCenterAddObserver(TVXNotificationCenterGetSharedInstance(), token_.get(), record, name.c_str(),
                                         nullptr, RfNotificationSuspensionBehaviorDeliverImmediately);
}

NoticeRecorder::~NoticeRecorder() {
    // Unregistering goes first; a token that is no longer in the map is ignored by record.
    TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), token_.get(), nullptr, nullptr);
    recorders().erase(token_.get());
}

void NoticeRecorder::record(TVXNotificationCenter*, RfTypeRef observer, const std::string& name, RfTypeRef object,
                            const KsDictionary*) {
    auto it = recorders().find(observer);
    // The Ref holds a non-const pointer, hence the cast; the recorder itself does not change the
    // object.
    if (it != recorders().end()) it->second->notices_.push_back({name, Ref<KsObject>(const_cast<KsObject*>(object))});
}

std::vector<RfTypeRef> NoticeRecorder::objectsOf(const std::string& name) const {
    std::vector<RfTypeRef> out;
    // Repeated objects stay in the list, since count() is its size. The pointers are borrowed from
    // notices_, so they rely on it until clear() or the recorder's end.
    for (const Notice& n : notices_)
        if (n.name == name) out.push_back(n.object.get());
    return out;
}

Ref<TVXNode> namedNode(const char* name) {
    Ref<TVXNode> node = TVXNodeCreate();
    TVXNodeSetName(node.get(), RfStringCreateWithText(name).get());
    return node;
}

Ref<TVXNode> nodeAt(TVXFloat x, TVXFloat y, TVXFloat z) {
    Ref<TVXNode> node = TVXNodeCreate();
    const TVXVector3 p = {x, y, z};
    TVXTransformsSetPosition(TVXNodeGetTransform(node.get()), &p);
    return node;
}

}  // namespace vxtest

#include "platform/Ks/plist/KsPropertyListSerialization.h"

namespace vxtest {

KsValue writeSceneDocument(TVXScene* scene, bool throughBytes) {
    Ref<TVXLibrary> library = TVXLibraryCreate();
    // Both entries below are written against this library, so it has to be filled before either is
    // copied.
    TVXFillLibraryForSerialization(scene, library.get(), nullptr);
    KsDictionary form;
    form.set("library", TVXCopyPropertyList(library.get(), library.get(), nullptr, nullptr));
    form.set("scene", TVXCopyPropertyList(scene, library.get(), nullptr, nullptr));
    if (!throughBytes) return form;
    std::optional<KsBytes> bytes =
        KsPropertyListSerialization::dataWithPropertyList(KsValue(form), KsPropertyListFormat::Binary);
    // A failure to write or to read the bytes gives an empty value instead of a document.
    if (!bytes) return {};
    std::optional<KsValue> read = KsPropertyListSerialization::propertyListWithData(
        std::span<const uint8_t>(bytes->data(), bytes->size()), KsPropertyListMutability::Immutable);
    return read ? *read : KsValue();
}

Ref<TVXScene> readSceneDocument(const KsValue& document, Ref<KsError>* error) {
    const KsDictionary* form = document.getIfDictionary();
    const KsValue* libraryForm = form ? form->find("library") : nullptr;
    const KsValue* sceneForm = form ? form->find("scene") : nullptr;
    // A document lacking either entry returns null here and leaves error untouched.
    if (!libraryForm || !sceneForm) return nullptr;
    // The scene resolves its tree while the library still maps the document's numbers; the
    // library's finishing then resolves the nodes' attachments.
    Ref<TVXLibrary> library = TVXLibraryCreate();
    Ref<TVXScene> scene = TVXSceneCreate();
    // The chain stops at the first step that fails, so later steps never run on half-read objects.
    if (!TVXInitWithPropertyList(library.get(), libraryForm, nullptr, error) ||
        !TVXInitWithPropertyList(scene.get(), sceneForm, nullptr, error) ||
        !TVXFinalizeDeserialization(scene.get(), library.get(), sceneForm, error) ||
        !TVXFinalizeDeserialization(library.get(), library.get(), libraryForm, error))
        return nullptr;
    return scene;
}

}  // namespace vxtest
