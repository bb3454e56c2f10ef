#pragma once
// PDF documents (poppler): pages, boxes, the identifier pair and drawing. Documents are only drawn:
// scripts never run, and forms, links and embedded files are not handed on.

#include <string>

#include "platform/Ks/core/KsError.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/core/KsValue.h"

class DyPDFDocument : public KsObject {
    KS_DECLARE_CLASS(DyPDFDocument)
public:
    explicit DyPDFDocument(void* document) : document_(document) {}
    ~DyPDFDocument() override;
    void* handle() const { return document_; }

private:
    void* document_;  // PopplerDocument
};

// Null, with an error, for bytes that are not a readable PDF (encrypted ones included).
Ref<DyPDFDocument> DyPDFDocumentCreateWithData(const KsBytes& data, Ref<KsError>* error = nullptr);
size_t DyPDFDocumentGetNumberOfPages(const DyPDFDocument* document);
// Pages are numbered from 1; the null rectangle for a page that does not exist.
DyRect DyPDFDocumentGetCropBox(const DyPDFDocument* document, size_t pageNumber);
// The permanent and changing identifiers of the trailer, as bytes; false when there are none.
bool DyPDFDocumentGetID(const DyPDFDocument* document, KsBytes* permanent, KsBytes* changing);
// Draws the page into a cairo context (a cairo_t*) in PDF units, origin at the crop box's top left.
bool DyPDFDocumentRenderPage(const DyPDFDocument* document, size_t pageNumber, void* cairoContext);
