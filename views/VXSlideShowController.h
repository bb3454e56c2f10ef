#pragma once
// Feeds an image-list composition with images from a host's data source. The composition says
// through two outputs how many images it shows at a time and how many it has finished with; the
// controller loads images ahead of need (files on loader threads, at most two at once, other items
// at once) and publishes the next window as a structure with a one-frame signal once all of it is
// there. Everything but the file reads runs on the main thread: the host makes and releases the
// controller and calls willRenderPatch before and didRenderPatch after each frame there, and the
// main run loop delivers finished loads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class DyImageSource;
class VXBooleanPort;
class VXImage;
class VXIndexPort;
class VXPatch;
class VXStructurePort;

// One page of a PDF document, as a data source item. The document is opened through the
// image-file layer, so its page count and page sizes are held to that layer's limits.
class VX_EXPORT VXSlideShowPDFPage : public KsObject {
    KS_DECLARE_CLASS(VXSlideShowPDFPage)
public:
    VXSlideShowPDFPage(Ref<DyImageSource> document, size_t pageNumber);
    // Null when the bytes open as no PDF document.
    static Ref<VXSlideShowPDFPage> makeWithData(const KsBytes& data, size_t pageNumber);
    DyImageSource* document() const { return document_.get(); }
    // From 1.
    size_t pageNumber() const { return pageNumber_; }

protected:
    ~VXSlideShowPDFPage() override;

private:
    Ref<DyImageSource> document_;
    size_t pageNumber_;
};

class VX_EXPORT VXSlideShowDataSource {
public:
    virtual ~VXSlideShowDataSource();
    // Asked once, when the controller is made.
    virtual uint64_t numberOfSlideshowItems() = 0;
    // A file path string, a URL (KsURL; `file:` ones are read), a 2-D image (DyImage), a desktop
    // image (KsImage), a VXImage or a PDF page (VXSlideShowPDFPage). Anything else shows the
    // placeholder image.
    virtual KsValue slideshowItemAtIndex(uint64_t index) = 0;
    // Whether nameOfSlideshowItemAtIndex is to be asked at all.
    virtual bool respondsToNameOfSlideshowItem() const { return false; }
    virtual std::optional<std::string> nameOfSlideshowItemAtIndex(uint64_t) { return std::nullopt; }
    virtual void slideshowWillStart() {}
    virtual void slideshowDidStop() {}
};

class VX_EXPORT VXSlideShowController : public KsObject {
    KS_DECLARE_CLASS(VXSlideShowController)
public:
    // Raises "Argument "patch" cannot be null" or the same for "source", and "Inconsistent state"
    // when the patch lacks one of the four image-list ports. The source is not owned and must
    // outlive the controller.
    VXSlideShowController(VXPatch* patch, VXSlideShowDataSource* source);
    static Ref<VXSlideShowController> make(VXPatch* patch, VXSlideShowDataSource* source) {
        return makeRef<VXSlideShowController>(patch, source);
    }

    VXPatch* patch() const { return patch_.get(); }
    VXSlideShowDataSource* dataSource() const { return source_; }

    void willRenderPatch();
    void didRenderPatch();

    // The first item of the window last published, which grows without bound (items are taken
    // modulo their count), and the window's length.
    uint64_t imageLocation() const { return location_; }
    uint64_t imageLength() const { return length_; }
    // Loads started and not yet finished on the main thread.
    uint64_t pendingLoads() const { return pendingLoads_; }

    // The image shown for a missing, unreadable or undecodable item: one for the process. Raises
    // "Cannot load place holder image" when it cannot be made.
    static VXImage* placeholderImage();
    // Loader threads of all controllers whose body is running (never more than two per
    // controller).
    static uint64_t runningLoaderThreads();

protected:
    ~VXSlideShowController() override;

private:
    struct Load;
    struct Entry {
        enum class State { NotLoaded, Loading, Loaded } state = State::NotLoaded;
        KsValue structure;  // loaded: a VXStructure with "image" and, when there is one, "name"
    };

    uint64_t entryIndex(uint64_t i) const { return (location_ + swap_ + i) % count_; }
    void startLoading(uint64_t index, const KsValue& item, std::optional<std::string> name);
    void doneLoading(const Load& load);
    static KsValue loadedStructure(VXImage* image, const std::optional<std::string>& name);

    Ref<VXPatch> patch_;
    VXBooleanPort* signalPort_ = nullptr;
    VXStructurePort* structurePort_ = nullptr;
    VXIndexPort* countPort_ = nullptr;
    VXIndexPort* swapPort_ = nullptr;
    VXSlideShowDataSource* source_ = nullptr;
    bool hasNames_ = false;
    uint64_t count_ = 0;
    std::vector<Entry> cache_;
    uint64_t location_ = 0, length_ = 0;
    uint64_t swap_ = 0;
    bool updating_ = false;
    uint64_t pendingLoads_ = 0;
    // Cleared at teardown, so that a load finishing later finds no controller to hand its image to.
    std::shared_ptr<VXSlideShowController*> alive_ = std::make_shared<VXSlideShowController*>(this);
};
