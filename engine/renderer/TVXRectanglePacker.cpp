/*
 * Hands out sub-rectangles of shared GL textures and takes them back. An allocation asks the
 * rectangle packers in list order; the first whose tree has a fitting free leaf cuts that leaf up,
 * and a new atlas is opened only when none does. The resulting texture record carries its offset,
 * its size and its packer, and a release rebuilds the rectangle from exactly these to find the
 * tree node again. Freeing a node triggers merging towards the root, and a root that is an unsplit
 * leaf again is the signal to delete the atlas and drop its packer from the list.
 */
#include "engine/renderer/TVXRectanglePacker.h"

#include <epoxy/gl.h>

#include "engine/renderer/TVXRendererContextTextures.h"

namespace {

using Node = TVXRectanglePackerNode;

// Returns null when the allocation fails. Only the upward link is set here: the caller stores the
// result in one of the parent's three slots.
Node* makeNode(TVXRect rect, Node* parent, bool free) {
    auto* n = static_cast<Node*>(TVXMalloc(sizeof(Node)));
    if (n) *n = Node{nullptr, nullptr, nullptr, parent, rect, uint8_t(free ? 1 : 0)};
    return n;
}

// Children go before their parent, and the slot that pointed to n is left as it was, so callers
// clear it themselves.
void freeTree(Node* n) {
    if (!n) return;
    freeTree(n->first);
    freeTree(n->second);
    freeTree(n->third);
    TVXFree(n);
}

// Testing third alone is enough: first and second may both be missing on a split node, when the
// placement left no usable space beside or below it.
bool isLeaf(const Node* n) { return !n->third; }

// Depth-first, and the first fitting leaf wins rather than the tightest one. A node that is too
// small or occupied rules out its whole subtree, which works because children lie within their
// parent's rectangle. Split nodes keep free at 1 so that the search can pass through them to their
// leftovers.
Node* findBestNodeForSize(Node* n, float w, float h) {
    if (!n || w > n->rect.width || h > n->rect.height || !n->free) return nullptr;
    for (Node* child : {n->first, n->second, n->third})
        if (Node* hit = findBestNodeForSize(child, w, h)) return hit;
    return isLeaf(n) ? n : nullptr;
}

// Matches by exact equality, so the caller must pass back the rectangle it was given.
Node* findPlaced(Node* n, TVXRect rect) {
    if (!n) return nullptr;
    // The free test tells a placement from the space it was cut from: a placement filling the
    // whole root has the root's rectangle, but only its third node is marked as occupied.
    if (!n->free && TVXRectIsEqualToRect(n->rect, rect)) return n;
    if (!TVXRectContainsRect(n->rect, rect)) return nullptr;
    for (Node* child : {n->first, n->second, n->third})
        if (Node* hit = findPlaced(child, rect)) return hit;
    return nullptr;
}

bool isSplit(const Node* n) { return n && n->third; }

// Starts at the parent of a node just released and climbs as long as each level collapses into a
// free leaf, so one release can restore several nested splits.
void mergeNodesIfPossible(Node* p) {
    for (; p; p = p->parent) {
        if (!p->third) {
            TVX_LOG_ERROR("mergeNodesIfPossible inconsistency");
            return;
        }
        // A child that is still split keeps this node split, which in turn blocks every ancestor,
        // so the climb can end here.
        if (isSplit(p->first) || isSplit(p->second) || !p->third->free || isSplit(p->third)) return;
        TVXRect merged;
        if (p->first && p->second)
            TVXRectUnion(&p->first->rect, &p->second->rect, &merged);
        else if (p->first || p->second)
            TVXRectUnion(p->first ? &p->first->rect : &p->second->rect, &p->third->rect, &merged);
        else
            merged = p->third->rect;
        // The union of the leftovers covers the placed rectangle too: the node is whole again.
        TVXRectUnion(&merged, &p->third->rect, &merged);
        freeTree(p->first);
        freeTree(p->second);
        freeTree(p->third);
        p->first = p->second = p->third = nullptr;
        p->rect = merged;
        p->free = 1;
    }
}

void rectanglePackerFinalize(RfTypeRef object) {
    TVXRectanglePacker* p = TVXSelf<TVXRectanglePacker>(object);
    freeTree(p->root);
    p->root = nullptr;
    TVXRelease(p->texture);
    p->texture = nullptr;
}

Ref<RfString> rectanglePackerDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXRectanglePacker>");
}

const TVXTypeRecord kRectanglePackerClass = {0,       "TVXRectanglePacker",       nullptr,
                                             nullptr, rectanglePackerFinalize,    nullptr,
                                             nullptr, rectanglePackerDescription, nullptr};

void texturePackerFinalize(RfTypeRef object) {
    TVXTexturePacker* p = TVXSelf<TVXTexturePacker>(object);
    TVXRelease(p->packers);
    p->packers = nullptr;
}

Ref<RfString> texturePackerDescription(RfTypeRef, RfDictionaryRef) {
    return RfStringCreateWithText("<TVXTexturePacker>");
}

const TVXTypeRecord kTexturePackerClass = {0,       "TVXTexturePacker",       nullptr,
                                           nullptr, texturePackerFinalize,    nullptr,
                                           nullptr, texturePackerDescription, nullptr};

}  // namespace

// --- rectangle packer -------------------------------------------------------------------------------

RfTypeID TVXRectanglePackerGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kRectanglePackerClass);
}

Ref<TVXRectanglePacker> TVXRectanglePackerCreateWithSize(float width, float height) {
    Ref<TVXRectanglePacker> p = TVXTypeCreateInstance<TVXRectanglePackerBody>(TVXRectanglePackerGetTypeID());
    if (!p) return nullptr;
    p->root = makeNode(TVXRectMake(0, 0, width, height), nullptr, true);
    if (!p->root) return nullptr;
    return p;
}

void TVXRectanglePackerSetPadding(TVXRectanglePacker* p, float x, float y) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument")) return;
    p->paddingX = x;
    p->paddingY = y;
}

bool TVXRectanglePackerGetRectWithSize(TVXRectanglePacker* p, TVXRect* rect, float w, float h) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument") || !TVX_CHECK_ARGUMENT(rect)) return false;
    // Written as a negated comparison so that NaN is refused too; NaN would pass the size tests of
    // the search, where each comparison with it is false.
    if (!(w > 0) || !(h > 0)) return false;
    Node* n = findBestNodeForSize(p->root, w, h);
    if (!n) return false;
    const TVXRect r = n->rect;
    const TVXRect placed = TVXRectMake(r.x, r.y, w, h);
    // Summed in double and narrowed once, so the cut position is rounded a single time.
    float rightX = float(double(r.x) + w + p->paddingX);
    TVXRect right = TVXRectMake(rightX, r.y, r.x + r.width - rightX, r.height);
    float bottomY = float(double(r.y) + h + p->paddingY);
    TVXRect bottom = TVXRectMake(r.x, bottomY, r.width, r.y + r.height - bottomY);
    TVXRect first, second;
    // Keeps the larger of the two possible strips in one piece. Placing 30x20 in a free 100x100
    // without padding compares 100*80 = 8000 below with 70*100 = 7000 on the right: second becomes
    // the 100x80 strip below, first the 70x20 piece beside the placement. For 20x30 the products
    // swap and the right strip stays whole, as it does on a tie.
    if (double(r.width) * bottom.height > double(right.width) * r.height) {
        first = TVXRectMake(right.x, r.y, right.width, h);
        second = bottom;
    } else {
        first = TVXRectMake(r.x, bottom.y, w, bottom.height);
        second = right;
    }
    // Padding can push a cut past the node's edge and make a leftover zero or negative in size;
    // such a piece gets no node.
    if (first.width > 0 && first.height > 0) n->first = makeNode(first, n, true);
    if (second.width > 0 && second.height > 0) n->second = makeNode(second, n, true);
    // Filling third is what turns n from a leaf into a split node.
    n->third = makeNode(placed, n, false);
    *rect = placed;
    return true;
}

bool TVXRectanglePackerReleaseRect(TVXRectanglePacker* p, TVXRect rect) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument")) return false;
    Node* n = findPlaced(p->root, rect);
    if (!n) {
        TVX_LOG_ERROR("TVXRectanglePackerReleaseRect can't find rect");
        return false;
    }
    // Must come before the merge, which stops at a third node that is still occupied. If a
    // neighbouring piece is still split, this node stays behind as a free leaf and can be cut
    // again for a later request that fits in it.
    n->free = 1;
    mergeNodesIfPossible(n->parent);
    return true;
}

bool TVXRectanglePackerIsEmpty(TVXRectanglePacker* p) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument")) return false;
    return p->root && isLeaf(p->root) && p->root->free;
}

TVXTexture* TVXRectanglePackerGetTexture(TVXRectanglePacker* p) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument")) return nullptr;
    return p->texture;
}

void TVXRectanglePackerSetTexture(TVXRectanglePacker* p, TVXTexture* texture) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument") || p->texture == texture) return;
    // The new texture is retained before the old one is let go, so the field is never left with a
    // texture this packer does not hold.
    TVXRetain(texture);
    TVXRelease(p->texture);
    p->texture = texture;
}

// --- texture packer ---------------------------------------------------------------------------------

RfTypeID TVXTexturePackerGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kTexturePackerClass);
}

Ref<TVXTexturePacker> TVXTexturePackerCreateWithSize(float width, float height) {
    Ref<TVXTexturePacker> p = TVXTypeCreateInstance<TVXTexturePackerBody>(TVXTexturePackerGetTypeID());
    if (!p) return nullptr;
    // leak() moves ownership from the Ref to the raw field; the finalizer gives it up.
    p->packers = RfArrayCreateMutable(kRfAllocatorDefault, 0, &kRfTypeArrayCallBacks).leak();
    p->width = width;
    p->height = height;
    return p;
}

namespace {
// The pointer is borrowed: the array holds the packer, so it may not outlive its removal from
// there.
TVXRectanglePacker* packerAt(TVXTexturePacker* p, RfIndex i) {
    return static_cast<TVXRectanglePacker*>(const_cast<void*>(RfArrayGetValueAtIndex(p->packers, i)));
}
}  // namespace

Ref<TVXTexture> TVXTexturePackerAllocateTextureWithSize(TVXTexturePacker* p, TVXRendererContext* context, double width,
                                                        double height) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("rendererContext", context != nullptr, "null argument"))
        return nullptr;
    Ref<TVXTexture> texture = VXTVX_TextureCreate();
    VXTVX_TextureSetSize(texture.get(), width, height);
    TVXRect placed{};
    TVXRectanglePacker* chosen = nullptr;
    for (RfIndex i = 0, n = RfArrayGetCount(p->packers); i < n && !chosen; ++i)
        if (TVXRectanglePackerGetRectWithSize(packerAt(p, i), &placed, float(width), float(height)))
            chosen = packerAt(p, i);
    // A new atlas could not hold a size larger than itself; it would stay behind empty.
    if (!chosen && width <= p->width && height <= p->height) {
        // A rectangle texture: region updates write atlases as rectangle textures, and only the
        // samplers whose target is not GL_TEXTURE_2D allow packing.
        Ref<TVXTexture> atlas = TVXRendererContextCreateTextureWithSize(
            context, uint32_t(p->width), uint32_t(p->height), TVXTextureSamplerRectNearest(), false);
        if (!atlas) {
            TVX_LOG_ERROR("failed to create a new texture");
        } else {
            Ref<TVXRectanglePacker> added = TVXRectanglePackerCreateWithSize(float(p->width), float(p->height));
            if (added) {
                TVXRectanglePackerSetTexture(added.get(), atlas.get());
                // The list takes its own hold on the packer here, which keeps chosen valid after
                // the local reference ends with this block.
                RfArrayAppendValue(p->packers, added.get());
                if (TVXRectanglePackerGetRectWithSize(added.get(), &placed, float(width), float(height)))
                    chosen = added.get();
            }
        }
    }
    if (!chosen) {
        TVX_LOG_ERROR("failed to find a rect in packers");
        return nullptr;
    }
    TVXTexture* atlas = TVXRectanglePackerGetTexture(chosen);
    // Offset and size together are the key for the release. Changing either on the record while it
    // is placed would make the lookup in the tree miss.
    TVXTextureSetOffset(texture.get(), placed.x, placed.y);
    TVXTextureSetPacker(texture.get(), chosen);
    // The record shares the atlas's GL name with every other texture placed there, so that name
    // must not be deleted on behalf of a single record.
    VXTVX_TextureSetID(texture.get(), TVXTextureGetID(atlas), VXTVX_TextureGetTargetMode(atlas));
    TVXTextureSetFormat(texture.get(), TVXTextureGetFormat(atlas));
    return texture;
}

bool TVXTexturePackerReleaseTexture(TVXTexturePacker* p, TVXRendererContext* context, TVXTexture* texture) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument") ||
        !TVX_ASSERT_TEXT("texture", texture != nullptr, "null argument"))
        return false;
    TVXRectanglePacker* packer = TVXTextureGetPacker(texture);
    if (!packer) return false;
    TVXRectanglePackerReleaseRect(packer, TVXRectMake(float(texture->offsetX), float(texture->offsetY),
                                                      float(texture->width), float(texture->height)));
    if (TVXRectanglePackerIsEmpty(packer)) {
        // The atlas is deleted while the packer is still listed, because removal from the list can
        // finalize the packer and release the texture. Without a context the GL object is deleted
        // directly.
        if (context) {
            TVXRendererContextDeleteTexture(context, TVXRectanglePackerGetTexture(packer));
        } else if (TVXTexture* atlas = TVXRectanglePackerGetTexture(packer)) {
            TVXTextureDeleteGLObject(atlas);
        }
        // Stays at -1 when the packer is not in this list, for instance because another texture
        // packer made it.
        RfIndex at = -1;
        for (RfIndex i = 0, n = RfArrayGetCount(p->packers); i < n; ++i)
            if (packerAt(p, i) == packer) at = i;
        if (at < 0)
            TVX_LOG_ERROR("cannot find packer address in packer list");
        else
            RfArrayRemoveValueAtIndex(p->packers, at);
    }
    // Detaching comes last, after the final use of packer. It also makes a second release of the
    // same record return false at the packer check, and the record no longer names an atlas that
    // may be gone.
    TVXTextureSetPacker(texture, nullptr);
    VXTVX_TextureSetID(texture, 0, 0);
    return true;
}

void TVXtexturePackerGetPackerSize(TVXTexturePacker* p, double* width, double* height) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument")) return;
    // Either output may be null when the caller wants just one dimension.
    if (width) *width = p->width;
    if (height) *height = p->height;
}

// Returns the live array, not a copy: it changes as atlases are opened and dropped, and the caller
// gets no reference of its own.
RfArray* TVXTexturePackerGetRectanglePackers(TVXTexturePacker* p) {
    if (!TVX_ASSERT_TEXT("packer", p != nullptr, "null argument")) return nullptr;
    return p->packers;
}
