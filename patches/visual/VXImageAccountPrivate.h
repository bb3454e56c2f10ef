#pragma once
// What the images of one rendering context (a root and everything it loads) decode to, by their
// declared sizes, per patch: the image loaders and downloaders of a composition draw on one
// account, so that many of them cannot together hold more than one limit of decoded pixels.
// Touched on the context's thread only.

#include <cstdint>
#include <map>

#include "platform/Ks/core/KsObject.h"

class VXContext;
class VXImage;
class VXPatch;

class VXImageAccount : public KsObject {
    KS_DECLARE_CLASS(VXImageAccount)
public:
    // The account of `context`, made on first use when `make`; null without a context.
    static VXImageAccount* of(VXContext* context, bool make);
    // Gives back what `patch` holds on the account of `context`, and drops an account left empty.
    static void giveBackOn(VXContext* context, const VXPatch* patch);
    // The limit of one context: a third of 2 GiB, as the pipeline holds each image about three
    // times (decoded, in its provider and as a texture); 0 restores it after a test lowered it.
    static uint64_t limit();
    static void setLimitForTesting(uint64_t bytes);
    // The decoded size of an image by its bounds, at 4 bytes a pixel.
    static uint64_t bytesOfImage(const VXImage* image);

    // Charges `bytes` to `patch` in place of what it held; beyond the limit nothing is charged,
    // `patch` logs why and the answer is false.
    bool charge(const VXPatch* patch, uint64_t bytes);
    void giveBack(const VXPatch* patch);
    uint64_t total() const { return total_; }

private:
    std::map<const VXPatch*, uint64_t> charged_;
    uint64_t total_ = 0;
};
