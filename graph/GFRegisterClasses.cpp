// The class registrar of the graph layer: defines the class records of its classes, so that they
// are found by name.
#include "graph/GFList.h"

void GFRegisterClasses() {
    GFList::staticClass();
}
