/*
 * Runs an image-list composition through its patch's four root ports, around each frame. After a
 * frame, didRenderPatch reads how many images the composition wants and how many it has finished
 * with, then fills the cache for that window and the one after it. Files go to startLoading on a
 * detached thread and come back through doneLoading on the main thread; other items are converted
 * at once. Before a frame, willRenderPatch publishes the window if it is due and fully loaded, and
 * lowers the signal otherwise. Both methods find entries through entryIndex, so location_, swap_
 * and count_ must agree between them.
 */
#include "views/VXSlideShowController.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "graph/GFException.h"
#include "graph/GFGraph.h"
#include "image/VXImage.h"
#include "image/VXProvider_Drawry.h"
#include "platform/Dy/DyColorSpace.h"
#include "platform/Dy/DyImage.h"
#include "platform/Dy/DyImageSource.h"
#include "platform/Ks/core/KsException.h"
#include "platform/Ks/runloop/KsRunLoop.h"
#include "platform/Ks/runloop/KsThread.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/KsApp/KsImage.h"
#include "render/VXRootPorts.h"
#include "runtime/VXCompositionRepository.h"
#include "runtime/VXObjectPorts.h"
#include "runtime/VXPatch.h"
#include "runtime/VXScalarPorts.h"
#include "runtime/VXStructure.h"

KS_DEFINE_CLASS(VXSlideShowPDFPage, KsObject, nullptr)

VXSlideShowPDFPage::VXSlideShowPDFPage(Ref<DyImageSource> document, size_t pageNumber)
    : document_(std::move(document)), pageNumber_(pageNumber) {}

VXSlideShowPDFPage::~VXSlideShowPDFPage() = default;

KS_DEFINE_CLASS(VXSlideShowController, KsObject, nullptr)

namespace {

// Counted per controller through pendingLoads_, whereas runningLoaders counts for the whole
// process: two controllers can have four loader threads between them.
constexpr uint64_t kMaxPendingLoads = 2;
std::atomic<uint64_t> runningLoaders{0};

// Loader threads are detached: a process that exits while one still decodes waits for it, so that
// no load runs on into the destruction of what it uses.
void waitForLoadersAtExit() {
    // Registered at the first load, after a constructor has already created the placeholder's
    // static. Exit handlers run in reverse order, so the wait comes before that image is
    // destroyed.
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            // The wait has an end: 10000 sleeps of at least 1 ms, so some ten seconds or more,
            // after which exit goes on even if a load is stuck.
            for (int i = 0; i < 10000 && runningLoaders.load() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
}

// An image for a file name, a 2-D image or a page: decoded through the image-file layer, whose
// limits on bytes, sides, pixels and pages hold; null when it does not decode.
Ref<VXImage> imageFromSource(const DyImageSource* source, size_t index) {
    // Covers a file that would not open (null source) as well as a page past the end, so callers
    // need not check either.
    if (!source || index >= DyImageSourceGetCount(source)) return nullptr;
    Ref<DyImage> decoded = DyImageSourceCreateImageAtIndex(source, index);
    return decoded ? VXImageCreateWithDyImage(decoded.get(), nullptr) : nullptr;
}

// Null means "show the placeholder" to the caller. Paths and URLs are not handled here;
// didRenderPatch takes them out first and gives them to a loader.
Ref<VXImage> imageFromItem(const KsValue& item) {
    KsObject* object = item.getIfObject();
    if (!object) return nullptr;
    if (auto* image = ksCast<VXImage>(object)) return Ref(image);
    if (auto* image = ksCast<DyImage>(object)) return VXImageCreateWithDyImage(image, nullptr);
    if (auto* image = ksCast<KsImage>(object)) {
        if (!image->isValid()) return nullptr;
        Ref<DyImage> best = image->createDyImageForProposedRect(nullptr);
        return best ? VXImageCreateWithDyImage(best.get(), nullptr) : nullptr;
    }
    if (auto* page = ksCast<VXSlideShowPDFPage>(object)) {
        // Page numbers count from 1 and source indices from 0: page 3 is read at index 2. Page 0
        // has to be refused here, since 0 - 1 would wrap round to the largest size_t.
        if (page->pageNumber() == 0 || !page->document() ||
            DyImageSourceGetType(page->document()) != std::string_view(kDyImageTypePDF))
            return nullptr;
        return imageFromSource(page->document(), page->pageNumber() - 1);
    }
    return nullptr;
}

// A grey picture with a darker frame: always at hand, so the show never depends on an icon theme
// being installed.
Ref<VXImage> makePlaceholder() {
    constexpr size_t kSide = 64;
    // Four bytes a pixel, 64 * 64 * 4 = 16384 in all, with rows of 256 bytes and no padding; the
    // DyImageCreate call below must describe the same layout.
    KsBytes pixels(kSide * kSide * 4);
    uint8_t* p = pixels.data();
    for (size_t y = 0; y < kSide; ++y)
        for (size_t x = 0; x < kSide; ++x) {
            // The frame is 4 pixels wide on each side: x = 3 is still frame, x = 4 is the first
            // inner column, and x = 60 is frame again.
            bool frame = x < 4 || y < 4 || x >= kSide - 4 || y >= kSide - 4;
            uint8_t v = frame ? 96 : 192;
            uint8_t* px = p + (y * kSide + x) * 4;
            px[0] = px[1] = px[2] = v;
            // With full alpha, premultiplied and plain colour are the same bytes, so the greys
            // need no scaling.
            px[3] = 255;
        }
    Ref<DyColorSpace> space = DyColorSpaceCreateDeviceRGB();
    Ref<DyImage> image =
        DyImageCreate(kSide, kSide, 8, 32, kSide * 4, space.get(), kDyImageAlphaPremultipliedLast, std::move(pixels));
    return image ? VXImageCreateWithDyImage(image.get(), nullptr) : nullptr;
}

std::string nameFromURL(const KsURL* url) {
    std::string name = url->lastPathComponent();
    size_t dot = name.rfind('.');
    // Only the last extension goes: "beach.jpg" gives "beach" and "a.tar.gz" gives "a.tar". A name
    // whose only dot comes first, such as ".cover", is kept whole rather than made empty.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace

Ref<VXSlideShowPDFPage> VXSlideShowPDFPage::makeWithData(const KsBytes& data, size_t pageNumber) {
    Ref<DyImageSource> source = DyImageSourceCreateWithData(data);
    // The page number is not checked here; a page that does not exist shows up as the placeholder
    // when the item is converted.
    if (!source || DyImageSourceGetType(source.get()) != std::string_view(kDyImageTypePDF)) return nullptr;
    return makeRef<VXSlideShowPDFPage>(std::move(source), pageNumber);
}

VXSlideShowDataSource::~VXSlideShowDataSource() = default;

// What a loader thread works on: it reads and writes only this, and hands it back to the main
// thread when done.
struct VXSlideShowController::Load {
    uint64_t index = 0;
    Ref<KsURL> url;
    std::optional<std::string> name;
    Ref<VXImage> image;
};

VXImage* VXSlideShowController::placeholderImage() {
    static std::once_flag once;
    static Ref<VXImage> image;
    // The constructor calls this first on the main thread, so a loader thread that needs the
    // placeholder later finds it made.
    std::call_once(once, [] { image = makePlaceholder(); });
    if (!image) GFException(KsInternalInconsistencyException, "Cannot load place holder image");
    return image.get();
}

uint64_t VXSlideShowController::runningLoaderThreads() { return runningLoaders.load(); }

VXSlideShowController::VXSlideShowController(VXPatch* patch, VXSlideShowDataSource* source) {
    if (!patch)
        GFThrowException(GFReceiver::instanceOf("VXSlideShowController"),
                         "initWithPatch:dataSource:", KsGenericException, "Argument \"%s\" cannot be null", "patch");
    if (!source)
        GFThrowException(GFReceiver::instanceOf("VXSlideShowController"),
                         "initWithPatch:dataSource:", KsGenericException, "Argument \"%s\" cannot be null", "source");
    // The casts make the class part of the check: a port with the right key but another class
    // counts as missing and raises below.
    signalPort_ = ksCast<VXBooleanPort>(VXRootPortForKey(patch, VXCompositionInputImageSignalKey, true));
    structurePort_ = ksCast<VXStructurePort>(VXRootPortForKey(patch, VXCompositionInputImageListKey, true));
    countPort_ = ksCast<VXIndexPort>(VXRootPortForKey(patch, VXCompositionOutputTotalImageCountKey, false));
    swapPort_ = ksCast<VXIndexPort>(VXRootPortForKey(patch, VXCompositionOutputRefreshImageCountKey, false));
    if (!signalPort_ || !structurePort_ || !countPort_ || !swapPort_)
        GFException(KsInternalInconsistencyException, "Inconsistent state");
    patch_ = Ref(patch);
    source_ = source;
    hasNames_ = source->respondsToNameOfSlideshowItem();
    // Called before the count is asked for, so a source may build its list of items here.
    source_->slideshowWillStart();
    // The count is fixed from here on. cache_ is never resized, so an index held by a running load
    // stays valid.
    count_ = source_->numberOfSlideshowItems();
    cache_.resize(count_);
    placeholderImage();
}

// alive_ is cleared first. Finished loads test it on the main thread, where this runs too, so a
// load is either delivered before teardown or dropped. The list and the signal are then reset,
// leaving the patch without this show's images.
VXSlideShowController::~VXSlideShowController() {
    *alive_ = nullptr;
    source_->slideshowDidStop();
    GFGraphLockScope lock(patch_.get());
    structurePort_->setStructureValue(KsValue());
    signalPort_->setBooleanValue(false);
}

KsValue VXSlideShowController::loadedStructure(VXImage* image, const std::optional<std::string>& name) {
    // Members and keys alternate, value first: {image, "image", name, "name"}. Without a name the
    // structure has no "name" member at all, rather than an empty one.
    KsArray membersAndKeys{KsValue(Ref(image)), "image"};
    if (name) {
        membersAndKeys.push_back(*name);
        membersAndKeys.push_back("name");
    }
    return KsValue(VXStructure::makeWithMembersAndKeys(membersAndKeys));
}

void VXSlideShowController::didRenderPatch() {
    // An empty show does nothing; this also keeps entryIndex from taking a remainder by 0.
    if (count_ == 0) return;
    uint64_t wanted, swap;
    {
        // The graph is locked only while the two outputs are read; the data source's methods below
        // run without the lock.
        GFGraphLockScope lock(patch_.get());
        wanted = countPort_->indexValue();
        swap = swapPort_->indexValue();
    }
    bool changed = false;
    if (wanted != length_) {
        length_ = wanted;
        changed = true;
    }
    if (swap != swap_) {
        swap_ = swap;
        // A return to 0 is recorded but asks for no update, since nothing new has been finished
        // with.
        if (swap != 0) changed = true;
    }
    // The window to publish and the one after it, so that the next one is read while this shows.
    for (uint64_t i = 0; i < 2 * length_; ++i) {
        // With 5 items, location 4 and a length of 3, i = 0 to 5 visits 4, 0, 1, 2, 3, 4. An entry
        // met twice is already Loading or Loaded the second time, so it is not loaded again.
        uint64_t index = entryIndex(i);
        Entry& entry = cache_[index];
        if (entry.state == Entry::State::Loaded) continue;
        if (entry.state == Entry::State::Loading) {
            // A window entry still on its way keeps the update due, so willRenderPatch tries again
            // in a later frame.
            if (i < length_) changed = true;
            continue;
        }
        KsValue item = source_->slideshowItemAtIndex(index);
        Ref<KsURL> url;
        if (const std::string* path = item.getIfString())
            url = KsURL::fileURLWithPath(*path);
        else if (auto* given = item.getIfObject<KsURL>())
            url = Ref(given);
        // The entry stays NotLoaded, and its item is asked for again after the next frame. Entries
        // behind it wait as well, so loads start in window order.
        if (url && pendingLoads_ >= kMaxPendingLoads) break;
        std::optional<std::string> name = hasNames_ ? source_->nameOfSlideshowItemAtIndex(index) : std::nullopt;
        if (url) {
            // Must be set before the call: if no thread starts, startLoading finishes the entry
            // itself, and setting the state afterwards would undo its Loaded.
            entry.state = Entry::State::Loading;
            startLoading(index, KsValue(url), std::move(name));
            if (i < length_) changed = true;
            continue;
        }
        Ref<VXImage> image = imageFromItem(item);
        entry.structure = loadedStructure(image ? image.get() : placeholderImage(), name);
        entry.state = Entry::State::Loaded;
    }
    // Only set here, never cleared; willRenderPatch clears it once the window has been published.
    if (changed) updating_ = true;
}

void VXSlideShowController::willRenderPatch() {
    if (count_ == 0) return;
    GFGraphLockScope lock(patch_.get());
    if (!updating_) {
        // Ends the signal one frame after it was raised.
        signalPort_->setBooleanValue(false);
        return;
    }
    KsArray members;
    for (uint64_t i = 0; i < length_; ++i) {
        const Entry& entry = cache_[entryIndex(i)];
        // Half a window is never published: the composition keeps the previous list, and updating_
        // stays set for the next try.
        if (entry.state != Entry::State::Loaded) {
            signalPort_->setBooleanValue(false);
            return;
        }
        members.push_back(entry.structure);
    }
    updating_ = false;
    // Moves the pending advance into the location. entryIndex uses their sum, so the same entries
    // are addressed before and after: 0 + 3 becomes 3 + 0.
    location_ += swap_;
    swap_ = 0;
    // List and signal change under one lock, with the list first, so whoever sees the signal
    // raised finds the new list in place.
    structurePort_->setStructureValue(KsValue(VXStructure::makeWithMembers(members)));
    signalPort_->setBooleanValue(true);
}

void VXSlideShowController::startLoading(uint64_t index, const KsValue& item, std::optional<std::string> name) {
    auto load = std::make_shared<Load>();
    load->index = index;
    load->url = Ref(item.getIfObject<KsURL>());
    load->name = std::move(name);
    // Loads do not keep the controller: one finished after teardown is dropped on the main thread.
    std::shared_ptr<VXSlideShowController*> alive = alive_;
    ++pendingLoads_;
    waitForLoadersAtExit();
    // Counted before the thread exists, so the wait at exit also covers one that has not begun
    // running; a failed start takes it back.
    ++runningLoaders;
    bool started = KsThread::detach("VXSlideShowLoad", KsThreadPriority::Normal, [load, alive] {
        Ref<DyImageSource> source = DyImageSourceCreateWithURL(load->url.get());
        load->image = imageFromSource(source.get(), 0);
        // The source's own name wins. The file name is used only for an image that decoded, so a
        // placeholder never carries the name of the file it stands in for.
        if (load->image && !load->name) load->name = nameFromURL(load->url.get());
        if (!load->image) load->image = Ref(placeholderImage());
        KsRunLoop::performOnMainThread(
            [load, alive] {
                if (*alive) (*alive)->doneLoading(*load);
            },
            false);
        --runningLoaders;
    });
    if (!started) {
        --runningLoaders;
        // No thread to be had: the item shows the placeholder rather than waiting for ever.
        load->image = Ref(placeholderImage());
        doneLoading(*load);
    }
}

// Main thread only, as cache_ and pendingLoads_ have no lock. Each startLoading is matched by one
// call here, which frees a place for the next file.
void VXSlideShowController::doneLoading(const Load& load) {
    Entry& entry = cache_[load.index];
    entry.structure = loadedStructure(load.image.get(), load.name);
    entry.state = Entry::State::Loaded;
    --pendingLoads_;
}
