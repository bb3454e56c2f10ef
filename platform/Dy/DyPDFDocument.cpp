/*
 * Wraps a poppler document in a reference-counted object and answers questions about it by page
 * number. The object owns one GObject reference, gained when the bytes are parsed and dropped in
 * the destructor. Functions that need a page get it from one bounds-checked helper and release it
 * before they return.
 */
#include "platform/Dy/DyPDFDocument.h"

#include <cairo.h>
#include <poppler.h>

#include "platform/Dy/DyImageSource.h"

KS_DEFINE_CLASS(DyPDFDocument, KsObject, nullptr)

DyPDFDocument::~DyPDFDocument() {
    if (document_) g_object_unref(static_cast<PopplerDocument*>(document_));
}

Ref<DyPDFDocument> DyPDFDocumentCreateWithData(const KsBytes& data, Ref<KsError>* error) {
    if (data.size() < 8 || data.size() > (1ull << 31)) {
        ksSetError(error, kDyImageErrorDomain, kDyImageErrorCorrupt, "The PDF data is empty or too large.");
        return nullptr;
    }
    // g_bytes_new copies the data, so the caller's buffer need not outlive this call. The document
    // keeps its own reference to the copy, which is why the local one can be dropped at once.
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GError* gerror = nullptr;
    PopplerDocument* doc = poppler_document_new_from_bytes(bytes, nullptr, &gerror);
    g_bytes_unref(bytes);
    if (!doc) {
        std::string text = "The PDF document could not be read";
        if (gerror) text += std::string(": ") + gerror->message;
        if (gerror) g_error_free(gerror);
        ksSetError(error, kDyImageErrorDomain, kDyImageErrorCorrupt, text + ".");
        return nullptr;
    }
    return makeRef<DyPDFDocument>(doc);
}

size_t DyPDFDocumentGetNumberOfPages(const DyPDFDocument* document) {
    if (!document) return 0;
    int n = poppler_document_get_n_pages(static_cast<PopplerDocument*>(document->handle()));
    return n > 0 ? size_t(n) : 0;
}

namespace {
// Returns a new reference that the caller must unref, or null for page 0 or one past the last.
// Poppler counts from 0, so page 1 is index 0.
PopplerPage* pageOf(const DyPDFDocument* document, size_t pageNumber) {
    if (!document || pageNumber < 1 || pageNumber > DyPDFDocumentGetNumberOfPages(document)) return nullptr;
    return poppler_document_get_page(static_cast<PopplerDocument*>(document->handle()), int(pageNumber - 1));
}
}  // namespace

DyRect DyPDFDocumentGetCropBox(const DyPDFDocument* document, size_t pageNumber) {
    PopplerPage* page = pageOf(document, pageNumber);
    if (!page) return DyRectNull();
    PopplerRectangle r;
    poppler_page_get_crop_box(page, &r);
    g_object_unref(page);
    // Turns two corners into origin and size: (10, 20) and (110, 220) give 100 by 200.
    return DyRectStandardize(DyRectMake(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1));
}

bool DyPDFDocumentGetID(const DyPDFDocument* document, KsBytes* permanent, KsBytes* changing) {
    if (!document) return false;
    gchar* a = nullptr;
    gchar* b = nullptr;
    // On success the strings belong to this function, which copies and then frees them. A null
    // output is skipped, and a missing identifier gives empty bytes.
    if (!poppler_document_get_id(static_cast<PopplerDocument*>(document->handle()), &a, &b)) return false;
    // Both identifiers are 32 bytes long.
    if (permanent) permanent->assign(reinterpret_cast<uint8_t*>(a), reinterpret_cast<uint8_t*>(a) + (a ? 32 : 0));
    if (changing) changing->assign(reinterpret_cast<uint8_t*>(b), reinterpret_cast<uint8_t*>(b) + (b ? 32 : 0));
    g_free(a);
    g_free(b);
    return true;
}

bool DyPDFDocumentRenderPage(const DyPDFDocument* document, size_t pageNumber, void* cairoContext) {
    PopplerPage* page = pageOf(document, pageNumber);
    if (!page || !cairoContext) {
        // The page may exist even though the context is null, so it is released here too.
        if (page) g_object_unref(page);
        return false;
    }
    auto* cr = static_cast<cairo_t*>(cairoContext);
    cairo_save(cr);
    // Widgets and links are drawn as their static appearance only; nothing is ever activated.
    poppler_page_render_for_printing(page, cr);
    cairo_restore(cr);
    g_object_unref(page);
    // Cairo errors stick to the context, so one that was set before this call also gives false.
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}
