// The conversion of a conditioned document into the scene: the libraries in a fixed order, the
// nodes of the visual scene, animations, the scene's extras and the skinners.

#include <dae.h>
#include <dom/domCOLLADA.h>

#include <cstdlib>
#include <string>

#include "engine/animation/TVXAnimationManager.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXUtilities.h"
#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfValue.h"
#include "sceneio/collada/TVXIOColladaDocument.h"
#include "sceneio/collada/TVXIOColladaImportContext.h"

using namespace ColladaDOM141;

namespace {

// Each call builds a new error object with code -5; the scene fill asks for one for its caller and
// another for the status report.
Ref<KsError> noSceneError() {
    return TVXErrorCreate(-5, "Could not load the scene",
                          "The document does not have a scene. Please check that it has not been corrupted.");
}

// Follows the document's scene instance to its visual scene, first through the URL's resolved
// element and then by comparing ids. Null comes back silently when there is no scene element, and
// with a logged error when the instance is absent or nothing matches.
domVisual_scene* visualScene(TVXIOColladaImportContext* context) {
    domCOLLADA::domSceneRef scene = context->root->getScene();
    if (!scene) return nullptr;
    domInstanceWithExtraRef instance = scene->getInstance_visual_scene();
    if (!instance) {
        TVXIO_COLLADA_ERROR(context, "Could not get the instance_visual_scene");
        return nullptr;
    }
    // The cast gives null both for an unresolved URL and for an element of another type, so either
    // case goes on to the search by id.
    daeElement* element = instance->getUrl().getElement();
    domVisual_scene* result = daeSafeCast<domVisual_scene>(element);
    // Ids are not always unique (a node named like its scene): the visual scenes themselves are
    // searched for the one the scene instantiates.
    if (!result) {
        // The URL as written is used, since its resolved element was no help. "#Scene" has its
        // hash at 0 and leaves "Scene"; without a hash the id stays empty and the loop below does
        // not run.
        const std::string& original = instance->getUrl().originalStr();
        const size_t hash = original.find('#');
        const std::string id =
            hash == std::string::npos ? std::string() : TVXIOCOLLADAUnescapedID(original.substr(hash + 1));
        // The test of the result ends the outer loop, as the break further down leaves only the
        // inner one. The first match in document order wins.
        for (size_t l = 0; !result && !id.empty() && l < context->root->getLibrary_visual_scenes_array().getCount();
             ++l) {
            domLibrary_visual_scenes* library = context->root->getLibrary_visual_scenes_array()[l];
            for (size_t v = 0; v < library->getVisual_scene_array().getCount(); ++v) {
                domVisual_scene* candidate = library->getVisual_scene_array()[v];
                // A candidate without an id is passed over before the comparisons, which need a
                // non-null string. The wanted id is tried both unescaped and in its stored form.
                if (candidate->getId() &&
                    (id == candidate->getId() || TVXIOCOLLADAStoredID(id) == candidate->getId())) {
                    result = candidate;
                    break;
                }
            }
        }
    }
    if (!result) TVXIO_COLLADA_ERROR(context, "Unable to get the referenced visual_scene");
    return result;
}

// The non-standard extras of the visual scene: time range and frame rate of two authoring tools
// and vertex programs. Vertex programs are code from the document: only with the caller's leave.
void readSceneExtras(TVXIOColladaImportContext* context, domVisual_scene* visual) {
    if (context->strictConformance) return;
    for (size_t e = 0; e < visual->getExtra_array().getCount(); ++e) {
        domExtra* extra = visual->getExtra_array()[e];
        for (size_t t = 0; t < extra->getTechnique_array().getCount(); ++t) {
            domTechnique* technique = extra->getTechnique_array()[t];
            std::string profile = technique->getProfile() ? technique->getProfile() : "";
            daeElementRefArray children = technique->getChildren();
            for (size_t c = 0; c < children.getCount(); ++c) {
                daeElement* child = children[c];
                // Only elements the DOM holds under its generic type "any" are looked at.
                if (std::string(child->getTypeName()) != "any") continue;
                std::string name = child->getElementName() ? child->getElementName() : "";
                std::string text = child->getCharData();
                if (text.empty()) continue;
                // Parsing stops at the first character that is not part of a number, so "30 fps"
                // gives 30; text with no leading number gives 0.
                double number = std::strtod(text.c_str(), nullptr);
                // Profile and element name must both match exactly, case included. When an element
                // occurs more than once, the last one read stands.
                if (profile == "FCOLLADA" && name == "start_time") {
                    TVXSceneSetStartTime(context->scene, number);
                } else if (profile == "FCOLLADA" && name == "end_time") {
                    TVXSceneSetEndTime(context->scene, number);
                } else if (profile == "MAX3D" && name == "frame_rate") {
                    TVXSceneSetFrameRate(context->scene, number);
                } else if (profile == "OpenCL" && name == "vertex_program") {
                    if (!context->allowDocumentPrograms) {
                        TVXIO_COLLADA_WARN(context,
                                           "The document's vertex program is not used: document programs are off");
                        continue;
                    }
                    // The document's text is only added to a string the options already hold under
                    // this key; with no such string, nothing is stored.
                    auto* program = static_cast<RfTypeRef>(context->options->getString("clVertexProgram"));
                    if (program && RfGetTypeID(program) == RfStringGetTypeID()) {
                        const std::string* held = RfStringGetText(program);
                        // The held text comes first and nothing is put between the parts. As the
                        // joined string replaces the option, a second vertex program is appended
                        // after the first.
                        Ref<RfString> joined = RfStringCreateWithText((held ? *held : std::string()) + text);
                        context->options->set(RfStringCreateWithText("clVertexProgram").get(), joined.get());
                    }
                }
            }
        }
    }
}

// Results other than kImported are only written to the debug log, so a library or node that was
// not read does not stop the load.
void record(TVXIOColladaImportContext* context, const char* kind, TVXIOColladaImportResult result) {
    if (result != TVXIOColladaImportResult::kImported)
        TVXIO_COLLADA_DEBUG(context, "%s: %s", kind, TVXIOColladaImportResultName(result));
}

}  // namespace

// Runs the whole conversion. A null context, root or scene returns false without setting the
// error; a visual scene that cannot be found sets it. After that point the answer is true,
// whatever the single readers report.
bool TVXIOFillSceneFromDOM(TVXIOColladaImportContext* context, Ref<KsError>* error) {
    if (!context || !context->root || !context->scene) return false;
    // Looked up before anything is made, so that a failure here leaves the scene as it was.
    domVisual_scene* visual = visualScene(context);
    if (!visual) {
        if (error) *error = noSceneError();
        // The temporary error lives until the end of this statement, which covers the whole report
        // call.
        if (context->status) context->status->report(1.0f, -1, noSceneError().get());
        return false;
    }
    domCOLLADA* root = context->root;

    Ref<TVXNode> rootNode = TVXNodeCreate();
    // The context gets a plain pointer; the local reference keeps the node alive while the readers
    // run.
    context->rootNode = rootNode.get();

    // Libraries are read before what refers to them: effects use images, materials instantiate
    // effects, and nodes instantiate lights, cameras and geometries.
    for (size_t i = 0; i < root->getLibrary_images_array().getCount(); ++i)
        record(context, "images", TVXIO_COLLADA_ReadImageLibrary(context, root->getLibrary_images_array()[i]));
    for (size_t i = 0; i < root->getLibrary_effects_array().getCount(); ++i)
        record(context, "effects", TVXIO_COLLADA_ReadEffectLibrary(context, root->getLibrary_effects_array()[i]));
    for (size_t i = 0; i < root->getLibrary_materials_array().getCount(); ++i)
        record(context, "materials", TVXIO_COLLADA_ReadMaterialLibrary(context, root->getLibrary_materials_array()[i]));
    for (size_t i = 0; i < root->getLibrary_lights_array().getCount(); ++i)
        record(context, "lights", TVXIO_COLLADA_ReadLightLibrary(context, root->getLibrary_lights_array()[i]));
    for (size_t i = 0; i < root->getLibrary_cameras_array().getCount(); ++i)
        record(context, "cameras", TVXIO_COLLADA_ReadCameraLibrary(context, root->getLibrary_cameras_array()[i]));
    for (size_t i = 0; i < root->getLibrary_geometries_array().getCount(); ++i)
        record(context, "geometries",
               TVXIO_COLLADA_ReadGeometryLibrary(context, root->getLibrary_geometries_array()[i]));

    // Every top-level node of the visual scene goes under the one root made above, so three such
    // nodes become three calls with the same parent.
    for (size_t i = 0; i < visual->getNode_array().getCount(); ++i)
        record(context, "nodes", TVXIO_COLLADA_ReadNode(context, visual->getNode_array()[i], rootNode.get()));
    TVXSceneSetRootNode(context->scene, rootNode.get());
    Ref<TVXAnimationManager> manager = TVXAnimationManagerCreate();
    TVXSceneSetAnimationManager(context->scene, manager.get());
    // Set before the animation libraries are read, so that their reader finds the manager in the
    // context.
    context->animationManager = manager.get();

    for (size_t i = 0; i < root->getLibrary_animations_array().getCount(); ++i)
        record(context, "animations",
               TVXIO_COLLADA_ReadAnimationLibrary(context, root->getLibrary_animations_array()[i]));
    TVXFloat start = 0, end = 0;
    // The scene's times are touched only when the manager reports a range.
    if (TVXAnimationManagerGetSceneTimeRange(manager.get(), &start, &end)) {
        TVXSceneSetStartTime(context->scene, start);
        TVXSceneSetEndTime(context->scene, end);
    }

    // Must follow the animation range, so that times given in the document win: with animations
    // from 0 to 2 and an end_time of 5, the scene ends at 5 and still starts at 0.
    readSceneExtras(context, visual);

    // Bones are settled last because a skin's joints can be nodes anywhere in the tree, including
    // ones read after the skinned node.
    Ref<RfArray> skinned = TVXNodeCopyNodesWithAttribute(rootNode.get(), kTVXSkinnerKey, false);
    for (RfIndex i = 0; skinned && i < RfArrayGetCount(skinned.get()); ++i) {
        auto* node = static_cast<TVXNode*>(const_cast<void*>(RfArrayGetValueAtIndex(skinned.get(), i)));
        RfTypeRef skinner = TVXNodeGetAttribute(node, kTVXSkinnerKey);
        if (!skinner) TVXIO_COLLADA_ERROR(context, "Assertion failure (skinner) - null argument");
        record(context, "skinners", TVXIO_COLLADA_FinalizeSkinnerBones(context, skinner, node));
    }
    return true;
}
