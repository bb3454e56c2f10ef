/*
 * Moves image data between files and the image loader patch and previews what the patch holds.
 * Dropping a file and choosing one in the open panel both end in _importFile, which stores the
 * bytes and the path in the patch, enables Reload and redraws the preview. The preview is made
 * from the patch's data each time, so whatever changes that data has to refresh it afterwards.
 */
#include "editor/panels/VXImageLoaderUI.h"

#include "image/VXProvider_Drawry.h"
#include "patches/visual/VXImageLoader.h"
#include "platform/Ks/files/KsFileManager.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"
#include "platform/KsApp/KsOpenPanel.h"
#include "platform/KsApp/KsPasteboard.h"
#include "platform/KsApp/KsSavePanel.h"
#include "views/VXParameterControls.h"

KS_DEFINE_CLASS(VXImageLoaderDropView, KsImageView, nullptr)
VX_DEFINE_SETTINGS_PANEL(VXImageLoaderUI, VXSettingsPanel)

VXImageLoaderDropView::~VXImageLoaderDropView() = default;

namespace {
using namespace vxpanel;

void buildImageLoader(VXImageLoaderUI& o, KsInterfaceContents& contents) {
    Ref<KsView> v = container(300, 220);
    o.imageView = makeRef<VXImageLoaderDropView>(DyRect{{10, 50}, {280, 160}});
    v->addSubview(o.imageView.get());
    Ref<KsButton> import = pushButton(v.get(), DyRect{{10, 12}, {88, 28}}, "Import…");
    Ref<KsButton> exportButton = pushButton(v.get(), DyRect{{106, 12}, {88, 28}}, "Export…");
    o.reloadButton = pushButton(v.get(), DyRect{{202, 12}, {88, 28}}, "Reload");
    o.connect(import.get(), "import:");
    o.connect(exportButton.get(), "export:");
    o.connect(o.reloadButton.get(), "reload:");
    o.setView(v.get());
    contents.add(v);
}

void registerInterfaces() {
    KsInterfaceRegistry::registerInterfaceFor<VXImageLoaderUI>("VXImageLoaderUI", &buildImageLoader);
}

// The one image file a drag carries, or empty.
std::string droppedImageFile(KsDraggingInfo* info) {
    KsPasteboard* pasteboard = info ? info->draggingPasteboard() : nullptr;
    std::vector<std::string> files = pasteboard ? pasteboard->fileNames() : std::vector<std::string>();
    // A drag of two files is refused even if both are images, because the patch holds a single
    // image.
    return files.size() == 1 && VXIsImageFilePath(files[0]) ? files[0] : std::string();
}

bool optionHeld() {
    KsApplication* app = KsApplication::shared();
    KsEvent* event = app ? app->currentEvent() : nullptr;
    // Looks at the event being handled now, so it is only meaningful while an action is running.
    // Without an application or a current event it answers false, and Import then imports.
    return event && (event->modifierFlags() & KsAlternateKeyMask);
}
}  // namespace
KS_REGISTER_INTERFACES(registerInterfaces)

uint64_t VXImageLoaderDropView::draggingEntered(KsDraggingInfo* info) {
    // Offers a copy only when a drop could be taken; before didLoadNib sets the panel every drag
    // is refused.
    return panel_ && !droppedImageFile(info).empty() ? KsDragOperationCopy : KsDragOperationNone;
}

bool VXImageLoaderDropView::performDragOperation(KsDraggingInfo* info) {
    const std::string path = droppedImageFile(info);
    // The drag is examined again here, and the result tells the drag's source whether the file was
    // really imported.
    return panel_ && !path.empty() && panel_->_importFile(path);
}

void VXImageLoaderUI::didLoadNib() {
    imageView->setPanel(this);
    imageView->setEditable(false);
}

void VXImageLoaderUI::setupViewForPatch(VXPatch* patch) {
    VXSettingsPanel::setupViewForPatch(patch);
    auto* p = dynamic_cast<VXImageLoader*>(patch);
    // Reload needs a path to read from, so an image held without one leaves the button off.
    reloadButton->setEnabled(p && p->sourcePath().has_value());
    updatePreview();
}

void VXImageLoaderUI::updatePreview() {
    auto* p = dynamic_cast<VXImageLoader*>(patch());
    // Points at the patch's own optional to avoid copying the image bytes. Two things can be
    // missing, the patch (null pointer) and its data (empty optional); either one clears the
    // preview.
    const std::optional<KsBytes>* data = p ? &p->imageData() : nullptr;
    imageView->setImage(data && *data ? VXDataImage::makeWithData(**data) : nullptr);
}

bool VXImageLoaderUI::_importFile(const std::string& path) {
    auto* p = dynamic_cast<VXImageLoader*>(patch());
    // The whole file is read before the patch is touched. A missing patch takes the same path as
    // an unreadable file: beep and return false.
    std::optional<KsBytes> data = p ? KsFileManager::readFile(path) : std::nullopt;
    if (!data) {
        VXSettingsPanelBeep();
        return false;
    }
    p->setImageData(data);
    p->setImagePath(path);
    // The patch has a source path from here on, so reloading becomes possible without setting up
    // the panel again.
    reloadButton->setEnabled(true);
    updatePreview();
    return true;
}

void VXImageLoaderUI::importImage() {
    Ref<KsOpenPanel> panel = KsOpenPanel::openPanel();
    panel->setAllowsMultipleSelection(false);
    panel->setCanChooseDirectories(false);
    panel->setAllowedFileTypes(VXImageFileExtensions());
    // Cancelling leaves the patch as it was. A read failure is already reported by _importFile, so
    // its result is not used.
    if (panel->runModal() == KsModalResponseOK && !panel->filenames().empty()) _importFile(panel->filenames().front());
}

void VXImageLoaderUI::exportImage() {
    auto* p = dynamic_cast<VXImageLoader*>(patch());
    // With no image there is nothing to write, and the save panel does not open.
    if (!p || !p->imageData()) return;
    Ref<KsSavePanel> panel = KsSavePanel::savePanel();
    panel->setNameFieldStringValue(kExportName);
    if (panel->runModal() != KsModalResponseOK) return;
    // Writes the bytes the patch holds as they are, without encoding them again. Only a failed
    // write beeps; cancelling is silent.
    if (!KsFileManager::writeAtomically(panel->filename(), *p->imageData())) VXSettingsPanelBeep();
}

bool VXImageLoaderUI::performPanelAction(const std::string& selector, KsObject*) {
    if (selector == "import:") {
        if (optionHeld())
            exportImage();
        else
            importImage();
    } else if (selector == "export:") {
        exportImage();
    } else if (selector == "reload:") {
        if (auto* p = dynamic_cast<VXImageLoader*>(patch())) p->reloadDataFromPath();
        // Reloading may have replaced the patch's data, so the preview is made anew from it.
        updatePreview();
    } else {
        return false;
    }
    return true;
}
