/*
 * Prints a view by replaying its drawing into a PDF context, one page at a time. runOperation lets
 * the installed responder adjust or cancel the settings, checks the printable area, asks the view
 * for its page range, then maps each page's rectangle onto the area inside the margins. The
 * operation works on its own copy of the settings, so changes by the responder or a generated
 * output path show through printInfo, not in the caller's struct.
 */
#include "platform/KsApp/KsPrintOperation.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/Dy/DyEffects.h"

KS_DEFINE_CLASS(KsPrintOperation, KsObject, nullptr)

namespace {
std::mutex gResponderLock;
KsPrintOperation::PanelResponder gResponder;

std::string temporaryPDFPath() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/print-XXXXXX.pdf";
    // The 4 is the length of ".pdf", which must follow the X's. The call also creates the file,
    // reserving the name; the descriptor is closed because only the path is used.
    int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return pattern;
}
}  // namespace

KsPrintInfo& KsPrintInfo::shared() {
    static KsPrintInfo info;
    return info;
}

Ref<KsPrintOperation> KsPrintOperation::make(KsView* view, const KsPrintInfo& info) {
    return makeRef<KsPrintOperation>(view, info);
}

KsPrintOperation::KsPrintOperation(KsView* view, const KsPrintInfo& info) : view_(view), info_(info) {}
KsPrintOperation::~KsPrintOperation() = default;

void KsPrintOperation::setPanelResponder(PanelResponder responder) {
    std::lock_guard<std::mutex> hold(gResponderLock);
    gResponder = std::move(responder);
}

bool KsPrintOperation::runOperation() {
    pages_ = 0;
    if (!view_) return false;
    if (showsPanel_) {
        PanelResponder responder;
        {
            std::lock_guard<std::mutex> hold(gResponderLock);
            // Copied so the call happens outside the lock; a responder that calls
            // setPanelResponder would otherwise deadlock on this mutex.
            responder = gResponder;
        }
        if (responder && !responder(info_)) return false;
    }
    DySize printable = info_.printableSize();
    // Written as a negated comparison so that NaN sizes are rejected too.
    if (!(printable.width > 0 && printable.height > 0) || !std::isfinite(printable.width) ||
        !std::isfinite(printable.height))
        return false;
    size_t first = 1, count = 1;
    auto* printableView = dynamic_cast<KsPrintable*>(view_.get());
    if (!printableView || !printableView->knowsPageRange(&first, &count)) first = 1, count = 1;
    if (info_.outputPath.empty()) info_.outputPath = temporaryPDFPath();
    Ref<DyContext> pdf = DyPDFContextCreateWithPath(info_.outputPath, DyRect{{0, 0}, info_.paperSize});
    if (!pdf) return false;
    for (size_t page = first; page < first + count; ++page) {
        DyRect r = printableView ? printableView->rectForPage(page) : view_->bounds();
        // An empty rectangle would divide by zero in the scale below; such a page is skipped and
        // not counted.
        if (!(r.size.width > 0 && r.size.height > 0)) continue;
        DyPDFContextBeginPage(pdf.get());
        DyContextSaveGState(pdf.get());
        // The axes scale independently: with the default 468 by 612 area, a 936 by 612 rectangle
        // gets sx 0.5 and sy 1.
        double sx = printable.width / r.size.width, sy = printable.height / r.size.height;
        if (view_->isFlipped()) {
            // A flipped view's y grows downwards, so the origin moves to the top of the printable
            // area (90 + 612 = 702 by default) and y is negated.
            DyContextTranslateCTM(pdf.get(), info_.leftMargin, info_.bottomMargin + printable.height);
            DyContextScaleCTM(pdf.get(), sx, -sy);
        } else {
            DyContextTranslateCTM(pdf.get(), info_.leftMargin, info_.bottomMargin);
            DyContextScaleCTM(pdf.get(), sx, sy);
        }
        // Issued last, so it applies to the view's coordinates first, bringing the page's corner
        // to the origin before scaling.
        DyContextTranslateCTM(pdf.get(), -r.origin.x, -r.origin.y);
        DyContextClipToRect(pdf.get(), r);
        view_->drawRectInContext(r, pdf.get());
        DyContextRestoreGState(pdf.get());
        DyPDFContextEndPage(pdf.get());
        ++pages_;
    }
    DyPDFContextClose(pdf.get());
    return true;
}
