/*
 * Runs ordered chains of mesh deformers on nodes. The manager finds a node's stack by searching
 * its list, reads the clock once per pass, and applies the stacks in the order their nodes were
 * first added. A stack links its meshes lazily: editing its list clears isSetUp, and the next
 * apply connects each element's input to the output of the one before and hands the last output to
 * the node's geometry. Each element then drives its deformer through the function table registered
 * for the FXDeformer protocol, in the order setup, isUpToDate, eval.
 */
#include "engine/fx/TVXFXDeformers.h"

#include <atomic>

#include "engine/core/TVXGeometry.h"
#include "engine/core/TVXMeshSource.h"
#include "engine/core/TVXNodeAttributes.h"
#include "engine/foundation/TVXProtocols.h"
#include "platform/Ks/core/KsClock.h"

namespace {

Ref<RfString> describe(const char* name, RfTypeRef object) {
    return RfStringCreateWithText(KsFormat("<%s %p>", name, static_cast<const void*>(object)));
}
// The lambda captures nothing, so it converts to the plain function pointer the record stores; a
// capture would stop this from compiling.
const TVXTypeRecord kManagerClass = {
    0,       "TVXFXDeformerManager",
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, [](RfTypeRef o, RfDictionaryRef) { return describe("TVXFXDeformerManager", o); },
    nullptr};
const TVXTypeRecord kStackClass = {
    0,       "TVXFXDeformerStack",
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, [](RfTypeRef o, RfDictionaryRef) { return describe("TVXFXDeformerStack", o); },
    nullptr};
const TVXTypeRecord kElementClass = {
    0,       "TVXFXDeformerStackElement",
    nullptr, nullptr,
    nullptr, nullptr,
    nullptr, [](RfTypeRef o, RfDictionaryRef) { return describe("TVXFXDeformerStackElement", o); },
    nullptr};

// The new element has no meshes yet. buildChain gives it its input and output, which is why every
// caller also clears isSetUp.
Ref<TVXFXDeformerStackElement> wrap(RfTypeRef deformer) {
    Ref<TVXFXDeformerStackElement> e = TVXFXDeformerStackElementCreate();
    if (e) TVXFXDeformerStackElementSetEffect(e.get(), deformer);
    return e;
}

// A copy of the mesh whose sources of the semantic, every input set, are mutable copies.
void makeMutable(TVXMesh* copy, TVXMesh* from, uint32_t semantic) {
    // The index in the source mesh doubles as the input set in the copy. With two normal sources,
    // the loop runs for 0 and 1 and stores a separate mutable copy under each.
    for (int64_t set = 0, n = TVXMeshGetSourcesCountForSemantic(from, semantic); set < n; ++set)
        if (TVXMeshSource* source = TVXMeshGetSourceWithSemanticAtIndex(from, semantic, set)) {
            Ref<TVXMeshSource> mutableCopy = VXTVX_MeshSourceCreateMutableCopy(source);
            if (mutableCopy) TVXMeshSetSourceWithInputSet(copy, mutableCopy.get(), set);
        }
}

// Links the elements from the geometry's mesh onward. Example: mesh M with deformer A (mask 1) and
// deformer B (mask 3). A reads M and writes M1, which has its own vertices; B reads M1 and writes
// M2, which has its own vertices and normals; the geometry ends up with M2.
void buildChain(TVXFXDeformerStack* s, TVXNode* node) {
    auto* geometry = TVXObjectCast<TVXGeometry>(TVXNodeGetAttribute(node, kTVXGeometryKey));
    TVXMesh* mesh = geometry ? VXTVX_GeometryGetMesh(geometry) : nullptr;
    if (!mesh || s->elements.empty()) return;
    Ref<TVXMesh> current(mesh);
    for (Ref<TVXFXDeformerStackElement>& e : s->elements) {
        e->input = current;
        const TVXFXDeformerTable* table = e->effect ? TVXGetFXDeformerTable(e->effect.get()) : nullptr;
        // A deformer without a table or without getChannelMask counts as changing nothing, the
        // same as a mask of 0.
        const RfIndex mask = table && table->getChannelMask ? table->getChannelMask(e->effect.get()) : 0;
        if (mask != 0) {
            Ref<TVXMesh> copy = VXTVX_MeshCreateCopy(current.get());
            // The channels are bits, so a mask of 3 makes both semantics mutable. Only the named
            // channels get sources of their own to write to.
            if (mask & kTVXFXDeformerChannelVertices)
                makeMutable(copy.get(), current.get(), kTVXMeshSourceSemanticVertex);
            if (mask & kTVXFXDeformerChannelNormals)
                makeMutable(copy.get(), current.get(), kTVXMeshSourceSemanticNormal);
            e->output = copy;
        } else {
            // With no channel to change no copy is made: output and input are the same mesh
            // object, and the next element reads straight through.
            e->output = current;
        }
        current = e->output;
    }
    VXTVX_GeometrySetMesh(geometry, current.get());
}

}  // namespace

RfTypeID TVXFXDeformerManagerGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kManagerClass);
}
Ref<TVXFXDeformerManager> TVXFXDeformerManagerCreate() {
    return TVXTypeCreateInstance<TVXFXDeformerManagerBody>(TVXFXDeformerManagerGetTypeID());
}

// Compares node pointers, one entry after another. The returned stack is still owned by the
// manager; null means that no deformer was ever added for this node.
TVXFXDeformerStack* TVXFXDeformerManagerGetStackForNode(TVXFXDeformerManager* m, TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(m) || !TVX_CHECK_ARGUMENT(node)) return nullptr;
    for (auto& [n, stack] : m->stacks)
        if (n.get() == node) return stack.get();
    return nullptr;
}

void TVXFXDeformerManagerAddDeformer(TVXFXDeformerManager* m, RfTypeRef deformer, TVXNode* node) {
    if (!TVX_CHECK_ARGUMENT(m) || !TVX_CHECK_ARGUMENT(deformer) || !TVX_CHECK_ARGUMENT(node)) return;
    TVXFXDeformerStack* stack = TVXFXDeformerManagerGetStackForNode(m, node);
    if (!stack) {
        Ref<TVXFXDeformerStack> made = TVXFXDeformerStackCreate();
        if (!made) return;
        // The raw pointer must be taken before made is moved into the list, since made no longer
        // holds the stack afterwards. The entry also keeps a reference to the node.
        stack = made.get();
        m->stacks.emplace_back(Ref<TVXNode>(node), std::move(made));
    }
    TVXFXDeformerStackAppendDeformer(stack, deformer);
}

void TVXFXDeformerManagerApply(TVXFXDeformerManager* m) {
    if (!TVX_CHECK_ARGUMENT(m)) return;
    // Read once before the loop, so that all deformers of this pass are evaluated with the same
    // time, however long the earlier ones take.
    m->currentSystemTime = KsClock::absoluteTime();
    for (auto& [node, stack] : m->stacks) TVXFXDeformerStackApply(stack.get(), node.get(), m);
}

double TVXFXDeformerManagerGetCurrentSystemTime(TVXFXDeformerManager* m) {
    return TVX_CHECK_ARGUMENT(m) ? m->currentSystemTime : 0;
}

RfTypeID TVXFXDeformerStackGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kStackClass);
}
Ref<TVXFXDeformerStack> TVXFXDeformerStackCreate() {
    return TVXTypeCreateInstance<TVXFXDeformerStackBody>(TVXFXDeformerStackGetTypeID());
}

void TVXFXDeformerStackAppendDeformer(TVXFXDeformerStack* s, RfTypeRef deformer) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(deformer)) return;
    s->elements.push_back(wrap(deformer));
    s->isSetUp = false;
}

void TVXFXDeformerStackInsertDeformer(TVXFXDeformerStack* s, RfIndex index, RfTypeRef deformer) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(deformer)) return;
    // An index equal to the count is allowed and appends. With three elements, 0 to 3 are accepted
    // and 4 is logged and ignored.
    if (index < 0 || size_t(index) > s->elements.size()) {
        TVX_LOG_ERROR("TVXFXDeformerStackInsertDeformer: index %ld out of range", long(index));
        return;
    }
    s->elements.insert(s->elements.begin() + index, wrap(deformer));
    s->isSetUp = false;
}

void TVXFXDeformerStackRemoveDeformerAtIndex(TVXFXDeformerStack* s, RfIndex index) {
    if (!TVX_CHECK_ARGUMENT(s)) return;
    // Here the count itself is already out of range: with three elements the last valid index is
    // 2.
    if (index < 0 || size_t(index) >= s->elements.size()) {
        TVX_LOG_ERROR("TVXFXDeformerStackRemoveDeformerAtIndex: index %ld out of range", long(index));
        return;
    }
    s->elements.erase(s->elements.begin() + index);
    s->isSetUp = false;
}

RfIndex TVXFXDeformerStackGetCount(TVXFXDeformerStack* s) {
    return TVX_CHECK_ARGUMENT(s) ? RfIndex(s->elements.size()) : 0;
}
bool TVXFXDeformerStackIsEmpty(TVXFXDeformerStack* s) { return TVXFXDeformerStackGetCount(s) == 0; }
const std::vector<Ref<TVXFXDeformerStackElement>>* TVXFXDeformerStackGetStack(TVXFXDeformerStack* s) {
    // Points at the stack's own list, so inserting or removing deformers invalidates iterators
    // into it.
    return TVX_CHECK_ARGUMENT(s) ? &s->elements : nullptr;
}

TVXFXDeformerStackElement* TVXFXDeformerStackGetElementAtIndex(TVXFXDeformerStack* s, RfIndex index) {
    // Unlike insert and remove, a bad index gives null without a log entry.
    if (!TVX_CHECK_ARGUMENT(s) || index < 0 || size_t(index) >= s->elements.size()) return nullptr;
    return s->elements[size_t(index)].get();
}

void TVXFXDeformerStackApply(TVXFXDeformerStack* s, TVXNode* node, TVXFXDeformerManager* m) {
    if (!TVX_CHECK_ARGUMENT(s) || !TVX_CHECK_ARGUMENT(node)) return;
    // Must come before the loop, because the elements pass their input and output meshes on to the
    // deformers.
    if (!s->isSetUp) {
        buildChain(s, node);
        s->isSetUp = true;
    }
    // Example with three deformers of which only the second is out of date: the first is skipped,
    // the second evaluates and returns true, and the third then runs without being asked, because
    // the mesh it reads has changed.
    bool maySkip = true;
    for (Ref<TVXFXDeformerStackElement>& e : s->elements)
        if (TVXFXDeformerStackElementApply(e.get(), node, m, maySkip)) maySkip = false;
}

RfTypeID TVXFXDeformerStackElementGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kElementClass);
}
Ref<TVXFXDeformerStackElement> TVXFXDeformerStackElementCreate() {
    return TVXTypeCreateInstance<TVXFXDeformerStackElementBody>(TVXFXDeformerStackElementGetTypeID());
}
void TVXFXDeformerStackElementSetEffect(TVXFXDeformerStackElement* e, RfTypeRef deformer) {
    // If the object does not cast to RfInstance the effect becomes null, and applying the element
    // then does nothing.
    if (TVX_CHECK_ARGUMENT(e)) e->effect = Ref<RfInstance>(TVXObjectCast<RfInstance>(deformer));
}
RfTypeRef TVXFXDeformerStackElementGetEffect(TVXFXDeformerStackElement* e) {
    return TVX_CHECK_ARGUMENT(e) ? e->effect.get() : nullptr;
}
void TVXFXDeformerStackElementSetInput(TVXFXDeformerStackElement* e, TVXMesh* mesh) {
    if (TVX_CHECK_ARGUMENT(e)) e->input = Ref<TVXMesh>(mesh);
}
TVXMesh* TVXFXDeformerStackElementGetInput(TVXFXDeformerStackElement* e) {
    return TVX_CHECK_ARGUMENT(e) ? e->input.get() : nullptr;
}
void TVXFXDeformerStackElementSetOutput(TVXFXDeformerStackElement* e, TVXMesh* mesh) {
    if (TVX_CHECK_ARGUMENT(e)) e->output = Ref<TVXMesh>(mesh);
}
TVXMesh* TVXFXDeformerStackElementGetOutput(TVXFXDeformerStackElement* e) {
    return TVX_CHECK_ARGUMENT(e) ? e->output.get() : nullptr;
}

bool TVXFXDeformerStackElementApply(TVXFXDeformerStackElement* e, TVXNode* node, TVXFXDeformerManager* m,
                                    bool maySkip) {
    if (!TVX_CHECK_ARGUMENT(e) || !e->effect) return false;
    const TVXFXDeformerTable* table = TVXGetFXDeformerTable(e->effect.get());
    if (!table) return false;
    // Setup comes before the first isUpToDate or eval. The flag is set even when the table has no
    // setup function, as that function is optional.
    if (!e->isSetUp) {
        if (table->setup) table->setup(e->effect.get(), e->input.get(), e->output.get(), node);
        e->isSetUp = 1;
    }
    // isUpToDate is not called at all when skipping is ruled out. A deformer that lacks this
    // function is evaluated on every apply.
    if (maySkip && table->isUpToDate && table->isUpToDate(e->effect.get())) return false;
    if (table->eval)
        table->eval(e->effect.get(), e->input.get(), e->output.get(), node,
                    m ? TVXFXDeformerManagerGetCurrentSystemTime(m) : 0);
    // Also reached when the table has no eval, so such a deformer still forces the later ones to
    // run.
    return true;
}
