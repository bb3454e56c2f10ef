#pragma once
// Class records of abstract patch bases: described like any patch class, but making the class
// itself by name raises; subclasses are made normally.

#include <string>

#include "graph/GFException.h"
#include "runtime/VXPatch.h"

namespace detail {
template <class N>
KsClass* vxDefineAbstractPatchClass(const char* name, bool builtIn) {
    using Super = typename N::SuperNode;
    KsClass* superclass = Super::staticClass();
    GFNodeClassRecord* node = GFNodeClassRecord::inheritedFrom(superclass);
    node->code = reinterpret_cast<const void*>(&N::staticClass);
    VXPatchClassRecord* patch = VXPatchClassRecord::inheritedFrom(superclass);
    vxNoteEngineAnswers<N>(patch);
    patch->builtIn = builtIn;
    VXPatchClassBuilder builder(*node, *patch);
    if (gfDeclaresOwnDescription<N, Super>()) N::describeClass(builder);
    return VXPatchClassDefine(
        name, superclass,
        []() -> Ref<KsObject> {
            GFThrowException(N::staticClass(), "allocWithZone:", KsGenericException,
                             "\"%@\" is an abstract class that cannot be instantiated",
                             std::string(N::staticClass()->name()));
        },
        node, patch);
}
}  // namespace detail

// In the source file of an abstract patch base, in place of VX_REGISTER_PATCH_CLASS.
#define VX_REGISTER_ABSTRACT_PATCH_CLASS(Name)                                                                \
    KsClass* Name::staticClass() {                                                                            \
        static KsClass* record = detail::vxDefineAbstractPatchClass<Name>(#Name, VX_PATCH_CLASS_IS_BUILT_IN); \
        return record;                                                                                        \
    }                                                                                                         \
    KS_REGISTER_CLASS(Name)
