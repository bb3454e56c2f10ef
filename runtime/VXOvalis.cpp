/*
 * Computes digests that tell whether a patch, port or structure has changed, and the matrix
 * gathered along image links between two patches. Both walk the graph upstream from the object
 * asked about and guard against link cycles. A transform per patch and a scale per context live in
 * extension objects, whose classes VXOvalis() installs together with the execution functions; the
 * accessors fall back to null, false or the unscaled value where there is no such extension. Calls
 * meant for the image layer go through a set of hooks shared under a lock.
 */
#include "runtime/VXOvalis.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "runtime/VXContext.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXPort.h"
#include "runtime/VXProxyPort.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"

KS_DEFINE_CLASS(VXPatchProExtension, KsObject, ksFactory<VXPatchProExtension>())
KS_DEFINE_CLASS(VXContextProExtension, KsObject, ksFactory<VXContextProExtension>())

VXPatchProExtension::VXPatchProExtension() { VXMatrix_Clear(&transform_); }

namespace {

// Folds two digests into one. The order counts, so exchanging a and b gives another result, and a
// chain of calls records the sequence of its parts.
VXMD5 H(const VXMD5& a, const VXMD5& b) {
    uint8_t bytes[32];
    memcpy(bytes, a.bytes, 16);
    memcpy(bytes + 16, b.bytes, 16);
    return VXMD5WithBytes(bytes, sizeof bytes);
}

VXMD5 K(const VXPort* port) { return VXMD5WithString(port->key().value_or("")); }

VXPatchProExtension* extensionOf(const VXPatch* patch) {
    return patch ? ksCast<VXPatchProExtension>(patch->_proExtension()) : nullptr;
}

void postExecution(VXPatch* patch, double, const KsDictionary&) {
    // Matrix and flag are reset together, so a transform set for one execution does not carry over
    // into the next.
    if (VXPatchProExtension* e = extensionOf(patch)) {
        VXMatrix_Clear(e->getTransform());
        e->setPatchSetsTransform(false);
    }
}

void preExecution(VXPatch*, double, const KsDictionary&) {}

bool isImagePort(const VXPort* port) {
    // Looked up once and kept for the life of the process, so the class has to be registered
    // before the first call; otherwise the answer stays false.
    static KsClass* imagePort = KsClass::named("VXImagePort");
    return imagePort && port->ksClass()->isSubclassOf(imagePort);
}

// Patches that render their subpatches into an image: what they draw is their subpatches' state
// too. The class lies above this layer and is known by name.
bool isRenderInImage(const VXPatch* patch) {
    static KsClass* renderInImage = KsClass::named("VXRenderInImage");
    return renderInImage && patch->ksClass()->isSubclassOf(renderInImage);
}

// One digest computation: patches under way (a link cycle reaching one again contributes the
// null digest) and patches done (a patch feeding several inputs is digested once). The time and
// arguments of the callers change no digest of the classes here.
class Digester {
public:
    VXMD5 patch(const VXPatch* p) {
        if (!p) return kVXNullMD5;
        // Finished patches are looked up before those under way, so a patch feeding many inputs
        // costs one walk and not one for each path to it.
        if (auto it = done_.find(p); it != done_.end()) return it->second;
        if (!underWay_.insert(p).second) return kVXNullMD5;
        VXMD5 d = patchNow(p);
        // Subpatches are folded in while p is still under way, so a link from one of them back to
        // p ends at the null digest instead of recursing.
        if (isRenderInImage(p))
            for (const VXPatch* sub : p->subpatches()) d = H(d, patch(sub));
        underWay_.erase(p);
        done_[p] = d;
        return d;
    }

    VXMD5 port(const VXPort* p) {
        if (!p) return kVXNullMD5;
        // Proxies come first, because they are inputs or outputs too but stand for another port,
        // whose digest they pass on.
        if (auto* proxy = ksCast<VXProxyPort>(const_cast<VXPort*>(p))) return proxyPort(proxy);
        if (p->isInput()) {
            // A published input gets its value from the proxy outside the macro, so the walk goes
            // on there and this port's key is not mixed in.
            if (VXPort* published = static_cast<VXPort*>(p->proxyPort())) return port(published);
            VXPort* connected = p->connectedPort();
            // An image input passes on the digest of its source without its own key; unconnected,
            // it has no value to read and its key stands alone.
            if (isImagePort(p)) return connected ? port(connected) : K(p);
            if (!connected) {
                if (std::optional<VXMD5> v = valueDigest(p)) return H(K(p), *v);
                std::optional<KsValue> state = p->stateValue();
                // Port families that valueDigest does not know are digested through their saved
                // state, and a port without one counts as the null digest.
                return H(K(p), state ? VXMD5WithObject(*state) : kVXNullMD5);
            }
            return H(K(p), port(connected));
        }
        // An output depends on the whole patch that computes it. The key keeps two outputs of the
        // same patch apart.
        return H(K(p), patch(ksCast<VXPatch>(p->node())));
    }

    VXMD5 structure(const VXStructure* s) {
        VXMD5 d = kVXNullMD5;
        if (!s) return d;
        // Members are folded in index order, so the same members in another order give another
        // digest. A null or empty structure stays at the null digest.
        for (size_t i = 0, n = s->count(); i < n; ++i) {
            const KsValue member = s->memberAtIndex(i);
            VXMD5 m;
            if (auto* nested = member.getIfObject<VXStructure>())
                m = structure(nested);
            else
                m = VXMD5WithObject(member);
            const KsValue key = s->keyAtIndex(i);
            // A string key is hashed with its member, so renaming a member changes the result: 48
            // bytes (so far, member, key) instead of the 32 used for a member without one.
            if (const std::string* k = key.getIfString()) {
                uint8_t bytes[48];
                const VXMD5 kd = VXMD5WithString(*k);
                memcpy(bytes, d.bytes, 16);
                memcpy(bytes + 16, m.bytes, 16);
                memcpy(bytes + 32, kd.bytes, 16);
                d = VXMD5WithBytes(bytes, sizeof bytes);
            } else {
                d = H(d, m);
            }
        }
        return d;
    }

private:
    VXMD5 patchNow(const VXPatch* p) {
        std::vector<GFPort*> inputs = p->inputPorts();
        // A patch without inputs but with a proxy among its outputs is judged by what feeds the
        // first such output; its own class name and identifier do not count.
        if (inputs.empty()) {
            for (GFPort* out : p->outputPorts())
                if (auto* proxy = ksCast<VXProxyPort>(out)) return port(proxy);
        }
        VXMD5 d = H(VXMD5WithString(p->className()), VXMD5WithString(p->identifier().value_or("")));
        for (GFPort* in : inputs) {
            std::optional<KsDictionary> attributes = in->attributes();
            // Inputs marked this way can change without changing the digest. With inputs A, B and
            // C and B marked, the result is H(H(start, A), C).
            if (attributes && attributes->findBool("ignoreForMD5").value_or(false)) continue;
            d = H(d, port(static_cast<VXPort*>(in)));
        }
        return d;
    }

    VXMD5 proxyPort(const VXProxyPort* p) {
        if (p->isInput()) {
            // The outermost source wins: a further proxy, then a link, then the bare key when
            // nothing feeds the port.
            if (VXPort* published = static_cast<VXPort*>(p->proxyPort())) return port(published);
            if (VXPort* connected = p->connectedPort()) return port(connected);
            return K(p);
        }
        if (auto* original = static_cast<VXPort*>(p->originalPort())) return port(original);
        return kVXNullMD5;
    }

    // The digest of an unconnected value port's own value; nothing for other ports.
    std::optional<VXMD5> valueDigest(const VXPort* p) {
        KsObject* o = const_cast<VXPort*>(p);
        if (auto* b = ksCast<VXBooleanPort>(o)) {
            const int64_t v = b->booleanValue() ? 1 : 0;
            return VXMD5WithIntegers(1, &v);
        }
        if (auto* i = ksCast<VXIndexPort>(o)) {
            // The maximum is part of the value: index 1 of at most 3 and index 1 of at most 5
            // digest differently.
            const int64_t v[2] = {static_cast<int64_t>(i->indexValue()), static_cast<int64_t>(i->maxIndexValue())};
            return VXMD5WithIntegers(2, v);
        }
        if (auto* n = ksCast<VXNumberPort>(o)) {
            const double v = n->doubleValue();
            return VXMD5WithDoubles(1, &v);
        }
        if (auto* c = ksCast<VXColorPort>(o)) {
            double v[4];
            c->getRGBA(&v[0], &v[1], &v[2], &v[3]);
            return VXMD5WithDoubles(4, v);
        }
        if (auto* s = ksCast<VXStringPort>(o)) return VXMD5WithString(s->stringValue());
        // An empty structure port answers the null digest here, not nothing, so port() does not go
        // on to archive structures through stateValue.
        if (auto* s = ksCast<VXStructurePort>(o)) return structure(s->structureValue());
        return std::nullopt;
    }

    std::unordered_set<const VXPatch*> underWay_;
    std::unordered_map<const VXPatch*, VXMD5> done_;
};

}  // namespace

namespace {

std::mutex gImageHooksLock;
VXOvalisImageHooks gImageHooks;

// The image pipeline's hooks, once every layer has registered its classes.
VXOvalisImageHooks imageHooks() {
    // This must stay ahead of the lock: an installer that calls VXOvalisSetImageHooks takes the
    // same mutex, which one thread cannot lock twice.
    KsClass::named("VXImagePixelBuffer");  // runs the registered installers on first use
    std::lock_guard<std::mutex> guard(gImageHooksLock);
    // A copy is returned, so the hooks are called with the lock released.
    return gImageHooks;
}

}  // namespace

void VXOvalisSetImageHooks(const VXOvalisImageHooks& hooks) {
    std::lock_guard<std::mutex> guard(gImageHooksLock);
    // The whole set is replaced, not merged; a hook left empty in the new set is gone.
    gImageHooks = hooks;
}

void VXOvalis() {
    // extensionOf and the scale functions cast to these two classes, so extensions of another
    // class are treated as absent.
    VXPatchExtensionClass = VXPatchProExtension::staticClass();
    VXContextExtensionClass = VXContextProExtension::staticClass();
    VXPatchPreExecutionFunction = preExecution;
    VXPatchPostExecutionFunction = postExecution;
    // Without an image layer the hook is empty and the step is skipped.
    if (auto registerPixelFormats = imageHooks().registerPixelFormats) registerPixelFormats();
}

void VXOvalisRegisterAllocationCallbacks(VXOvalisAllocator allocator, VXOvalisDeallocator deallocator) {
    if (auto set = imageHooks().setAllocationCallbacks) set(allocator, deallocator);
}

VXMD5 VXPatchMD5WithTime(const VXPatch* patch, double time, const KsDictionary& arguments) {
    (void)time;
    (void)arguments;
    // Each call starts with a fresh Digester, because remembered digests hold only while the graph
    // and its values stand still.
    return Digester().patch(patch);
}

VXMD5 VXPortMD5WithTime(const VXPort* port, double time, const KsDictionary& arguments) {
    (void)time;
    (void)arguments;
    return Digester().port(port);
}

VXMD5 VXStructureMD5WithTime(const VXStructure* structure, double time, const KsDictionary& arguments) {
    (void)time;
    (void)arguments;
    return Digester().structure(structure);
}

VXMatrix* VXPatchGetTransform(const VXPatch* patch) {
    VXPatchProExtension* e = extensionOf(patch);
    // The pointer leads into the extension, so writing through it changes the patch's transform,
    // until postExecution clears it.
    return e ? e->getTransform() : nullptr;
}

bool VXPatchSetsTransform(const VXPatch* patch) {
    VXPatchProExtension* e = extensionOf(patch);
    return e && e->patchSetsTransform();
}

void VXPatchSetSetsTransform(const VXPatch* patch, bool on) {
    if (VXPatchProExtension* e = extensionOf(patch)) e->setPatchSetsTransform(on);
}

bool VXPatchIsInMacro(const VXPatch* macro, const VXPatch* patch) {
    if (!macro || !patch) return false;
    // The walk starts at the patch itself, so a macro counts as being in itself.
    for (const VXPatch* p = patch; p; p = p->parentPatch())
        if (p == macro) return true;
    return false;
}

double VXNumberPortDoubleValueInContext(const VXNumberPort* port, VXContext* context) {
    const double value = port->doubleValue();
    if (!context) return value;
    std::optional<KsDictionary> attributes = port->attributes();
    const int64_t kind = attributes ? attributes->findInt("kind").value_or(0) : 0;
    // Only these kinds follow the context's scale. With a scale of 2, a value of 10 reads 20 for
    // kind 3, and 10 for kind 4 or a port without attributes.
    return (kind == 3 || kind == 5 || kind == 6 || kind == 7) ? VXContextScaleValue(context, value) : value;
}

double VXContextScaleValue(const VXContext* context, double value) {
    auto* e = context ? ksCast<VXContextProExtension>(context->_proExtension()) : nullptr;
    return e ? value * e->getScale() : value;
}

void VXContextSetScale(VXContext* context, double scale) {
    if (auto* e = context ? ksCast<VXContextProExtension>(context->_proExtension()) : nullptr) e->setScale(scale);
}

namespace {

const VXMatrix& identity() {
    static const VXMatrix m = [] {
        VXMatrix i;
        VXMatrix_Clear(&i);
        return i;
    }();
    // The matrix lives as long as the program, so matrixPath may keep a pointer to it while it
    // recurses.
    return m;
}

const VXMatrix& transformOf(const VXPatch* patch) {
    const VXMatrix* m = VXPatchGetTransform(patch);
    return m ? *m : identity();
}

// Searches depth first from `to` upstream through image inputs until it meets `from`, then
// combines the transforms on the way back. The first chain that arrives decides the matrix; false
// means none does.
bool matrixPath(const VXPatch* from, const VXPatch* to, VXMatrix* matrix, const VXPatch* ignoreWithin, bool include,
                std::unordered_set<const VXPatch*>& path) {
    // A patch already on the current chain ends that branch, which stops link cycles.
    if (!to || !path.insert(to).second) return false;
    struct Leave {
        std::unordered_set<const VXPatch*>& path;
        const VXPatch* to;
        // Leaving takes the patch off the chain again, so another branch that reaches it may still
        // try it.
        ~Leave() { path.erase(to); }
    } leave{path, to};
    bool found = ignoreWithin && VXPatchIsInMacro(ignoreWithin, to);
    const VXPatch* owner = found ? ignoreWithin : nullptr;
    if (from == to) {
        *matrix = (!found && include) ? transformOf(from) : identity();
        return true;
    }
    for (size_t i = 0, n = VXPatchGetNumberOfInputImagePorts(to); i < n; ++i) {
        VXPort* port = VXPatchGetNthInputImagePort(to, i);
        VXPort* connected = port ? port->connectedPort() : nullptr;
        if (!connected) continue;
        // For a link from a macro's output these differ: upstream is the macro, while source lies
        // on a patch inside it. The macro's transform is considered here and the search goes on
        // inside.
        auto* upstream = ksCast<VXPatch>(connected->node());
        VXPort* source = connected->originalPort() ? static_cast<VXPort*>(connected->originalPort()) : connected;
        const VXMatrix* portTransform = nullptr;
        if (!found && VXPatchSetsTransform(upstream)) {
            found = true;
            if (upstream == from && !include) {
                *matrix = identity();
                owner = from;
            } else {
                portTransform = &transformOf(upstream);
                // The upstream transform covers its whole content, so patches within it are
                // ignored further up and their own transforms are not applied as well.
                owner = upstream;
            }
        }
        VXMatrix temporary;
        if (!isImagePort(source) ||
            !matrixPath(from, ksCast<VXPatch>(source->node()), &temporary, owner, include, path))
            continue;
        // Upstream results go in as the second operand. For a chain A, B, C without transforms set
        // by a patch, B combines T(B) with T(A), and C combines T(C) with that result.
        if (portTransform)
            VXMatrix_ConcatenateWithMatrix(portTransform, &temporary, matrix);
        else if (found)
            *matrix = temporary;
        else
            VXMatrix_ConcatenateWithMatrix(&transformOf(to), &temporary, matrix);
        return true;
    }
    return false;
}

}  // namespace

size_t VXPatchGetNumberOfInputPorts(const VXPatch* patch) { return patch ? patch->inputPorts().size() : 0; }

VXPort* VXPatchGetNthInputPort(const VXPatch* patch, size_t index) {
    if (!patch) return nullptr;
    std::vector<GFPort*> ports = patch->inputPorts();
    return index < ports.size() ? static_cast<VXPort*>(ports[index]) : nullptr;
}

VXPort* VXPortFindOriginalPort(VXPort* port) {
    while (port && port->originalPort()) port = static_cast<VXPort*>(port->originalPort());
    // The loop runs until a port has no original, so proxies of proxies are resolved too; null
    // gives null.
    return port;
}

VXPort* VXPortGetConnectedOriginalPort(const VXPort* port) {
    VXPort* connected = port ? port->connectedPort() : nullptr;
    if (!connected) return nullptr;
    return connected->originalPort() ? static_cast<VXPort*>(connected->originalPort()) : connected;
}

size_t VXPatchGetNumberOfInputImagePorts(const VXPatch* patch) {
    size_t n = 0;
    if (patch)
        for (GFPort* port : patch->inputPorts()) n += isImagePort(static_cast<VXPort*>(port)) ? 1 : 0;
    return n;
}

VXPort* VXPatchGetNthInputImagePort(const VXPatch* patch, size_t index) {
    if (!patch) return nullptr;
    for (GFPort* p : patch->inputPorts()) {
        auto* port = static_cast<VXPort*>(p);
        if (!isImagePort(port)) continue;
        // The index counts image ports alone: with inputs number, image, image, index 1 is the
        // third input. A published port is answered as its proxy, since the link from outside is
        // attached there.
        if (index-- == 0) return port->proxyPort() ? static_cast<VXPort*>(port->proxyPort()) : port;
    }
    return nullptr;
}

bool VXPatchGetMatrix(const VXPatch* patch, VXMatrix* matrix) {
    VXMatrix_Clear(matrix);
    VXPatchSetSetsTransform(patch, false);
    return true;
}

bool VXPatchGetMatrixFromPatch(const VXPatch* from, const VXPatch* to, VXMatrix* matrix, const VXPatch* ignoreWithin,
                               bool includeFromTransform) {
    std::unordered_set<const VXPatch*> path;
    return matrixPath(from, to, matrix, ignoreWithin, includeFromTransform, path);
}
