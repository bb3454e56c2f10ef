#pragma once
// The image loader's panel: a preview well that takes a dropped image file, Import (Export while
// the option key is held), Export to a file, and Reload from the file the image came from.

#include "editor/panels/VXSmallPanels.h"
#include "platform/KsApp/KsImageView.h"

class VXImageLoaderUI;

// The preview of the loaded image; a single dropped image file is imported into the patch.
class VXImageLoaderDropView : public KsImageView {
    KS_DECLARE_CLASS(VXImageLoaderDropView)
public:
    explicit VXImageLoaderDropView(DyRect frame) : KsImageView(frame) {}
    // Not retained: the panel owns the view.
    void setPanel(VXImageLoaderUI* panel) { panel_ = panel; }
    uint64_t draggingEntered(KsDraggingInfo* info) override;
    bool performDragOperation(KsDraggingInfo* info) override;

protected:
    ~VXImageLoaderDropView() override;

private:
    VXImageLoaderUI* panel_ = nullptr;
};

class VXImageLoaderUI : public VXSettingsPanel {
    VX_SETTINGS_PANEL_CLASS(VXImageLoaderUI)
    static constexpr const char* kExportName = "Image Data";

    void didLoadNib() override;
    void setupViewForPatch(VXPatch* patch) override;
    bool performPanelAction(const std::string& selector, KsObject* sender) override;
    // Reads the file into the patch; beeps (changing nothing) when it cannot be read.
    bool _importFile(const std::string& path);
    void updatePreview();

    Ref<VXImageLoaderDropView> imageView;
    Ref<KsButton> reloadButton;

private:
    void importImage();
    void exportImage();
};
