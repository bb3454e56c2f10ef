#pragma once
// Printing a view: the settings (paper size and margins, in points), a print panel that a host or a
// test answers, and the operation that draws the view's pages into a PDF file, one page per
// page of the view's range, each page's rectangle scaled into the printable area.

#include <functional>
#include <string>

#include "platform/KsApp/KsView.h"

struct KsPrintInfo {
    DySize paperSize{612, 792};
    double leftMargin = 72, rightMargin = 72, topMargin = 90, bottomMargin = 90;
    // Where the pages go; a temporary file in the system's temporary folder when empty.
    std::string outputPath;

    // The settings shared by the process.
    static KsPrintInfo& shared();
    DySize printableSize() const {
        return DySize{paperSize.width - leftMargin - rightMargin, paperSize.height - topMargin - bottomMargin};
    }
};

// What a view answers to be printed in pages; views without it print their bounds on one page.
class KsPrintable {
public:
    virtual ~KsPrintable() = default;
    // Pages are numbered from 1; false lets the operation print the bounds on one page.
    virtual bool knowsPageRange(size_t* first, size_t* count) const = 0;
    virtual DyRect rectForPage(size_t page) const = 0;
};

class KsPrintOperation : public KsObject {
    KS_DECLARE_CLASS(KsPrintOperation)
public:
    static Ref<KsPrintOperation> make(KsView* view, const KsPrintInfo& info);
    KsPrintOperation(KsView* view, const KsPrintInfo& info);

    KsView* view() const { return view_.get(); }
    const KsPrintInfo& printInfo() const { return info_; }
    bool showsPrintPanel() const { return showsPanel_; }
    void setShowsPrintPanel(bool on) { showsPanel_ = on; }

    // The print panel: the responder may change the settings (paper size, orientation and scaling
    // are offered there) and answers false to cancel. Without a responder the panel is confirmed as
    // it stands.
    using PanelResponder = std::function<bool(KsPrintInfo& info)>;
    static void setPanelResponder(PanelResponder responder);

    // Shows the panel when asked and prints. False when the panel was cancelled, the printable area
    // is empty or the file could not be written.
    bool runOperation();
    size_t pageCount() const { return pages_; }
    const std::string& outputPath() const { return info_.outputPath; }

protected:
    ~KsPrintOperation() override;

private:
    Ref<KsView> view_;
    KsPrintInfo info_;
    bool showsPanel_ = false;
    size_t pages_ = 0;
};
