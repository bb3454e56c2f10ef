#include "editor/VXAgeProfileView.h"

#include "graph/GFException.h"

KS_DEFINE_CLASS(VXAgeProfileView, KsView, ksFactory<VXAgeProfileView>())

VXAgeProfileView::~VXAgeProfileView() = default;

uint64_t VXAgeProfileView::nameCount() const {
    GFThrowException(this, "nameCount", KsInternalInconsistencyException, "Function not implemented");
}

std::string VXAgeProfileView::nameForIndex(uint64_t) const {
    GFThrowException(this, "nameForIndex:", KsInternalInconsistencyException, "Function not implemented");
}

std::string VXAgeProfileView::selectedCache() const {
    GFThrowException(this, "selectedCache", KsInternalInconsistencyException, "Function not implemented");
}

void VXAgeProfileView::setSelectedCache(const std::string&) {
    GFThrowException(this, "setSelectedCache:", KsInternalInconsistencyException, "Function not implemented");
}
