#pragma once
// The wrapper of an engine scene-graph node. A model node keeps model values of the local
// transform, opacity, hidden flag and rendering order, which lead the engine until its commands
// are applied; its children are wrapped lazily, in the engine's order, the first time they are
// asked for, and its attachments are read from the engine on first use. Every change of the tree
// or of a value is a numbered node command (below) applied at the next flush.
//
// Commands: 0 transform, 1 position, 2 rotation, 3 scale, 4 pivot, 5 opacity, 6 hidden, 7 rendering
// order, 8 light, 9 camera, 10 skinner, 11 morpher, 12 geometry, 13 child insertion, 14 child
// replacement, 15 child removal, 16 renderer delegate.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/TVXNode.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/core/TVXTransforms.h"
#include "platform/Ks/core/KsWeakRef.h"
#include "scene/VXKMV_Attachments.h"
#include "scene/VXKMV_BoundingVolume.h"
#include "scene/VXKMV_Wrapper.h"

class VXKMV_Scene;
struct TVXAnimationTargetBody;
using TVXAnimationTarget = RfInstanceOf<TVXAnimationTargetBody>;

enum VXKMV_NodeCommand : uint64_t {
    kVXKMV_NodeCommandTransform = 0,
    kVXKMV_NodeCommandPosition = 1,
    kVXKMV_NodeCommandRotation = 2,
    kVXKMV_NodeCommandScale = 3,
    kVXKMV_NodeCommandPivot = 4,
    kVXKMV_NodeCommandOpacity = 5,
    kVXKMV_NodeCommandHidden = 6,
    kVXKMV_NodeCommandRenderingOrder = 7,
    kVXKMV_NodeCommandLight = 8,
    kVXKMV_NodeCommandCamera = 9,
    kVXKMV_NodeCommandSkinner = 10,
    kVXKMV_NodeCommandMorpher = 11,
    kVXKMV_NodeCommandGeometry = 12,
    kVXKMV_NodeCommandInsertChild = 13,
    kVXKMV_NodeCommandReplaceChild = 14,
    kVXKMV_NodeCommandRemoveChild = 15,
    kVXKMV_NodeCommandRendererDelegate = 16,
};

// The index that searches answer when nothing is found.
inline constexpr uint64_t kVXKMV_NotFound = INT64_MAX;

// The class tokens of childNodesWithAttribute.
enum class VXKMV_AttachmentKind { Camera, Light, Geometry, Morpher, Skinner };

// An object that draws a node itself: the engine calls it while it draws the node, with the
// object that drives the engine context and the render arguments ("kProjectionTransform",
// "kModelTransform", "kViewTransform", "kNormalTransform", "kModelViewTransform",
// "kModelViewProjectionTransform", boxed matrices, and "kRenderPassName").
class VXKMV_NodeRendererDelegate {
public:
    virtual ~VXKMV_NodeRendererDelegate() = default;
    virtual bool renderNode(VXKMV_Node* node, void* renderer, const KsDictionary& arguments) = 0;
};

class VXKMV_Node : public VXKMV_EntityWrapper, public VXKMV_BoundingVolume, public VXKMV_Animatable {
    KS_DECLARE_CLASS(VXKMV_Node)
public:
    Ref<TVXAnimationTarget> animationTargetForKey(const std::string& keyPath) override { return targetForKey(keyPath); }
    VXKMV_EntityWrapper* animatableWrapper() override { return this; }
    using Test = std::function<bool(VXKMV_Node* node, bool* stop)>;

    ~VXKMV_Node() override;

    // A new engine node and its model wrapper.
    static Ref<VXKMV_Node> node();
    static Ref<VXKMV_Node> nodeWithGeometry(VXKMV_Geometry* geometry);
    // Find or create: the live wrapper, else the one made while the parent's children are wrapped
    // (ancestors first), else a new one.
    static Ref<VXKMV_Node> nodeWithNodeRef(TVXNode* node);
    // A new model wrapper, which the engine node points at from now on.
    static Ref<VXKMV_Node> makeWithNodeRef(TVXNode* node);
    static Ref<VXKMV_Node> makePresentationNodeWithNodeRef(TVXNode* node);
    Ref<VXKMV_Node> presentationNode() const;
    TVXNode* nodeRef() const { return static_cast<TVXNode*>(const_cast<KsObject*>(RfObject())); }

    // Scene membership; the node's animations move with it.
    void setSceneRef(TVXScene* scene) override;
    Ref<VXKMV_Scene> scene() const;
    // Takes the scene's engine scene and hands it to the wrapped children.
    void setScene(VXKMV_Scene* scene);
    void sceneWillDie(TVXScene* scene);

    // Local transform (matrices in the compositor's layout, translation in elements 12 to 14).
    TVXMatrix4x4 transform() const;
    void setTransform(const TVXMatrix4x4& matrix);
    TVXVector3 position() const;
    void setPosition(const TVXVector3& position);
    // Axis and angle in radians.
    TVXVector4 rotation() const;
    void setRotation(const TVXVector4& rotation);
    TVXVector3 scale() const;
    void setScale(const TVXVector3& scale);
    // Identity without a pivot.
    TVXMatrix4x4 pivot() const;
    void setPivot(const TVXMatrix4x4& pivot);
    static const std::vector<std::string>& keyPathsForValuesAffectingTransform();
    TVXMatrix4x4 worldTransform() const;
    // The local transform, pivot included, that makes worldTransform answer the matrix.
    void setWorldTransform(const TVXMatrix4x4& matrix);

    bool isHidden() const;
    void setHidden(bool hidden);
    double opacity() const;
    void setOpacity(double opacity);
    int64_t renderingOrder() const;
    void setRenderingOrder(int64_t order);
    bool isJoint() const;
    bool isGizmo() const;
    void setGizmo(bool gizmo);
    // Engine attributes, read and written at once.
    RfTypeRef attributeForKey(const char* key) const;
    void setAttribute(RfTypeRef value, const char* key);

    // Hierarchy.
    VXKMV_Node* parentNode() const;
    std::vector<Ref<VXKMV_Node>> childNodes();
    // The node's own array: changing it does not reach the engine.
    std::vector<Ref<VXKMV_Node>>& mutableChildNodes();
    size_t countOfChildNodes();
    Ref<VXKMV_Node> objectInChildNodesAtIndex(size_t index);
    void addChildNode(VXKMV_Node* child);
    void insertChildNode(VXKMV_Node* child, size_t index) { insertObject(child, index); }
    // Raises "Kemova - circular scene graph" for this node or an ancestor.
    void insertObject(VXKMV_Node* child, size_t index);
    void removeObjectFromChildNodesAtIndex(size_t index);
    void removeFromParentNode();
    void removeAllChilds();
    void replaceChildNode(VXKMV_Node* oldChild, VXKMV_Node* newChild);
    void replaceObjectInChildNodesAtIndex(size_t index, VXKMV_Node* node);
    // Identity search among the wrapped children; kVXKMV_NotFound when absent.
    uint64_t indexOfChildNode(const VXKMV_Node* child) const;
    bool canAddChildNode(const VXKMV_Node* child) const;
    bool _childNodesAreExpanded() const { return subnodes_.has_value(); }
    void _expandChildArrayIfNeeded();

    // Searches: direct children before grandchildren; depth first otherwise.
    Ref<VXKMV_Node> childNodeWithName(const std::string& name, bool recursively);
    Ref<VXKMV_Node> childNodeWithName(const std::string& name) { return childNodeWithName(name, true); }
    std::vector<Ref<VXKMV_Node>> childNodesPassingTest(const Test& test, bool recursively);
    std::vector<Ref<VXKMV_Node>> childNodesPassingTest(const Test& test) { return childNodesPassingTest(test, true); }
    std::vector<Ref<VXKMV_Node>> childNodesWithAttribute(VXKMV_AttachmentKind kind, bool recursively);
    // With this node tested first; `key` is an engine attachment key.
    std::vector<Ref<VXKMV_Node>> objectInChildNodesWithAttribute(const char* key, bool firstOnly);

    // Attachments, read from the engine on first use.
    Ref<VXKMV_Light> light();
    void setLight(VXKMV_Light* light);
    Ref<VXKMV_Camera> camera();
    void setCamera(VXKMV_Camera* camera);
    Ref<VXKMV_Geometry> geometry();
    void setGeometry(VXKMV_Geometry* geometry);
    Ref<VXKMV_Skinner> skinner();
    void setSkinner(VXKMV_Skinner* skinner);
    Ref<VXKMV_Morpher> morpher();
    void setMorpher(VXKMV_Morpher* morpher);

    // The delegate is held weakly; an object that is no VXKMV_NodeRendererDelegate removes the
    // engine's delegate.
    Ref<KsObject> rendererDelegate() const { return rendererDelegate_.lock(); }
    void setRendererDelegate(KsObject* delegate);

    // Copies: this node alone (owned by the caller), the subtree, the subtree with its animations
    // and skeletons rebound to the copy, and a copy whose geometry is the flattened subtree.
    Ref<VXKMV_Node> copy() { return _copy(true); }
    Ref<VXKMV_Node> _copy(bool withAnimations);
    Ref<VXKMV_Node> _copyRecursively();
    Ref<VXKMV_Node> clone();
    Ref<VXKMV_Node> flattenedCopy();
    void _setAttributes(std::unique_ptr<std::map<std::string, KsValue>> attributes);

    // Key paths: "nodeNamed(name)", "children[i]", "materials[...]", "mesh." and "geometry.".
    bool parseKeyPath(const std::string& path, KsValue* destination, std::optional<std::string>* remaining);
    // The engine animation target a key path names, or null.
    Ref<TVXAnimationTarget> targetForKey(const std::string& keyPath);
    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;
    KsValue valueForUndefinedKey(const std::string& key) const override;
    void setValueForUndefinedKey(const KsValue& value, const std::string& key) override;

    // Bounding volumes in the node's space: its geometry's with its children's merged in, each
    // child's in its local transform.
    bool getBoundingBoxMin(TVXVector3* min, TVXVector3* max) override;
    bool getBoundingSphereCenter(TVXVector3* center, double* radius) override;
    Ref<VXKMV_BoundingBox> getBoundingBox();
    Ref<VXKMV_BoundingSphere> getBoundingSphere();

    std::string description() const override;
    void dump();
    void _dump(const std::string& prefix);

    // Scripting-name tables.
    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);
    // The script name of an exposed selector, or empty for the others (which are excluded).
    static std::string webScriptNameForSelector(const std::string& selector);
    static bool isSelectorExcludedFromWebScript(const std::string& selector);

    void _syncModel();
    // Registers for the engine node's attribute notices (model nodes, at creation).
    void setupObserving();

    // The node commands' apply function.
    static void applyCommand(RfTypeRef object, uint64_t commandID, RfTypeRef arguments, double duration);

private:
    VXKMV_Node(TVXNode* node, bool presentation);
    void _sceneRefDidChange() override;
    void _setParent(VXKMV_Node* parent);
    void _initChildNodesArray();
    bool _childNodesPassingTest(const Test& test, bool recursively, std::vector<Ref<VXKMV_Node>>& output);
    void _setLight(VXKMV_Light* light);
    void _setCamera(VXKMV_Camera* camera);
    void _setGeometry(VXKMV_Geometry* geometry);
    void _setSkinner(VXKMV_Skinner* skinner);
    void _setMorpher(VXKMV_Morpher* morpher);
    void _transposeTargetsToClone(VXKMV_Node* cloneNode, VXKMV_Node* cloneRoot);
    // Runs `read` on the engine node under the scene lock (presentation getters).
    template <class F>
    auto readEngine(F&& read) const {
        VXKMV_SceneLocker hold(sceneRef());
        return read(nodeRef());
    }
    void postValue(uint64_t commandID, TVXBaseType type, const void* bytes);

    WeakRef<VXKMV_Node> parent_;
    std::optional<std::vector<Ref<VXKMV_Node>>> subnodes_;
    Ref<VXKMV_Light> light_;
    Ref<VXKMV_Geometry> geometry_;
    Ref<VXKMV_Camera> camera_;
    Ref<VXKMV_Skinner> skinner_;
    Ref<VXKMV_Morpher> morpher_;
    bool lightLoaded_ = false;
    bool geometryLoaded_ = false;
    bool cameraLoaded_ = false;
    bool skinnerLoaded_ = false;
    bool morpherLoaded_ = false;
    Ref<TVXTransforms> transform_;
    float opacity_ = 1;
    uint8_t hidden_ = 0;
    int32_t renderingOrder_ = 0;
    std::unique_ptr<std::map<std::string, KsValue>> valueForKey_;
    WeakRef<KsObject> rendererDelegate_;
    friend struct VXKMV_NodeRenderHook;
};
