#pragma once
// The controls parameter editing uses around the toolkit's own: a circular slider that counts
// turns, the transformer between an index and its pop-up position when the menu has separators,
// an image that keeps its file's bytes, and an image well that loads images from files, drags and
// the pasteboard (files only: nothing is fetched from the network).

#include <string>
#include <vector>

#include "platform/KsApp/KsImageView.h"
#include "platform/KsApp/KsTableView.h"

// A circular slider whose knob shows its real value modulo the scale; moving the knob past the
// zero mark goes on to the next turn. Its "realValue" binding carries the unbounded value.
class VXCircularSlider : public KsSlider {
    KS_DECLARE_CLASS(VXCircularSlider)
public:
    explicit VXCircularSlider(DyRect frame = DyRect{}, double scale = 1);
    static Ref<VXCircularSlider> make(DyRect frame, double scale = 1) {
        return makeRef<VXCircularSlider>(frame, scale);
    }

    double scale() const { return scale_; }
    double realValue() const { return real_; }
    // Sets the real value; the knob shows it modulo the scale.
    void setRealValue(double value);

    // The knob moved by the user to `p` (0 <= p < scale): the real value follows by the shorter
    // way round, a whole turn per 1/25 of a turn with Shift; written through "realValue".
    void moveKnobTo(double p) override;
    void mouseDown(KsEvent* event) override;
    void mouseDragged(KsEvent* event) override;
    void scrollWheel(KsEvent* event) override;

    std::vector<std::string> exposedBindings() const override { return {"realValue", "enabled"}; }
    void setValueForBinding(const KsValue& value, const std::string& binding) override;

protected:
    ~VXCircularSlider() override;

private:
    void applyDelta(double p, double m, bool coarse);
    double real_ = 0;
    double scale_ = 1;
    // The mouse event moving the knob, whose Shift key asks for whole turns.
    KsEvent* tracking_ = nullptr;
};

// Index (model) to pop-up position (view) for menus in which "-" stands for a separator.
class VXIndexMenuValueTransformer : public KsValueTransformer {
    KS_DECLARE_CLASS(VXIndexMenuValueTransformer)
public:
    explicit VXIndexMenuValueTransformer(std::vector<std::string> items = {}) : items_(std::move(items)) {}
    static Ref<VXIndexMenuValueTransformer> transformerWithItems(std::vector<std::string> items) {
        return makeRef<VXIndexMenuValueTransformer>(std::move(items));
    }
    const std::vector<std::string>& items() const { return items_; }
    KsValue transformedValue(const KsValue& value) const override;
    KsValue reverseTransformedValue(const KsValue& value) const override;

protected:
    ~VXIndexMenuValueTransformer() override;

private:
    std::vector<std::string> items_;
};

// An image made from image-file bytes that keeps a copy of them, so that the image can be handed
// on as the file's own bytes.
class VXDataImage : public KsImage {
    KS_DECLARE_CLASS(VXDataImage)
public:
    // Null when the data is empty or no readable image file (the image-file layer's limits apply).
    static Ref<VXDataImage> makeWithData(const KsBytes& data);
    // Null when the file cannot be read or is no image.
    static Ref<VXDataImage> makeWithFile(const std::string& path);
    const KsBytes& imageData() const { return data_; }

protected:
    VXDataImage() = default;
    ~VXDataImage() override;

private:
    KsBytes data_;
};

// The image well of image inputs. Option-double-click clears the image, a double click chooses a
// file through the open panel; drags and pastes take image files (file names, file URLs) and TIFF
// data. URLs of other schemes are refused: they are never fetched.
class VXImageView : public KsImageView {
    KS_DECLARE_CLASS(VXImageView)
public:
    explicit VXImageView(DyRect frame = DyRect{});
    static Ref<VXImageView> make(DyRect frame) { return makeRef<VXImageView>(frame); }

    void mouseDown(KsEvent* event) override;
    uint64_t draggingEntered(KsDraggingInfo* info) override;
    // Whether the pasteboard holds something this view would take.
    static bool canCreateImageFromPasteboard(KsPasteboard* pasteboard);
    static Ref<KsImage> newImageFromPasteboard(KsPasteboard* pasteboard);
    void resetImage();
    void loadImage();

protected:
    ~VXImageView() override;
    Ref<KsImage> imageFromPasteboard(KsPasteboard* pasteboard) const override;
};

// The image-file extensions drops, pastes and the open panel take.
bool VXIsImageFilePath(const std::string& path);

// A table view whose Escape key cancels an edit: the cell keeps the value it had.
class VXTableView : public KsTableView {
    KS_DECLARE_CLASS(VXTableView)
public:
    explicit VXTableView(DyRect frame = DyRect{}) : KsTableView(frame) {}
    static Ref<VXTableView> make(DyRect frame) { return makeRef<VXTableView>(frame); }
    bool performAction(const std::string& selector, KsObject* sender) override;
    void textDidEndEditing(KsTextField* editor, int movement) override;

protected:
    ~VXTableView() override;

private:
    bool cancelEditing_ = false;
};
