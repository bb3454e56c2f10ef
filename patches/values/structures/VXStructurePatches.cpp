/*
 * Reads a structure from an input port and writes a member, a count or a rearranged structure, and
 * also gathers successive values into a queue. Members and keys are handled as two parallel lists,
 * read by position and put together again by one helper, so a key stays with its member through
 * sorting, reversing and slicing. Apart from the count, which is 0, a missing input structure
 * gives a null output and still counts as success. Sorting caches its parsed key and the queue
 * keeps its entries between executions; both drop that state in cleanup.
 */
#include "patches/values/structures/VXStructurePatches.h"

#include <algorithm>

#include "platform/Ks/core/KsString.h"
#include "runtime/VXStructure.h"

VX_REGISTER_PATCH_CLASS(VXStructureMember)
VX_REGISTER_PATCH_CLASS(VXStructureCount)
VX_REGISTER_PATCH_CLASS(VXStructureSort)
VX_REGISTER_PATCH_CLASS(VXStructureReverse)
VX_REGISTER_PATCH_CLASS(VXStructureRange)
VX_REGISTER_PATCH_CLASS(VXQueue)

namespace {

// The rendering-use mark of `output` copied onto `input`.
void forwardRenderingFlag(VXPort* output, VXPort* input) {
    // The mark is cleared as well as set, so the input follows the output in both directions. A
    // missing port on either side leaves things as they are.
    if (!output || !input) return;
    if (output->_flags() & kVXPortFlagRenderingUse)
        input->_setFlags(kVXPortFlagRenderingUse);
    else
        input->_unsetFlags(kVXPortFlagRenderingUse);
}

// Both lists must have the same length, since only the number of members is passed on.
Ref<VXStructure> structureOf(const std::vector<KsValue>& members, const std::vector<KsValue>& keys) {
    return VXStructure::makeWithMembers(members.data(), keys.data(), members.size());
}

std::optional<KsDictionary> entry(const VXPatch* patch, const char* key) {
    // The first source holding a dictionary under the key wins, attributes before xmlAttributes.
    // The result is returned by value because d points into temporaries that end with the loop.
    for (const std::optional<KsDictionary>& attributes : {patch->attributes(), patch->xmlAttributes()})
        if (attributes)
            if (const KsDictionary* d = attributes->findDict(key)) return *d;
    return std::nullopt;
}

// Counted containers: structures, arrays and dictionaries.
std::optional<size_t> countOf(const KsValue& v) {
    // Other values have no count, which _CompareObjects tells apart from a count of 0.
    if (const VXStructure* s = v.getIfObject<VXStructure>()) return s->count();
    if (const KsArray* a = v.getIfArray()) return a->size();
    if (const KsDictionary* d = v.getIfDictionary()) return d->size();
    return std::nullopt;
}

}  // namespace

// ---- Member ----

bool VXStructureMember::initWithIdentifier(const GFIdentifier& identifier) {
    // The identifier decides the class and key of the one port created at run time; an unknown
    // identifier fails before the base class is initialised. Both index variants use an index
    // port, so keyAtIndex_ is what tells them apart in execute.
    KsClass* cls = nullptr;
    std::string key;
    if (identifier == std::optional<std::string>("key")) {
        cls = VXStringPort::staticClass();
        key = "inputKey";
    } else if (identifier == std::optional<std::string>("index")) {
        cls = VXIndexPort::staticClass();
        key = "inputIndex";
    } else if (identifier == std::optional<std::string>("keyAtIndex")) {
        cls = VXIndexPort::staticClass();
        key = "inputKeyIndex";
        keyAtIndex_ = true;
    } else {
        return false;
    }
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    // The port can only be added once the base class is set up. Attributes found under
    // "_inAttributes" are handed to it, or none.
    selector_ = createInputWithPortClass(cls, key, entry(this, "_inAttributes"));
    return selector_ != nullptr;
}

void VXStructureMember::_forwardRenderingFlag() { forwardRenderingFlag(outputMember, inputStructure); }

bool VXStructureMember::execute(VXContext*, double, const KsDictionary&) {
    VXStructure* s = inputStructure->structureValue();
    // Stays null without a structure or with an index past the end: for 3 members, index 3 gives
    // null. The output is written in every case, so no earlier member lingers there.
    KsValue result;
    if (s) {
        if (auto* keyPort = ksCast<VXStringPort>(selector_)) {
            result = s->memberForKey(keyPort->stringValue());
        } else if (auto* indexPort = ksCast<VXIndexPort>(selector_)) {
            uint64_t index = indexPort->indexValue();
            if (index < s->count()) result = keyAtIndex_ ? s->keyAtIndex(index) : s->memberAtIndex(index);
        }
    }
    outputMember->setRawValue(result);
    return true;
}

std::optional<KsDictionary> VXStructureMember::state() const {
    std::optional<KsDictionary> state = VXPatch::state();
    if (!state) return std::nullopt;
    std::vector<GFPort*> inputs;
    // The selector is not among the ports a class description declares, so its state is saved and
    // restored separately from that of the base class.
    if (selector_) inputs.push_back(selector_);
    if (!saveCustomInputPortStates(inputs, *state)) return std::nullopt;
    return state;
}

bool VXStructureMember::setState(const KsDictionary& state) {
    bool ok = VXPatch::setState(state);
    std::vector<GFPort*> inputs;
    if (selector_) inputs.push_back(selector_);
    // The restore stands to the left of && so that it runs even when the base class reported a
    // failure.
    return restoreCustomInputPortStates(inputs, state) && ok;
}

// ---- Count ----

bool VXStructureCount::execute(VXContext*, double, const KsDictionary&) {
    VXStructure* s = inputStructure->structureValue();
    outputCount->setIndexValue(s ? s->count() : 0);
    return true;
}

// ---- Sort ----

int _CompareObjects(const KsValue& a, const KsValue& b) {
    // Two references to the same object are equal without looking inside. After that null sorts
    // before everything else, and values of kinds with no common order, such as a string and a
    // number, compare as equal.
    if (a.isObject() && b.isObject() && a.getIfObject() == b.getIfObject()) return 0;
    if (a.isNull()) return b.isNull() ? 0 : -1;
    if (b.isNull()) return 1;
    if (a.isString() && b.isString()) return KsString::compareCaseInsensitive(*a.getIfString(), *b.getIfString());
    if (a.isNumeric() && b.isNumeric()) {
        // Integers are compared as integers because a double cannot tell large neighbours apart:
        // 9007199254740993 would equal 9007199254740992.
        if (!a.isRealNumber() && !b.isRealNumber()) {
            int64_t x = a.getIfInt().value_or(0), y = b.getIfInt().value_or(0);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        double x = a.getIfDouble().value_or(0), y = b.getIfDouble().value_or(0);
        return x < y ? -1 : x > y ? 1 : 0;  // NaN compares equal to everything
    }
    if (a.isDate() && b.isDate()) {
        double x = a.rawDouble(), y = b.rawDouble();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // Containers are ordered by size alone, across kinds: an array of 2 comes before a dictionary
    // of 3, and two arrays of 2 are equal whatever they hold.
    std::optional<size_t> ca = countOf(a), cb = countOf(b);
    if (ca && cb) return *ca < *cb ? -1 : *ca > *cb ? 1 : 0;
    return 0;
}

std::optional<std::vector<VXStructureSort::Criterion>> VXStructureSort::parseSortingKey(const std::string& key) {
    // The text "!a.b:c" gives two criteria: descending by the path a, b, then ascending by c. An
    // empty key gives no list at all, and execute then compares the members themselves.
    if (key.empty()) return std::nullopt;
    std::vector<Criterion> criteria;
    for (const std::string& text : KsString::split(key, ":")) {
        Criterion c;
        std::string_view path = text;
        if (!path.empty() && path.front() == '!') {
            c.descending = true;
            path.remove_prefix(1);
        }
        // Empty components are dropped, so "a..b" equals "a.b", and "!" alone leaves an empty
        // path, which sorts by the member itself in descending order.
        for (std::string& component : KsString::split(path, "."))
            if (!component.empty()) c.path.push_back(std::move(component));
        criteria.push_back(std::move(c));
    }
    return criteria;
}

namespace {

KsValue valueAtPath(KsValue value, const std::vector<std::string>& path) {
    // A component missing from a dictionary gives null. A value that is neither a structure nor a
    // dictionary is passed along unchanged, so a null stays null to the end of the path.
    for (const std::string& component : path) {
        if (const VXStructure* s = value.getIfObject<VXStructure>()) {
            value = s->memberForKey(component);
        } else if (const KsDictionary* d = value.getIfDictionary()) {
            const KsValue* found = d->find(component);
            // The conditional makes a copy before value is overwritten; this matters because found
            // points into the dictionary that value holds.
            value = found ? *found : KsValue();
        }
    }
    return value;
}

// Stable bottom-up merge sort of positions: no recursion, O(n log n) comparisons, and every
// access stays in bounds whatever the comparator answers.
template <class Compare>
void mergeSort(std::vector<size_t>& order, Compare compare) {
    // The comparator is not a strict weak ordering, which std::sort requires: 1 equals "a" and "a"
    // equals 2, yet 1 is less than 2.
    const size_t n = order.size();
    std::vector<size_t> buffer(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Clipping to n handles lengths that are not powers of two. For n = 5 and width 4, the
            // runs are 0 to 4 and 4 to 5.
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            // The right run gives up an element only when it is strictly smaller; on a tie the
            // left one goes first, which keeps the sort stable.
            size_t i = lo, j = mid, out = lo;
            while (i < mid && j < hi) buffer[out++] = compare(order[j], order[i]) < 0 ? order[j++] : order[i++];
            while (i < mid) buffer[out++] = order[i++];
            while (j < hi) buffer[out++] = order[j++];
        }
        // The pass has filled every position of the buffer, including a last run without a
        // partner, so the two can change places.
        order.swap(buffer);
    }
}

}  // namespace

bool VXStructureSort::execute(VXContext*, double, const KsDictionary&) {
    // A separate flag is needed because an empty optional is also the valid result of parsing an
    // empty key.
    if (!parsed_ || inputSortingKey->wasUpdated()) {
        cachedSortingKey_ = parseSortingKey(inputSortingKey->stringValue());
        parsed_ = true;
    }
    VXStructure* s = inputStructure->structureValue();
    if (!s) {
        outputStructure->setStructureValue(KsValue());
        return true;
    }
    const size_t n = s->count();
    std::vector<KsValue> members(n), keys(n);
    for (size_t i = 0; i < n; ++i) {
        members[i] = s->memberAtIndex(i);
        keys[i] = s->keyAtIndex(i);
    }
    // The values each criterion reaches, looked up once per member.
    std::vector<std::vector<KsValue>> reached;
    // Paths are followed here, before sorting, so the comparisons only read the table, indexed by
    // criterion and then by member.
    if (cachedSortingKey_) {
        reached.resize(cachedSortingKey_->size(), std::vector<KsValue>(n));
        for (size_t c = 0; c < cachedSortingKey_->size(); ++c)
            for (size_t i = 0; i < n; ++i) reached[c][i] = valueAtPath(members[i], (*cachedSortingKey_)[c].path);
    }
    auto compare = [&](size_t x, size_t y) {
        if (!cachedSortingKey_) return _CompareObjects(members[x], members[y]);
        int result = 0;
        bool descending = false;
        for (size_t c = 0; c < reached.size(); ++c) {
            result = _CompareObjects(reached[c][x], reached[c][y]);
            descending = (*cachedSortingKey_)[c].descending;
            if (result != 0) break;
        }
        // The direction is that of the criterion that decided. With "!size:name", sizes 2, 1, 2
        // and names b, a, a, the order is 2, 0, 1: size puts position 1 last and name settles the
        // tie. A full tie stays 0 when negated, so equal members keep their input order.
        return descending ? -result : result;
    };
    // Positions are sorted instead of values, so that one result can rearrange both members and
    // keys.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    mergeSort(order, compare);
    std::vector<KsValue> sortedMembers(n), sortedKeys(n);
    for (size_t i = 0; i < n; ++i) {
        sortedMembers[i] = members[order[i]];
        sortedKeys[i] = keys[order[i]];
    }
    outputStructure->setStructureValue(KsValue(structureOf(sortedMembers, sortedKeys)));
    return true;
}

void VXStructureSort::cleanup(VXContext* context) {
    // Makes the next execution parse the key again even if its port reports no update.
    cachedSortingKey_.reset();
    parsed_ = false;
    VXPatch::cleanup(context);
}

// ---- Reverse ----

bool VXStructureReverse::execute(VXContext*, double, const KsDictionary&) {
    VXStructure* s = inputStructure->structureValue();
    if (!s) {
        outputStructure->setStructureValue(KsValue());
        return true;
    }
    const size_t n = s->count();
    std::vector<KsValue> members, keys;
    members.reserve(n);
    keys.reserve(n);
    // Keys move with their members: a = 1, b = 2 becomes b = 2, a = 1.
    for (size_t i = n; i-- > 0;) {
        members.push_back(s->memberAtIndex(i));
        keys.push_back(s->keyAtIndex(i));
    }
    outputStructure->setStructureValue(KsValue(structureOf(members, keys)));
    return true;
}

// ---- Range ----

bool VXStructureRange::initWithIdentifier(const GFIdentifier& identifier) {
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputIndex->setIndexValue(0);
    inputLength->setIndexValue(1);
    return true;
}

bool VXStructureRange::execute(VXContext*, double, const KsDictionary&) {
    VXStructure* s = inputStructure->structureValue();
    uint64_t i = inputIndex->indexValue(), l = inputLength->indexValue();
    const uint64_t n = s ? s->count() : 0;
    // An index past the end or a length of 0 gives null, not an empty structure. The check also
    // keeps n - i below from wrapping.
    if (!s || i >= n || l == 0) {
        outputStructure->setStructureValue(KsValue());
        return true;
    }
    // With n = 5, i = 3 and l = 4 the count is 2, so members 3 and 4 are taken; i + count cannot
    // exceed n.
    uint64_t count = std::min(l, n - i);
    std::vector<KsValue> members, keys;
    for (uint64_t k = i; k < i + count; ++k) {
        members.push_back(s->memberAtIndex(k));
        keys.push_back(s->keyAtIndex(k));
    }
    outputStructure->setStructureValue(KsValue(structureOf(members, keys)));
    return true;
}

// ---- Queue ----

void VXQueue::defineProperties() {
    static const bool defined = [] {
        KsPropertyAccessor continuous;
        continuous.get = [](const KsObject& o) { return KsValue(static_cast<const VXQueue&>(o).continuous()); };
        continuous.set = [](KsObject& o, const KsValue& v) {
            static_cast<VXQueue&>(o).setContinuous(v.getIfBool().value_or(v.getIfInt().value_or(0) != 0));
        };
        KsProperties<VXQueue>(VXQueue::staticClass()).add("continuous", continuous);
        return true;
    }();
    (void)defined;
}

bool VXQueue::initWithIdentifier(const GFIdentifier& identifier) {
    defineProperties();
    if (!VXPatch::initWithIdentifier(identifier)) return false;
    inputSize->setIndexValue(10);
    inputFilling->setBooleanValue(true);
    updateTimebase(0);
    return true;
}

void VXQueue::setContinuous(bool continuous) {
    if (continuous == continuous_) return;
    continuous_ = continuous;
    // The timebase depends on the flag, so it is set again after each change.
    updateTimebase(0);
    stateUpdated();
}

// The argument is ignored: continuous_ alone picks the value handed to the base class, and callers
// here just pass 0.
void VXQueue::updateTimebase(int32_t) { VXPatch::updateTimebase(continuous_ ? -1 : 0); }

void VXQueue::_forwardRenderingFlag() { forwardRenderingFlag(outputQueue, inputValue); }

bool VXQueue::setup(VXContext* context) {
    queue_.clear();
    // A reset signal that is already on at the first execution therefore counts as a rising edge.
    lastResetSignal_ = false;
    return VXPatch::setup(context);
}

void VXQueue::cleanup(VXContext* context) {
    queue_.clear();
    // Clearing a vector keeps its capacity; this asks for the memory to be released too.
    queue_.shrink_to_fit();
    VXPatch::cleanup(context);
}

bool VXQueue::execute(VXContext*, double, const KsDictionary&) {
    bool changed = false, reset = false;
    bool signal = inputResetSignal->booleanValue();
    // Only the change from off to on clears the queue, so a signal held on resets it once and
    // filling continues.
    if (signal && !lastResetSignal_) {
        queue_.clear();
        reset = changed = true;
    }
    lastResetSignal_ = signal;

    // Outside continuous mode a value is taken only when its port was updated. A reset also lets
    // the current value in, so the cleared queue starts with it.
    if (inputFilling->booleanValue() && (continuous_ || inputValue->wasUpdated() || reset)) {
        // The minimum matters where size_t is narrower than 64 bits; the cast would otherwise drop
        // the high bits.
        const size_t size = static_cast<size_t>(std::min<uint64_t>(inputSize->indexValue(), SIZE_MAX));
        KsValue value = inputValue->value();
        if (!value.isNull()) {
            // Leaves room for the new value: with size 3, a, b, c and a new d, two are kept and
            // the queue becomes b, c, d. Testing for 0 keeps size - 1 from wrapping.
            size_t keep = size == 0 ? 0 : size - 1;
            if (queue_.size() > keep) queue_.erase(queue_.begin(), queue_.end() - static_cast<ptrdiff_t>(keep));
            queue_.push_back(value);
            changed = true;
        } else if (queue_.size() > size) {
            // A null value is not queued, but a lowered size still takes effect: with size 2, a,
            // b, c, d becomes c, d.
            queue_.erase(queue_.begin(), queue_.end() - static_cast<ptrdiff_t>(size));
            changed = true;
        }
    }
    if (changed) {
        // Queue entries have no keys, so a null key is supplied for each to match the length
        // structureOf expects. Without a change the output is not rewritten; a reset while filling
        // is off puts out an empty structure.
        std::vector<KsValue> keys(queue_.size());
        outputQueue->setStructureValue(KsValue(structureOf(queue_, keys)));
    }
    return true;
}
