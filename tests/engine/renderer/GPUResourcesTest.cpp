/*
 * Exercises the engine's GPU-side records without a GL context: lock counts, the fields that VRAM
 * resources share, textures, proxies and framebuffers. A test creates a record, drives it through
 * the C-style accessors, then reads back fields, retain counts or the lines an EngineLog
 * collected. Where a death matters, the test drops its reference by hand, so that the destructor
 * runs while the log or the counters can still be read. Retain counts are compared with a baseline
 * taken earlier in the same test, which shows who holds whom.
 */
#include <string>

#include <gtest/gtest.h>

#include "engine/core/TVXNotificationCenter.h"
#include "engine/renderer/TVXGPUResources.h"
#include "engine/renderer/TVXRectanglePacker.h"
#include "platform/Rf/RfNotificationCenter.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/WorkerThread.h"

using namespace vxtest;

TEST(GPUResources, LockCountNeverGoesBelowZeroAndWarnsOnAnUnbalancedUnlock) {
    // A true answer ends the test here, so the checks below run only where the helper returns
    // false. They depend on logging, which is the setting named in the argument.
    if (ranInChildProcess("TVXEnableLogging=1")) return;
    Ref<TVXBufferObject> b = VXTVX_BufferObjectCreate(7, kTVXBufferObjectTargetIndexes, true);
    EngineLog log;
    // Lock and unlock both return the count after the change, which gives the run 1, 2, 1, 0 over
    // these four calls.
    EXPECT_EQ(TVXVRAMResourceLock(b.get()), 1u);
    EXPECT_EQ(TVXVRAMResourceLock(b.get()), 2u);
    EXPECT_EQ(TVXVRAMResourceUnlock(b.get()), 1u);
    EXPECT_EQ(TVXVRAMResourceUnlock(b.get()), 0u);
    EXPECT_TRUE(log.lines().empty());
    // One unlock too many: the count has to stay at 0. A plain decrement of an unsigned zero would
    // wrap round to a huge count, and the resource would look locked.
    EXPECT_EQ(TVXVRAMResourceUnlock(b.get()), 0u);
    EXPECT_EQ(TVXVRAMResourceLockCount(b.get()), 0u);
    // Comparing the complete list proves that one warning came from the extra unlock and none from
    // reading the count. The match is exact, with spelling and trailing newline, so rewording the
    // message breaks this test.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: warning, unlock not locked ressource\n"});
}

TEST(GPUResources, EveryRecordWithAVRAMPartSharesItsAccessorsAndOthersAreRefused) {
    Ref<TVXBufferObject> b = VXTVX_BufferObjectCreate(7, kTVXBufferObjectTargetIndexes, false);
    Ref<TVXTexture> t = VXTVX_TextureCreate();
    Ref<TVXTextureProxy> p = TVXTextureProxyCreate();
    // The records are passed as plain RfTypeRef, so the shared accessors must find the VRAM part
    // themselves in three different types.
    for (RfTypeRef record : {RfTypeRef(b.get()), RfTypeRef(t.get()), RfTypeRef(p.get())}) {
        TVXVRAMResourceSetID(record, 42);
        EXPECT_EQ(VXTVX_VRAMResourceGetID(record), 42u);
        TVXVRAMResourceSetIsAttachment(record, true);
        EXPECT_TRUE(TVXVRAMResourceIsAttachment(record));
        // Only the address of this variable matters: it is a recognisable pointer to store and
        // read back.
        int marker = 0;
        TVXVRAMResourceSetCLMem(record, &marker);
        EXPECT_EQ(TVXVRAMResourceGetCLMem(record), &marker);
        TVXVRAMResourceSetCLMem(record, nullptr);  // a buffer object would release it as OpenCL memory
        EXPECT_EQ(TVXVRAMResourceGetSource(record), nullptr);
    }
    // The typed getters must see what the shared setters wrote: 42 went in through
    // TVXVRAMResourceSetID and comes out here, so both ways reach the same field.
    EXPECT_EQ(TVXBufferObjectGetBufferID(b.get()), 42u);
    EXPECT_EQ(TVXTextureGetID(t.get()), 42u);
    EXPECT_TRUE(TVXTextureIsAttachment(t.get()));
    EngineLog log;
    // A framebuffer is a valid object of a type without a VRAM part, so the lock is refused with 0
    // instead of touching memory that is not a lock count.
    Ref<TVXFramebuffer> notVRAM = TVXFramebufferCreate();
    EXPECT_EQ(TVXVRAMResourceLock(notVRAM.get()), 0u);
    EXPECT_EQ(VXTVX_VRAMResourceGetID(nullptr), 0u);
    // One assertion is for the wrong type and one for the null record; both calls answer 0 and
    // carry on.
    EXPECT_EQ(log.countContaining("Assertion failure"), 2u);
}

TEST(GPUResources, BufferObjectDescriptionNamesItsFields) {
    Ref<TVXBufferObject> b = VXTVX_BufferObjectCreate(9, kTVXBufferObjectTargetIndexes, true);
    // Locked once so that the description shows a lockCount that differs from a new object's 0.
    TVXVRAMResourceLock(b.get());
    char address[32];
    // Prints lower-case hex without a prefix, since the 0x stands in the expected text. A 64-bit
    // address needs at most 16 digits and a terminator, so 32 bytes are enough.
    std::snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b.get())));
    // The 9 and deleteWhenDone:1 come from the create call, and retainCount:1 is the reference
    // held by b. The two spaces before addr belong to the format.
    EXPECT_EQ(b->description(), std::string("<TVXBufferObject vbo:9  addr:0x") + address +
                                    " deleteWhenDone:1 lockCount:1 target:1 retainCount:1>");
    EXPECT_EQ(TVXBufferObjectGetTarget(b.get()), 1u);
    EXPECT_EQ(TVXBufferObjectGetOffset(b.get()), 0u);
}

TEST(GPUResources, NewTextureIsMipmappedAndOtherwiseEmpty) {
    Ref<TVXTexture> t = VXTVX_TextureCreate();
    EXPECT_TRUE(TVXTextureIsMipmapped(t.get()));
    EXPECT_EQ(VXTVX_TextureGetTargetMode(t.get()), 0u);
    EXPECT_EQ(TVXTextureGetFormat(t.get()), 0u);
    EXPECT_EQ(t->appliedSamplerHash, 0u);
    EXPECT_EQ(TVXTextureGetPacker(t.get()), nullptr);
    EXPECT_FALSE(TVXTextureIsAttachment(t.get()));
    // Sets the target mode together with the ID, so the getter that answered 0 above answers
    // 0x0DE1 below.
    VXTVX_TextureSetID(t.get(), 5, 0x0DE1);
    VXTVX_TextureSetSize(t.get(), 64, 32);
    // Starting from 0 makes a getter that writes nothing fail the checks for 64 and 32.
    double w = 0, h = 0;
    TVXTextureGetSize(t.get(), &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(VXTVX_TextureGetTargetMode(t.get()), 0x0DE1u);
    // The ID and size set above do not show up: a texture describes itself by its type name alone.
    EXPECT_EQ(t->description(), "<TVXTexture>");
}

TEST(GPUResources, TextureWithClientStorageReportsTheLeakWhenItDies) {
    Ref<TVXTexture> t = VXTVX_TextureCreate();
    int memory = 0;
    TVXTextureSetClientStorage(t.get(), &memory);
    EngineLog log;
    // Drops the sole reference, so the texture dies here while the log is listening. Left to the
    // end of the scope, it would die after the log, which was declared later and is destroyed
    // first.
    t = nullptr;
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, may leak client storage"});
}

namespace {
// Hands the test's texture to the callback, whose parameters have no place for it. The pointer is
// borrowed: the local reference in the test keeps the texture alive.
TVXTexture* gProxyTexture;
// Returns the texture only if a source arrives, so a non-null result also proves that the proxy
// passes its source on.
TVXTexture* proxyTexture(TVXEngineContext*, RfTypeRef source, TVXTextureSampler*) {
    return source ? gProxyTexture : nullptr;
}
// Answers the opposite of the default, which is true, so that a call to it can be noticed.
bool notOpaque(RfTypeRef) { return false; }
}  // namespace

TEST(GPUResources, ProxiesWithoutCallbacksAnswerTheirDefaultsAndKeepTheirSource) {
    Ref<TVXTextureProxy> tp = TVXTextureProxyCreate();
    Ref<TVXImageProxy> ip = TVXImageProxyCreate();
    Ref<RfString> source = RfStringCreateWithText("source");
    // A baseline, so that the checks rest on the difference and not on how many references a new
    // string has.
    RfIndex before = RfGetRetainCount(source.get());
    TVXTextureProxySetSource(tp.get(), source.get());
    TVXTextureProxySetSource(tp.get(), source.get());
    EXPECT_EQ(RfGetRetainCount(source.get()), before + 1) << "the same source again neither retains nor releases";
    EXPECT_EQ(TVXTextureProxyGetTexture(tp.get(), nullptr, nullptr), nullptr);
    EXPECT_TRUE(TVXImageProxyIsOpaque(ip.get()));
    EXPECT_TRUE(TVXImageProxyIsPremultiplied(ip.get()));
    EXPECT_EQ(TVXImageProxyCopyTextureProxy(ip.get(), nullptr, nullptr), nullptr);

    Ref<TVXTexture> texture = VXTVX_TextureCreate();
    gProxyTexture = texture.get();
    TVXTextureProxyCallbacks callbacks{proxyTexture, nullptr};
    TVXTextureProxySetCallbacks(tp.get(), &callbacks);
    EXPECT_EQ(TVXTextureProxyGetTexture(tp.get(), nullptr, nullptr), texture.get());
    // Null clears the callbacks but not the source. The getter still returns a struct that can be
    // read, with getTexture null in it.
    TVXTextureProxySetCallbacks(tp.get(), nullptr);
    EXPECT_TRUE(TVXTextureProxyGetCallbacks(tp.get())->getTexture == nullptr);
    EXPECT_EQ(TVXTextureProxyGetSource(tp.get()), source.get());
    // Only the opacity callback is given, so opacity changes to false while premultiplied keeps
    // its default of true.
    TVXImageProxySetCallbacks(ip.get(), nullptr, notOpaque, nullptr);
    EXPECT_FALSE(TVXImageProxyIsOpaque(ip.get()));
    EXPECT_TRUE(TVXImageProxyIsPremultiplied(ip.get()));
    // The dying proxy must give back the one reference it took, however often the same source was
    // set.
    tp = nullptr;
    EXPECT_EQ(RfGetRetainCount(source.get()), before);
}

namespace {
// What the observer saw. The test must fill in source before a notification can arrive, because
// the callback reads its retain count; the -1 is no possible count and so marks a notification
// that never came.
struct WillDie {
    std::vector<intptr_t> addresses;
    RfIndex sourceCountThen = -1;
    RfTypeRef source = nullptr;
};
// The object is read as a number that holds the proxy's address, not as the proxy itself, so an
// observer can recognise the dying proxy without using it.
void onImageProxyWillDie(RfNotificationCenterRef, void* observer, const std::string&, RfTypeRef object,
                         const KsDictionary*) {
    auto* seen = static_cast<WillDie*>(observer);
    intptr_t address = 0;
    RfNumberGetValue(object, kRfNumberLongType, &address);
    seen->addresses.push_back(address);
    // Sampled during the notification: if the proxy had already released its source, this count
    // would be one lower.
    seen->sourceCountThen = RfGetRetainCount(seen->source);
}
}  // namespace

TEST(GPUResources, DyingImageProxyAnnouncesItsAddressOnItsThreadBeforeLettingItsSourceGo) {
    WillDie seen;
    Ref<RfString> source = RfStringCreateWithText("source");
    seen.source = source.get();
    RfNotificationCenterAddObserver(RfNotificationCenterGetLocalCenter(), &seen, onImageProxyWillDie,
                                    kTVXNotificationImageProxyWillDie, nullptr,
                                    RfNotificationSuspensionBehaviorDeliverImmediately);
    Ref<TVXImageProxy> proxy = TVXImageProxyCreate();
    TVXImageProxySetSource(proxy.get(), source.get());
    // Taken now because the reference is moved away below and the proxy is gone afterwards.
    intptr_t address = reinterpret_cast<intptr_t>(proxy.get());
    RfIndex held = RfGetRetainCount(source.get());
    // Gives up the only reference. The checks below count on the proxy being dead when this call
    // returns.
    releaseOnWorkerThread(std::move(proxy));
    // The observer is a pointer to a local variable, so it has to be taken out before that
    // variable goes out of scope.
    RfNotificationCenterRemoveObserver(RfNotificationCenterGetLocalCenter(), &seen, nullptr, nullptr);
    EXPECT_EQ(seen.addresses, std::vector<intptr_t>{address});
    // With held counted while the proxy had its reference, held during the notification and held -
    // 1 after it prove the order: announce first, release second.
    EXPECT_EQ(seen.sourceCountThen, held);
    EXPECT_EQ(RfGetRetainCount(source.get()), held - 1);
}

TEST(GPUResources, FramebufferHoldsTenAttachmentsOfEachKind) {
    Ref<TVXFramebuffer> f = TVXFramebufferCreate();
    EXPECT_TRUE(TVXFramebufferGetDirty(f.get()));
    Ref<TVXTexture> texture = VXTVX_TextureCreate();
    RfIndex before = RfGetRetainCount(texture.get());
    for (uint32_t i = 0; i < 10; ++i) {
        // The names run from 1 to 10, so slot 9 must hold 10, which is checked below. They are
        // plain numbers with no GL object behind them.
        EXPECT_TRUE(TVXFramebufferAddRBO(f.get(), i + 1));
        // The same texture goes in ten times. Duplicates are not merged: each takes a slot and a
        // reference of its own.
        EXPECT_TRUE(TVXFramebufferAddTexture(f.get(), texture.get()));
    }
    // The eleventh of each kind is refused with false. The refused texture must not be retained
    // either, or the count below would be 11 above the baseline.
    EXPECT_FALSE(TVXFramebufferAddRBO(f.get(), 11));
    EXPECT_FALSE(TVXFramebufferAddTexture(f.get(), texture.get()));
    uint32_t rbos = 0;
    int32_t textures = 0;
    EXPECT_EQ(TVXFramebufferGetRBOs(f.get(), &rbos)[9], 10u);
    TVXFramebufferGetTextures(f.get(), &textures);
    EXPECT_EQ(rbos, 10u);
    EXPECT_EQ(textures, 10);
    EXPECT_EQ(TVXFramebufferGetFBOCount(f.get()), 10);
    EXPECT_EQ(RfGetRetainCount(texture.get()), before + 10);
    // Removes the textures and leaves the renderbuffers, so the death below has just the latter to
    // report: one line for all ten.
    TVXFramebufferRemoveAllTextures(f.get());
    EXPECT_EQ(RfGetRetainCount(texture.get()), before);
    EngineLog log;
    f = nullptr;
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, leaking rbo"});
}

TEST(GPUResources, FramebufferThatDiesEmptyLogsNothingAndOneWithItsNameSaysSo) {
    EngineLog log;
    Ref<TVXFramebuffer> clean = TVXFramebufferCreate();
    clean = nullptr;
    EXPECT_TRUE(log.lines().empty());
    Ref<TVXFramebuffer> named = TVXFramebufferCreate();
    // A name is enough to count as a leak at death, even without attachments.
    TVXFramebufferSetFBO(named.get(), 3);
    named = nullptr;
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, leaking a framebuffer"});
}

TEST(GPUResources, ColourSlotKeysByIndex) {
    const char* expected[] = {"color-0", "color-1", "color-2", "color-3", "color-4", "color-5", "color-6", "color-7"};
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(TVXFrameBufferGetColorSlotKeyWithIndex(i), expected[i]);
    EXPECT_EQ(TVXFrameBufferGetColorSlotKeyWithIndex(7), kTVXFramebufferColorSlot7Key);
    EngineLog log;
    // 8 and -1 are the nearest indexes outside 0 to 7 on either side. Each returns null and logs
    // one message.
    EXPECT_EQ(TVXFrameBufferGetColorSlotKeyWithIndex(8), nullptr);
    EXPECT_EQ(TVXFrameBufferGetColorSlotKeyWithIndex(-1), nullptr);
    EXPECT_EQ(log.countContaining("TVXFrameBufferGetColorSlotKeyWithIndex index out of bounds"), 2u);
}

TEST(GPUResources, NullRecordsAreReportedByName) {
    EngineLog log;
    EXPECT_EQ(TVXBufferObjectGetBufferID(nullptr), 0u);
    EXPECT_EQ(TVXTextureGetID(nullptr), 0u);
    EXPECT_EQ(TVXTextureProxyGetSource(nullptr), nullptr);
    EXPECT_FALSE(TVXImageProxyIsOpaque(nullptr));
    EXPECT_EQ(TVXFramebufferGetFBO(nullptr), 0u);
    std::vector<std::string> names;
    // Keeps a line up to and including the closing bracket of the asserted name. If the separator
    // is missing, find returns npos, adding 1 wraps to 0, and the empty name fails the comparison.
    for (const std::string& line : log.lines()) names.push_back(line.substr(0, line.find(") - ") + 1));
    // The names must come in the order of the calls above, one for each null record.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "Kemova: error, Assertion failure (bufferObject)", "Kemova: error, Assertion failure (texture)",
                  "Kemova: error, Assertion failure (textureProxy)", "Kemova: error, Assertion failure (ImageProxy)",
                  "Kemova: error, Assertion failure (framebuffer)"}));
}
