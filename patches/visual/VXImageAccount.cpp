/*
 * Keeps a running total of decoded image bytes per patch and refuses an image that would take one
 * context past the limit. The account lives in the context's user info, where of() finds or makes
 * it, so patches of the same context share it. A patch charges before it shows an image and gives
 * back when it drops the image or is cleaned up.
 */
#include <atomic>
#include <cmath>

#include "image/VXImage.h"
#include "patches/visual/VXImageAccountPrivate.h"
#include "runtime/VXContext.h"
#include "runtime/VXPatch.h"

namespace {

// The pipeline holds each image about three times (decoded, in its provider and as a texture):
// what the images of one context decode to is kept to a third of 2 GiB, so that all they hold stays
// within 2 GiB.
constexpr uint64_t kPipelineCopies = 3;
// 2147483648 / 3 = 715827882 bytes. A 4096 x 4096 image takes 67108864, so ten fit and an eleventh
// is refused.
constexpr uint64_t kContextImageBytes = (uint64_t(2) << 30) / kPipelineCopies;
std::atomic<uint64_t> gContextImageBytes{kContextImageBytes};
constexpr const char* kAccountKey = ".VXImageLoaderBytes";

}  // namespace

KS_DEFINE_CLASS(VXImageAccount, KsObject, nullptr)

VXImageAccount* VXImageAccount::of(VXContext* context, bool make) {
    if (!context) return nullptr;
    const KsValue* v = context->userInfo().find(kAccountKey);
    if (auto* account = v ? dynamic_cast<VXImageAccount*>(v->getIfObject()) : nullptr) return account;
    if (!make) return nullptr;
    Ref<VXImageAccount> made = makeRef<VXImageAccount>();
    // The user info holds the reference that keeps the account alive once the local one is gone.
    context->userInfo().set(kAccountKey, KsValue(made));
    return made.get();
}

void VXImageAccount::giveBackOn(VXContext* context, const VXPatch* patch) {
    if (VXImageAccount* account = of(context, false)) {
        account->giveBack(patch);
        if (account->charged_.empty()) context->userInfo().remove(kAccountKey);
    }
}

uint64_t VXImageAccount::limit() { return gContextImageBytes.load(); }

void VXImageAccount::setLimitForTesting(uint64_t bytes) {
    gContextImageBytes.store(bytes ? bytes : kContextImageBytes);
}

uint64_t VXImageAccount::bytesOfImage(const VXImage* image) {
    if (!image) return 0;
    const DyRect bounds = image->bounds();
    const double w = std::ceil(bounds.size.width), h = std::ceil(bounds.size.height);
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return 0;
    const double bytes = w * h * 4;
    // The cut-off lies just below 2^64, so the cast stays in range.
    return bytes >= 1.8e19 ? UINT64_MAX : uint64_t(bytes);
}

bool VXImageAccount::charge(const VXPatch* patch, uint64_t bytes) {
    giveBack(patch);
    const uint64_t most = limit();
    // Subtracting from the limit, once bytes is known not to exceed it, avoids the overflow that
    // total_ + bytes could have.
    if (bytes > most || total_ > most - bytes) {
        patch->logMessage("Image of %i MiB refused: the images of this composition would decode to more than %i MiB",
                          int64_t(bytes >> 20), int64_t(most >> 20));
        return false;
    }
    charged_[patch] = bytes;
    total_ += bytes;
    return true;
}

void VXImageAccount::giveBack(const VXPatch* patch) {
    auto it = charged_.find(patch);
    if (it == charged_.end()) return;
    total_ -= it->second;
    charged_.erase(it);
}
