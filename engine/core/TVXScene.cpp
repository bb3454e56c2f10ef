/*
 * Builds, edits, saves and loads a scene: a node tree, two managers, a time range, an up axis, an
 * identifier and a lock, all owned by the scene object. To save, sceneFillLibrary gives the
 * objects library entries, then sceneCopyPropertyList writes the tree as library numbers. To load,
 * sceneInit reads the plain values, then sceneFinalizeDeserialization turns the numbers back into
 * nodes and links them. Nodes placed with TVXSceneSetRootNode receive the scene's identifier,
 * which ties them to it. No function here takes the scene lock on its own; callers hold it through
 * TVXSceneLock and TVXSceneUnlock.
 */
#include "engine/core/TVXScene.h"

#include <atomic>
#include <climits>
#include <unordered_set>
#include <vector>

#include "engine/core/TVXLibrary.h"
#include "engine/core/TVXSceneGraphNumbers.h"
#include "engine/foundation/TVXUtilities.h"
#include "engine/math/TVXVector.h"

using namespace tvx_scene_numbers;

namespace {

// Null until a factory is installed. The animation factory is read when a scene is created, so
// scenes made earlier do not gain a manager from it; the deformer factory is read when a scene is
// first asked for its manager.
std::atomic<TVXSceneManagerFactory> gAnimationManagerFactory{nullptr};
std::atomic<TVXSceneManagerFactory> gDeformerManagerFactory{nullptr};

// ---- Scene identifiers ----

void sceneIDFinalize(RfTypeRef object) {
    auto* id = TVXSelf<TVXSceneID>(object);
    // The identifier owns a reference to its object and gives it up here.
    TVXRelease(id->object);
    id->object = nullptr;
}
Ref<RfString> sceneIDDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXSceneID>"); }
Ref<RfString> sceneIDDebugDescription(RfTypeRef object) { return sceneIDDescription(object, nullptr); }
const TVXTypeRecord kSceneIDClass = {
    0, "TVXSceneID", nullptr, nullptr, sceneIDFinalize, nullptr, nullptr, sceneIDDescription, sceneIDDebugDescription};

// ---- Scenes ----

TVXScene* self(RfTypeRef object) { return TVXSelf<TVXScene>(object); }

// Replaces an owned reference. The new value is retained before the old one is released, because
// the old one may hold the last reference to it. The field is changed before the release, so code
// run by the old object's death already finds the new value. Setting the same value does nothing.
template <class T>
void exchange(T*& field, T* value) {
    if (field == value) return;
    TVXRetain(value);
    T* old = field;
    field = value;
    TVXRelease(old);
}

void sceneFinalize(RfTypeRef object) {
    TVXScene* s = self(object);
    // Fields are set to null as they are released, so nothing reached during the teardown finds a
    // dangling pointer in them. The mutex goes after the objects, and no thread may hold it at
    // this point. The entity part is finalized last.
    TVXRelease(s->rootNode);
    s->rootNode = nullptr;
    TVXRelease(s->animationManager);
    s->animationManager = nullptr;
    TVXRelease(s->deformerManager);
    s->deformerManager = nullptr;
    TVXRelease(s->sceneID);
    s->sceneID = nullptr;
    delete s->lock;
    s->lock = nullptr;
    TVXEntityRfFinalize(object);
}
Ref<RfString> sceneDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXScene>"); }
Ref<RfString> sceneDebugDescription(RfTypeRef object) { return sceneDescription(object, nullptr); }
const TVXTypeRecord kSceneClass = {
    0, "TVXScene", nullptr, nullptr, sceneFinalize, nullptr, nullptr, sceneDescription, sceneDebugDescription};

// The hierarchy of a tree as "nodeID" and "childs" entries. Gizmos are editing aids and are not
// in the library: they and their subtrees are left out.
KsValue copyHierarchy(TVXNode* node, TVXLibraryRef library) {
    // The library must have been filled beforehand by sceneFillLibrary; 0 means the node has no
    // entry. Such a node is logged but still written, with nodeID 0, and its children are written
    // below it.
    int64_t number = TVXLibraryGetEntryID(library, node);
    if (number == 0) TVX_LOG_ERROR("TVXSceneRef _copySerializedHierarchy: lib entry not found");
    // The number is stored as a 32-bit integer, so a larger one would be cut short. 2147483646
    // passes; 2147483647 and above are written as 0.
    if (!TVX_ASSERT_TEXT("libID < INT_MAX", number < INT_MAX, "Too many objects")) number = 0;
    KsDictionary form;
    form.set("nodeID", int32(number));
    KsArray children;
    for (RfIndex i = 0, n = TVXNodeGetChildNodesCount(node); i < n; ++i) {
        TVXNode* child = TVXNodeGetChildNodeAtIndex(node, i);
        if (!TVXNodeIsGizmo(child)) children.push_back(copyHierarchy(child, library));
    }
    // A leaf gets no "childs" key at all. A root numbered 1 with a child numbered 2 and a gizmo
    // gives nodeID 1 with childs holding the single entry nodeID 2.
    if (!children.empty()) form.set("childs", std::move(children));
    return form;
}

// The node that one hierarchy entry names, or null (logged) when it names none, one of another
// type, or one that is already placed in a tree.
TVXNode* resolveEntry(const KsValue* entry, TVXLibraryRef library, std::unordered_set<TVXNode*>& placed) {
    // A missing entry, or one that is not a dictionary, is answered with null and no log line.
    const KsDictionary* form = entry ? entry->getIfDictionary() : nullptr;
    if (!form) return nullptr;
    if (!form->find("nodeID")) {
        TVX_LOG_ERROR("_deserializeHierarchy: no nodeID specified!\n");
        return nullptr;
    }
    int32_t number = 0;
    readInt32(form, "nodeID", &number);
    const RfTypeID nodeType = TVXNodeGetTypeID();
    // The number in the document belongs to the document. The library translates it to the ID
    // under which the loaded object is held now, with 0 for a number it cannot translate, so the
    // two must not be mixed up.
    const int64_t remapped = TVXLibraryGetRemappedID(library, number, nodeType);
    if (remapped == 0) {
        TVX_LOG_ERROR("Library could not remap the ID %@", KsValue(int64_t(number), KsNumberType::SInt32));
        return nullptr;
    }
    // The cast gives null for an entry of another type, which is then handled like a missing one.
    TVXNode* node = TVXObjectCast<TVXNode>(TVXLibraryGetEntry(library, nodeType, remapped));
    if (!node) {
        TVX_LOG_ERROR("_deserializeHierarchy: could not find the specified node in the library\n");
        return nullptr;
    }
    // A document that names a node twice would put it in two lists or make a cycle.
    if (node->parent || !placed.insert(node).second) {
        TVX_LOG_ERROR("_deserializeHierarchy: the node %d is placed twice", int(number));
        return nullptr;
    }
    return node;
}

// Rebuilds a tree without recursion: each node gets its children appended, in order, once their
// own subtrees are complete. Answers the root (null when it could not be made) and whether every
// entry came out.
Ref<TVXNode> rebuildHierarchy(const KsValue* tree, TVXLibraryRef library, bool* complete) {
    // One node whose subtree is being built. The Ref keeps the node alive until it is appended to
    // its parent; children points into the property list, which must stay unchanged during the
    // rebuild, and is null for a leaf; next is the index of the child entry to read next.
    struct Frame {
        Ref<TVXNode> node;
        const KsArray* children;
        size_t next;
    };
    // The parent pointer alone cannot show that a node is in use, since nodes are appended only
    // when their subtrees are done. If node 5 lists 5 among its own children, it has no parent yet
    // at that moment; this set is what catches it.
    std::unordered_set<TVXNode*> placed;
    *complete = true;
    auto childrenOf = [](const KsValue* entry) {
        const KsDictionary* form = entry->getIfDictionary();
        return form ? form->findArray("childs") : nullptr;
    };
    // Without a root there is nothing to attach the other entries to, so the rebuild ends here.
    TVXNode* root = resolveEntry(tree, library, placed);
    if (!root) {
        *complete = false;
        return nullptr;
    }
    std::vector<Frame> stack;
    stack.push_back({Ref<TVXNode>(root), childrenOf(tree), 0});
    while (true) {
        // Fetched anew on each pass: push_back may move the frames, so this reference must not be
        // used after a push.
        Frame& top = stack.back();
        if (top.children && top.next < top.children->size()) {
            // The index moves on before the entry is resolved, so an entry that fails is passed
            // over instead of being tried forever. Its whole subtree is left out with it, since no
            // frame is pushed.
            const KsValue* entry = &(*top.children)[top.next++];
            TVXNode* child = resolveEntry(entry, library, placed);
            if (!child) {
                *complete = false;
                continue;
            }
            // The stack size is the depth of the parent, counting the root as 1. If the limit were
            // 3, a child of a third-level node would find size 3 and be refused, so the tree gets
            // at most as many levels as the limit.
            if (stack.size() >= size_t(kTVXSceneNodeTreeDepthLimit)) {
                TVX_LOG_ERROR("_deserializeHierarchy: the hierarchy is nested deeper than %d",
                              kTVXSceneNodeTreeDepthLimit);
                *complete = false;
                continue;
            }
            stack.push_back({Ref<TVXNode>(child), childrenOf(entry), 0});
            continue;
        }
        // The node is moved out before its frame is popped, since the pop destroys the frame. With
        // an empty stack it was the root; otherwise the frame now on top is its parent. For A with
        // children B and C, and D below B, the appends run D to B, B to A, C to A.
        Ref<TVXNode> done = std::move(top.node);
        stack.pop_back();
        if (stack.empty()) return done;
        TVXNodeAddChildNode(stack.back().node.get(), done.get());
    }
}

// ---- Protocols ----

bool sceneInit(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options, Ref<KsError>* error) {
    TVXScene* s = self(object);
    // The node tree is not read in this step: it needs the library, which arrives with
    // sceneFinalizeDeserialization.
    TVXEntityInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    readDouble(form, "startTime", &s->startTime);
    readDouble(form, "endTime", &s->endTime);
    readDouble(form, "frameRate", &s->frameRate);
    TVXVector3 axis;
    // An absent or unreadable axis is no error; the scene keeps the one it had, which is (0, 1, 0)
    // after creation.
    if (const KsValue* up = form ? form->find("upAxis") : nullptr; up && TVXVector3InitWithPropertyList(&axis, up))
        TVXSceneSetUpAxis(s, &axis);
    if (const KsValue* animations = form ? form->find("animations") : nullptr) {
        // A scene without a manager still loads, minus its animations. A manager that cannot read
        // them makes the whole scene fail.
        if (!s->animationManager) {
            TVX_LOG_WARNING("the scene's animations are left out: no animation manager");
        } else if (!TVXInitWithPropertyList(s->animationManager, animations, options, error)) {
            TVX_LOG_ERROR("Could not read the animations manager");
            return false;
        }
    }
    return true;
}

KsValue sceneCopyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options,
                              Ref<KsError>* error) {
    TVXScene* s = self(object);
    // The entity's own dictionary is the base, and the scene's keys are added to it, replacing
    // entries of the same name.
    KsValue form = TVXEntityCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    if (s->animationManager) {
        KsValue animations = TVXCopyPropertyList(s->animationManager, library, options, error);
        if (!animations.isNull()) d.set("animations", std::move(animations));
    }
    d.set("startTime", float64(s->startTime));
    d.set("endTime", float64(s->endTime));
    // Stored in single precision, unlike the two times: a rate of 29.97 is read back as about
    // 29.9699993, so do not compare a reloaded rate for exact equality.
    d.set("frameRate", float32(static_cast<float>(s->frameRate)));
    d.set("upAxis", TVXVector3CopyPropertyList(&s->upAxis));
    if (s->rootNode) d.set("nodeTree", copyHierarchy(s->rootNode, library));
    return form;
}

bool sceneFinalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                                  Ref<KsError>* error) {
    TVXScene* s = self(object);
    const KsDictionary* form = propertyList ? propertyList->getIfDictionary() : nullptr;
    // A document without "nodeTree" leaves the present root in place.
    if (const KsValue* tree = form ? form->find("nodeTree") : nullptr) {
        TVXRelease(s->rootNode);
        s->rootNode = nullptr;
        bool complete = true;
        // Stored as it is: a tree being read has no scene token yet.
        s->rootNode = rebuildHierarchy(tree, library, &complete).leak();
        // A partial tree is accepted: if one of three children cannot be resolved, the other two
        // stay and loading goes on with a warning. Only a missing root makes it fail.
        if (!complete) {
            TVX_LOG_WARNING("Some nodes failed to be deserialized");
            if (!s->rootNode) {
                TVX_LOG_ERROR("... and we do not even have a root node, so bailing out");
                TVXSetMalformedDocumentError(error);
                return false;
            }
        }
    }
    // Runs after the tree has been rebuilt, so the manager is finalized with the scene's root
    // already in place.
    if (form && form->find("animations") && s->animationManager &&
        !TVXFinalizeDeserialization(s->animationManager, library, form->find("animations"), error)) {
        TVX_LOG_ERROR("Scene deserialization : cannot finalize the deserialization of the animation manager");
        TVXSetMalformedDocumentError(error);
        return false;
    }
    return true;
}

void sceneFillLibrary(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options) {
    TVXScene* s = self(object);
    // Must run before sceneCopyPropertyList with the same library, as copyHierarchy looks up the
    // numbers of nodes entered here. The root is added by hand, then asked to enter what lies
    // below it.
    if (s->rootNode) {
        TVXLibraryAddEntry(library, s->rootNode);
        TVXFillLibraryForSerialization(s->rootNode, library, options);
    }
    if (s->animationManager) TVXFillLibraryForSerialization(s->animationManager, library, options);
}

// The identifier is made with the scene and stays the same for its whole life, so the setter that
// the scene-link table requires just logs an error.
TVXSceneIDRef sceneGetSceneID(RfTypeRef object) { return self(object)->sceneID; }
void sceneSetSceneID(RfTypeRef, TVXSceneIDRef) { TVX_LOG_ERROR("attempt to modify the sceneID of a scene"); }
void sceneSceneDidChange(RfTypeRef) {}
RfTypeRef sceneSearchByID(RfTypeRef object, RfTypeRef identifier) {
    return _TVXSceneSearchByID(self(object), identifier);
}

const TVXSerializableTable kSerializable = {sceneInit, sceneCopyPropertyList, sceneFinalizeDeserialization,
                                            sceneFillLibrary};
const TVXSceneLinkTable kSceneLink = {sceneGetSceneID, sceneSetSceneID, sceneSceneDidChange};
const TVXSearchByIDTable kSearchByID = {sceneSearchByID};

}  // namespace

RfTypeID TVXSceneIDGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSceneIDClass);
}

Ref<TVXSceneID> TVXSceneIDCreate() { return TVXTypeCreateInstance<TVXSceneIDBody>(TVXSceneIDGetTypeID()); }

void TVXSceneSetAnimationManagerFactory(TVXSceneManagerFactory factory) { gAnimationManagerFactory = factory; }
void TVXSceneSetFXDeformerManagerFactory(TVXSceneManagerFactory factory) { gDeformerManagerFactory = factory; }

RfTypeID TVXSceneGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSceneClass, kTVXTypeHasEntityPart | kTVXTypeIsEntity);
}

Ref<TVXScene> TVXSceneCreate() {
    Ref<TVXScene> s = TVXTypeCreateInstance<TVXSceneBody>(TVXSceneGetTypeID());
    if (!s) return nullptr;
    static std::once_flag protocols;
    std::call_once(protocols, [] {
        const RfTypeID type = TVXSceneGetTypeID();
        TVXRegisterSerializableProtocol(type, &kSerializable);
        TVXRegisterSceneLinkProtocol(type, &kSceneLink);
        TVXRegisterSearchByIDProtocol(type, &kSearchByID);
    });
    // leak() hands the reference over from the Ref to the raw field; sceneFinalize or a later
    // exchange releases it. With no factory installed the field is not set here.
    if (TVXSceneManagerFactory factory = gAnimationManagerFactory.load()) s->animationManager = factory().leak();
    s->playbackSpeed = 1;
    s->upAxis = {0, 1, 0};
    s->sceneID = TVXSceneIDCreate().leak();
    // Recursive, so a thread that already holds the scene may lock it again, for example in a
    // nested call; each lock needs its own unlock.
    s->lock = new std::recursive_mutex;
    return s;
}

TVXSceneID* TVXSceneGetSceneID(TVXScene* scene) {
    if (!TVX_CHECK_ARGUMENT(scene)) return nullptr;
    return scene->sceneID;
}

void TVXSceneSetRootNode(TVXScene* scene, TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(scene) || scene->rootNode == node) return;
    if (TVXNode* old = scene->rootNode) {
        // The old root is detached only while it still carries this scene's identifier. If it has
        // meanwhile been given to another scene, clearing the identifier would cut it off from
        // that one, so it is left alone with a warning. This comes before the exchange, whose
        // release may destroy the old root.
        if (TVXGetSceneID(old) == scene->sceneID)
            TVXSetSceneID(old, nullptr);
        else
            TVX_LOG_WARNING("TVXSceneSetRootNode - old root node seems to be already connected to another scene");
    }
    exchange(scene->rootNode, node);
    // Done after the exchange, so the scene already answers with this node as its root when the
    // node learns its new identifier.
    if (node) TVXSetSceneID(node, scene->sceneID);
}

TVXNode* VXTVX_SceneGetRootNode(TVXScene* scene) {
    if (!TVX_CHECK_ARGUMENT(scene)) return nullptr;
    return scene->rootNode;
}

RfTypeRef TVXSceneGetAnimationManager(TVXScene* scene) {
    if (!TVX_CHECK_ARGUMENT(scene)) return nullptr;
    return scene->animationManager;
}

void TVXSceneSetAnimationManager(TVXScene* scene, RfTypeRef manager) {
    if (TVX_CHECK_ARGUMENT(scene)) exchange(scene->animationManager, manager);
}

RfTypeRef TVXSceneGetFXDeformerManager(TVXScene* scene) {
    if (!TVX_CHECK_ARGUMENT(scene)) return nullptr;
    // Created on first request and then kept. With no factory the answer is null and the next call
    // tries again. The check and the store are separate steps, so callers on several threads need
    // the scene lock around this.
    if (!scene->deformerManager)
        if (TVXSceneManagerFactory factory = gDeformerManagerFactory.load()) scene->deformerManager = factory().leak();
    return scene->deformerManager;
}

void TVXSceneSetFXDeformerManager(TVXScene* scene, RfTypeRef manager) {
    if (TVX_CHECK_ARGUMENT(scene)) exchange(scene->deformerManager, manager);
}

// Generates a getter and a setter for one number field. A null scene reads as 0 and ignores
// writes. Values are stored unchecked, so nothing here keeps the end time after the start time.
#define TVX_SCENE_ACCESSORS(Name, field)                      \
    TVXFloat TVXSceneGet##Name(TVXScene* scene) {             \
        if (!TVX_CHECK_ARGUMENT(scene)) return 0;             \
        return scene->field;                                  \
    }                                                         \
    void TVXSceneSet##Name(TVXScene* scene, TVXFloat value) { \
        if (TVX_CHECK_ARGUMENT(scene)) scene->field = value;  \
    }
TVX_SCENE_ACCESSORS(StartTime, startTime)
TVX_SCENE_ACCESSORS(EndTime, endTime)
TVX_SCENE_ACCESSORS(FrameRate, frameRate)
TVX_SCENE_ACCESSORS(PlaybackSpeed, playbackSpeed)
#undef TVX_SCENE_ACCESSORS

TVXFloat TVXSceneGetDuration(TVXScene* scene) {
    if (!TVX_CHECK_ARGUMENT(scene)) return 0;
    // Computed on each call: a start of 2 and an end of 10 give 8. The result is negative when the
    // end lies before the start.
    return scene->endTime - scene->startTime;
}

void TVXSceneGetUpAxis(TVXScene* scene, TVXVector3* out) {
    if (TVX_CHECK_ARGUMENT(scene) && TVX_CHECK_ARGUMENT(out)) *out = scene->upAxis;
}

void TVXSceneSetUpAxis(TVXScene* scene, const TVXVector3* axis) {
    // The vector is stored as given, without being normalized.
    if (TVX_CHECK_ARGUMENT(scene) && TVX_CHECK_ARGUMENT(axis)) scene->upAxis = *axis;
}

RfTypeRef TVXSceneGetAttribute(TVXScene* scene, const char* key) {
    if (!TVX_CHECK_ARGUMENT(scene)) return nullptr;
    return TVXEntityGetAttribute(scene, key);
}

void TVXSceneSetAttribute(TVXScene* scene, const char* key, RfTypeRef value) {
    if (TVX_CHECK_ARGUMENT(scene)) TVXEntitySetAttribute(scene, key, value);
}

bool TVXSceneHasAttribute(TVXScene* scene, const char* key) {
    if (!TVX_CHECK_ARGUMENT(scene)) return false;
    return TVXEntityHasAttribute(scene, key);
}

void TVXSceneLock(TVXScene* scene) {
    if (TVX_CHECK_ARGUMENT(scene)) scene->lock->lock();
}

void TVXSceneUnlock(TVXScene* scene) {
    // Must be called by the thread that took the lock, once for each TVXSceneLock.
    if (TVX_CHECK_ARGUMENT(scene)) scene->lock->unlock();
}

// Checks its argument and does no cleanup; the scene's references are given up in sceneFinalize.
void TVXSceneWillDie(TVXScene* scene) { TVX_CHECK_ARGUMENT(scene); }

RfTypeRef _TVXSceneSearchByID(TVXScene* scene, RfTypeRef identifier) {
    if (!TVX_CHECK_ARGUMENT(scene)) return nullptr;
    // The scene itself is compared first, so it wins over a node with an equal identifier. After
    // that the search goes down from the root, and a scene without one answers null.
    if (TVXEqual(TVXEntityGetID(scene), identifier)) return scene;
    return scene->rootNode ? TVXSearchByID(scene->rootNode, identifier) : nullptr;
}
