// The reference checks of the coherency test: unique IDs and resolvable links; then textures,
// skin joints against their skeletons, and cycles of instanced nodes.
#include <algorithm>

#include <dae/daeSIDResolver.h>
#include <dae/daeUtils.h>
#include <dom/domChannel.h>
#include <dom/domCommon_color_or_texture_type.h>
#include <dom/domEffect.h>
#include <dom/domInstance_camera.h>
#include <dom/domInstance_effect.h>
#include <dom/domInstance_force_field.h>
#include <dom/domInstance_light.h>
#include <dom/domInstance_material.h>
#include <dom/domInstance_physics_material.h>
#include <dom/domInstance_physics_model.h>

#include "sceneio/conditioners/Coherencytest.h"
#include "sceneio/conditioners/detail/CoherencytestTemplates.h"
#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

namespace {

// Every element of every document, in document order; the references keep them alive while
// duplicates are removed.
std::vector<daeElementRef> allElements(DAE* dae) {
    // A preorder walk with its own stack, so deep nesting costs heap and not call stack. The raw
    // pointers on it rely on the tree staying unchanged until the walk ends; callers may edit the
    // tree once they hold the full list.
    std::vector<daeElementRef> out;
    daeDatabase* database = dae->getDatabase();
    for (daeUInt d = 0; d < database->getDocumentCount(); ++d) {
        daeDocument* document = database->getDocument(d);
        if (!document || !document->getDomRoot()) continue;
        std::vector<daeElement*> stack{document->getDomRoot()};
        while (!stack.empty()) {
            daeElement* e = stack.back();
            stack.pop_back();
            out.emplace_back(e);
            daeTArray<daeElementRef> children = e->getChildren();
            // Children go on last to first so that the first is popped next: for A, B, C the whole
            // subtree of A is listed before B.
            for (size_t i = children.getCount(); i-- > 0;) stack.push_back(children[i]);
        }
    }
    return out;
}

// The result is a snapshot of raw pointers. Removing an element while looping over it does not
// disturb the loop, but the vector does not keep that element alive.
template <class T>
std::vector<T*> all(DAE* dae) {
    return dae->getDatabase()->typeLookup<T>();
}

}  // namespace

// Edits the document as well as checking it: among elements that share an ID, a copy equal to its
// neighbour in the lookup result is taken out, and an error is added only if different elements
// remain.
uint64_t Coherencytest::CHECK_unique_id() {
    if (!dae_) return 0;
    uint64_t n = 0;
    const std::vector<daeElementRef> elements = allElements(dae_);
    for (const daeElementRef& element : elements) {
        daeString id = element->getID();
        if (!id || !*id) continue;
        // Looked up afresh for each element, because earlier rounds may already have removed some
        // of the matches.
        std::vector<daeElement*> matches = dae_->getDatabase()->idLookup(id);
        if (matches.size() < 2) continue;
        // The matches stay alive while they are compared, removed or not.
        std::vector<daeElementRef> held(matches.begin(), matches.end());
        uint64_t distinct = matches.size();
        // Runs from the back and stops at 1 so that j - 1 stays a valid index; the size test above
        // keeps size() - 1 from wrapping. With three equal copies, the third goes against the
        // second, the second against the first, and distinct falls from 3 to 1, which is no error.
        for (size_t j = matches.size() - 1; j >= 1; --j) {
            if (daeElement::compare(*matches[j], *matches[j - 1]) == 0) {
                // A document's root has no parent to be removed from. It stays in place but still
                // counts as a duplicate.
                if (matches[j]->getParentElement()) daeElement::removeFromParent(matches[j]);
                --distinct;
            }
        }
        if (distinct >= 2) {
            addError(matches[0], kCoherencySize, "Found %d elements with the same ID \"%s\"", distinct, id);
            n += 1;
        }
    }
    // Cached SID lookups may still refer to elements removed above. Clearing them makes the SID
    // searches of CHECK_texture and CHECK_skin start from the current tree.
    dae_->getSidRefCache().clear();
    return n;
}

// Returns the sum of the failed references of all kinds. It can also edit the document, since some
// unresolved inputs are dropped and not counted.
uint64_t Coherencytest::CHECK_links() {
    if (!dae_) return 0;
    uint64_t n = 0;
    for (domAccessor* a : all<domAccessor>(dae_)) n += checkResolvableURI(a, a->getSource());
    for (domChannel* c : all<domChannel>(dae_)) {
        // A channel's source is a URI fragment of the document.
        n += checkResolvableURI(c, c->getSource());
    }
    for (domIDREF_array* array : all<domIDREF_array>(dae_)) {
        const xsIDREFS& values = array->getValue();
        // The declared count and the number of parsed values can differ, and the smaller one keeps
        // the index in range: a count of 5 with 3 IDs checks 3.
        const uint64_t count = std::min<uint64_t>(array->getCount(), values.getCount());
        for (uint64_t i = 0; i < count; ++i) {
            daeString id = values[i].getID();
            n += checkResolvableIDREF(array, id ? id : "");
        }
    }
    for (domInputLocalOffset* input : all<domInputLocalOffset>(dae_))
        n += checkResolvableURI(input, input->getSource());
    for (domInputLocal* input : all<domInputLocal>(dae_)) {
        daeElement* parent = input->getParentElement();
        daeString semantic = input->getSemantic();
        // Inside a vertices element only POSITION is required. A NORMAL input with a dead source
        // is removed with a warning, while a POSITION input with one falls through and is counted.
        // The comparison is case-sensitive, and a missing semantic is treated as not required.
        if (!detail::colladaResolve(input->getSource()) && daeSafeCast<domVertices>(parent) &&
            !(semantic && std::string(semantic) == "POSITION")) {
            TVXIO_LOG_WARNING("Ignoring a non-required invalid input");
            // The removal may release the input, so the loop moves on without touching it again.
            // The parent cannot be null here, because the cast to domVertices succeeded.
            parent->removeChildElement(input);
            continue;
        }
        n += checkResolvableURI(input, input->getSource());
    }
    // Only the skeleton links are tested here; the url of the same instances is covered by
    // CHECK_instance_elements.
    for (domInstance_controller* instance : all<domInstance_controller>(dae_)) {
        domInstance_controller::domSkeleton_Array& skeletons = instance->getSkeleton_array();
        for (size_t i = 0; i < skeletons.getCount(); ++i)
            n += checkResolvableURI(skeletons[i], skeletons[i]->getValue());
    }
    for (domSkin* skin : all<domSkin>(dae_)) n += checkResolvableURI(skin, skin->getSource());
    for (domMorph* morph : all<domMorph>(dae_)) n += checkResolvableURI(morph, morph->getSource());
    for (domInstance_material* m : all<domInstance_material>(dae_)) n += checkResolvableURI(m, m->getTarget());
    n += CHECK_instance_elements();
    return n;
}

// Does not test dae_ itself and relies on CHECK_links having done so. Each instance type needs its
// own loop because the lookup goes by type. instance_material is absent since it refers by target,
// which CHECK_links tests directly.
uint64_t Coherencytest::CHECK_instance_elements() {
    uint64_t n = 0;
    for (domInstanceWithExtra* e : all<domInstanceWithExtra>(dae_)) n += checkResolvableURI(e, e->getUrl());
    for (domInstance_camera* e : all<domInstance_camera>(dae_)) n += checkResolvableURI(e, e->getUrl());
    for (domInstance_light* e : all<domInstance_light>(dae_)) n += checkResolvableURI(e, e->getUrl());
    for (domInstance_node* e : all<domInstance_node>(dae_)) n += checkResolvableURI(e, e->getUrl());
    for (domInstance_force_field* e : all<domInstance_force_field>(dae_)) n += checkResolvableURI(e, e->getUrl());
    for (domInstance_physics_material* e : all<domInstance_physics_material>(dae_))
        n += checkResolvableURI(e, e->getUrl());
    for (domInstance_physics_model* e : all<domInstance_physics_model>(dae_)) n += checkResolvableURI(e, e->getUrl());
    for (domInstance_controller* e : all<domInstance_controller>(dae_)) n += checkResolvableURI(e, e->getUrl());
    for (domInstance_geometry* e : all<domInstance_geometry>(dae_)) n += checkResolvableURI(e, e->getUrl());
    for (domInstance_effect* e : all<domInstance_effect>(dae_)) n += checkResolvableURI(e, e->getUrl());
    return n;
}

// A texture attribute may name either a SID within its effect or an ID. The SID is tried first,
// and an error is possible only when that search fails.
uint64_t Coherencytest::CHECK_texture() {
    if (!dae_) return 0;
    uint64_t n = 0;
    for (domCommon_color_or_texture_type_complexType::domTexture* texture :
         all<domCommon_color_or_texture_type_complexType::domTexture>(dae_)) {
        // The effect is the scope of the SID search; a texture outside any effect has no such
        // scope and is skipped.
        daeElement* effect = texture->getAncestor(daeElement::matchType(domEffect::ID()));
        if (!effect) continue;
        daeString attribute = texture->getTexture();
        const std::string name = attribute ? attribute : "";
        // The "./" prefix makes the SID path relative to the effect: "diffuse-sampler" is searched
        // as "./diffuse-sampler" beneath it.
        daeSIDResolver resolver(effect, ("./" + name).c_str());
        if (resolver.getElement()) continue;
        n += checkResolvableIDREF(texture, name);
    }
    return n;
}

void Coherencytest::cacheRootNodes() {
    if (rootNodesCached_ || !dae_) return;
    // Set before the loop, so that a document without root nodes is also remembered and not
    // searched again. Nodes added to a scene after this point are not picked up.
    rootNodesCached_ = true;
    for (domVisual_scene* scene : all<domVisual_scene>(dae_)) {
        domNode_Array& nodes = scene->getNode_array();
        for (size_t i = 0; i < nodes.getCount(); ++i) rootNodes_.push_back(nodes[i]);
    }
}

uint64_t Coherencytest::CHECK_skin() {
    if (!dae_) return 0;
    uint64_t n = 0;
    for (domInstance_controller* instance : all<domInstance_controller>(dae_)) {
        // Links that do not resolve are left out here, as CHECK_links counts them. If none
        // resolves, the root nodes of all visual scenes serve as the places to search for joints.
        std::vector<daeElement*> skeletons;
        domInstance_controller::domSkeleton_Array& list = instance->getSkeleton_array();
        for (size_t i = 0; i < list.getCount(); ++i)
            if (daeElement* e = detail::colladaResolve(list[i]->getValue())) skeletons.push_back(e);
        if (skeletons.empty()) {
            cacheRootNodes();
            skeletons.assign(rootNodes_.begin(), rootNodes_.end());
        }
        domController* controller = daeSafeCast<domController>(detail::colladaResolve(instance->getUrl()));
        if (!controller) continue;
        // For a morph, the instance's material bindings are checked against the geometry that the
        // morph's source names. The joint checks further down need a skin.
        if (domMorph* morph = controller->getMorph()) {
            CHECK_material_symbols(daeSafeCast<domGeometry>(detail::colladaResolve(morph->getSource())), instance,
                                   instance->getBind_material());
        }
        domSkin* skin = controller->getSkin();
        if (!skin || !skin->getJoints()) continue;
        domSource* joints = nullptr;
        domSource* matrices = nullptr;
        domInputLocal_Array& inputs = skin->getJoints()->getInput_array();
        // Semantics are compared without regard to case, and if one occurs twice the last input
        // decides. A source that does not resolve to a source element leaves null, which ends the
        // check for this instance below.
        for (size_t i = 0; i < inputs.getCount(); ++i) {
            daeString semantic = inputs[i]->getSemantic();
            if (!semantic) continue;
            domSource* source = daeSafeCast<domSource>(detail::colladaResolve(inputs[i]->getSource()));
            if (cdom::strcasecmp(semantic, "JOINT") == 0) joints = source;
            if (cdom::strcasecmp(semantic, "INV_BIND_MATRIX") == 0) matrices = source;
        }
        if (!joints || !matrices) continue;
        domAccessor* ja = detail::colladaAccessor(joints);
        domAccessor* ma = detail::colladaAccessor(matrices);
        // The accessor counts are compared, not the array lengths: a matrix accessor with count 20
        // and stride 16 spans 320 floats and fits 20 joints. A missing accessor counts as 0.
        n += CHECK_error(skin, (ja ? ja->getCount() : 0) == (ma ? ma->getCount() : 0), kCoherencyCount,
                         "There must be one inverse bind matrix per joint");
        if (domName_array* names = joints->getName_array()) {
            const domListOfNames& values = names->getValue();
            for (size_t i = 0; i < values.getCount(); ++i) {
                const std::string target = std::string("./") + (values[i] ? values[i] : "");
                bool found = false;
                // A joint may lie under any of the skeletons, so the first hit is enough and the
                // search stops there.
                for (daeElement* skeleton : skeletons) {
                    daeSIDResolver resolver(skeleton, target.c_str());
                    if (resolver.getElement()) {
                        found = true;
                        break;
                    }
                }
                n += CHECK_error(instance, found, kCoherencyUnresolved, "Cannot find a node with the SID \"%s\"",
                                 values[i] ? values[i] : "");
            }
        } else if (!joints->getIDREF_array()) {
            // Joints given as an IDREF array need no search here, since CHECK_links resolves the
            // entries of all such arrays. Only a source with neither array is an error.
            addError(skin, kCoherencyMissingChild,
                     "A skin must have either a name array or an IDREF array to store its joints.");
            n += 1;
        }
    }
    return n;
}

uint64_t Coherencytest::CHECK_Circular_Reference() {
    if (!dae_) return 0;
    // Shared by all documents and root nodes, so a subtree reached from several scenes is walked
    // once and its cycles are reported once.
    std::map<domNode*, int> visits;
    uint64_t n = 0;
    daeDatabase* database = dae_->getDatabase();
    for (daeUInt d = 0; d < database->getDocumentCount(); ++d) {
        daeDocument* document = database->getDocument(d);
        domCOLLADA* root = document ? daeSafeCast<domCOLLADA>(document->getDomRoot()) : nullptr;
        if (!root || !root->getScene()) continue;
        domInstanceWithExtra* instance = root->getScene()->getInstance_visual_scene();
        domVisual_scene* scene =
            instance ? daeSafeCast<domVisual_scene>(detail::colladaResolve(instance->getUrl())) : nullptr;
        // A document without an instanced visual scene adds nothing; the others still count.
        if (!scene) continue;
        domNode_Array& nodes = scene->getNode_array();
        for (size_t i = 0; i < nodes.getCount(); ++i) n += CHECK_node(nodes[i], visits);
    }
    return n;
}

// Returns how many links lead back to a node that is still being walked. If A instances B and B
// instances A, A and B are entered, A is met again while in progress, and the result is 1. On
// return every node entered is marked done, so a later start cannot mistake this walk for a cycle.
uint64_t Coherencytest::CHECK_node(domNode* start, std::map<domNode*, int>& visits) {
    // Depth first without recursion: chains of instanced nodes may be as long as the document.
    enum : int { kNotVisited = 0, kInProgress = 1, kDone = 2 };
    // Stands in for one recursive call: the successors of a node and the position of the next one
    // to enter.
    struct Frame {
        domNode* node;
        std::vector<domNode*> next;
        size_t at = 0;
    };
    uint64_t n = 0;
    std::vector<Frame> stack;
    auto enter = [&](domNode* node) {
        int& state = visits[node];
        // Reaching a finished node again is legal, as when two nodes instance the same one. Only a
        // node in progress closes a cycle.
        if (state == kDone) return;
        if (state == kInProgress) {
            addError(node, kCoherencyUnresolved, "Circular reference between nodes detected");
            n += 1;
            return;
        }
        state = kInProgress;
        Frame frame{node, {}};
        domNode_Array& children = node->getNode_array();
        for (size_t i = 0; i < children.getCount(); ++i) frame.next.push_back(children[i]);
        // Instanced nodes are followed like children, because a cycle can pass through both.
        // Targets that do not resolve to a node are passed over.
        domInstance_node_Array& instances = node->getInstance_node_array();
        for (size_t i = 0; i < instances.getCount(); ++i)
            if (domNode* target = daeSafeCast<domNode>(detail::colladaResolve(instances[i]->getUrl())))
                frame.next.push_back(target);
        stack.push_back(std::move(frame));
    };
    enter(start);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.at < top.next.size()) {
            // The position is advanced before the call, because enter may grow the stack and so
            // invalidate the reference top, which must not be used afterwards.
            domNode* next = top.next[top.at++];
            enter(next);
        } else {
            // A node is done only when all its successors are; marking it earlier would hide
            // cycles that run through it.
            visits[top.node] = kDone;
            stack.pop_back();
        }
    }
    return n;
}
