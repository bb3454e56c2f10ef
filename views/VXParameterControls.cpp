/*
 * Implements the controls behind parameter editing: a multi-turn slider, a menu index transformer,
 * an image that keeps its source bytes, an image well and a table with a cancellable edit. The
 * slider keeps an unbounded real value beside the knob position and writes the real value to its
 * binding after user moves. The image well turns drags, pastes and chosen files into images
 * through the same data-image constructors. The table relies on a flag raised around the end of
 * editing, so the flag and the end-of-edit callback must stay in step.
 */
#include "views/VXParameterControls.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "graph/GFLog.h"
#include "image/VXProvider_Drawry.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/Ks/url/KsURL.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsOpenPanel.h"

// VXDataImage passes no factory: its constructor is protected and instances come from
// makeWithData.
KS_DEFINE_CLASS(VXCircularSlider, KsSlider, ksFactory<VXCircularSlider>())
KS_DEFINE_CLASS(VXIndexMenuValueTransformer, KsValueTransformer, ksFactory<VXIndexMenuValueTransformer>())
KS_DEFINE_CLASS(VXDataImage, KsImage, nullptr)
KS_DEFINE_CLASS(VXImageView, KsImageView, ksFactory<VXImageView>())

namespace {
// The knob position of a real value: r modulo s taken into [0, s).
double knobOf(double r, double s) {
    // fmod keeps the sign of r, so with a scale of 1 a real value of -0.25 gives -0.25 and is
    // moved up to 0.75.
    double m = std::fmod(r, s);
    if (m < 0) m += s;
    return m;
}

bool shiftHeld(const KsEvent* event) {
    // A null event happens when the knob is moved outside mouseDown and mouseDragged; the
    // application's current event then decides.
    if (!event) event = KsApplication::shared()->currentEvent();
    return event && (event->modifierFlags() & KsShiftKeyMask);
}
}  // namespace

// Circular slider

VXCircularSlider::VXCircularSlider(DyRect frame, double scale) : KsSlider(frame), scale_(scale) {
    setSliderType(KsSliderType::Circular);
    setControlSize(KsSmallControlSize);
    setMinValue(0);
    setMaxValue(scale);
    real_ = doubleValue();
    setDoubleValue(1);
}

VXCircularSlider::~VXCircularSlider() = default;

// Does not push to the binding, so a value arriving through setValueForBinding is not echoed back
// to its source.
void VXCircularSlider::setRealValue(double value) {
    real_ = value;
    KsSlider::setObjectValue(KsValue(knobOf(real_, scale_)));
}

void VXCircularSlider::setValueForBinding(const KsValue& value, const std::string& binding) {
    if (binding == "realValue")
        setRealValue(value.doubleValue());
    else
        KsSlider::setValueForBinding(value, binding);
}

// Moves real_ by the way from the old position m to the new position p. With scale 1, m = 0.9 and
// p = 0.1, d is -0.8, so m becomes -0.1 and real_ grows by 0.2: 2.9 goes to 3.1, not back to 2.1.
void VXCircularSlider::applyDelta(double p, double m, bool coarse) {
    double s = scale_;
    double d = p - m;
    // Passing the zero mark goes on to the neighbouring turn.
    if (d > s / 2)
        m += s;
    else if (d < -s / 2)
        m -= s;
    double delta = p - m;
    real_ += delta;
    // Adds whole turns on top of the fine move: a delta of 0.2 at scale 1 adds 5 turns. Moves
    // under 1/50 of a turn round to none. Since the extra is a multiple of the scale, the knob
    // position does not change.
    if (coarse) real_ += std::round(25 * delta / s) * s;
}

void VXCircularSlider::mouseDown(KsEvent* event) {
    // Held just for the base call, so that moveKnobTo can read Shift from this event; cleared
    // afterwards so that no pointer to a finished event stays behind.
    tracking_ = event;
    KsSlider::mouseDown(event);
    tracking_ = nullptr;
}

void VXCircularSlider::mouseDragged(KsEvent* event) {
    tracking_ = event;
    KsSlider::mouseDragged(event);
    tracking_ = nullptr;
}

void VXCircularSlider::moveKnobTo(double p) {
    // The old position is derived from real_, not read from the slider, and real_ must be updated
    // before it is pushed.
    applyDelta(p, knobOf(real_, scale_), shiftHeld(tracking_));
    KsSlider::setObjectValue(KsValue(p));
    pushValueForBinding(KsValue(real_), "realValue");
}

void VXCircularSlider::scrollWheel(KsEvent* event) {
    if (!isEnabled()) return KsSlider::scrollWheel(event);
    bool coarse = shiftHeld(event);
    // m0 keeps the sign of real_, while applyDelta gets the old position in knob range. For real_
    // = -0.25, scale 1 and deltaY 1, p is -0.24 and m is 0.75; the shorter way round then yields
    // the intended 0.01.
    double m0 = std::fmod(real_, scale_);
    double p = m0 + event->deltaY() / (coarse ? 10 : 100);
    applyDelta(p, m0 < 0 ? m0 + scale_ : m0, coarse);
    // p can lie outside the knob's range here, so the knob is set from the new real value instead.
    KsSlider::setObjectValue(KsValue(knobOf(real_, scale_)));
    pushValueForBinding(KsValue(real_), "realValue");
}

// Index menu transformer

VXIndexMenuValueTransformer::~VXIndexMenuValueTransformer() = default;

// Each separator at or before the running position pushes it one further, and the loop bound grows
// with it. With items A, -, B, index 1 meets the separator at 1 and becomes position 2. Negative
// values, which name no item, pass through unchanged.
KsValue VXIndexMenuValueTransformer::transformedValue(const KsValue& value) const {
    int64_t v = value.integerValue();
    if (v < 0) return value;
    for (size_t k = 0; k < items_.size() && static_cast<int64_t>(k) <= v; ++k)
        if (items_[k] == "-") ++v;
    return KsValue(v, KsNumberType::SInt64);
}

// Subtracts the separators before the position: with A, -, B, position 2 gives index 1. Positions
// past the end subtract all separators, and negative ones come back as they are.
KsValue VXIndexMenuValueTransformer::reverseTransformedValue(const KsValue& value) const {
    int64_t p = value.integerValue();
    size_t upTo = p < 0 ? 0 : std::min(static_cast<size_t>(p), items_.size());
    int64_t separators = std::count(items_.begin(), items_.begin() + static_cast<ptrdiff_t>(upTo), std::string("-"));
    return KsValue(p - separators, KsNumberType::SInt64);
}

// Data images

VXDataImage::~VXDataImage() = default;

// Decodes through KsImage, then carries the representations and the size over to a new object that
// also holds the bytes. The size is set explicitly so that it matches the decoded image's.
Ref<VXDataImage> VXDataImage::makeWithData(const KsBytes& data) {
    if (data.empty()) return nullptr;
    Ref<KsImage> decoded = KsImage::makeWithData(data);
    if (!decoded) return nullptr;
    Ref<VXDataImage> image = Ref<VXDataImage>::adopt(new VXDataImage());
    for (const auto& rep : decoded->representations()) image->addRepresentation(rep.get());
    image->setSize(decoded->size());
    image->data_ = data;
    return image;
}

Ref<VXDataImage> VXDataImage::makeWithFile(const std::string& path) {
    std::optional<KsBytes> bytes = KsFileManager::readFile(path);
    return bytes ? makeWithData(*bytes) : nullptr;
}

// Image views

bool VXIsImageFilePath(const std::string& path) {
    // A dot before the last slash belongs to a directory name: "/shots.v2/photo" has no extension.
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, hence the unsigned char. The extension is lowered
    // but the list is not, so its entries must be lower case and have no dot.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto& all = VXImageFileExtensions();
    return std::find(all.begin(), all.end(), ext) != all.end();
}

namespace {
// The path of a file URL on the pasteboard; empty for none or for a URL of another scheme, which
// is never fetched.
std::string fileURLPath(KsPasteboard* pasteboard) {
    std::optional<std::string> text = pasteboard->stringForType(KsPasteboardTypeURL);
    if (!text) return {};
    Ref<KsURL> url = KsURL::URLWithString(*text);
    if (!url || !url->isFileURL()) return {};
    return url->path();
}
}  // namespace

VXImageView::VXImageView(DyRect frame) : KsImageView(frame) {}
VXImageView::~VXImageView() = default;

// Judges by file name and by non-empty TIFF data without decoding, so newImageFromPasteboard can
// still return null after a true here. Of several file names just the first counts.
bool VXImageView::canCreateImageFromPasteboard(KsPasteboard* pasteboard) {
    if (!pasteboard) return false;
    std::string path = fileURLPath(pasteboard);
    if (!path.empty() && VXIsImageFilePath(path)) return true;
    std::vector<std::string> files = pasteboard->fileNames();
    if (!files.empty() && VXIsImageFilePath(files[0])) return true;
    const KsBytes* tiff = pasteboard->dataForType(KsPasteboardTypeTIFF);
    return tiff && !tiff->empty();
}

// Tries the file URL, then the first file name, then TIFF data. A source that is present but
// cannot be loaded falls through to the next, so an unreadable file can still be replaced by TIFF
// data on the same pasteboard.
Ref<KsImage> VXImageView::newImageFromPasteboard(KsPasteboard* pasteboard) {
    if (!pasteboard) return nullptr;
    std::string path = fileURLPath(pasteboard);
    if (!path.empty() && VXIsImageFilePath(path))
        if (Ref<VXDataImage> image = VXDataImage::makeWithFile(path)) return image;
    std::vector<std::string> files = pasteboard->fileNames();
    if (!files.empty() && VXIsImageFilePath(files[0]))
        if (Ref<VXDataImage> image = VXDataImage::makeWithFile(files[0])) return image;
    if (const KsBytes* tiff = pasteboard->dataForType(KsPasteboardTypeTIFF))
        if (Ref<VXDataImage> image = VXDataImage::makeWithData(*tiff)) return image;
    return nullptr;
}

Ref<KsImage> VXImageView::imageFromPasteboard(KsPasteboard* pasteboard) const {
    return newImageFromPasteboard(pasteboard);
}

uint64_t VXImageView::draggingEntered(KsDraggingInfo* info) {
    if (!isEditable() || !info) return KsDragOperationNone;
    // The source must permit a copy or a generic drag; an accepted drag is answered as a copy
    // either way.
    if (!(info->draggingSourceOperationMask() & (KsDragOperationCopy | KsDragOperationGeneric)))
        return KsDragOperationNone;
    return canCreateImageFromPasteboard(info->draggingPasteboard()) ? KsDragOperationCopy : KsDragOperationNone;
}

void VXImageView::resetImage() { userChangedImage(nullptr); }

void VXImageView::loadImage() {
    Ref<KsOpenPanel> panel = KsOpenPanel::openPanel();
    panel->setAllowsMultipleSelection(false);
    panel->setCanChooseDirectories(false);
    panel->setAllowedFileTypes(VXImageFileExtensions());
    // Cancelling, or confirming without a file, leaves the current image in place.
    if (panel->runModal() != KsModalResponseOK || panel->filenames().empty()) return;
    const std::string& path = panel->filenames()[0];
    Ref<VXDataImage> image = VXDataImage::makeWithFile(path);
    // A file that cannot be loaded is logged and the current image stays; going on would pass
    // null, which is how resetImage clears it.
    if (!image) {
        GFLog("%@: Cannot load image file at path: \"%@\"", this, path);
        return;
    }
    userChangedImage(image);
}

void VXImageView::mouseDown(KsEvent* event) {
    // Double clicks on an enabled view are consumed here; other clicks, and a null event, go to
    // the base class.
    if (event && event->clickCount() == 2 && isEnabled()) {
        if (event->modifierFlags() & KsAlternateKeyMask)
            resetImage();
        else
            loadImage();
        return;
    }
    KsImageView::mouseDown(event);
}

// Table views

KS_DEFINE_CLASS(VXTableView, KsTableView, ksFactory<VXTableView>())

VXTableView::~VXTableView() = default;

bool VXTableView::performAction(const std::string& selector, KsObject* sender) {
    if (selector != "cancelOperation:") return KsTableView::performAction(selector, sender);
    // Ending editing without a movement key, with the flag up, puts the cell's value back first.
    cancelEditing_ = true;
    // Giving up first responder ends the edit inside this call, so textDidEndEditing runs while
    // the flag is up. Lowering the flag afterwards keeps later edits from being reverted.
    if (window()) window()->makeFirstResponder(nullptr);
    cancelEditing_ = false;
    return true;
}

void VXTableView::textDidEndEditing(KsTextField* editor, int movement) {
    // The column check guards the index into tableColumns, as a negative column means that nothing
    // is being edited. The base class then ends the edit with the restored text instead of the
    // typed one.
    if (movement == KsOtherTextMovement && cancelEditing_ && editor && dataSource() && editedColumn() >= 0) {
        KsValue value = dataSource()->objectValueForTableColumn(
            this, tableColumns()[static_cast<size_t>(editedColumn())].identifier, editedRow());
        editor->setEditedText(value.isNull() ? std::string() : value.stringValue());
    }
    KsTableView::textDidEndEditing(editor, movement);
}
