/*
 * Moves items between the typed arrays of two sources, by item number, and sizes the receiving
 * source. The stride turns an item number into a position in the flat array, and both pair classes
 * end in transposeValues, which does the bounds checks. A new source has to be sized with
 * ResetSource before items are moved into it, because values beyond its present size are dropped.
 */
#include "sceneio/conditioners/SourcePair.h"

#include <cstdlib>

#include "sceneio/conditioners/detail/ColladaAccess.h"

using namespace ColladaDOM141;

namespace {

// Copies item `from` of `from` into item `to` of `into`, reading only what `from` holds.
template <class Array, class Copy>
void transposeValues(const Array& source, Array& target, uint64_t stride, uint64_t fromItem, uint64_t toItem,
                     Copy copy) {
    // A source without an accessor gets stride 0 from MakeSourcePair, so its pair copies nothing,
    // and the divisions below never see a zero.
    if (stride == 0) return;
    const uint64_t have = source.getCount();
    const uint64_t room = target.getCount();
    // Dividing first keeps the two products below from overflowing. An item number equal to the
    // quotient passes, because a partial item may follow the last whole one: with 7 values and
    // stride 3, item 2 starts at 6 and the loop copies just one value.
    if (fromItem > have / stride || toItem > room / stride) return;
    const uint64_t from = fromItem * stride;
    const uint64_t to = toItem * stride;
    for (uint64_t k = 0; k < stride && from + k < have && to + k < room; ++k) copy(target[to + k], source[from + k]);
}

template <class Array>
void plainCopy(const Array& source, Array& target, uint64_t stride, uint64_t from, uint64_t to) {
    transposeValues(source, target, stride, from, to, [](auto& t, const auto& s) { t = s; });
}

// The array's values resized to n, with the array's own default for new values.
template <class Array>
void resize(Array& values, uint64_t n) {
    values.setCount(static_cast<size_t>(n));
}

}  // namespace

void FloatSourcePair::transpose(uint64_t from, uint64_t to) { plainCopy(oldValues, newValues, stride, from, to); }

// The kind is chosen by the old source alone. When the new source lacks an array of that kind
// nothing is copied, even if it has another.
void AnySourcePair::transpose(uint64_t from, uint64_t to) {
    if (!oldSource || !newSource) return;
    if (oldSource->getInt_array()) {
        if (newSource->getInt_array())
            plainCopy(oldSource->getInt_array()->getValue(), newSource->getInt_array()->getValue(), stride, from, to);
    } else if (oldSource->getName_array()) {
        if (newSource->getName_array())
            plainCopy(oldSource->getName_array()->getValue(), newSource->getName_array()->getValue(), stride, from, to);
    } else if (oldSource->getIDREF_array()) {
        // Only the identifier moves: each reference keeps the array it belongs to.
        if (newSource->getIDREF_array())
            transposeValues(oldSource->getIDREF_array()->getValue(), newSource->getIDREF_array()->getValue(), stride,
                            from, to, [](daeIDRef& t, const daeIDRef& s) { t.setID(s.getID()); });
    } else if (oldSource->getBool_array()) {
        if (newSource->getBool_array())
            plainCopy(oldSource->getBool_array()->getValue(), newSource->getBool_array()->getValue(), stride, from, to);
    }
}

std::unique_ptr<SourcePair> MakeSourcePair(domSource* oldSource, domSource* newSource) {
    domAccessor* accessor = detail::colladaAccessor(oldSource);
    const uint64_t stride = accessor ? accessor->getStride() : 0;
    // The float pair holds references to the two value lists, so both sources must outlive it; a
    // later resize of a list is seen through the reference.
    if (oldSource && oldSource->getFloat_array() && newSource && newSource->getFloat_array())
        return std::make_unique<FloatSourcePair>(stride, oldSource->getFloat_array()->getValue(),
                                                 newSource->getFloat_array()->getValue());
    return std::make_unique<AnySourcePair>(stride, oldSource, newSource);
}

bool ResetSource(domSource* source, uint64_t newCount) {
    domAccessor* accessor = detail::colladaAccessor(source);
    if (!accessor) return false;
    const uint64_t stride = accessor->getStride();
    // Comparing with the quotient avoids the overflow that the product could have. With stride 3
    // the largest count accepted is 715827882.
    if (stride != 0 && newCount > kMaxSourceValues / stride) return false;
    const uint64_t values = stride * newCount;
    // The document model's arrays do not report a failed allocation: try the largest one first.
    if (values > 0) {
        void* probe = std::malloc(static_cast<size_t>(values) * sizeof(domFloat));
        if (!probe) return false;
        std::free(probe);
    }
    // No step below answers false, so a refusal leaves the source as it was. The accessor counts
    // items and the arrays count values: 4 items of stride 3 give 4 here and 12 below.
    accessor->setCount(newCount);
    if (domFloat_array* a = source->getFloat_array()) {
        a->setCount(values);
        resize(a->getValue(), values);
    }
    if (domInt_array* a = source->getInt_array()) {
        a->setCount(values);
        resize(a->getValue(), values);
    }
    if (domName_array* a = source->getName_array()) {
        a->setCount(values);
        resize(a->getValue(), values);
    }
    if (domIDREF_array* a = source->getIDREF_array()) {
        a->setCount(values);
        resize(a->getValue(), values);
    }
    if (domBool_array* a = source->getBool_array()) {
        a->setCount(values);
        resize(a->getValue(), values);
    }
    return true;
}
