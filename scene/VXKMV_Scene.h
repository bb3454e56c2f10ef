#pragma once
// The wrapper of an engine scene: its root node as a wrapper, its timing, free user attributes,
// its lock and the lookup of nodes by key path for animations. Asking again for the wrapper of the
// same engine scene answers the same object while it lives.

#include <map>
#include <memory>
#include <string>

#include "engine/core/TVXScene.h"
#include "scene/VXKMV_Node.h"
#include "scene/VXKMV_Wrapper.h"

extern const char* const kSceneStartTimeAttributeKey;  // "kSceneStartTimeAttributeKey"
extern const char* const kSceneEndTimeAttributeKey;    // "kSceneEndTimeAttributeKey"
extern const char* const kSceneFrameRateAttributeKey;  // "kSceneFrameRateAttributeKey"

class VXKMV_Scene : public VXKMV_EntityWrapper {
    KS_DECLARE_CLASS(VXKMV_Scene)
public:
    ~VXKMV_Scene() override;

    // A new engine scene with an empty root node.
    static Ref<VXKMV_Scene> scene();
    static Ref<VXKMV_Scene> sceneWithSceneRef(TVXScene* scene);
    static Ref<VXKMV_Scene> makeWithSceneRef(TVXScene* scene);
    // The constructor scripts call: the scene of a URL, or of text made a URL (a file URL when it
    // has no scheme), loaded through a new scene source; a scene that fails to load logs "failed
    // to load scene at %@" and gives an empty scene, as any other argument does.
    static Ref<VXKMV_Scene> sceneForScript(const KsValue& argument);

    // Made on first use: the engine root's wrapper, or a new empty root.
    Ref<VXKMV_Node> rootNode();
    void setRootNode(VXKMV_Node* node);
    // The older name of rootNode; says so once per process.
    Ref<VXKMV_Node> root();

    double startTime() const;
    void setStartTime(double time);
    double endTime() const;
    void setEndTime(double time);
    double frameRate() const;
    void setFrameRate(double rate);
    double playbackSpeed() const;
    void setPlaybackSpeed(double speed);

    // The timing keys reach the engine scene; any other key is a user attribute (null removes it).
    void setAttribute(const KsValue& value, const std::string& key);
    KsValue attributeForKey(const std::string& key) const;
    bool hasUserAttributes() const { return userAttributes_ != nullptr; }

    RfTypeRef library() const { return library_.get(); }
    void setLibrary(RfTypeRef library);

    void lock() const;
    void unlock() const;
    std::string description() const override;

    // The animation target a key path names: "root." paths and node paths go to the root node,
    // other keys name a node anywhere in the tree.
    Ref<TVXAnimationTarget> targetForKey(const std::string& keyPath);
    KsValue valueForKey(const std::string& key) const override;
    KsValue valueForUndefinedKey(const std::string& key) const override;

    static const std::vector<std::string>& propertyKeys();
    static int baseTypeForProperty(const std::string& key);

private:
    explicit VXKMV_Scene(TVXScene* scene);
    Ref<VXKMV_Node> rootNodeOnDemand() const;

    mutable Ref<VXKMV_Node> rootNode_;
    Ref<KsObject> library_;
    std::unique_ptr<std::map<std::string, KsValue>> userAttributes_;
};
