/*
 * Shows an image and lets the user replace it by drag, cut, paste or delete. Those user changes
 * end in userChangedImage, which sets the image, writes it to the binding and sends the action;
 * setImage alone only stores and redraws. In a drag, draggingEntered and performDragOperation
 * merely answer, and concludeDragOperation changes the image. Incoming images come through
 * imageFromPasteboard, which a subclass can override to accept other data.
 */
#include "platform/KsApp/KsImageView.h"

#include <algorithm>

#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"

KS_DEFINE_CLASS(KsDraggingInfo, KsObject, nullptr)
KS_DEFINE_CLASS(KsImageView, KsControl, ksFactory<KsImageView>())

KsDraggingInfo::~KsDraggingInfo() = default;

KsImageView::KsImageView(DyRect frame) : KsControl(frame) {}
KsImageView::~KsImageView() = default;

void KsImageView::setImage(Ref<KsImage> image) {
    image_ = std::move(image);
    // Kept in step with image_, since userChangedImage hands value_ to the binding.
    value_ = image_ ? KsValue(image_) : KsValue();
    setNeedsDisplay(true);
}

// Goes through the virtual setImage, so a subclass's override sees values set this way too.
void KsImageView::setObjectValue(const KsValue& value) { setImage(Ref<KsImage>(value.getIfObject<KsImage>())); }

void KsImageView::setEditable(bool on) {
    editable_ = on;
    // URLs and file names are registered as well, but the base imageFromPasteboard reads TIFF
    // alone; taking the others is up to an override.
    if (on)
        registerForDraggedTypes({KsPasteboardTypeTIFF, KsPasteboardTypeURL, KsFilenamesPboardType});
    else
        registerForDraggedTypes({});
}

void KsImageView::setImageFrameStyle(KsImageFrameStyle style) {
    frameStyle_ = style;
    setNeedsDisplay(true);
}

void KsImageView::setEnabled(bool on) {
    KsControl::setEnabled(on);
    // Overwrites an earlier setEditable: for an enabled view that is read-only, call
    // setEditable(false) after setEnabled(true).
    setEditable(on);
}

Ref<KsImage> KsImageView::imageFromPasteboard(KsPasteboard* pasteboard) const {
    if (!pasteboard) return nullptr;
    const KsBytes* tiff = pasteboard->dataForType(KsPasteboardTypeTIFF);
    return tiff && !tiff->empty() ? KsImage::makeWithData(*tiff) : nullptr;
}

void KsImageView::userChangedImage(Ref<KsImage> image) {
    setImage(std::move(image));
    // Comes after setImage, which refreshes value_, and before the action, so the action is sent
    // with the new value already pushed.
    pushValueForBinding(value_, "value");
    sendAction();
}

uint64_t KsImageView::draggingEntered(KsDraggingInfo* info) {
    if (!editable_ || !info) return KsDragOperationNone;
    // A source that offers only a move (16) is refused; one that offers copy and link (3) passes.
    if (!(info->draggingSourceOperationMask() & (KsDragOperationCopy | KsDragOperationGeneric)))
        return KsDragOperationNone;
    // The image is decoded just to answer, and again on each draggingUpdated, whose default calls
    // this method.
    return imageFromPasteboard(info->draggingPasteboard()) ? KsDragOperationCopy : KsDragOperationNone;
}

bool KsImageView::performDragOperation(KsDraggingInfo* info) {
    return info && (info->draggingSourceOperationMask() & (KsDragOperationCopy | KsDragOperationGeneric));
}

void KsImageView::concludeDragOperation(KsDraggingInfo* info) {
    Ref<KsImage> image = info ? imageFromPasteboard(info->draggingPasteboard()) : nullptr;
    if (!image) {
        KsApplication::shared()->beep();
        return;
    }
    userChangedImage(std::move(image));
}

void KsImageView::copy() {
    if (!image_) return;
    // Encoded before the pasteboard is touched, so a failure leaves its contents as they were.
    KsBytes tiff = image_->TIFFRepresentation();
    if (tiff.empty()) {
        KsApplication::shared()->beep();
        return;
    }
    KsPasteboard* board = KsPasteboard::generalPasteboard();
    board->declareTypes({KsPasteboardTypeTIFF}, this);
    board->setData(std::move(tiff), KsPasteboardTypeTIFF);
}

void KsImageView::cut() {
    if (image_) {
        KsBytes tiff = image_->TIFFRepresentation();
        // Returning here keeps the image in the view when it could not be copied out.
        if (tiff.empty()) {
            KsApplication::shared()->beep();
            return;
        }
        KsPasteboard* board = KsPasteboard::generalPasteboard();
        board->declareTypes({KsPasteboardTypeTIFF}, this);
        board->setData(std::move(tiff), KsPasteboardTypeTIFF);
    }
    // Also reached without an image, so the binding is written and the action sent even then.
    userChangedImage(nullptr);
}

void KsImageView::paste() {
    Ref<KsImage> image = imageFromPasteboard(KsPasteboard::generalPasteboard());
    if (!image) {
        KsApplication::shared()->beep();
        return;
    }
    userChangedImage(std::move(image));
}

bool KsImageView::performAction(const std::string& selector, KsObject* sender) {
    // With cut, copy and paste disallowed, "delete:" goes to the base class as well. Otherwise
    // "copy:" works in a view that is not editable, while the other three need editable_.
    if (!cutCopyPaste_) return KsControl::performAction(selector, sender);
    if (selector == "copy:") {
        copy();
        return true;
    }
    if (selector == "cut:" && editable_) {
        cut();
        return true;
    }
    if (selector == "paste:" && editable_) {
        paste();
        return true;
    }
    if (selector == "delete:" && editable_) {
        userChangedImage(nullptr);
        return true;
    }
    return KsControl::performAction(selector, sender);
}

void KsImageView::drawRect(DyRect) {
    DyRect b = bounds();
    double inset = 0;
    if (frameStyle_ != KsImageFrameStyle::None) {
        ksdraw::fillRect(b, {0.93, 0.93, 0.93, 1});
        ksdraw::strokeRect(b, {0.45, 0.45, 0.45, 1});
        if (frameStyle_ == KsImageFrameStyle::Groove)
            ksdraw::strokeRect(DyRect{{b.origin.x + 2, b.origin.y + 2}, {b.size.width - 4, b.size.height - 4}},
                               {1, 1, 1, 1});
        // Room for the frame on each side, the same for every style but None.
        inset = 4;
    }
    if (!image_ || !image_->isValid()) return;
    DySize avail{b.size.width - 2 * inset, b.size.height - 2 * inset};
    DySize size = image_->size();
    // Guards the divisions below and stops when the frame leaves no room.
    if (size.width <= 0 || size.height <= 0 || avail.width <= 0 || avail.height <= 0) return;
    // In framed bounds of 108 by 58 the room is 100 by 50; a 200 by 200 image gets the scale 0.25,
    // is drawn 50 by 50 and starts 29 and 4 from the origin of the bounds.
    double scale = std::min({1.0, avail.width / size.width, avail.height / size.height});
    DySize drawn{size.width * scale, size.height * scale};
    DyRect r{{b.origin.x + (b.size.width - drawn.width) / 2, b.origin.y + (b.size.height - drawn.height) / 2}, drawn};
    // Null picks the representation for the image's own size, not for the scaled size drawn.
    Ref<DyImage> image = image_->createDyImageForProposedRect(nullptr);
    if (image) DyContextDrawImage(currentContext(), r, image.get());
}
