#pragma once
// Keys for the shared in-place string editor: posted to its window, one key-down a character, for
// the next modal run of the editor to read.

#include <cstdint>
#include <string>

#include "editor/GFStringEditor.h"
#include "platform/KsApp/KsApplication.h"
#include "platform/KsApp/KsEvent.h"

namespace vxtest {

inline void queueStringEditorKeys(const std::u16string& text, uint64_t flags = 0) {
    for (char16_t c : text) {
        Ref<KsEvent> e = KsEvent::makeKey(KsKeyDown, std::u16string(1, c));
        e->setModifierFlags(flags);
        e->setWindow(GFStringEditor::sharedEditorWindow());
        KsApplication::shared()->postEvent(e.get());
    }
}

}  // namespace vxtest
