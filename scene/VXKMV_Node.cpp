/*
 * Wraps an engine scene-graph node and keeps a model copy of its transform, opacity, visibility,
 * order, children and attachments. Value setters compare with that copy, update it and post a
 * command, and applyCommand writes the change to the engine node. A presentation wrapper reads
 * these values from the engine instead. Children and attachments are read from the engine on first
 * use and then kept in the wrapper. A parent owns its children and they point back weakly, and a
 * scene change travels from a node to its loaded children. Copies, searches, key paths and
 * bounding volumes are built on these accessors.
 */
#include "scene/VXKMV_Node.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/animation/TVXModelDescription.h"
#include "engine/core/TVXNotificationCenter.h"
#include "engine/core/TVXValue.h"
#include "engine/fx/TVXProgramTreeModifier.h"
#include "engine/math/TVXGeometry.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/renderer/TVXEngineContext.h"
#include "engine/renderer/TVXFXRenderPass.h"
#include "engine/utilities/TVXFlattening.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "platform/Sys/SysLog.h"
#include "scene/VXKMV_KitUtilities.h"
#include "scene/VXKMV_Scene.h"
#include "scene/VXKMV_Transaction.h"

KS_DEFINE_CLASS(VXKMV_Node, VXKMV_EntityWrapper, nullptr)

namespace {

TVXMatrix4x4 identityMatrix() {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeIdentity(&m);
    return m;
}

bool sameVector3(const TVXVector3& a, const TVXVector3& b) { return VXKMV_Vector3EqualToVector3(a, b); }

// Argument list for commands that need more than one object. The order of the entries is a
// contract with applyCommand, which reads them back by position through arrayAt.
Ref<RfArray> makeArray() { return RfArrayCreateMutable(nullptr, 0, &kRfTypeArrayCallBacks); }

// Gives null for something that is no array and for an index past the end. Removing a geometry
// posts a list of two entries, so reading entry 2 yields null here instead of running off the
// list. There is no lower check: callers pass constants from 0 up.
RfTypeRef arrayAt(RfTypeRef array, RfIndex i) {
    RfArrayRef a = RfArrayCast(array);
    return a && i < RfArrayGetCount(a) ? RfArrayGetObjectAtIndex(a, i) : nullptr;
}

// Null input, an object of another class and a wrapper without an engine node all end as null, so
// callers need just one test.
TVXNode* engineNodeOf(RfTypeRef wrapper) {
    const auto* node = dynamic_cast<const VXKMV_Node*>(wrapper);
    return node ? node->nodeRef() : nullptr;
}

const char* const kCircularSceneGraph = "Kemova - circular scene graph";

// Changes of the engine node's geometry attribute (or of attributes not named) become will-change
// and did-change notices of the wrapper's "geometry" key.
void attributeWillChange(TVXNotificationCenter*, RfTypeRef observer, const std::string&, RfTypeRef,
                         const KsDictionary* userInfo) {
    const KsValue* key = userInfo ? userInfo->find(kTVXNotificationEntityAttributeName) : nullptr;
    const std::string* text = key ? key->getIfString() : nullptr;
    if (text && *text != kTVXGeometryKey) return;
    // The observer arrives as a const object, yet the notice changes observer state, hence the
    // const_cast. An observer that is not a VXKMV_Node is ignored.
    if (auto* node = dynamic_cast<VXKMV_Node*>(const_cast<KsObject*>(observer)))
        node->willChangeValueForKey("geometry");
}

// Uses the same filter as attributeWillChange. The two have to stay alike, or a will-change notice
// would be left without its did-change, or the reverse.
void attributeDidChange(TVXNotificationCenter*, RfTypeRef observer, const std::string&, RfTypeRef,
                        const KsDictionary* userInfo) {
    const KsValue* key = userInfo ? userInfo->find(kTVXNotificationEntityAttributeName) : nullptr;
    const std::string* text = key ? key->getIfString() : nullptr;
    if (text && *text != kTVXGeometryKey) return;
    if (auto* node = dynamic_cast<VXKMV_Node*>(const_cast<KsObject*>(observer))) node->didChangeValueForKey("geometry");
}

}  // namespace

VXKMV_Node::VXKMV_Node(TVXNode* node, bool presentation) : VXKMV_EntityWrapper(node, presentation) {
    transform_ = TVXTransformsCreate();
    // A presentation wrapper stops here. Its value getters go to the engine, so it has nothing to
    // sync and registers no observer; the destructor returns early for the same kind of wrapper.
    if (presentation) return;
    setupObserving();
    _syncModel();
}

// Registers for both notices of this one engine node. The observer is the bare wrapper pointer, so
// the destructor has to remove it before the memory goes away.
void VXKMV_Node::setupObserving() {
    TVXNotificationCenter* center = TVXNotificationCenterGetSharedInstance();
    TVXNotificationCenterAddObserver(center, this, attributeWillChange, kTVXNotificationEntityAttributeWillChange,
                                     nodeRef(), RfNotificationSuspensionBehaviorDeliverImmediately);
    TVXNotificationCenterAddObserver(center, this, attributeDidChange, kTVXNotificationEntityAttributeDidChange,
                                     nodeRef(), RfNotificationSuspensionBehaviorDeliverImmediately);
}

VXKMV_Node::~VXKMV_Node() {
    if (isPresentationInstance()) return;
    // Animations go first, while the wrapper still has its attachments and its engine node.
    if (everAnimated()) removeAllAnimationsBeforeDying(RfObject());
    TVXNotificationCenterRemoveObserver(TVXNotificationCenterGetSharedInstance(), this, nullptr, nodeRef());
    light_ = nullptr;
    camera_ = nullptr;
    geometry_ = nullptr;
    skinner_ = nullptr;
    morpher_ = nullptr;
    // A child can outlive this node when someone else holds a reference to it. Its parent link is
    // cleared here so that it counts as a root from now on.
    if (subnodes_)
        for (const Ref<VXKMV_Node>& child : *subnodes_) child->parent_.reset();
    // The engine delegate carries this wrapper as its user info, and the render hook would use
    // that pointer after the wrapper is gone. It is cleared directly on the engine node and not by
    // a command, because applyCommand needs a living wrapper to work on.
    if (TVXNode* n = nodeRef()) {
        VXKMV_SceneLocker hold(sceneRef());
        if (TVXNodeHasAttribute(n, kTVXRendererDelegateKey)) TVXNodeSetAttribute(n, kTVXRendererDelegateKey, nullptr);
    }
}

Ref<VXKMV_Node> VXKMV_Node::node() { return makeWithNodeRef(TVXNodeCreate().get()); }

Ref<VXKMV_Node> VXKMV_Node::nodeWithGeometry(VXKMV_Geometry* geometry) {
    Ref<VXKMV_Node> n = node();
    n->setGeometry(geometry);
    return n;
}

// Finds or makes the model wrapper of an engine node. An existing wrapper is reused. Otherwise the
// parent is wrapped first, up to the root, and told to build its child list, which normally
// creates the wrapper wanted here with its parent link already set. A node without a parent gets a
// fresh wrapper.
Ref<VXKMV_Node> VXKMV_Node::nodeWithNodeRef(TVXNode* node) {
    if (!node) return nullptr;
    if (Ref<VXKMV_Node> w = VXKMV_CopyWrapper<VXKMV_Node>(node)) return w;
    if (TVXNode* parent = TVXNodeGetParent(node)) {
        Ref<VXKMV_Node> p = nodeWithNodeRef(parent);
        if (p) p->_expandChildArrayIfNeeded();
        // Looks again because expanding the parent may just have wrapped this node. Making another
        // one here would give one engine node two model wrappers.
        if (Ref<VXKMV_Node> w = VXKMV_CopyWrapper<VXKMV_Node>(node)) return w;
    }
    return makeWithNodeRef(node);
}

Ref<VXKMV_Node> VXKMV_Node::makeWithNodeRef(TVXNode* node) {
    return node ? Ref<VXKMV_Node>::adopt(new VXKMV_Node(node, false)) : nullptr;
}

Ref<VXKMV_Node> VXKMV_Node::makePresentationNodeWithNodeRef(TVXNode* node) {
    return node ? Ref<VXKMV_Node>::adopt(new VXKMV_Node(node, true)) : nullptr;
}

// Makes a new wrapper over the same engine node on each call, so two results are different objects
// and can't be compared by pointer.
Ref<VXKMV_Node> VXKMV_Node::presentationNode() const { return makePresentationNodeWithNodeRef(nodeRef()); }

// Loads the model copy from the engine, with the scene lock held throughout. The setters later
// compare against these values to decide whether there is a change to post.
void VXKMV_Node::_syncModel() {
    TVXNode* n = nodeRef();
    if (!n) return;
    VXKMV_SceneLocker hold(sceneRef());
    if (TVXTransforms* t = TVXNodeGetTransform(n)) {
        TVXTransformsCopy(t, transform_.get());
    } else {
        // An engine node without a transform counts as untransformed, so the copy is given the
        // identity matrix.
        const TVXMatrix4x4 identity = identityMatrix();
        TVXTransformsSetTransformMatrix(transform_.get(), &identity);
    }
    opacity_ = TVXNodeGetAlpha(n);
    renderingOrder_ = static_cast<int32_t>(TVXNodeGetRenderingPriority(n));
    hidden_ = TVXNodeIsHidden(n);
    _syncEntityModel();
    _syncAnimations();
}

// ---- Scene membership ----

void VXKMV_Node::setSceneRef(TVXScene* scene) {
    // Changes the scene of this wrapper alone, with the animations moved around the switch.
    // Setting the scene it already has must not disturb them, hence the early return. Children are
    // handled by setScene.
    if (scene == sceneRef()) return;
    moveAnimationsAcrossScenes([&] { VXKMV_EntityWrapper::setSceneRef(scene); });
}

// Hands the current scene on to the attachments. The getters used here load an attachment that has
// not been read yet, so it too receives the scene.
void VXKMV_Node::_sceneRefDidChange() {
    TVXScene* scene = sceneRef();
    if (Ref<VXKMV_Geometry> g = geometry()) g->setSceneRef(scene);
    if (Ref<VXKMV_Camera> c = camera()) c->setSceneRef(scene);
    if (Ref<VXKMV_Light> l = light()) l->setSceneRef(scene);
    if (Ref<VXKMV_Morpher> m = morpher()) m->setSceneRef(scene);
    if (Ref<VXKMV_Skinner> s = skinner()) s->setSceneRef(scene);
}

Ref<VXKMV_Scene> VXKMV_Node::scene() const { return sceneRef() ? VXKMV_CopyWrapper<VXKMV_Scene>(sceneRef()) : nullptr; }

void VXKMV_Node::setScene(VXKMV_Scene* scene) {
    TVXScene* s = scene ? scene->sceneRef() : nullptr;
    // Stops the descent as well: when this node already has the scene, its children are not
    // visited.
    if (s == sceneRef()) return;
    setSceneRef(s);
    // Children that have not been wrapped yet are not created for this; _initChildNodesArray gives
    // them the scene when it builds them. The loop runs over a copy of the list, so a change to
    // the children during the calls can't break the iteration.
    if (subnodes_)
        for (const Ref<VXKMV_Node>& child : std::vector<Ref<VXKMV_Node>>(*subnodes_)) child->setScene(scene);
}

void VXKMV_Node::sceneWillDie(TVXScene* scene) {
    // A node that has already moved to another scene is left alone.
    if (scene && scene == sceneRef()) setScene(nullptr);
}

// ---- Local and world transforms ----

namespace {
// The engine paths of the node's animatable values, made once.
RfTypeRef keyPathString(uint64_t commandID) {
    // The table is built on the first call and kept for the life of the program. It is indexed by
    // command ID, so the order of the texts has to follow the numbering of the commands. The names
    // are the engine's: opacity is "alpha" and position is "translation". An ID of 7 or more has
    // no path and gives null.
    static const Ref<RfString>* paths = [] {
        const char* texts[] = {"transform", "translation", "rotation.axisAngle", "scale", "transform.pivot",
                               "alpha",     "hidden"};
        auto* made = new Ref<RfString>[7];
        for (int i = 0; i < 7; ++i) made[i] = RfStringCreateWithText(texts[i]);
        return made;
    }();
    return commandID < 7 ? paths[commandID].get() : nullptr;
}
}  // namespace

// Packs one value into a TVXValue and posts it with the engine path of its command. The type
// passed here has to match the cast that applyCommand makes for the same ID, for example a float
// for opacity and one byte for hidden.
void VXKMV_Node::postValue(uint64_t commandID, TVXBaseType type, const void* bytes) {
    Ref<TVXValue> value = TVXValueCreate(type, 1);
    if (!value) return;
    TVXValueInitFrom(value.get(), bytes);
    postWithKeyPath(commandID, value.get(), keyPathString(commandID), true, applyCommand);
}

TVXMatrix4x4 VXKMV_Node::transform() const {
    // The model copy answers at once after a setter, whether or not the command has reached the
    // engine.
    if (!isPresentationInstance()) return *TVXTransformsGetTransformMatrix(transform_.get());
    return readEngine([](TVXNode* n) { return *TVXTransformsGetTransformMatrix(TVXNodeGetTransform(n)); });
}

// Shows the pattern of the value setters below: compare with the model copy, return if nothing
// changes, store, then post. The copy is written before the post, so a getter called next on a
// model wrapper sees the new value.
void VXKMV_Node::setTransform(const TVXMatrix4x4& matrix) {
    reportPresentationSetter("can invoke setTransform on a presentation instance");
    const TVXMatrix4x4* current = TVXTransformsGetTransformMatrix(transform_.get());
    if (TVXMatrix4x4IsEqualToMatrix4x4(current, &matrix)) return;
    TVXTransformsSetTransformMatrix(transform_.get(), &matrix);
    postValue(kVXKMV_NodeCommandTransform, kTVXBaseTypeMatrix4x4, &matrix);
}

TVXVector3 VXKMV_Node::position() const {
    if (!isPresentationInstance()) return *TVXTransformsGetPosition(transform_.get());
    return readEngine([](TVXNode* n) { return *TVXTransformsGetPosition(TVXNodeGetTransform(n)); });
}

void VXKMV_Node::setPosition(const TVXVector3& position) {
    reportPresentationSetter("can invoke setPosition on a presentation instance");
    if (sameVector3(*TVXTransformsGetPosition(transform_.get()), position)) return;
    // Writes just the position part of transform_. Rotation and scale live in the same object, so
    // transform() reflects this change too.
    TVXTransformsSetPosition(transform_.get(), &position);
    postValue(kVXKMV_NodeCommandPosition, kTVXBaseTypeVector3, &position);
}

TVXVector4 VXKMV_Node::rotation() const {
    if (!isPresentationInstance()) return *TVXRotationGetAxisAngle(TVXTransformsGetRotation(transform_.get()));
    return readEngine(
        [](TVXNode* n) { return *TVXRotationGetAxisAngle(TVXTransformsGetRotation(TVXNodeGetTransform(n))); });
}

// Scales the axis to unit length before comparing and storing, and leaves the angle in w as given.
// (0, 3, 4, 1.5) has an axis of length 5 and becomes (0, 0.6, 0.8, 1.5).
void VXKMV_Node::setRotation(const TVXVector4& rotation) {
    if (isPresentationInstance())
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", "can't set a property on the presentation instance %@", this);
    TVXVector4 r = rotation;
    const double length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    // A zero axis has no direction and is passed on unchanged, which avoids a division by zero.
    if (length > 0) {
        r.x /= length;
        r.y /= length;
        r.z /= length;
    }
    TVXRotation* model = TVXTransformsGetRotation(transform_.get());
    // The comparison uses the unit axis, so (0, 2, 0) with the same angle counts as equal to a
    // stored (0, 1, 0) and posts nothing.
    if (VXKMV_Vector4EqualToVector4(*TVXRotationGetAxisAngle(model), r)) return;
    TVXRotationMakeWithAxisAngle(model, &r);
    postValue(kVXKMV_NodeCommandRotation, kTVXBaseTypeVector4, &r);
}

TVXVector3 VXKMV_Node::scale() const {
    if (!isPresentationInstance()) return *TVXTransformsGetScale(transform_.get());
    return readEngine([](TVXNode* n) { return *TVXTransformsGetScale(TVXNodeGetTransform(n)); });
}

void VXKMV_Node::setScale(const TVXVector3& scale) {
    reportPresentationSetter("can invoke setScale on a presentation instance");
    if (sameVector3(*TVXTransformsGetScale(transform_.get()), scale)) return;
    TVXTransformsSetScale(transform_.get(), &scale);
    postValue(kVXKMV_NodeCommandScale, kTVXBaseTypeVector3, &scale);
}

TVXMatrix4x4 VXKMV_Node::pivot() const {
    const TVXMatrix4x4* p =
        isPresentationInstance()
            ? readEngine([](TVXNode* n) { return TVXTransformsGetPivotMatrix(TVXNodeGetTransform(n)); })
            : TVXTransformsGetPivotMatrix(transform_.get());
    // A transform without a pivot reports none, and callers get the identity matrix in its place.
    return p ? *p : identityMatrix();
}

void VXKMV_Node::setPivot(const TVXMatrix4x4& pivot) {
    reportPresentationSetter("can invoke setPivot on a presentation instance");
    const TVXMatrix4x4* current = TVXTransformsGetPivotMatrix(transform_.get());
    // Without a stored pivot there is nothing to compare with, so the first call stores and posts
    // its matrix even if that is the identity.
    if (current && TVXMatrix4x4IsEqualToMatrix4x4(current, &pivot)) return;
    TVXTransformsSetPivotMatrix(transform_.get(), &pivot);
    postValue(kVXKMV_NodeCommandPivot, kTVXBaseTypeMatrix4x4, &pivot);
}

// The setters of these three keys write into the same transform_ object that transform() reads, so
// a change to one of them changes "transform" as well.
const std::vector<std::string>& VXKMV_Node::keyPathsForValuesAffectingTransform() {
    static const std::vector<std::string> keys = {"rotation", "position", "scale"};
    return keys;
}

// Multiplies local matrices up the parent chain, and a node without a parent returns its local
// matrix. With no pivots, a child moved by (1, 0, 0) under a parent moved by (10, 0, 0) ends at
// (11, 0, 0). The model branch uses the model copies, so it sees changes the engine may not have
// yet.
TVXMatrix4x4 VXKMV_Node::worldTransform() const {
    if (isPresentationInstance()) {
        return readEngine([](TVXNode* n) {
            TVXMatrix4x4 m;
            TVXNodeComputeWorldMatrix(n, &m);
            return m;
        });
    }
    // This is the full local matrix, with the pivot worked in, unlike the matrix that transform()
    // returns.
    const TVXMatrix4x4 local = *TVXTransformsGetMatrix(transform_.get());
    Ref<VXKMV_Node> parent = parent_.lock();
    if (!parent) return local;
    const TVXMatrix4x4 parentWorld = parent->worldTransform();
    TVXMatrix4x4 world;
    // The child's matrix is the first operand and the parent's the second. The render hook
    // multiplies model by view in the same order, and setWorldTransform depends on it.
    TVXMatrix4x4Mult(&local, &parentWorld, &world);
    return world;
}

// Solves worldTransform() for the node's own transform. With pivot P, wanted matrix M and parent
// matrix W, the result is P times M times the inverse of W. With no pivot, a parent at (10, 0, 0)
// and a wanted position of (11, 0, 0), the local position becomes (1, 0, 0).
void VXKMV_Node::setWorldTransform(const TVXMatrix4x4& matrix) {
    // The local matrix applies the inverse pivot first, so the pivot goes back in front.
    TVXMatrix4x4 local = matrix;
    if (const TVXMatrix4x4* p = TVXTransformsGetPivotMatrix(transform_.get())) {
        TVXMatrix4x4 inverse;
        // The inverse serves as a test: a pivot that can't be inverted can't have its effect
        // undone, so this step is skipped and the matrix is used as it came.
        if (TVXMatrix4x4Invert(p, &inverse)) TVXMatrix4x4Mult(p, &matrix, &local);
    }
    if (Ref<VXKMV_Node> parent = parent_.lock()) {
        const TVXMatrix4x4 parentWorld = parent->worldTransform();
        TVXMatrix4x4 inverse;
        if (TVXMatrix4x4Invert(&parentWorld, &inverse)) {
            // Multiplies from a copy, so that the result is not written over an operand while it
            // is still being read. A parent matrix that can't be inverted leaves local as it is.
            const TVXMatrix4x4 m = local;
            TVXMatrix4x4Mult(&m, &inverse, &local);
        }
    }
    setTransform(local);
}

// ---- Appearance and engine flags ----

bool VXKMV_Node::isHidden() const {
    if (!isPresentationInstance()) return hidden_;
    return readEngine([](TVXNode* n) { return TVXNodeIsHidden(n); });
}

void VXKMV_Node::setHidden(bool hidden) {
    if (isPresentationInstance())
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", "can't set a property on the presentation instance %@", this);
    // One byte, not a bool, is posted because applyCommand reads this value back as a uint8_t.
    const uint8_t byte = hidden ? 1 : 0;
    if (byte == hidden_) return;
    hidden_ = byte;
    postValue(kVXKMV_NodeCommandHidden, kTVXBaseTypeBool, &byte);
}

double VXKMV_Node::opacity() const {
    if (!isPresentationInstance()) return opacity_;
    return readEngine([](TVXNode* n) { return TVXNodeGetAlpha(n); });
}

// Clamps to the range from 0 to 1 before comparing: 1.7 becomes 1 and -0.2 becomes 0. NaN fails
// both tests and ends as 0. Setting 3 on a node that is already fully opaque therefore posts
// nothing.
void VXKMV_Node::setOpacity(double opacity) {
    if (isPresentationInstance())
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", "can't set a property on the presentation instance %@", this);
    const float value = opacity > 1 ? 1.0f : (opacity > 0 ? static_cast<float>(opacity) : 0.0f);
    if (value == opacity_) return;
    opacity_ = value;
    postValue(kVXKMV_NodeCommandOpacity, kTVXBaseTypeFloat, &value);
}

int64_t VXKMV_Node::renderingOrder() const {
    if (!isPresentationInstance()) return renderingOrder_;
    return readEngine([](TVXNode* n) { return static_cast<int64_t>(TVXNodeGetRenderingPriority(n)); });
}

void VXKMV_Node::setRenderingOrder(int64_t order) {
    if (isPresentationInstance())
        VXKMV_RAISE_ASSERT("_presentationInstance == 0", "can't set a property on the presentation instance %@", this);
    if (order == renderingOrder_) return;
    renderingOrder_ = static_cast<int32_t>(order);
    const int32_t value = renderingOrder_;
    // This command names no engine path, so it uses post directly. The temporary Ref made by the
    // lambda lives until the whole call has ended, which keeps the raw pointer valid while post
    // runs.
    post(
        kVXKMV_NodeCommandRenderingOrder,
        [&] {
            Ref<TVXValue> v = TVXValueCreate(kTVXBaseTypeInt, 1);
            if (v) TVXValueInitFrom(v.get(), &value);
            return v;
        }()
            .get(),
        nullptr, true, applyCommand);
}

bool VXKMV_Node::isJoint() const {
    return nodeRef() && readEngine([](TVXNode* n) { return TVXNodeIsJoint(n); });
}
bool VXKMV_Node::isGizmo() const {
    return nodeRef() && readEngine([](TVXNode* n) { return TVXNodeIsGizmo(n); });
}
// Writes straight to the engine node under the lock. No model copy and no command are involved, so
// isGizmo() sees the change as soon as this returns.
void VXKMV_Node::setGizmo(bool gizmo) {
    if (!nodeRef()) return;
    VXKMV_SceneLocker hold(sceneRef());
    TVXNodeSetIsGizmo(nodeRef(), gizmo);
}

// Gives the raw engine attribute, not a wrapper. A null key or a wrapper without an engine node
// gives null.
RfTypeRef VXKMV_Node::attributeForKey(const char* key) const {
    if (!nodeRef() || !key) return nullptr;
    VXKMV_SceneLocker hold(sceneRef());
    return TVXNodeGetAttribute(nodeRef(), key);
}

// Writes the engine attribute directly and leaves the wrapper's own slots, such as light_, as they
// are. setLight and its siblings update both sides.
void VXKMV_Node::setAttribute(RfTypeRef value, const char* key) {
    if (!nodeRef() || !key) return;
    VXKMV_SceneLocker hold(sceneRef());
    TVXNodeSetAttribute(nodeRef(), key, value);
}

// ---- Commands ----

void VXKMV_Node::applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double) {
    // Runs a posted command against the engine node. The wrapper is the command's object and
    // supplies the engine node; without one the command is dropped.
    const auto* wrapper = dynamic_cast<const VXKMV_Node*>(object);
    TVXNode* n = wrapper ? wrapper->nodeRef() : nullptr;
    if (!n) return;
    auto* value = TVXObjectCast<TVXValue>(arguments);
    // Stays null for commands whose argument is a wrapper or a list. The value commands test it,
    // so an argument of the wrong kind leaves the engine node unchanged.
    const void* bytes = value ? TVXValueGetBytes(value) : nullptr;
    switch (commandID) {
        case kVXKMV_NodeCommandTransform:
            if (bytes) TVXTransformsSetTransformMatrix(TVXNodeGetTransform(n), static_cast<const TVXMatrix4x4*>(bytes));
            break;
        case kVXKMV_NodeCommandPosition:
            if (bytes) TVXTransformsSetPosition(TVXNodeGetTransform(n), static_cast<const TVXVector3*>(bytes));
            break;
        case kVXKMV_NodeCommandRotation:
            if (bytes)
                TVXRotationMakeWithAxisAngle(TVXTransformsGetRotation(TVXNodeGetTransform(n)),
                                             static_cast<const TVXVector4*>(bytes));
            break;
        case kVXKMV_NodeCommandScale:
            if (bytes) TVXTransformsSetScale(TVXNodeGetTransform(n), static_cast<const TVXVector3*>(bytes));
            break;
        case kVXKMV_NodeCommandPivot:
            if (bytes) TVXTransformsSetPivotMatrix(TVXNodeGetTransform(n), static_cast<const TVXMatrix4x4*>(bytes));
            break;
        case kVXKMV_NodeCommandOpacity:
            if (bytes) TVXNodeSetAlpha(n, *static_cast<const float*>(bytes));
            break;
        case kVXKMV_NodeCommandHidden:
            if (bytes) TVXNodeSetHidden(n, *static_cast<const uint8_t*>(bytes) != 0);
            break;
        case kVXKMV_NodeCommandRenderingOrder:
            if (bytes) TVXNodeSetRenderingPriority(n, *static_cast<const int32_t*>(bytes));
            break;
        // The argument is the wrapper itself. Null, as posted by setLight(nullptr), writes a null
        // attribute and so takes the light off the node. Camera, skinner and morpher work the same
        // way.
        case kVXKMV_NodeCommandLight: {
            const auto* light = dynamic_cast<const VXKMV_Light*>(arguments);
            TVXNodeSetAttribute(n, kTVXLightKey, light ? light->lightRef() : nullptr);
            break;
        }
        case kVXKMV_NodeCommandCamera: {
            const auto* camera = dynamic_cast<const VXKMV_Camera*>(arguments);
            TVXNodeSetAttribute(n, kTVXCameraKey, camera ? camera->cameraRef() : nullptr);
            break;
        }
        case kVXKMV_NodeCommandSkinner: {
            const auto* skinner = dynamic_cast<const VXKMV_Skinner*>(arguments);
            TVXNodeSetAttribute(n, kTVXSkinnerKey, skinner ? skinner->skinnerRef() : nullptr);
            break;
        }
        case kVXKMV_NodeCommandMorpher: {
            const auto* morpher = dynamic_cast<const VXKMV_Morpher*>(arguments);
            TVXNodeSetAttribute(n, kTVXMorpherKey, morpher ? morpher->morpherRef() : nullptr);
            break;
        }
        // The list holds the old attribute key, the new key and the geometry. A null object stands
        // in for a missing key so that the other entries keep their positions.
        case kVXKMV_NodeCommandGeometry: {
            RfTypeRef oldKey = arrayAt(arguments, 0);
            RfTypeRef newKey = arrayAt(arguments, 1);
            const std::string* oldText = RfStringGetText(oldKey);
            const std::string* newText = RfStringGetText(newKey);
            // The old entry is cleared just when its key differs from the new one. With equal keys
            // the write below replaces the value, and clearing first would be an extra change that
            // observers could see.
            if (oldText && (!newText || *oldText != *newText)) TVXNodeSetAttribute(n, oldText->c_str(), nullptr);
            if (!newText) break;
            const auto* geometry = dynamic_cast<const VXKMV_Geometry*>(arrayAt(arguments, 2));
            TVXNodeSetAttribute(n, newText->c_str(), geometry ? geometry->geometryRef() : nullptr);
            break;
        }
        // The list holds the child wrapper and the index, in the order in which insertObject
        // appended them.
        case kVXKMV_NodeCommandInsertChild: {
            TVXNode* child = engineNodeOf(arrayAt(arguments, 0));
            int64_t index = 0;
            RfNumberGetValue(arrayAt(arguments, 1), kRfNumberSInt64Type, &index);
            if (child) TVXNodeInsertChildNodeAtIndex(n, child, index);
            break;
        }
        case kVXKMV_NodeCommandReplaceChild: {
            TVXNode* oldChild = engineNodeOf(arrayAt(arguments, 0));
            TVXNode* newChild = engineNodeOf(arrayAt(arguments, 1));
            // The index has to be read before the old child leaves. With children A, B, C and B
            // replaced by X, the index is 1; after the removal A, C remain, and inserting at 1
            // gives A, X, C.
            const RfIndex index = oldChild ? TVXNodeGetIndexOfChildNode(n, oldChild) : -1;
            if (oldChild && newChild && index >= 0) {
                TVXNodeRemoveFromParentNode(oldChild);
                TVXNodeInsertChildNodeAtIndex(n, newChild, index);
            } else {
                VXKMV_RAISE_ASSERT("unreachable code", "error in replaceObjectInChildNodesAtIndex");
            }
            break;
        }
        // Here the argument is the child wrapper itself and not a list.
        case kVXKMV_NodeCommandRemoveChild: {
            TVXNode* child = engineNodeOf(arguments);
            if (child && TVXNodeGetParent(child))
                TVXNodeRemoveFromParentNode(child);
            else
                VXKMV_RAISE_ASSERT("unreachable code",
                                   "error in removeObjectFromChildNodesAtIndex -> try to remove inconsitent node");
            break;
        }
        // The argument is already an engine object and goes in unchanged; null removes the
        // delegate.
        case kVXKMV_NodeCommandRendererDelegate: TVXNodeSetAttribute(n, kTVXRendererDelegateKey, arguments); break;
        default:
            VXKMV_LOG_ERR("_TVXCommandApplyFunc(node)- unkwnon command ID %d send to object %@",
                          static_cast<int>(commandID), object);
    }
}

// ---- Hierarchy ----

VXKMV_Node* VXKMV_Node::parentNode() const {
    // The parent owns this node through its child array, so the borrowed pointer stays valid while
    // the caller holds this node.
    Ref<VXKMV_Node> p = parent_.lock();
    return p.get();
}

void VXKMV_Node::_expandChildArrayIfNeeded() {
    if (subnodes_) return;
    // The empty list is put in place before it is filled. Wrapping a child calls nodeWithNodeRef,
    // which asks this same parent to expand again; that nested call finds the list and returns at
    // once instead of recursing without end.
    subnodes_.emplace();
    _initChildNodesArray();
}

// Wraps the engine children in engine order. No commands are posted, because the engine already
// has this structure.
void VXKMV_Node::_initChildNodesArray() {
    TVXNode* n = nodeRef();
    if (!n) return;
    VXKMV_SceneLocker hold(sceneRef());
    for (RfIndex i = 0, count = TVXNodeGetChildNodesCount(n); i < count; ++i) {
        TVXNode* engineChild = TVXNodeGetChildNodeAtIndex(n, i);
        // Children are of the same kind as their parent, so a tree reached from a presentation
        // node reads from the engine throughout.
        Ref<VXKMV_Node> child =
            isPresentationInstance() ? makePresentationNodeWithNodeRef(engineChild) : nodeWithNodeRef(engineChild);
        if (!child) continue;
        child->_setParent(this);
        // _setParent takes the scene from the parent's scene wrapper, which may not exist. Setting
        // the raw scene afterwards gives the child its scene in that case too.
        child->setSceneRef(sceneRef());
        subnodes_->push_back(child);
    }
}

// Returns a copy of the list, so a caller can add or remove children while looping over the
// result.
std::vector<Ref<VXKMV_Node>> VXKMV_Node::childNodes() {
    _expandChildArrayIfNeeded();
    return *subnodes_;
}

// Returns the live list. Editing it directly sets no parent link and posts no command, so the
// engine would not follow; the insert, remove and replace methods do both.
std::vector<Ref<VXKMV_Node>>& VXKMV_Node::mutableChildNodes() {
    _expandChildArrayIfNeeded();
    return *subnodes_;
}

size_t VXKMV_Node::countOfChildNodes() {
    _expandChildArrayIfNeeded();
    return subnodes_->size();
}

Ref<VXKMV_Node> VXKMV_Node::objectInChildNodesAtIndex(size_t index) {
    _expandChildArrayIfNeeded();
    return index < subnodes_->size() ? (*subnodes_)[index] : nullptr;
}

void VXKMV_Node::addChildNode(VXKMV_Node* child) { insertObject(child, countOfChildNodes()); }

// Moves a child here from wherever it was: checks first, then detaches it from the old parent,
// links it, and posts the insertion. A null child is ignored.
void VXKMV_Node::insertObject(VXKMV_Node* child, size_t index) {
    if (!child) return;
    _expandChildArrayIfNeeded();
    // Throws when the child is this node or one of its ancestors, before anything has changed.
    if (!canAddChildNode(child)) throw KsException(kCircularSceneGraph, "attempt to add a parent node as a child node");
    // A child that is already here keeps its place, even if another index was asked for. The
    // removal below therefore can't touch this node's list, and the index stays valid after it is
    // checked.
    if (child->parentNode() == this) return;
    // Refused before the child leaves its old parent, so that a bad index changes nothing.
    if (index > subnodes_->size()) {
        VXKMV_RAISE_ASSERT("index <= count", "insertObject:inChildNodesAtIndex: index %lu beyond %lu children",
                           static_cast<unsigned long>(index), static_cast<unsigned long>(subnodes_->size()));
        return;
    }
    // The old parent's list may hold the last reference, and removeFromParentNode drops it. This
    // one keeps the child alive until it is in the new list.
    Ref<VXKMV_Node> keep(child);
    // Posts its own removal, ahead of the insertion below, so the engine child has left its old
    // parent before it is inserted again.
    child->removeFromParentNode();
    child->_setParent(this);
    subnodes_->insert(subnodes_->begin() + static_cast<std::ptrdiff_t>(index), keep);
    Ref<RfArray> arguments = makeArray();
    RfArrayAppendValue(arguments.get(), child);
    const int64_t i = static_cast<int64_t>(static_cast<uint32_t>(index));
    RfArrayAppendValue(arguments.get(), RfNumberCreate(nullptr, kRfNumberSInt64Type, &i).get());
    post(kVXKMV_NodeCommandInsertChild, arguments.get(), nullptr, false, applyCommand);
}

void VXKMV_Node::removeObjectFromChildNodesAtIndex(size_t index) {
    _expandChildArrayIfNeeded();
    if (index >= subnodes_->size()) {
        VXKMV_RAISE_ASSERT("index < count", "removeObjectFromChildNodesAtIndex: index %lu beyond %lu children",
                           static_cast<unsigned long>(index), static_cast<unsigned long>(subnodes_->size()));
        return;
    }
    // Keeps the child alive beyond the erase, which may drop the list's last reference. The method
    // clears the parent link but leaves the child's scene unchanged.
    Ref<VXKMV_Node> child = (*subnodes_)[index];
    post(kVXKMV_NodeCommandRemoveChild, child.get(), nullptr, false, applyCommand);
    child->parent_.reset();
    subnodes_->erase(subnodes_->begin() + static_cast<std::ptrdiff_t>(index));
}

// Works through the parent, so the list, the parent link and the engine are changed in one place.
// Without a parent there is nothing to detach, and the root of a scene just logs an error.
void VXKMV_Node::removeFromParentNode() {
    if (Ref<VXKMV_Node> parent = parent_.lock()) {
        const uint64_t i = parent->indexOfChildNode(this);
        if (i != kVXKMV_NotFound)
            parent->removeObjectFromChildNodesAtIndex(i);
        else
            VXKMV_LOG_ERR("error in removeFromParentNode : inconsistent tree");
        return;
    }
    if (Ref<VXKMV_Scene> s = scene(); s && s->rootNode().get() == this)
        VXKMV_LOG_ERR("removing the root node of a scene from its scene is not allowed");
}

void VXKMV_Node::removeAllChilds() {
    // childNodes() hands out a copy, which matters here because each call shrinks the real list.
    for (const Ref<VXKMV_Node>& child : childNodes()) child->removeFromParentNode();
}

void VXKMV_Node::replaceChildNode(VXKMV_Node* oldChild, VXKMV_Node* newChild) {
    // If oldChild is not in this node's list, nothing happens.
    const uint64_t i = indexOfChildNode(oldChild);
    if (i != kVXKMV_NotFound) replaceObjectInChildNodesAtIndex(i, newChild);
}

// Puts a node in the place of the child at index. A null node turns the call into a removal. The
// circle and range checks come before the first change, so a refused call leaves both trees as
// they were.
void VXKMV_Node::replaceObjectInChildNodesAtIndex(size_t index, VXKMV_Node* node) {
    _expandChildArrayIfNeeded();
    if (!node) {
        removeObjectFromChildNodesAtIndex(index);
        return;
    }
    if (!canAddChildNode(node)) {
        VXKMV_RAISE_ASSERT("unreachable code", "circular reference found when trying to add %@ as a child node of %@",
                           node, this);
        return;
    }
    if (index >= subnodes_->size()) {
        VXKMV_RAISE_ASSERT("unreachable code", "error in replaceObjectInChildNodesAtIndex -> index out of bounds");
        return;
    }
    Ref<VXKMV_Node> old = (*subnodes_)[index];
    if (old.get() == node) return;
    // The incoming node leaves its old parent first, as an insertion does, so that no node is
    // listed under two parents.
    Ref<VXKMV_Node> keep(node);
    if (node->parentNode()) node->removeFromParentNode();
    // The position is looked up again because the incoming node may have come out of this same
    // list. With A, B, C and C at index 2 replaced by A, the list is B, C after A has left, and C
    // is now at 1.
    const uint64_t at = indexOfChildNode(old.get());
    if (at == kVXKMV_NotFound) return;
    old->parent_.reset();
    node->_setParent(this);
    (*subnodes_)[at] = keep;
    Ref<RfArray> arguments = makeArray();
    RfArrayAppendValue(arguments.get(), old.get());
    RfArrayAppendValue(arguments.get(), node);
    post(kVXKMV_NodeCommandReplaceChild, arguments.get(), nullptr, false, applyCommand);
}

// Compares by identity. It doesn't build the child list, so a node whose children have not been
// read yet reports not found.
uint64_t VXKMV_Node::indexOfChildNode(const VXKMV_Node* child) const {
    if (!subnodes_ || !child) return kVXKMV_NotFound;
    for (size_t i = 0; i < subnodes_->size(); ++i)
        if ((*subnodes_)[i].get() == child) return i;
    return kVXKMV_NotFound;
}

// Walks from this node up to the root and refuses if the child turns up on the way. The walk
// starts at this node itself, so adding a node to itself is refused too.
bool VXKMV_Node::canAddChildNode(const VXKMV_Node* child) const {
    Ref<VXKMV_Node> walk(const_cast<VXKMV_Node*>(this));
    while (walk) {
        if (walk.get() == child) return false;
        walk = walk->parent_.lock();
    }
    return true;
}

void VXKMV_Node::_setParent(VXKMV_Node* parent) {
    // Sets the link and then takes over the parent's scene, which setScene passes on to the loaded
    // children. A null parent leaves the scene unchanged. The parent's child list is not touched;
    // that is the caller's part.
    parent_ = WeakRef<VXKMV_Node>(parent);
    if (parent) setScene(parent->scene().get());
}

// ---- Searches ----

Ref<VXKMV_Node> VXKMV_Node::childNodeWithName(const std::string& name, bool recursively) {
    // Looks at the direct children before going deeper, so a direct child wins over a grandchild
    // with the same name even if the grandchild's branch comes first. Below that, branches are
    // searched one after the other.
    const std::vector<Ref<VXKMV_Node>> children = childNodes();
    // The name is optional, and a node without one doesn't match even an empty search name.
    for (const Ref<VXKMV_Node>& child : children)
        if (child->name() == name) return child;
    if (!recursively) return nullptr;
    for (const Ref<VXKMV_Node>& child : children)
        if (Ref<VXKMV_Node> found = child->childNodeWithName(name, true)) return found;
    return nullptr;
}

// Tests this node and then its descendants, parents before children. The return value tells the
// caller to end the whole search, so a stop set deep in the tree passes up through every level. A
// node that passes and also sets stop is still added.
bool VXKMV_Node::_childNodesPassingTest(const Test& test, bool recursively, std::vector<Ref<VXKMV_Node>>& output) {
    bool stop = false;
    if (test(this, &stop)) output.emplace_back(this);
    if (!stop && recursively)
        for (const Ref<VXKMV_Node>& child : childNodes())
            if (child->_childNodesPassingTest(test, true, output)) return true;
    return stop;
}

std::vector<Ref<VXKMV_Node>> VXKMV_Node::childNodesPassingTest(const Test& test, bool recursively) {
    std::vector<Ref<VXKMV_Node>> output;
    // Starts at the children, so this node itself is not tested.
    for (const Ref<VXKMV_Node>& child : childNodes())
        if (child->_childNodesPassingTest(test, recursively, output)) break;
    return output;
}

std::vector<Ref<VXKMV_Node>> VXKMV_Node::childNodesWithAttribute(VXKMV_AttachmentKind kind, bool recursively) {
    std::vector<Ref<VXKMV_Node>> output;
    // Held in a std::function so that the lambda can call itself for the next level. A matching
    // child is listed before its own descendants, and the starting node is not in the result.
    const std::function<void(VXKMV_Node*)> visit = [&](VXKMV_Node* n) {
        for (const Ref<VXKMV_Node>& child : n->childNodes()) {
            bool match = false;
            switch (kind) {
                case VXKMV_AttachmentKind::Camera: match = static_cast<bool>(child->camera()); break;
                case VXKMV_AttachmentKind::Light: match = static_cast<bool>(child->light()); break;
                case VXKMV_AttachmentKind::Geometry: match = static_cast<bool>(child->geometry()); break;
                case VXKMV_AttachmentKind::Morpher: match = static_cast<bool>(child->morpher()); break;
                case VXKMV_AttachmentKind::Skinner: match = static_cast<bool>(child->skinner()); break;
            }
            if (match) output.push_back(child);
            if (recursively) visit(child.get());
        }
    };
    visit(this);
    return output;
}

std::vector<Ref<VXKMV_Node>> VXKMV_Node::objectInChildNodesWithAttribute(const char* key, bool firstOnly) {
    std::vector<Ref<VXKMV_Node>> output;
    if (!key) return output;
    const std::string k = key;
    // Begins with this node, so the result can include it, unlike childNodesWithAttribute. The
    // search goes through the whole subtree.
    _childNodesPassingTest(
        [&](VXKMV_Node* n, bool* stop) {
            bool match = false;
            if (k == kTVXGeometryKey)
                match = static_cast<bool>(n->geometry());
            else if (k == kTVXCameraKey)
                match = static_cast<bool>(n->camera());
            else if (k == kTVXLightKey)
                match = static_cast<bool>(n->light());
            else if (k == kTVXSkinnerKey)
                match = static_cast<bool>(n->skinner());
            else if (k == kTVXMorpherKey)
                match = static_cast<bool>(n->morpher());
            // Ends the search at the first match. The match is still returned, because the node is
            // added before the stop takes effect.
            if (match && firstOnly) *stop = true;
            return match;
        },
        true, output);
    return output;
}

// ---- Attachments ----

namespace {
template <class W, class E, class Make>
void loadAttachment(VXKMV_Node* node, bool& loaded, const Ref<W>& slot, const char* key, Make make,
                    void (VXKMV_Node::*store)(W*)) {
    // The flag is separate from the slot so that an empty slot can mean "looked and found
    // nothing". Without it a node lacking the attachment would ask the engine on each access. A
    // wrapper with no engine node leaves the flag unset.
    if (slot || loaded || !node->nodeRef()) return;
    // Set before the lookup, so the engine attribute is read at most once through this path.
    loaded = true;
    Ref<W> found;
    {
        VXKMV_SceneLocker hold(node->sceneRef());
        if (auto* engine = TVXObjectCast<E>(TVXNodeGetAttribute(node->nodeRef(), key))) found = make(engine);
    }
    // Uses the storing method that posts no command, because the engine already holds this
    // attachment.
    if (found) (node->*store)(found.get());
}
}  // namespace

Ref<VXKMV_Light> VXKMV_Node::light() {
    loadAttachment<VXKMV_Light, TVXLight>(this, lightLoaded_, light_, kTVXLightKey, VXKMV_Light::lightWithLightRef,
                                          &VXKMV_Node::_setLight);
    // The slot holds the wrapper as it was loaded or set. A presentation node asks it for its
    // presentation form on each access. Camera, geometry and morpher follow the same rule.
    if (!light_ || !isPresentationInstance()) return light_;
    return light_->presentationLight();
}

Ref<VXKMV_Camera> VXKMV_Node::camera() {
    loadAttachment<VXKMV_Camera, TVXCamera>(this, cameraLoaded_, camera_, kTVXCameraKey,
                                            VXKMV_Camera::cameraWithCameraRef, &VXKMV_Node::_setCamera);
    if (!camera_ || !isPresentationInstance()) return camera_;
    return camera_->presentationCamera();
}

Ref<VXKMV_Geometry> VXKMV_Node::geometry() {
    loadAttachment<VXKMV_Geometry, TVXGeometry>(this, geometryLoaded_, geometry_, kTVXGeometryKey,
                                                VXKMV_Geometry::geometryWithGeometryRef, &VXKMV_Node::_setGeometry);
    if (!geometry_ || !isPresentationInstance()) return geometry_;
    return geometry_->presentationGeometry();
}

Ref<VXKMV_Skinner> VXKMV_Node::skinner() {
    loadAttachment<VXKMV_Skinner, TVXSkinner>(this, skinnerLoaded_, skinner_, kTVXSkinnerKey,
                                              VXKMV_Skinner::skinnerWithSkinnerRef, &VXKMV_Node::_setSkinner);
    // Returns the slot's object for both kinds of node; no presentation form is asked for here.
    return skinner_;
}

Ref<VXKMV_Morpher> VXKMV_Node::morpher() {
    loadAttachment<VXKMV_Morpher, TVXMorpher>(this, morpherLoaded_, morpher_, kTVXMorpherKey,
                                              VXKMV_Morpher::morpherWithMorpherRef, &VXKMV_Node::_setMorpher);
    if (!morpher_ || !isPresentationInstance()) return morpher_;
    return morpher_->presentationMorpher();
}

// Fills the slot and passes on the scene, but posts nothing. The loader uses it as it is, and
// setLight adds the command. A presentation node doesn't change the attachment's scene.
void VXKMV_Node::_setLight(VXKMV_Light* light) {
    light_ = light;
    if (light && !isPresentationInstance()) light->setSceneRef(sceneRef());
}
void VXKMV_Node::_setCamera(VXKMV_Camera* camera) {
    camera_ = camera;
    if (camera && !isPresentationInstance()) camera->setSceneRef(sceneRef());
}
void VXKMV_Node::_setGeometry(VXKMV_Geometry* geometry) {
    geometry_ = geometry;
    if (geometry && !isPresentationInstance()) geometry->setSceneRef(sceneRef());
}
void VXKMV_Node::_setMorpher(VXKMV_Morpher* morpher) {
    morpher_ = morpher;
    if (morpher && !isPresentationInstance()) morpher->setSceneRef(sceneRef());
}
void VXKMV_Node::_setSkinner(VXKMV_Skinner* skinner) { skinner_ = skinner; }

void VXKMV_Node::setLight(VXKMV_Light* light) {
    // The getter does more than compare: it loads the engine's light and marks the slot as loaded.
    // After setLight(nullptr) a later light() therefore doesn't bring the old light back while the
    // engine still holds it. The other attachment setters rely on the same step.
    if (this->light().get() == light) return;
    _setLight(light);
    post(kVXKMV_NodeCommandLight, light, nullptr, true, applyCommand);
}
void VXKMV_Node::setCamera(VXKMV_Camera* camera) {
    if (this->camera().get() == camera) return;
    _setCamera(camera);
    post(kVXKMV_NodeCommandCamera, camera, nullptr, true, applyCommand);
}
void VXKMV_Node::setSkinner(VXKMV_Skinner* skinner) {
    if (this->skinner().get() == skinner) return;
    _setSkinner(skinner);
    post(kVXKMV_NodeCommandSkinner, skinner, nullptr, true, applyCommand);
}
void VXKMV_Node::setMorpher(VXKMV_Morpher* morpher) {
    if (this->morpher().get() == morpher) return;
    _setMorpher(morpher);
    post(kVXKMV_NodeCommandMorpher, morpher, nullptr, true, applyCommand);
}

// Builds the list that applyCommand expects. A first geometry gives null, new key, geometry; a
// replacement gives old key, new key, geometry; a removal gives old key, null.
void VXKMV_Node::setGeometry(VXKMV_Geometry* geometry) {
    Ref<VXKMV_Geometry> old = this->geometry();
    if (old.get() == geometry) return;
    Ref<RfArray> arguments = makeArray();
    // The old key is recorded now because the slot is about to change, and applyCommand needs it
    // to find the attribute to clear.
    if (old)
        RfArrayAppendValue(arguments.get(), RfStringCreateWithText(old->keyForNodeAttributes()).get());
    else
        RfArrayAppendValue(arguments.get(), kRfNull);
    _setGeometry(geometry);
    if (geometry) {
        RfArrayAppendValue(arguments.get(), RfStringCreateWithText(geometry->keyForNodeAttributes()).get());
        RfArrayAppendValue(arguments.get(), geometry);
    } else {
        RfArrayAppendValue(arguments.get(), kRfNull);
    }
    post(kVXKMV_NodeCommandGeometry, arguments.get(), nullptr, true, applyCommand);
}

// ---- Rendering hooks ----

struct VXKMV_NodeRenderHook {
    // Called by the engine while it draws the node; the user info is the node wrapper, whose
    // teardown removes the engine delegate first.
    static void render(TVXEngineContext* context, TVXNode*, void* userInfo, TVXFXRenderPass* pass) {
        auto* node = static_cast<VXKMV_Node*>(userInfo);
        if (!node) return;
        // The node holds its delegate weakly, so it may be gone by the time the engine draws. Then
        // the hook returns without drawing. The strong reference taken here keeps the delegate
        // alive until renderNode has returned.
        Ref<KsObject> object = node->rendererDelegate_.lock();
        auto* delegate = dynamic_cast<VXKMV_NodeRendererDelegate*>(object.get());
        if (!delegate) return;
        KsDictionary arguments;
        // Without a context or a renderer context the matrices are left out, but the delegate is
        // still called. A delegate must therefore expect these keys to be missing.
        if (TVXRendererContext* r = context ? VXTVX_EngineContextGetRendererContext(context) : nullptr) {
            const TVXMatrix4x4 projection = *TVXRendererContextGetMatrix4x4(r, kTVXMatrixProjection);
            const TVXMatrix4x4 view = *TVXRendererContextGetMatrix4x4(r, kTVXMatrixView);
            const TVXMatrix4x4 model = *TVXRendererContextGetMatrix4x4(r, kTVXMatrixModel);
            TVXMatrix4x4 modelView, modelViewProjection, inverse, normal;
            TVXMatrix4x4Mult(&model, &view, &modelView);
            TVXMatrix4x4Mult(&modelView, &projection, &modelViewProjection);
            // A model-view matrix that can't be inverted, such as one with a zero scale, falls
            // back to the identity, which makes the normal matrix the identity too.
            if (!TVXMatrix4x4Invert(&modelView, &inverse)) TVXMatrix4x4MakeIdentity(&inverse);
            // The normal matrix is the transpose of the inverse, so element 1 comes from element
            // 4. It keeps normals perpendicular to surfaces under uneven scaling: a scale of (2,
            // 1, 1) becomes (0.5, 1, 1) for normals.
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column) normal.m[4 * row + column] = inverse.m[4 * column + row];
            arguments.set("kProjectionTransform", VXKMV_ValueWithTVXMatrix4x4(projection));
            arguments.set("kModelTransform", VXKMV_ValueWithTVXMatrix4x4(model));
            arguments.set("kViewTransform", VXKMV_ValueWithTVXMatrix4x4(view));
            arguments.set("kNormalTransform", VXKMV_ValueWithTVXMatrix4x4(normal));
            arguments.set("kModelViewTransform", VXKMV_ValueWithTVXMatrix4x4(modelView));
            arguments.set("kModelViewProjectionTransform", VXKMV_ValueWithTVXMatrix4x4(modelViewProjection));
        }
        // The pass name is added when there is a pass and it has a name; otherwise the key is
        // absent.
        if (pass)
            if (std::optional<std::string> name = VXKMV_TextOf(TVXFXRenderPassGetName(pass)))
                arguments.set("kRenderPassName", KsValue(*name));
        delegate->renderNode(node, context ? TVXEngineContextGetUserInfo(context) : nullptr, arguments);
    }
};

void VXKMV_Node::setRendererDelegate(KsObject* delegate) {
    if (rendererDelegate_.lock().get() == delegate) return;
    Ref<TVXRendererDelegate> engine;
    // An object that doesn't implement the delegate interface is treated like null: the weak link
    // is cleared and a null engine delegate is posted.
    if (dynamic_cast<VXKMV_NodeRendererDelegate*>(delegate)) {
        rendererDelegate_ = WeakRef<KsObject>(delegate);
        // The engine object gets the bare wrapper pointer, which VXKMV_NodeRenderHook::render
        // casts back. The destructor clears the attribute for this reason.
        engine = TVXRendererDelegateCreate(VXKMV_NodeRenderHook::render, kTVXRendererDelegateOpaque, this);
    } else {
        rendererDelegate_.reset();
    }
    post(kVXKMV_NodeCommandRendererDelegate, engine.get(), nullptr, true, applyCommand);
}

// ---- Copies ----

void VXKMV_Node::_setAttributes(std::unique_ptr<std::map<std::string, KsValue>> attributes) {
    valueForKey_ = std::move(attributes);
}

// Copies this one node without its children. Light, camera and geometry are shared with the
// original, while skinner and morpher are copied, so a later change to the light shows on both
// nodes.
Ref<VXKMV_Node> VXKMV_Node::_copy(bool withAnimations) {
    Ref<VXKMV_Node> n = node();
    VXKMV_Transaction::begin();
    VXKMV_Transaction::setDisableActions(true);
    n->setSceneRef(sceneRef());
    n->setName(name());
    n->setIdentifier(identifier());
    // The custom values go into a map of their own, so adding or removing a key on the copy
    // doesn't affect the original.
    n->_setAttributes(valueForKey_ ? std::make_unique<std::map<std::string, KsValue>>(*valueForKey_) : nullptr);
    // The values come through the getters, so copying a presentation node captures what the engine
    // holds at that moment.
    n->setTransform(transform());
    n->setPivot(pivot());
    n->setHidden(isHidden());
    n->setOpacity(opacity());
    n->setRenderingOrder(renderingOrder());
    n->setLight(light().get());
    n->setCamera(camera().get());
    n->setGeometry(geometry().get());
    n->setRendererDelegate(rendererDelegate().get());
    if (Ref<VXKMV_Skinner> s = skinner()) n->setSkinner(s->copy().get());
    if (Ref<VXKMV_Morpher> m = morpher()) n->setMorpher(m->copy().get());
    if (valueForKey_)
        for (const auto& [key, value] : std::map<std::string, KsValue>(*valueForKey_)) n->setValueForKey(value, key);
    // Animations are optional because clone() adds them later, once the whole copied tree is in
    // place.
    if (withAnimations)
        for (const std::string& key : animationKeys()) n->addAnimation(animationForKey(key).get(), key);
    VXKMV_Transaction::commit();
    return n;
}

Ref<VXKMV_Node> VXKMV_Node::_copyRecursively() {
    Ref<VXKMV_Node> n = _copy(false);
    // Appends the copies in the order of the originals. pairedNode and copyAnimationsOverTrees
    // depend on this, since they match the two trees by child index.
    for (const Ref<VXKMV_Node>& child : childNodes()) n->addChildNode(child->_copyRecursively().get());
    return n;
}

namespace {
// The node of the clone that stands where `target` stands in the source tree.
VXKMV_Node* pairedNode(VXKMV_Node* source, VXKMV_Node* clone, TVXNode* target) {
    // Walks both trees in step and compares engine nodes on the source side. If the target is the
    // second child of the source's first child, the result is the second child of the clone's
    // first child. A target outside the source tree gives null.
    if (source->nodeRef() == target) return clone;
    const std::vector<Ref<VXKMV_Node>> s = source->childNodes();
    const std::vector<Ref<VXKMV_Node>> c = clone->childNodes();
    // With different child counts an index no longer names the same place in both trees, so the
    // search gives up here.
    if (s.size() != c.size()) {
        VXKMV_LOG_ERR("error while transposing skeleton or morph target");
        return nullptr;
    }
    for (size_t i = 0; i < s.size(); ++i)
        if (VXKMV_Node* found = pairedNode(s[i].get(), c[i].get(), target)) return found;
    return nullptr;
}

// Relies on the same pairing by index. A node's animations are copied before its children are
// compared, so a mismatch further down leaves the part already done in place.
void copyAnimationsOverTrees(VXKMV_Node* source, VXKMV_Node* clone) {
    for (const std::string& key : source->animationKeys()) clone->addAnimation(source->animationForKey(key).get(), key);
    const std::vector<Ref<VXKMV_Node>> s = source->childNodes();
    const std::vector<Ref<VXKMV_Node>> c = clone->childNodes();
    if (s.size() != c.size()) {
        VXKMV_LOG_ERR("error while transposing animations to cloned tree");
        return;
    }
    for (size_t i = 0; i < s.size(); ++i) copyAnimationsOverTrees(s[i].get(), c[i].get());
}
}  // namespace

// Called on the source root and walks the clone. A copied skinner whose skeleton is a node of the
// source tree is pointed to the node at the same place in the clone, so that the clone follows its
// own bones.
void VXKMV_Node::_transposeTargetsToClone(VXKMV_Node* cloneNode, VXKMV_Node* cloneRoot) {
    if (Ref<VXKMV_Skinner> s = cloneNode->skinner()) {
        Ref<VXKMV_Node> skeleton = s->skeleton();
        if (skeleton) s->setSkeleton(pairedNode(this, cloneRoot, skeleton->nodeRef()));
    }
    for (const Ref<VXKMV_Node>& child : cloneNode->childNodes()) _transposeTargetsToClone(child.get(), cloneRoot);
}

// The order matters. The whole tree is copied first, because an animation's key path may run
// through a child, and a skeleton can be paired only when its counterpart exists.
Ref<VXKMV_Node> VXKMV_Node::clone() {
    Ref<VXKMV_Node> c = _copyRecursively();
    copyAnimationsOverTrees(this, c.get());
    _transposeTargetsToClone(c.get(), c.get());
    return c;
}

Ref<VXKMV_Node> VXKMV_Node::flattenedCopy() {
    Ref<VXKMV_Node> c = copy();
    // The flattening below reads the engine nodes and not the wrappers, so pending commands have
    // to reach the engine first.
    VXKMV_Transaction::flush();
    Ref<VXKMV_Geometry> flat;
    {
        VXKMV_SceneLocker hold(sceneRef());
        if (Ref<TVXGeometry> g = _VXTVX_CreateFlattenedGeometryFromNodeHierarchy(nodeRef(), nullptr, nullptr, false))
            flat = VXKMV_Geometry::geometryWithGeometryRef(g.get());
    }
    // If the engine produced no flattened geometry, flat is null and the copy ends up without a
    // geometry.
    c->setGeometry(flat.get());
    return c;
}

// ---- Key paths ----

namespace {
// Splits at the first ".": the first component and the rest, or none.
std::pair<std::string, std::optional<std::string>> splitPath(const std::string& path) {
    // "children[0].opacity" gives "children[0]" and "opacity". A path that ends in a dot has an
    // empty rest, which is not the same as none.
    const size_t dot = path.find('.');
    if (dot == std::string::npos) return {path, std::nullopt};
    return {path.substr(0, dot), path.substr(dot + 1)};
}

// The part of `path` after the closing character at `close` and the one after it, or none.
std::optional<std::string> after(const std::string& path, size_t close) {
    // Skips the closing character and the dot behind it. In "nodeNamed(arm).opacity" the bracket
    // closes at 13, so the rest starts at 15. The limit matters for a path ending right after one
    // more character, where the rest is empty.
    if (close + 1 >= path.size()) return std::nullopt;
    return path.substr(std::min(close + 2, path.size()));
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

bool VXKMV_Node::parseKeyPath(const std::string& path, KsValue* destination, std::optional<std::string>* remaining) {
    // Resolves the first component to an object and hands back the rest of the path. The outputs
    // may be null and are written just on success.
    auto [first, rest] = splitPath(path);
    KsValue found;
    std::optional<std::string> tail;
    if (startsWith(first, "nodeNamed(")) {
        // Searches the whole path and not the first component, because a node name may contain a
        // dot: "nodeNamed(a.b).opacity" was split inside the brackets. The name starts at 10, the
        // length of "nodeNamed(".
        const size_t close = path.find(')', 10);
        if (close == std::string::npos) return false;
        Ref<VXKMV_Node> n = childNodeWithName(path.substr(10, close - 10), true);
        if (n) found = KsValue(n);
        tail = after(path, close);
    } else if (startsWith(first, "children[")) {
        // The index text starts at 9, the length of "children[". In "children[2].opacity" the
        // bracket closes at 10, the text is "2" and the rest is "opacity".
        const size_t close = path.find(']', 9);
        if (close == std::string::npos) return false;
        const std::string text = path.substr(9, close - 9);
        char* end = nullptr;
        const long long i = std::strtoll(text.c_str(), &end, 10);
        // A negative index names no child.
        if (i < 0 || !subnodes_ || static_cast<unsigned long long>(i) >= subnodes_->size()) return false;
        found = KsValue(objectInChildNodesAtIndex(static_cast<size_t>(i)));
        tail = after(path, close);
    } else if (startsWith(first, "materials[")) {
        Ref<VXKMV_Geometry> g = geometry();
        // The geometry resolves the component itself, brackets included, so "materials[0]" is
        // passed on as one key.
        found = g ? g->valueForKey(first) : KsValue();
        tail = rest;
    } else if (startsWith(path, "mesh.") || startsWith(path, "geometry.")) {
        Ref<VXKMV_Geometry> g = geometry();
        if (g) found = KsValue(g);
        tail = path.substr(path.find('.') + 1);
    } else {
        // A single component is refused here. This also ends a loop: an unknown key goes from
        // valueForKey to valueForUndefinedKey and back into this method, where it finds no rest
        // and stops.
        if (!rest) return false;
        try {
            found = valueForKey(first);
        } catch (const KsUndefinedKeyException&) {
            return false;
        }
        if (found.isNull()) return false;
        tail = rest;
    }
    if (destination) *destination = found;
    if (remaining) *remaining = tail;
    return true;
}

// Turns a key path into an animation target. Components that lead to another node are peeled off
// by recursion, and what remains is looked up on the engine node. "nodeNamed(arm).position"
// becomes "position" on that node and then "translation".
Ref<TVXAnimationTarget> VXKMV_Node::targetForKey(const std::string& keyPath) {
    std::string k = keyPath;
    // The node itself: a target on the engine node with no value of its own.
    if (k.empty()) return TVXAnimationTargetCreate(nodeRef(), nullptr, kTVXBaseTypePointer, kTVXTypeSemanticObject);
    // The public names are mapped to the engine's, matching the paths that postValue sends with
    // its commands.
    if (k == "opacity") k = "alpha";
    if (k == "position") k = "translation";
    KsValue destination;
    std::optional<std::string> remaining;
    if (parseKeyPath(k, &destination, &remaining)) {
        // A destination that is no node, such as a geometry, is not followed; the full path is
        // then tried on the engine node. With no rest, the empty path targets the found node
        // itself.
        if (auto* n = destination.getIfObject<VXKMV_Node>()) return n->targetForKey(remaining.value_or(""));
    }
    if (k == "rotation") k = "rotation.axisAngle";
    // Taken after the recursion, so it covers just this node's own lookup.
    VXKMV_SceneLocker hold(sceneRef());
    Ref<TVXModelDescription> d = TVXRfTypeCopyModelInfoAtPath(nodeRef(), k.c_str(), false);
    // A path the engine doesn't know, or one without an address to animate, gives no target.
    if (!d || !TVXModelDescriptionGetAddress(d.get())) return nullptr;
    return TVXAnimationTargetCreateWithModelDescription(d.get());
}

KsValue VXKMV_Node::valueForKey(const std::string& key) const {
    // The attachment and child getters may load from the engine on first use and so are not const,
    // though to the caller this is a plain read.
    auto* self = const_cast<VXKMV_Node*>(this);
    if (key == "transform") return VXKMV_ValueWithTVXMatrix4x4(transform());
    if (key == "position") return VXKMV_ValueWithTVXVector3(position());
    if (key == "rotation") return VXKMV_ValueWithTVXVector4(rotation());
    if (key == "scale") return VXKMV_ValueWithTVXVector3(scale());
    if (key == "pivot") return VXKMV_ValueWithTVXMatrix4x4(pivot());
    if (key == "worldTransform") return VXKMV_ValueWithTVXMatrix4x4(worldTransform());
    if (key == "hidden") return KsValue(isHidden());
    if (key == "opacity") return KsValue(opacity());
    if (key == "renderingOrder") return KsValue(static_cast<long long>(renderingOrder()));
    if (key == "name") return name() ? KsValue(*name()) : KsValue();
    if (key == "identifier") return identifier() ? KsValue(*identifier()) : KsValue();
    if (key == "parentNode") return parentNode() ? KsValue(Ref<VXKMV_Node>(parentNode())) : KsValue();
    if (key == "presentationNode") return KsValue(presentationNode());
    if (key == "childNodes") {
        KsArray list;
        for (const Ref<VXKMV_Node>& child : self->childNodes()) list.push_back(KsValue(child));
        return KsValue(std::move(list));
    }
    // Turns an empty reference into a null value, so a missing attachment doesn't come back as an
    // object holding nothing.
    const auto object = [](auto ref) { return ref ? KsValue(ref) : KsValue(); };
    if (key == "light") return object(self->light());
    if (key == "camera") return object(self->camera());
    if (key == "geometry") return object(self->geometry());
    if (key == "skinner") return object(self->skinner());
    if (key == "morpher") return object(self->morpher());
    return valueForUndefinedKey(key);
}

// Each known key is tied to a check of the value's type. When the check fails, the call goes on to
// setValueForUndefinedKey, which stores the value under that key among the custom values and
// leaves the property unchanged.
void VXKMV_Node::setValueForKey(const KsValue& value, const std::string& key) {
    TVXMatrix4x4 m;
    TVXVector3 v3;
    TVXVector4 v4;
    if (key == "transform" && VXKMV_ValueGetTVXMatrix4x4(value, &m)) return setTransform(m);
    if (key == "pivot" && VXKMV_ValueGetTVXMatrix4x4(value, &m)) return setPivot(m);
    if (key == "worldTransform" && VXKMV_ValueGetTVXMatrix4x4(value, &m)) return setWorldTransform(m);
    if (key == "position" && VXKMV_ValueGetTVXVector3(value, &v3)) return setPosition(v3);
    if (key == "scale" && VXKMV_ValueGetTVXVector3(value, &v3)) return setScale(v3);
    if (key == "rotation" && VXKMV_ValueGetTVXVector4(value, &v4)) return setRotation(v4);
    if (key == "opacity" && value.isNumeric()) return setOpacity(value.doubleValue());
    if (key == "hidden" && value.isNumeric()) return setHidden(value.boolValue());
    if (key == "renderingOrder" && value.isNumeric()) return setRenderingOrder(value.integerValue());
    // A null value takes the name away; a string sets it.
    if (key == "name" && (value.isNull() || value.getIfString()))
        return setName(value.isNull() ? std::nullopt : std::optional<std::string>(*value.getIfString()));
    if (key == "geometry" && (value.isNull() || value.getIfObject<VXKMV_Geometry>()))
        return setGeometry(value.getIfObject<VXKMV_Geometry>());
    setValueForUndefinedKey(value, key);
}

// Custom values come first and key paths second. An unknown key gives a null value and no
// exception.
KsValue VXKMV_Node::valueForUndefinedKey(const std::string& key) const {
    if (valueForKey_) {
        auto it = valueForKey_->find(key);
        if (it != valueForKey_->end()) return it->second;
    }
    KsValue destination;
    if (const_cast<VXKMV_Node*>(this)->parseKeyPath(key, &destination, nullptr)) return destination;
    return KsValue();
}

void VXKMV_Node::setValueForUndefinedKey(const KsValue& value, const std::string& key) {
    // The map is created with the first real value. A null value removes the key, and on a node
    // without custom values it does nothing.
    if (!value.isNull() && !valueForKey_) valueForKey_ = std::make_unique<std::map<std::string, KsValue>>();
    if (!valueForKey_) return;
    if (value.isNull())
        valueForKey_->erase(key);
    else
        (*valueForKey_)[key] = value;
}

// ---- Bounding volumes ----

bool VXKMV_Node::getBoundingBoxMin(TVXVector3* min, TVXVector3* max) {
    // Computes the box in this node's own space: its geometry's box joined with the children's
    // boxes, each carried through the child's transform. The node's own transform is left to its
    // parent. A presentation node asks the engine instead.
    if (!nodeRef() || !min || !max) return false;
    if (isPresentationInstance()) {
        VXKMV_SceneLocker hold(sceneRef());
        return TVXGetBoundingBox(nodeRef(), true, min, max);
    }
    Ref<VXKMV_Geometry> g = geometry();
    bool found = g && g->getBoundingBoxMin(min, max);
    for (const Ref<VXKMV_Node>& child : childNodes()) {
        TVXVector3 cmin, cmax;
        // A child with nothing to bound is skipped, so empty helper nodes don't pull the box
        // toward the origin.
        if (!child->getBoundingBoxMin(&cmin, &cmax)) continue;
        const TVXMatrix4x4 m = child->transform();
        TVXTransformBoundingBox(&cmin, &cmax, &cmin, &cmax, &m);
        // Joins the boxes axis by axis. An own box from 0 to 1 in x and a child box from -1 to 1
        // moved by 5 give 0 to 6. The first box found is taken over whole, since min and max may
        // hold nothing yet.
        if (found) {
            min->x = std::min(min->x, cmin.x);
            min->y = std::min(min->y, cmin.y);
            min->z = std::min(min->z, cmin.z);
            max->x = std::max(max->x, cmax.x);
            max->y = std::max(max->y, cmax.y);
            max->z = std::max(max->z, cmax.z);
        } else {
            *min = cmin;
            *max = cmax;
            found = true;
        }
    }
    return found;
}

bool VXKMV_Node::getBoundingSphereCenter(TVXVector3* center, double* radius) {
    if (!nodeRef() || !center || !radius) return false;
    if (isPresentationInstance()) {
        VXKMV_SceneLocker hold(sceneRef());
        TVXSphere s{};
        if (!TVXGetBoundingSphere(nodeRef(), true, &s)) return false;
        *center = s.center;
        *radius = s.radius;
        return true;
    }
    // Gathers the result in a local sphere and writes to the caller's variables at the end. On
    // false, center and radius keep what they held.
    TVXSphere sphere{};
    Ref<VXKMV_Geometry> g = geometry();
    bool found = g && g->getBoundingSphereCenter(&sphere.center, &sphere.radius);
    Ref<TVXTransforms> t;
    for (const Ref<VXKMV_Node>& child : childNodes()) {
        TVXSphere c{};
        if (!child->getBoundingSphereCenter(&c.center, &c.radius)) continue;
        // A scratch transform, made for the first child that has a sphere and reused for the
        // others.
        if (!t) t = TVXTransformsCreate();
        const TVXMatrix4x4 m = child->transform();
        TVXTransformsSetTransformMatrix(t.get(), &m);
        TVXTransformBoundingSphere(&c, t.get(), &c);
        if (found) {
            // The merge reads from a copy, so its output is not also one of its inputs.
            const TVXSphere running = sphere;
            TVXSphereMakeByMergingSpheres(&sphere, &running, &c);
        } else {
            sphere = c;
            found = true;
        }
    }
    if (found) {
        *center = sphere.center;
        *radius = sphere.radius;
    }
    return found;
}

Ref<VXKMV_BoundingBox> VXKMV_Node::getBoundingBox() {
    TVXVector3 min, max;
    // A node with nothing to bound gives null and not an empty box. getBoundingSphere does the
    // same.
    if (!getBoundingBoxMin(&min, &max)) return nullptr;
    Ref<VXKMV_BoundingBox> b = makeRef<VXKMV_BoundingBox>();
    b->setMin(min);
    b->setMax(max);
    return b;
}

Ref<VXKMV_BoundingSphere> VXKMV_Node::getBoundingSphere() {
    TVXVector3 center;
    double radius = 0;
    if (!getBoundingSphereCenter(&center, &radius)) return nullptr;
    Ref<VXKMV_BoundingSphere> s = makeRef<VXKMV_BoundingSphere>();
    s->setCenter(center);
    s->setRadius(radius);
    return s;
}

// ---- Diagnostics and scripting ----

std::string VXKMV_Node::description() const {
    // Describing a node is not free of effects: the getters load its attachments and
    // countOfChildNodes builds wrappers for its children, hence the const_cast.
    auto* self = const_cast<VXKMV_Node*>(this);
    const std::optional<std::string> n = name();
    std::string text = n ? KsFormat("<VXKMV_Node %p \"%@\"", static_cast<const void*>(this), *n)
                         : KsFormat("<unnamed VXKMV_Node %p", static_cast<const void*>(this));
    if (Ref<VXKMV_Light> l = self->light()) text += KsFormat(", light = %@", l);
    if (Ref<VXKMV_Camera> c = self->camera()) text += KsFormat(", camera = %@", c);
    if (Ref<VXKMV_Geometry> g = self->geometry()) text += KsFormat(", geometry = %@", g);
    const size_t count = self->countOfChildNodes();
    if (count == 0)
        text += ", no children";
    else if (count == 1)
        text += ", 1 child";
    else
        text += KsFormat(", %u children", static_cast<unsigned>(count));
    return text + ">";
}

// Prints the node, its children one tab deeper, and a closing brace at the node's own depth.
void VXKMV_Node::_dump(const std::string& prefix) {
    std::fputs((prefix + description() + " {\n").c_str(), stdout);
    for (const Ref<VXKMV_Node>& child : childNodes()) child->_dump("\t" + prefix);
    std::fputs((prefix + "}\n").c_str(), stdout);
}

void VXKMV_Node::dump() {
    SysLog(KsLogLevel::Notice, KsFormat("dump node tree (%@)", name().value_or("(null)")));
    _dump("");
    // The tree goes to stdout while the lines around it go to the system log. Flushing here gets
    // the tree written out before the closing line is logged.
    std::fflush(stdout);
    SysLog(KsLogLevel::Notice, std::string(54, '-'));
}

const std::vector<std::string>& VXKMV_Node::propertyKeys() {
    static const std::vector<std::string> keys = {
        "transform", "position",         "rotation",        "pivot",      "scale", "worldTransform", "hidden",
        "opacity",   "renderingOrder",   "parentNode",      "childNodes", "light", "camera",         "geometry",
        "name",      "presentationNode", "rendererDelegate"};
    return keys;
}

// Keys with the same kind of value share a code: the three matrices 11, position and scale 9. Code
// 3 for hidden and code 5 for names and objects match the codes in VXKMV_Morpher. A key without an
// entry gives 0.
int VXKMV_Node::baseTypeForProperty(const std::string& key) {
    if (key == "transform" || key == "worldTransform" || key == "pivot") return 11;
    if (key == "position" || key == "scale") return 9;
    if (key == "rotation") return 10;
    if (key == "hidden") return 3;
    if (key == "renderingOrder") return 2;
    for (const char* k :
         {"parentNode", "childNodes", "light", "camera", "geometry", "name", "presentationNode", "rendererDelegate"})
        if (key == k) return 5;
    return 0;
}

namespace {
// Exposed selectors and their script names; an empty name means the selector has none.
const std::pair<const char*, const char*> kScriptSelectors[] = {
    {"_jsInsertChildNode:atIndex:", "insertChildNodeAtIndex"},
    {"replaceChildNode:with:", "replaceChildNodeWith"},
    {"addChildNode:", "addChildNode"},
    {"_jsChildNodeWithName:recursively:", "childNodeWithNameRecursively"},
    {"childNodeWithName:", "childNodeWithName"},
    {"jsChildNodesWithAttribute:", "childNodesWithAttribute"},
    {"removeFromParentNode", ""},
    {"clone", ""},
    {"getBoundingBox", ""},
    {"getBoundingSphere", ""},
    {"removeAllAnimations", ""},
    {"animationKeys", ""},
    {"addAnimation:forKey:", "addAnimationForKey"},
    {"addAnimation:", "addAnimation"},
    {"removeAnimationForKey:", "removeAnimationForKey"},
    {"animationForKey:", "animationForKey"},
    {"pauseAnimationForKey:", "pauseAnimationForKey"},
    {"resumeAnimationForKey:", "resumeAnimationForKey"},
    {"copy", "copy"},
};
}  // namespace

std::string VXKMV_Node::webScriptNameForSelector(const std::string& selector) {
    // An empty result has two meanings: the selector is exposed without a script name of its own,
    // or it is not in the table. isSelectorExcludedFromWebScript tells them apart.
    for (const auto& [name, script] : kScriptSelectors)
        if (selector == name) return script;
    return "";
}

bool VXKMV_Node::isSelectorExcludedFromWebScript(const std::string& selector) {
    // Being in the table is what exposes a selector, whether or not it has a script name. A new
    // row therefore makes a method callable from scripts.
    for (const auto& [name, script] : kScriptSelectors)
        if (selector == name) return false;
    return true;
}
