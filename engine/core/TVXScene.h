#pragma once
// Scenes: the unit that the engine loads, animates and renders. A scene owns a root node, the
// animation manager that plays its animations, a lazily made deformer manager, its time range,
// frame rate, playback speed and up axis, and a recursive lock that every thread takes before it
// reads or changes anything of the scene or its tree (the scene's own functions do not take it).
//
// Each scene owns a TVXSceneID, an identity token that it hands to every node of its tree and
// every attachment. Scene-wide notices carry the token as their object, so that a node, light,
// camera or floor can reach exactly the renderer contexts that draw it.
//
// The managers are objects of the layers above; they are made through the factories those layers
// install, and a scene without factory starts without them.

#include <mutex>

#include "engine/core/TVXNode.h"

struct TVXSceneIDBody {
    RfTypeRef object;  // retained; nothing in the engine sets it
};
using TVXSceneID = RfInstanceOf<TVXSceneIDBody>;

RfTypeID TVXSceneIDGetTypeID();
Ref<TVXSceneID> TVXSceneIDCreate();

struct TVXSceneBody {
    TVXEntityPart entity;
    TVXSceneID* sceneID;         // retained; fixed for the scene's life
    TVXNode* rootNode;           // retained, or null
    RfTypeRef animationManager;  // retained, or null
    TVXFloat startTime;
    TVXFloat endTime;
    TVXFloat frameRate;
    TVXFloat playbackSpeed;
    TVXVector3 upAxis;
    RfTypeRef deformerManager;  // retained, or null until first asked for
    std::recursive_mutex* lock;
};
using TVXScene = RfInstanceOf<TVXSceneBody>;

using TVXSceneManagerFactory = Ref<KsObject> (*)();
// Installed once by the animation and deformation layers; later calls replace the factory.
void TVXSceneSetAnimationManagerFactory(TVXSceneManagerFactory factory);
void TVXSceneSetFXDeformerManagerFactory(TVXSceneManagerFactory factory);

RfTypeID TVXSceneGetTypeID();
// Up axis (0, 1, 0), playback speed 1, times and frame rate 0, a new token and (with a factory) a
// new animation manager.
Ref<TVXScene> TVXSceneCreate();
TVXSceneID* TVXSceneGetSceneID(TVXScene* scene);
// The new tree takes the scene's token; the old one gives it back, unless it has meanwhile become
// another scene's tree (warned, left as it is).
void TVXSceneSetRootNode(TVXScene* scene, TVXNode* node);
TVXNode* VXTVX_SceneGetRootNode(TVXScene* scene);
RfTypeRef TVXSceneGetAnimationManager(TVXScene* scene);
void TVXSceneSetAnimationManager(TVXScene* scene, RfTypeRef manager);
// Made on the first call when a factory is installed.
RfTypeRef TVXSceneGetFXDeformerManager(TVXScene* scene);
void TVXSceneSetFXDeformerManager(TVXScene* scene, RfTypeRef manager);
TVXFloat TVXSceneGetStartTime(TVXScene* scene);
void TVXSceneSetStartTime(TVXScene* scene, TVXFloat time);
TVXFloat TVXSceneGetEndTime(TVXScene* scene);
void TVXSceneSetEndTime(TVXScene* scene, TVXFloat time);
TVXFloat TVXSceneGetDuration(TVXScene* scene);
TVXFloat TVXSceneGetFrameRate(TVXScene* scene);
void TVXSceneSetFrameRate(TVXScene* scene, TVXFloat rate);
TVXFloat TVXSceneGetPlaybackSpeed(TVXScene* scene);
void TVXSceneSetPlaybackSpeed(TVXScene* scene, TVXFloat speed);
void TVXSceneGetUpAxis(TVXScene* scene, TVXVector3* out);
void TVXSceneSetUpAxis(TVXScene* scene, const TVXVector3* axis);
RfTypeRef TVXSceneGetAttribute(TVXScene* scene, const char* key);
void TVXSceneSetAttribute(TVXScene* scene, const char* key, RfTypeRef value);
bool TVXSceneHasAttribute(TVXScene* scene, const char* key);
void TVXSceneLock(TVXScene* scene);
void TVXSceneUnlock(TVXScene* scene);
void TVXSceneWillDie(TVXScene* scene);
// The scene when its own identifier is the one sought, else the first match in its tree.
RfTypeRef _TVXSceneSearchByID(TVXScene* scene, RfTypeRef identifier);

// The deepest "nodeTree" that a document may nest; deeper entries fail like missing nodes.
inline constexpr int kTVXSceneNodeTreeDepthLimit = 1024;
