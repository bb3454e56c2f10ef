#pragma once
// Image views show an image scaled down to fit (never up), centred, in a frame style. An editable
// view takes images from drags and the general pasteboard; cut, copy and paste go through it when
// allowed. Drag destinations answer the operations below.

#include <string>

#include "platform/KsApp/KsControl.h"
#include "platform/KsApp/KsImage.h"
#include "platform/KsApp/KsPasteboard.h"

enum KsDragOperation : uint64_t {
    KsDragOperationNone = 0,
    KsDragOperationCopy = 1,
    KsDragOperationLink = 2,
    KsDragOperationGeneric = 4,
    KsDragOperationPrivate = 8,
    KsDragOperationMove = 16,
    KsDragOperationDelete = 32,
    KsDragOperationEvery = ~uint64_t(0),
};

// What a destination learns of a drag.
class KsDraggingInfo : public KsObject {
    KS_DECLARE_CLASS(KsDraggingInfo)
public:
    KsDraggingInfo(KsPasteboard* pasteboard, uint64_t sourceOperationMask, DyPoint location = {})
        : pasteboard_(pasteboard), mask_(sourceOperationMask), location_(location) {}
    KsPasteboard* draggingPasteboard() const { return pasteboard_; }
    uint64_t draggingSourceOperationMask() const { return mask_; }
    DyPoint draggingLocation() const { return location_; }
    // The image dragged: its bottom-left corner in the window's coordinates, and its size.
    DyPoint draggedImageLocation() const { return imageLocation_; }
    DySize draggedImageSize() const { return imageSize_; }
    void setDraggedImage(DyPoint location, DySize size) {
        imageLocation_ = location;
        imageSize_ = size;
    }

protected:
    ~KsDraggingInfo() override;

private:
    KsPasteboard* pasteboard_;
    uint64_t mask_;
    DyPoint location_;
    DyPoint imageLocation_{};
    DySize imageSize_{};
};

// What a view does as a drag destination; the answers are KsDragOperation values. By default
// nothing is taken.
class KsDraggingDestination {
public:
    virtual uint64_t draggingEntered(KsDraggingInfo*) { return KsDragOperationNone; }
    virtual uint64_t draggingUpdated(KsDraggingInfo* info) { return draggingEntered(info); }
    virtual void draggingExited(KsDraggingInfo*) {}
    virtual bool prepareForDragOperation(KsDraggingInfo*) { return true; }
    virtual bool performDragOperation(KsDraggingInfo*) { return false; }
    virtual void concludeDragOperation(KsDraggingInfo*) {}

protected:
    virtual ~KsDraggingDestination() = default;
};

enum class KsImageFrameStyle : int { None = 0, Photo = 1, GrayBezel = 2, Groove = 3, Button = 4 };

class KsImageView : public KsControl, public KsDraggingDestination {
    KS_DECLARE_CLASS(KsImageView)
public:
    explicit KsImageView(DyRect frame = DyRect{});
    static Ref<KsImageView> make(DyRect frame) { return makeRef<KsImageView>(frame); }

    KsImage* image() const { return image_.get(); }
    virtual void setImage(Ref<KsImage> image);
    // The value is the image (an object value), or null.
    void setObjectValue(const KsValue& value) override;
    bool isEditable() const { return editable_; }
    void setEditable(bool on);
    KsImageFrameStyle imageFrameStyle() const { return frameStyle_; }
    void setImageFrameStyle(KsImageFrameStyle style);
    bool allowsCutCopyPaste() const { return cutCopyPaste_; }
    void setAllowsCutCopyPaste(bool on) { cutCopyPaste_ = on; }
    // An image view's enabling also sets its editability, as the parameter rows expect.
    void setEnabled(bool on) override;

    // Drag destination. By default TIFF data on the pasteboard is taken.
    uint64_t draggingEntered(KsDraggingInfo* info) override;
    void draggingExited(KsDraggingInfo*) override {}
    bool prepareForDragOperation(KsDraggingInfo*) override { return true; }
    bool performDragOperation(KsDraggingInfo* info) override;
    void concludeDragOperation(KsDraggingInfo* info) override;
    // "copy:", "cut:", "paste:", "delete:".
    bool performAction(const std::string& selector, KsObject* sender) override;
    virtual void copy();
    virtual void cut();
    virtual void paste();

    void drawRect(DyRect dirty) override;
    std::string accessibilityRole() const override { return "AXImage"; }

protected:
    ~KsImageView() override;
    // The image a pasteboard gives; null when none.
    virtual Ref<KsImage> imageFromPasteboard(KsPasteboard* pasteboard) const;
    // The image changed by the user: set, written through "value", the action sent.
    void userChangedImage(Ref<KsImage> image);

private:
    Ref<KsImage> image_;
    bool editable_ = false;
    bool cutCopyPaste_ = true;
    KsImageFrameStyle frameStyle_ = KsImageFrameStyle::None;
};
