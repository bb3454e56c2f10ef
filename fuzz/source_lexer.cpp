// Fuzz target for the source view's lexer and colouring: source texts come from composition
// files. Any UTF-16 text must split into runs that cover it in order with known states; any byte
// text must colour in the view with runs covering it, and a shift right undone by a shift left of
// the answered range must give the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/VXSourceTextView.h"

namespace {

struct Coverage {
    size_t next = 0;
};

void checkRun(const std::u16string& source, uint32_t state, size_t start, size_t length, void* user) {
    auto* c = static_cast<Coverage*>(user);
    if (state > kVXSourceStateNumber || start != c->next || length == 0 || start + length > source.size()) std::abort();
    c->next = start + length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i + 1 < size; i += 2) units[i / 2] = char16_t(data[i] | (data[i + 1] << 8));
    Coverage coverage;
    VXSourceTextView::parseSource(units, checkRun, &coverage);
    if (coverage.next != units.size()) std::abort();

    static Ref<VXSourceTextView> view = VXSourceTextView::make(DyRect{{0, 0}, {200, 100}});
    std::string text(reinterpret_cast<const char*>(data), size);
    view->setSource(std::string());
    view->setSource(text);
    const KsAttributedString& coloured = view->attributedString();
    size_t end = 0;
    for (const auto& run : coloured.runs()) {
        if (run.range.location != end) std::abort();
        end = run.range.end();
    }
    if (end != view->string().size()) std::abort();

    // Shifting lines works on the view's text (which keeps only whole UTF-8 characters).
    const std::string before = view->string();
    size_t loc = size ? data[0] % (before.size() + 1) : 0;
    size_t len = size > 1 ? data[1] % (before.size() - loc + 1) : 0;
    KsTextRange shifted = view->__shiftRight(KsTextRange{loc, len});
    view->__shiftLeft(shifted);
    if (view->string() != before) std::abort();
    return 0;
}
