/*
 * Rewrites meshes that use several indices per vertex into meshes with one, by copying sources
 * into the new vertex order and rebuilding skin weights to match. Planning only reads the document
 * and gathers the changes in plans_; commit then writes them, so a failure while planning leaves
 * the document as it was. Morph groups are planned first, because a base and its targets must
 * share one numbering, and the remaining geometries follow singly. For a geometry with its own
 * numbering, prepareDeindexing fills a vertex set from the index lists before applyDeindexing uses
 * that set to fill the new sources.
 */
#include "sceneio/conditioners/Deindexer.h"

#include <map>
#include <set>
#include <string>

#include "sceneio/conditioners/ConditionerUtilities.h"
#include "sceneio/conditioners/FixedVertexSet.h"
#include "sceneio/conditioners/GenericVertexSet.h"
#include "sceneio/conditioners/MeshSourceInfo.h"
#include "sceneio/conditioners/SkinInfo.h"
#include "sceneio/conditioners/SourcePair.h"
#include "sceneio/conditioners/detail/ColladaAccess.h"
#include "sceneio/core/TVXIOLog.h"

using namespace ColladaDOM141;

// What deindexing one geometry changes, gathered before anything is written.
struct Deindexer::Plan {
    // The raw pointers name elements the document owns, so nothing may remove those between
    // planning and commit.
    domMesh* mesh = nullptr;
    std::vector<std::pair<domP*, std::vector<uint64_t>>> ps;
    std::vector<domInputLocalOffset*> inputs;
    // (old source, its rewritten copy), in document order.
    std::vector<std::pair<daeElementRef, daeElementRef>> sources;
    std::vector<std::unique_ptr<SkinInfo>> skins;
};

namespace {

// A mesh analysed and run through its vertex set.
struct Prepared {
    std::unique_ptr<MeshSourceInfo> info;
    // Kept after planning because another morph with the same base numbers its targets from this
    // set.
    std::unique_ptr<PoolableVertexSet> set;
};

std::unique_ptr<PoolableVertexSet> makeSet(const MeshSourceInfo& info, bool forceGeneric) {
    if (info.fixedLayout && !forceGeneric) return std::make_unique<FixedVertexSet>();
    return std::make_unique<GenericVertexSet>();
}

// Parses every <p> of the mesh through the set into the plan's new <p> values; true when every
// one parsed cleanly.
bool prepareDeindexing(const MeshSourceInfo& info, domMesh* mesh, PoolableVertexSet& set, Deindexer::Plan& plan) {
    bool ok = true;
    for (const detail::ColladaPrimitive& primitive : detail::colladaPrimitives(mesh)) {
        const uint32_t maxOffset = getMaxOffset(*primitive.inputs);
        for (domP* p : primitive.ps) {
            std::vector<uint64_t> out;
            // The parse stands before the && so that it runs even after an earlier failure. The
            // callers drop the whole plan when the answer is false.
            ok = set.parseInputsAndP(info, *p, *primitive.inputs, maxOffset, out) && ok;
            plan.ps.emplace_back(p, std::move(out));
        }
        for (size_t i = 0; i < primitive.inputs->getCount(); ++i) plan.inputs.push_back((*primitive.inputs)[i]);
    }
    return ok;
}

// The geometry a skin deforms: its source, or the base of the morph its source controls.
domGeometry* skinnedGeometry(domSkin* skin) {
    daeElement* target = detail::colladaResolve(skin->getSource());
    if (domController* controller = daeSafeCast<domController>(target)) {
        // Only one controller step is followed, and it must be a morph. A skin over another skin
        // gives null and so matches no geometry.
        if (!controller->getMorph()) return nullptr;
        target = detail::colladaResolve(controller->getMorph()->getSource());
    }
    return daeSafeCast<domGeometry>(target);
}

// The name of a geometry in messages.
std::string geometryName(domGeometry* geometry) {
    std::string id = detail::colladaID(geometry);
    return id.empty() ? std::string("(no ID)") : id;
}

// Whether every <vertices> input of the mesh that names a source names one of the mesh's own.
bool verticesSourcesAreOwn(domMesh* mesh, domGeometry* geometry) {
    domVertices* vertices = mesh->getVertices();
    if (!vertices) return true;
    domInputLocal_Array& inputs = vertices->getInput_array();
    for (size_t i = 0; i < inputs.getCount(); ++i) {
        domSource* source = daeSafeCast<domSource>(detail::colladaResolve(inputs[i]->getSource()));
        // Commit swaps sources as children of this mesh only, so a source owned by another mesh
        // could not be replaced there. Inputs that resolve to no source are let through.
        if (source && !detail::colladaIsSourceOfMesh(source, mesh)) {
            TVXIO_LOG_ERROR("[Deindexer] The <vertices> of %s name the source %s of another mesh",
                            geometryName(geometry), inputs[i]->getSource().originalStr());
            return false;
        }
    }
    return true;
}

// Makes the new sources of the geometry's mesh and fills them through the set, and rebuilds the
// weights of the skins that deform the geometry; all into the plan.
bool applyDeindexing(const MeshSourceInfo& info, domGeometry* geometry, const PoolableVertexSet& set,
                     const std::vector<domSkin*>& skins, bool targetOnly, Deindexer::Plan& plan) {
    domMesh* mesh = geometry->getMesh();
    plan.mesh = mesh;
    // For a morph target this is the size of the base's set, so both end up with the same number
    // of vertices.
    const uint64_t n = set.size();
    SourcePairMap pairs;
    bool failed = false;
    for (domSource* source : info.sources()) {
        if (!detail::colladaAccessor(source)) continue;
        // The copy is filled outside the document and placed only by commit; the reference in
        // plan.sources keeps it alive until then.
        daeElementRef copy = source->clone();
        domSource* newSource = daeSafeCast<domSource>(copy);
        if (!newSource || !ResetSource(newSource, n)) {
            TVXIO_LOG_ERROR("[Deindexer] Source resizing failed, the size to allocate was probably too big");
            failed = true;
            // Carrying on lets each source that cannot be resized be logged before the function
            // gives up.
            continue;
        }
        pairs.emplace(source, MakeSourcePair(source, newSource));
        plan.sources.emplace_back(source, copy);
    }
    if (failed) return false;

    std::vector<SourcePair*> vertexPairs;
    if (domVertices* vertices = mesh->getVertices()) {
        domInputLocal_Array& inputs = vertices->getInput_array();
        for (size_t i = 0; i < inputs.getCount(); ++i) {
            // The pairs follow the order of the inputs. An input whose source was not copied adds
            // none, and two inputs on one source add the same pair twice.
            auto it = pairs.find(detail::colladaResolve(inputs[i]->getSource()));
            if (it != pairs.end()) vertexPairs.push_back(it->second.get());
        }
    }
    set.applyDeindexing(info, pairs, vertexPairs, targetOnly);

    for (domSkin* skin : skins) {
        if (skinnedGeometry(skin) != geometry) continue;
        domSkin::domVertex_weights* vw = skin->getVertex_weights();
        // With joint offset 0 and weight offset 1, each influence takes 2 numbers. The sum is made
        // in 64 bits so that a capped offset cannot wrap to 0.
        const uint64_t perInfluence = vw ? uint64_t(getMaxOffset(vw->getInput_array())) + 1 : 1;
        auto info = std::make_unique<SkinInfo>(vw, perInfluence);
        if (!info->isValid()) {
            TVXIO_LOG_ERROR("Deindexer: the <vertex_weights> of a skin of %s cannot be rebuilt: %s",
                            geometryName(geometry), info->problem());
            return false;
        }
        for (uint64_t k = 0; k < n; ++k) {
            // Weights belong to positions, so each new vertex takes those of the position it came
            // from. For a cube whose 8 positions become 24 vertices, position 0 is appended once
            // for each of its 3 vertices, and the weights count becomes 24.
            const uint64_t position = set.vertexIndexOfNewVertex(k);
            if (!info->hasVertex(position)) {
                TVXIO_LOG_ERROR(
                    "Deindexer: the <vertex_weights> of a skin of %s have %llu <vcount> entries, but the geometry uses "
                    "position %llu",
                    geometryName(geometry), static_cast<unsigned long long>(info->vertexCount),
                    static_cast<unsigned long long>(position));
                return false;
            }
            info->AppendIndex(position);
        }
        info->SetWeightsCount(n);
        plan.skins.push_back(std::move(info));
    }
    return true;
}

// The <vertices> inputs of a morph geometry, or null (logged) when it has none.
domInputLocal_Array* morphVerticesInputs(domGeometry* geometry) {
    domMesh* mesh = geometry ? geometry->getMesh() : nullptr;
    if (!mesh || !mesh->getVertices()) {
        TVXIO_LOG_ERROR("Deindexer: the geometry %s of a morph has no <vertices>", geometryName(geometry));
        return nullptr;
    }
    if (!verticesSourcesAreOwn(mesh, geometry)) return nullptr;
    return &mesh->getVertices()->getInput_array();
}

}  // namespace

Deindexer::Deindexer() = default;
Deindexer::~Deindexer() = default;

// Compares the inputs pairwise by their place in the list. Accessor counts of 8 and 8 pass; 8 and
// 9 fail, and so does a source without an accessor.
bool Deindexer::checkCompatibility(domGeometry* base, domGeometry* target) {
    domInputLocal_Array* a = morphVerticesInputs(base);
    domInputLocal_Array* b = morphVerticesInputs(target);
    if (!a || !b) return false;
    if (a->getCount() != b->getCount()) return false;
    for (size_t i = 0; i < a->getCount(); ++i) {
        domSource* sa = daeSafeCast<domSource>(detail::colladaResolve((*a)[i]->getSource()));
        domSource* sb = daeSafeCast<domSource>(detail::colladaResolve((*b)[i]->getSource()));
        domAccessor* aa = detail::colladaAccessor(sa);
        domAccessor* ab = detail::colladaAccessor(sb);
        if (!aa || !ab) return false;
        if (aa->getCount() != ab->getCount()) {
            if (sa->getID() && sb->getID())
                TVXIO_LOG_ERROR("Deindexer: source %s has a count of %d, but the morphed source %s has a count of %d",
                                sa->getID(), static_cast<int>(aa->getCount()), sb->getID(),
                                static_cast<int>(ab->getCount()));
            return false;
        }
    }
    return true;
}

// True covers both a planned geometry and one left as it is: no mesh, no vertices, sources of
// another mesh, or an index list that did not parse. False comes only from applyDeindexing and
// makes the callers write nothing at all.
bool Deindexer::planGeometry(domGeometry* geometry) {
    domMesh* mesh = geometry->getMesh();
    if (!mesh) return true;
    if (!mesh->getVertices()) {
        TVXIO_LOG_ERROR("<vertices> not found in mesh, please check the document for consistency");
        return true;
    }
    if (!verticesSourcesAreOwn(mesh, geometry)) return true;
    MeshSourceInfo info(mesh);
    std::unique_ptr<PoolableVertexSet> set = makeSet(info, forceGeneric_);
    auto plan = std::make_unique<Plan>();
    if (!prepareDeindexing(info, mesh, *set, *plan)) return true;
    if (!applyDeindexing(info, geometry, *set, skins_, false, *plan)) return false;
    plans_.push_back(std::move(plan));
    return true;
}

bool Deindexer::deindexGeometry(domGeometry* geometry) {
    if (!geometry) return true;
    // The list is fetched only while it is empty, so repeated calls reuse it; execute fetches it
    // anew.
    if (skins_.empty() && dae()) skins_ = dae()->getDatabase()->typeLookup<domSkin>();
    plans_.clear();
    const bool ok = planGeometry(geometry);
    if (ok) commit();
    plans_.clear();
    return ok;
}

int Deindexer::execute() {
    if (!dae()) return 0;
    daeDatabase* database = dae()->getDatabase();
    skins_ = database->typeLookup<domSkin>();
    std::vector<domGeometry*> geometries = database->typeLookup<domGeometry>();
    std::vector<domMorph*> morphs = database->typeLookup<domMorph>();
    std::set<domGeometry*> done;
    // The vertex sets of the morph bases, which their targets take their numbering from.
    std::map<domGeometry*, Prepared> bases;
    plans_.clear();
    bool ok = true;

    for (domMorph* morph : morphs) {
        domGeometry* base = daeSafeCast<domGeometry>(detail::colladaResolve(morph->getSource()));
        std::vector<domGeometry*> targets;
        // A morph whose targets cannot be read does not fail the run; its geometries are left for
        // other morphs or the last loop to plan.
        if (!base || !getMorphTargets(morph, targets)) continue;
        for (domGeometry* target : targets) {
            if (!checkCompatibility(base, target)) {
                TVXIO_LOG_ERROR(
                    "Deindexer: Detected a morph target and a morph source which do not have the same number of "
                    "vertices");
                // Nothing sets ok back to true, so later morphs are still checked and logged but
                // no longer planned.
                ok = false;
            }
        }
        if (!ok || !base->getMesh()) continue;
        auto known = bases.find(base);
        if (known == bases.end()) {
            if (done.count(base)) continue;  // already renumbered as a target of another morph
            Prepared prepared;
            prepared.info = std::make_unique<MeshSourceInfo>(base->getMesh());
            prepared.set = makeSet(*prepared.info, forceGeneric_);
            auto plan = std::make_unique<Plan>();
            if (!prepareDeindexing(*prepared.info, base->getMesh(), *prepared.set, *plan)) {
                // The base cannot be read: the whole group keeps its numbering.
                done.insert(base);
                done.insert(targets.begin(), targets.end());
                continue;
            }
            // After a failure the targets are still planned, so their problems are logged as well;
            // ok blocks the commit at the end.
            if (!applyDeindexing(*prepared.info, base, *prepared.set, skins_, false, *plan)) ok = false;
            plans_.push_back(std::move(plan));
            done.insert(base);
            known = bases.emplace(base, std::move(prepared)).first;
        }
        const PoolableVertexSet& set = *known->second.set;
        for (size_t i = 0; i < targets.size(); ++i) {
            domGeometry* target = targets[i];
            if (done.count(target)) continue;
            if (!target->getMesh()) {
                TVXIO_LOG_ERROR("[Deindexing] Target %d of a morph does not have a mesh", static_cast<int>(i));
                continue;
            }
            MeshSourceInfo info(target->getMesh());
            auto plan = std::make_unique<Plan>();
            // The target's own index lists are not parsed: the base's set supplies the vertex
            // order, and this plan holds only sources and skins.
            if (!applyDeindexing(info, target, set, skins_, true, *plan)) ok = false;
            plans_.push_back(std::move(plan));
            done.insert(target);
        }
    }

    for (domGeometry* geometry : geometries) {
        // After one failure nothing will be written, so planning the rest would serve no purpose.
        if (!ok) break;
        if (done.count(geometry)) continue;
        ok = planGeometry(geometry) && ok;
    }

    if (ok) commit();
    plans_.clear();
    // 0 also covers a run that left some geometries as they were; 1 means nothing was written.
    return ok ? 0 : 1;
}

void Deindexer::commit() {
    for (const std::unique_ptr<Plan>& plan : plans_) {
        for (auto& [p, values] : plan->ps) detail::colladaAssign(p->getValue(), values);
        // The new list holds one index per vertex, so inputs that had offsets 0, 1 and 2 must all
        // read that one. With the old offsets a reader would still step by 3.
        for (domInputLocalOffset* input : plan->inputs) input->setOffset(0);
        for (auto& [old, copy] : plan->sources) {
            // The copy keeps the old IDs, so every URI that named the old source names the copy.
            if (!plan->mesh->placeElementBefore(old, copy)) plan->mesh->placeElement(copy);
            // The old source is removed last because it marks the place for the copy. The plan's
            // reference keeps it alive until plans_ is cleared.
            plan->mesh->removeChildElement(old);
        }
        for (const std::unique_ptr<SkinInfo>& skin : plan->skins) skin->commit();
    }
    // Cached sid lookups may still point at the sources just removed.
    if (dae() && !plans_.empty()) dae()->getSidRefCache().clear();
}
