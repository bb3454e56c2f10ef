/*
 * Implements a set of small settings panels, each tied to one kind of patch. A builder makes the
 * controls, stores them in the panel's fields and connects them to selectors; setupViewForPatch
 * then copies the patch's values into the controls, and performPanelAction copies a changed
 * control back. Menus and text fields are refilled from the patch after a write, so they show the
 * value it kept, while checkboxes are left as clicked. Where the patch is missing or of another
 * type, known actions are still reported as performed but change nothing.
 */
#include "editor/panels/VXSmallPanels.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "image/VXPixelFormat.h"
#include "patches/services/VXAhoyraServices.h"
#include "patches/services/VXFileListPatches.h"
#include "patches/services/VXScreenInfo.h"
#include "patches/visual/VXBillboard.h"
#include "patches/visual/VXClear.h"
#include "patches/visual/VXFlameImage.h"
#include "patches/visual/VXImageAccumulator.h"
#include "patches/visual/VXImageDownloader.h"
#include "patches/visual/VXParticleSystem.h"
#include "patches/visual/VXPlasmaImage.h"
#include "patches/visual/VXPsychedelic.h"
#include "patches/visual/VXRenderInImage.h"
#include "patches/visual/VXSolids.h"
#include "platform/Fm/FmFormat.h"

VX_DEFINE_SETTINGS_PANEL(VXDirectoryScannerUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXClearUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXPsychedelicUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXAhoyraServicesUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXParticleSystemUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXScreenInfoUI, VXSettingsPanel)
KS_DEFINE_CLASS(VXGeneratorSizeUI, VXSettingsPanel, nullptr)
VXGeneratorSizeUI::~VXGeneratorSizeUI() = default;
// This panel and the flame one add no behaviour here: fields, set-up and action come from
// VXGeneratorSizeUI, which works on the VXGeneratorImage type.
VX_DEFINE_SETTINGS_PANEL(VXPlasmaImageUI, VXGeneratorSizeUI)
VX_DEFINE_SETTINGS_PANEL(VXFlameImageUI, VXGeneratorSizeUI)
VX_DEFINE_SETTINGS_PANEL(VXImageDownloaderUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXImageAccumulatorUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXBillboardUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXRenderInImageUI, VXSettingsPanel)
VX_DEFINE_SETTINGS_PANEL(VXQuadricUI, VXSettingsPanel)

namespace {
using namespace vxpanel;

constexpr double kWidth = 300;

// Gives the panel's patch as type P, or null when there is no patch or it is of another type;
// callers test the result before use.
template <class P>
P* as(VXInspector* panel) {
    return dynamic_cast<P*>(panel->patch());
}

// A field's integer, negative values read as 0 (the patches take unsigned counts).
uint64_t unsignedValue(const KsTextField* field) {
    int64_t v = field->integerValue();
    // The sign is tested before the cast, since -1 cast directly would become the largest 64-bit
    // count.
    return v < 0 ? 0 : static_cast<uint64_t>(v);
}

// The order of the file types matters: the item index is passed to the patch as its file mode, so
// Images is 0, Movies 1 and All Files 2.
void buildDirectoryScanner(VXDirectoryScannerUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 80);
    label(v.get(), DyRect{{10, 46}, {90, 18}}, "File types:");
    o.typeMenu = popUp(v.get(), DyRect{{100, 44}, {180, 22}}, {"Images", "Movies", "All Files"});
    o.recursiveButton = checkBox(v.get(), DyRect{{10, 12}, {200, 18}}, "Scan subfolders");
    o.connect(o.typeMenu.get(), "updateType:");
    o.connect(o.recursiveButton.get(), "updateRecursive:");
    o.setView(v.get());
    contents.add(v);
}

// Both boxes send the same selector, and the action reads both of them, so it need not know which
// was clicked.
void buildClear(VXClearUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 70);
    o.colorButton = checkBox(v.get(), DyRect{{10, 38}, {200, 18}}, "Clear color buffer");
    o.depthButton = checkBox(v.get(), DyRect{{10, 12}, {200, 18}}, "Clear depth buffer");
    o.connect(o.colorButton.get(), "update:");
    o.connect(o.depthButton.get(), "update:");
    o.setView(v.get());
    contents.add(v);
}

void buildPsychedelic(VXPsychedelicUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 44);
    o.depthButton = checkBox(v.get(), DyRect{{10, 12}, {200, 18}}, "Clear depth buffer");
    o.connect(o.depthButton.get(), "update:");
    o.setView(v.get());
    contents.add(v);
}

void buildAhoyraServices(VXAhoyraServicesUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 50);
    label(v.get(), DyRect{{10, 16}, {90, 18}}, "Service type:");
    // Despite the field's name this is a plain text field, so any service type can be typed.
    o.typeComboBox = field(v.get(), DyRect{{100, 14}, {180, 22}});
    o.connect(o.typeComboBox.get(), "updateType:");
    o.setView(v.get());
    contents.add(v);
}

void buildParticleSystem(VXParticleSystemUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 50);
    label(v.get(), DyRect{{10, 16}, {120, 18}}, "Start-up delay (s):");
    o.delayField = field(v.get(), DyRect{{140, 14}, {80, 22}});
    o.connect(o.delayField.get(), "updateDelay:");
    o.setView(v.get());
    contents.add(v);
}

void buildScreenInfo(VXScreenInfoUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 44);
    // Worded the opposite way from the patch's clean-aperture flag; set-up and action both invert
    // it.
    o.fullButton = checkBox(v.get(), DyRect{{10, 12}, {240, 18}}, "Full aperture");
    o.connect(o.fullButton.get(), "update:");
    o.setView(v.get());
    contents.add(v);
}

// Builds the interface for both generator panels. Either field sends "updateSize:", which submits
// width and height together.
void buildGeneratorSize(VXGeneratorSizeUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 76);
    label(v.get(), DyRect{{10, 42}, {60, 18}}, "Width:");
    o.widthField = field(v.get(), DyRect{{80, 40}, {80, 22}});
    label(v.get(), DyRect{{10, 12}, {60, 18}}, "Height:");
    o.heightField = field(v.get(), DyRect{{80, 10}, {80, 22}});
    o.connect(o.widthField.get(), "updateSize:");
    o.connect(o.heightField.get(), "updateSize:");
    o.setView(v.get());
    contents.add(v);
}

void buildImageDownloader(VXImageDownloaderUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 76);
    label(v.get(), DyRect{{10, 42}, {120, 18}}, "Cache size (MB):");
    o.cacheSize = field(v.get(), DyRect{{140, 40}, {80, 22}});
    o.syncButton = checkBox(v.get(), DyRect{{10, 12}, {240, 18}}, "Synchronous download");
    o.connect(o.cacheSize.get(), "updateCache:");
    o.connect(o.syncButton.get(), "updateSync:");
    o.setView(v.get());
    contents.add(v);
}

// Both format menus: item 0 the default, then a separator, then three formats.
const std::vector<std::string> kFormatTitles{"Default", "", "ARGB8", "RGBA16", "RGBAf"};

void buildImageAccumulator(VXImageAccumulatorUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 76);
    label(v.get(), DyRect{{10, 44}, {60, 18}}, "Format:");
    o.formatMenu = popUp(v.get(), DyRect{{80, 42}, {160, 22}}, kFormatTitles);
    o.continuousButton = checkBox(v.get(), DyRect{{10, 12}, {240, 18}}, "Continuous accumulation");
    o.connect(o.formatMenu.get(), "updateFormat:");
    o.connect(o.continuousButton.get(), "updateContinuous:");
    o.setView(v.get());
    contents.add(v);
}

void buildBillboard(VXBillboardUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 50);
    label(v.get(), DyRect{{10, 16}, {60, 18}}, "Size:");
    // The item index is the patch's size mode, from 0 for "Real size" to 3 for "Auto height", so
    // the titles cannot be reordered alone.
    o.scaleMenu = popUp(v.get(), DyRect{{80, 14}, {180, 22}}, {"Real size", "Custom", "Auto width", "Auto height"});
    o.connect(o.scaleMenu.get(), "updateScale:");
    o.setView(v.get());
    contents.add(v);
}

void buildRenderInImage(VXRenderInImageUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 100);
    label(v.get(), DyRect{{10, 68}, {60, 18}}, "Format:");
    o.formatMenu = popUp(v.get(), DyRect{{80, 66}, {160, 22}}, kFormatTitles);
    o.depthButton = checkBox(v.get(), DyRect{{10, 38}, {240, 18}}, "No depth buffer");
    // Worded the opposite way from the patch's noFeedback flag, unlike the depth box above, which
    // matches its flag directly.
    o.feedbackButton = checkBox(v.get(), DyRect{{10, 12}, {240, 18}}, "Allow feedback");
    o.connect(o.formatMenu.get(), "updateFormat:");
    o.connect(o.depthButton.get(), "updateDepth:");
    o.connect(o.feedbackButton.get(), "updateFeedback:");
    o.setView(v.get());
    contents.add(v);
}

void buildQuadric(VXQuadricUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(kWidth, 76);
    label(v.get(), DyRect{{10, 42}, {60, 18}}, "Slices:");
    o.slicesField = field(v.get(), DyRect{{80, 40}, {80, 22}});
    label(v.get(), DyRect{{10, 12}, {60, 18}}, "Stacks:");
    o.stacksField = field(v.get(), DyRect{{80, 10}, {80, 22}});
    o.connect(o.slicesField.get(), "update:");
    o.connect(o.stacksField.get(), "update:");
    o.setView(v.get());
    contents.add(v);
}

// Owner is the type the builder takes; the name is the key under which the interface is
// registered.
template <class Owner>
void registerPanel(const char* name, void (*build)(Owner&, KsInterfaceContents&)) {
    KsInterfaceRegistry::registerInterfaceFor<Owner>(name, build);
}

void registerInterfaces() {
    registerPanel<VXDirectoryScannerUI>("VXDirectoryScannerUI", &buildDirectoryScanner);
    registerPanel<VXClearUI>("VXClearUI", &buildClear);
    registerPanel<VXPsychedelicUI>("VXPsychedelicUI", &buildPsychedelic);
    registerPanel<VXAhoyraServicesUI>("VXAhoyraServicesUI", &buildAhoyraServices);
    registerPanel<VXParticleSystemUI>("VXParticleSystemUI", &buildParticleSystem);
    registerPanel<VXScreenInfoUI>("VXScreenInfoUI", &buildScreenInfo);
    // Two names share one builder. The owner type is the common base class, since the builder
    // touches only the fields declared there.
    registerPanel<VXGeneratorSizeUI>("VXPlasmaImageUI", &buildGeneratorSize);
    registerPanel<VXGeneratorSizeUI>("VXFlameImageUI", &buildGeneratorSize);
    registerPanel<VXImageDownloaderUI>("VXImageDownloaderUI", &buildImageDownloader);
    registerPanel<VXImageAccumulatorUI>("VXImageAccumulatorUI", &buildImageAccumulator);
    registerPanel<VXBillboardUI>("VXBillboardUI", &buildBillboard);
    registerPanel<VXRenderInImageUI>("VXRenderInImageUI", &buildRenderInImage);
    registerPanel<VXQuadricUI>("VXQuadricUI", &buildQuadric);
}
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

// ---- directory scanner ----

void VXDirectoryScannerUI::setupViewForPatch(VXPatch* patch) {
    // The base call comes first in these set-up methods, because as<>() looks at the panel's
    // patch() and not at the argument.
    VXSettingsPanel::setupViewForPatch(patch);
    if (auto* p = as<VXDirectoryScanner>(this)) {
        recursiveButton->setState(p->recursive() ? 1 : 0);
        typeMenu->selectItemAtIndex(p->fileMode());
    }
}

// Returns false only for an unknown selector; a known one counts as performed even with no patch
// to change.
bool VXDirectoryScannerUI::performPanelAction(const std::string& selector, KsObject*) {
    auto* p = as<VXDirectoryScanner>(this);
    if (selector == "updateRecursive:") {
        if (p) p->setRecursive(isOn(recursiveButton.get()));
    } else if (selector == "updateType:") {
        if (p) {
            p->setFileMode(static_cast<int32_t>(typeMenu->indexOfSelectedItem()));
            // Shows the mode the patch now has, which need not be the one just chosen if the
            // setter adjusts it.
            typeMenu->selectItemAtIndex(p->fileMode());
        }
    } else {
        return false;
    }
    return true;
}

// ---- clear and psychedelic ----

void VXClearUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (auto* p = as<VXClear>(this)) {
        colorButton->setState(p->clearsColorBuffer() ? 1 : 0);
        depthButton->setState(p->clearsDepthBuffer() ? 1 : 0);
    }
}

// Writes both flags on each click; the box that was not clicked just sends its present value
// again.
bool VXClearUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "update:") return false;
    if (auto* p = as<VXClear>(this)) {
        p->setClearsColorBuffer(isOn(colorButton.get()));
        p->setClearsDepthBuffer(isOn(depthButton.get()));
    }
    return true;
}

void VXPsychedelicUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (auto* p = as<VXPsychedelic>(this)) depthButton->setState(p->clearsDepthBuffer() ? 1 : 0);
}

bool VXPsychedelicUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "update:") return false;
    if (auto* p = as<VXPsychedelic>(this)) p->setClearsDepthBuffer(isOn(depthButton.get()));
    return true;
}

// ---- service discovery ----

void VXAhoyraServicesUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (auto* p = as<VXAhoyraServices>(this)) typeComboBox->setStringValue(p->serviceType());
}

bool VXAhoyraServicesUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "updateType:") return false;
    if (auto* p = as<VXAhoyraServices>(this)) {
        p->setServiceType(typeComboBox->stringValue());
        // Puts the patch's own form of the service type back in the field, in case the setter
        // changed or refused the text.
        typeComboBox->setStringValue(p->serviceType());
    }
    return true;
}

// ---- particle system ----

void VXParticleSystemUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (auto* p = as<VXParticleSystem>(this)) delayField->setDoubleValue(p->startUpDelay());
}

bool VXParticleSystemUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "updateDelay:") return false;
    if (auto* p = as<VXParticleSystem>(this)) {
        p->setStartUpDelay(delayField->doubleValue());
        // Replaces the typed text with the delay the patch holds, so text that does not read as a
        // number does not linger.
        delayField->setDoubleValue(p->startUpDelay());
    }
    return true;
}

// ---- screen information ----

void VXScreenInfoUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    // The box is on when the clean aperture is not used.
    if (auto* p = as<VXScreenInfo>(this)) fullButton->setState(p->useCleanAperture() ? 0 : 1);
}

bool VXScreenInfoUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "update:") return false;
    if (auto* p = as<VXScreenInfo>(this)) p->setUseCleanAperture(!isOn(fullButton.get()));
    return true;
}

// ---- generator images ----

void VXGeneratorSizeUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    showSize();
}

// Used at set-up and again after an edit, so both fields end up with the patch's real size.
// Without a generator patch the fields keep their text.
void VXGeneratorSizeUI::showSize() {
    if (auto* p = as<VXGeneratorImage>(this)) {
        widthField->setIntegerValue(static_cast<int64_t>(p->width()));
        heightField->setIntegerValue(static_cast<int64_t>(p->height()));
    }
}

bool VXGeneratorSizeUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "updateSize:") return false;
    // The signed field values go to the patch as typed, without passing through unsignedValue;
    // limiting them is left to setWidthHeight, and showSize then displays the outcome.
    if (auto* p = as<VXGeneratorImage>(this))
        p->setWidthHeight(widthField->integerValue(), heightField->integerValue());
    showSize();
    return true;
}

// ---- image downloader ----

namespace {
// A shift by 20 multiplies or divides by 1,048,576, the bytes in one of the megabytes shown.
constexpr int kMegabyteShift = 20;
// The largest number of megabytes whose byte count fits the patch's size.
constexpr uint64_t kMaximumCacheMegabytes = std::numeric_limits<uint64_t>::max() >> kMegabyteShift;
}  // namespace

void VXImageDownloaderUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (auto* p = as<VXImageDownloader>(this)) {
        // The shift drops any part megabyte: a limit of 1,572,864 bytes appears as 1. Opening the
        // panel only displays this and does not round the patch's value.
        cacheSize->setIntegerValue(static_cast<int64_t>(p->maximumCacheSize() >> kMegabyteShift));
        syncButton->setState(p->synchronousMode() ? 1 : 0);
    }
}

bool VXImageDownloaderUI::performPanelAction(const std::string& selector, KsObject*) {
    auto* p = as<VXImageDownloader>(this);
    if (selector == "updateCache:") {
        if (p) {
            // Limits the count before the shift, which would otherwise push high bits out and
            // leave a much smaller size. An entry of 64 becomes 67,108,864 bytes, a negative one
            // becomes 0, and anything above 17,592,186,044,415 is held at that number.
            uint64_t megabytes = std::min(unsignedValue(cacheSize.get()), kMaximumCacheMegabytes);
            p->setMaximumCacheSize(megabytes << kMegabyteShift);
            // Reads the limit back in megabytes, so a capped or negative entry is replaced by the
            // number in force.
            cacheSize->setIntegerValue(static_cast<int64_t>(p->maximumCacheSize() >> kMegabyteShift));
        }
    } else if (selector == "updateSync:") {
        if (p) p->setSynchronousMode(isOn(syncButton.get()));
    } else {
        return false;
    }
    return true;
}

// ---- image accumulator ----

namespace {
// Turns the patch's format into a menu item. A format the menu does not offer shows as item 0,
// "Default", though the patch keeps it until the user picks something.
int64_t accumulatorItem(uint32_t format) {
    switch (format) {
        case kFmFormatARGB8: return 2;
        case kFmFormatRGBA16: return 3;
        case kFmFormatRGBAf: return 4;
        default: return 0;
    }
}

// Inverse of accumulatorItem for items 2 to 4; the default item, the separator and no selection
// all give 0, which stands for the default format.
uint32_t accumulatorFormat(int64_t item) {
    switch (item) {
        case 2: return kFmFormatARGB8;
        case 3: return kFmFormatRGBA16;
        case 4: return kFmFormatRGBAf;
        default: return 0;
    }
}
}  // namespace

void VXImageAccumulatorUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (auto* p = as<VXImageAccumulator>(this)) {
        formatMenu->selectItemAtIndex(accumulatorItem(p->accumulatorFormat()));
        continuousButton->setState(p->isContinuous() ? 1 : 0);
    }
}

bool VXImageAccumulatorUI::performPanelAction(const std::string& selector, KsObject*) {
    auto* p = as<VXImageAccumulator>(this);
    if (selector == "updateFormat:") {
        if (p) {
            p->setAccumulatorFormat(accumulatorFormat(formatMenu->indexOfSelectedItem()));
            // Goes through accumulatorItem again, so a format the patch did not accept does not
            // stay selected.
            formatMenu->selectItemAtIndex(accumulatorItem(p->accumulatorFormat()));
        }
    } else if (selector == "updateContinuous:") {
        if (p) p->setIsContinuous(isOn(continuousButton.get()));
    } else {
        return false;
    }
    return true;
}

// ---- billboard ----

void VXBillboardUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    // The mode is used as an item index with no conversion, so the patch's modes and the menu's
    // titles must stay in step.
    if (auto* p = as<VXBillboard>(this)) scaleMenu->selectItemAtIndex(p->sizeMode());
}

bool VXBillboardUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "updateScale:") return false;
    if (auto* p = as<VXBillboard>(this)) {
        p->setSizeMode(static_cast<int32_t>(scaleMenu->indexOfSelectedItem()));
        scaleMenu->selectItemAtIndex(p->sizeMode());
    }
    return true;
}

// ---- render in image ----

namespace {
// Compares addresses, not contents: only the shared objects returned by VXPixelFormat's accessors
// are recognised. Null and any other format object show as item 0, "Default".
int64_t pixelFormatItem(const VXPixelFormat* format) {
    if (!format) return 0;
    if (format == VXPixelFormat::pixelFormatRGBA8()) return 2;
    if (format == VXPixelFormat::pixelFormatRGBA16()) return 3;
    if (format == VXPixelFormat::pixelFormatRGBAf()) return 4;
    return 0;
}

// Null stands for the default format and is what pixelFormatItem maps back to item 0, so the
// choice survives the round trip in the action below.
VXPixelFormat* pixelFormatForItem(int64_t item) {
    switch (item) {
        case 2: return VXPixelFormat::pixelFormatRGBA8();
        case 3: return VXPixelFormat::pixelFormatRGBA16();
        case 4: return VXPixelFormat::pixelFormatRGBAf();
        default: return nullptr;
    }
}
}  // namespace

void VXRenderInImageUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (auto* p = as<VXRenderInImage>(this)) {
        formatMenu->selectItemAtIndex(pixelFormatItem(p->pixelFormat()));
        depthButton->setState(p->noDepthBuffer() ? 1 : 0);
        // Inverted, since the box allows what the flag forbids: noFeedback true leaves it off. The
        // action inverts it again when writing.
        feedbackButton->setState(p->noFeedback() ? 0 : 1);
    }
}

// Each control has its own selector here, so a click writes one setting and leaves the other two
// untouched.
bool VXRenderInImageUI::performPanelAction(const std::string& selector, KsObject*) {
    auto* p = as<VXRenderInImage>(this);
    if (selector == "updateFormat:") {
        if (p) {
            p->setPixelFormat(pixelFormatForItem(formatMenu->indexOfSelectedItem()));
            formatMenu->selectItemAtIndex(pixelFormatItem(p->pixelFormat()));
        }
    } else if (selector == "updateDepth:") {
        if (p) p->setNoDepthBuffer(isOn(depthButton.get()));
    } else if (selector == "updateFeedback:") {
        if (p) p->setNoFeedback(!isOn(feedbackButton.get()));
    } else {
        return false;
    }
    return true;
}

// ---- quadric ----

void VXQuadricUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    if (auto* p = as<VXQuadric>(this)) {
        slicesField->setIntegerValue(static_cast<int64_t>(p->numSlices()));
        stacksField->setIntegerValue(static_cast<int64_t>(p->numStacks()));
    }
}

bool VXQuadricUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector != "update:") return false;
    if (auto* p = as<VXQuadric>(this)) {
        // Both counts are sent whichever field was edited, with a negative entry going in as 0.
        p->setNumSlices(unsignedValue(slicesField.get()));
        p->setNumStacks(unsignedValue(stacksField.get()));
        // Read back only after both setters have run, so the fields show the final pair even if
        // the patch adjusts a count.
        slicesField->setIntegerValue(static_cast<int64_t>(p->numSlices()));
        stacksField->setIntegerValue(static_cast<int64_t>(p->numStacks()));
    }
    return true;
}
