/*
 * Holds an ordered list of members, each with an optional text key, and converts it to and from
 * arrays, dictionaries, typed arrays, text and keyed archives. An init method must give the object
 * its list before the members are used, because the accessors and mutators reach them through
 * list(), which throws while there is none. Conversions, comparison and description recurse into
 * nested structures and share one Walk per outer call, which bounds both the depth and the total
 * number of members visited. The mutators change the list first and call _membersDidChange
 * afterwards. Archiving writes the count and then member and key pairs, and decoding reads them
 * back in that order.
 */
#include "runtime/VXStructure.h"

#include <algorithm>

#include "graph/GFException.h"
#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/plist/KsKeyedUnarchiver.h"

KS_DEFINE_CLASS(VXStructure, VXObject, ksFactory<VXStructure>())
KS_REGISTER_CLASS(VXStructure)

KsValue VXStructureMemberFromValue(const KsValue& value) {
    // An array becomes a nested structure without keys and a dictionary becomes one keyed by its
    // entries. The two factories call back into this function for their own elements, so
    // containers inside containers are converted as well.
    if (const KsArray* a = value.getIfArray()) return KsValue(VXStructure::makeWithArray(*a));
    if (const KsDictionary* d = value.getIfDictionary()) return KsValue(VXStructure::makeWithDictionary(*d));
    return value;
}

namespace {
Ref<GFList> newList(size_t capacity) { return makeRef<GFList>(capacity, VXStructure::kListFlags); }

}  // namespace

// The bounds of one walk over nested members.
struct VXStructure::Walk {
    // Levels open at the moment. It falls again when a structure has been finished, so siblings do
    // not add up.
    unsigned depth = 0;
    // Members the whole walk may still visit. It is never given back, so a structure reached by
    // two paths is charged twice. That matters when each level holds the next one twice: 20 such
    // levels are only 20 objects but unfold into about two million members.
    size_t remaining = kMaxWalkMembers;
    // Counts a structure's members against the bound; false when the walk must stop there.
    bool enter(size_t members) {
        // Comparing with what remains before subtracting keeps the unsigned counter from wrapping
        // below zero. A refused structure changes neither field.
        if (depth >= kMaxWalkDepth || members > remaining) return false;
        remaining -= members;
        ++depth;
        return true;
    }
    // Call this only after an enter that returned true, since a refused enter has not raised the
    // depth.
    void leave() { --depth; }
};

// The array (or dictionary) form of the structure, nested structures converted the same way.
KsValue VXStructure::represent(bool asArray, const char* selector, Walk& walk) const {
    size_t n = count();
    // The members are charged before any storage is reserved for them, so the reservations below
    // stay within the bound too. Going over it throws and gives no partial result.
    if (!walk.enter(n))
        GFThrowException(this, selector, KsGenericException,
                         "Structure nests more than %u levels deep or unfolds into more than %zu members",
                         kMaxWalkDepth, kMaxWalkMembers);
    // Only nested VXStructure objects are unfolded. Any other member, a plain array included, is
    // passed on as it is. The same walk and selector go down, so an exception names the method the
    // caller used.
    auto form = [&](const KsValue& member) {
        auto* nested = member.getIfObject<VXStructure>();
        return nested ? nested->represent(asArray, selector, walk) : member;
    };
    KsValue result;
    if (asArray) {
        KsArray array;
        array.reserve(n);
        for (size_t i = 0; i < n; ++i) array.push_back(form(memberAtIndex(i)));
        result = KsValue(std::move(array));
    } else {
        KsDictionary::Storage entries;
        entries.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            KsValue key = keyAtIndex(i);
            // Members without a key are entered under their position, as text: dictionaries of this
            // library are keyed by strings.
            std::string name = key.isNull() ? KsFormat("%i", static_cast<int>(i)) : key.stringValue();
            entries.emplace_back(std::move(name), form(memberAtIndex(i)));
        }
        // One sort for all the members; of a name that repeats (a position matching another
        // member's key) the later member wins, and the dictionary keeps the first it is given.
        std::reverse(entries.begin(), entries.end());
        // Example: a member without a key at index 0 and a later one with the key "0" both get the
        // name "0". After the reversal the later one comes first, so it is the one that is kept.
        result = KsValue(KsDictionary(std::move(entries)));
    }
    // Not reached when a nested call throws, which does no harm because the walk belongs to the
    // outer call and ends with it.
    walk.leave();
    return result;
}

// Construction alone leaves list_ empty of any list, so count() and the other accessors throw
// until one of the init methods has run.
VXStructure::VXStructure() = default;
VXStructure::~VXStructure() = default;

// The test is for the exact class, not for inheritance: a subclass is refused by encodeWithCoder
// and initWithCoder unless its class name is "VXStream".
bool VXStructure::isCodedClass() const { return ksClass() == staticClass() || className() == "VXStream"; }

// The selector is used only for the exception, so that it names the method that was called on a
// structure without a list.
GFList* VXStructure::list(const char* selector) const {
    if (!list_) GFThrowException(this, selector, KsInternalInconsistencyException, "Function not implemented");
    return list_.get();
}

void VXStructure::init() {
    // A subclass gets no list here, so the accessors of this class throw for it as long as it has
    // not been given one.
    if (ksClass() == staticClass()) list_ = newList(0);
}

void VXStructure::initWithMembers(const KsValue* members, const KsValue* keys, size_t count) {
    static const char* const kSel = "initWithMembers:forKeys:count:";
    if (ksClass() != staticClass())
        GFThrowException(this, kSel, KsInternalInconsistencyException, "Function not implemented");
    // A null pointer is accepted together with a count of 0, which is what the data of an empty
    // array or vector may be.
    if (!members && count > 0)
        GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "members");
    Ref<GFList> l = newList(count);
    if (!l) GFThrowException(this, kSel, KsGenericException, "Object creation failed");
    // A null `keys` means that no member has a key. The list is filled before it is assigned to
    // list_, so an exception on the way leaves the previous list in place.
    for (size_t i = 0; i < count; ++i) l->addObject(members[i], keys ? keys[i] : KsValue());
    list_ = l;
}

void VXStructure::initWithStructure(const VXStructure* structure) {
    static const char* const kSel = "initWithStructure:";
    if (ksClass() != staticClass())
        GFThrowException(this, kSel, KsInternalInconsistencyException, "Function not implemented");
    if (!structure) GFThrowException(this, kSel, KsGenericException, "Argument \"%s\" cannot be null", "structure");
    // A plain structure hands over its list in one step. Any other class may have no list, so its
    // contents are read through its count, memberAtIndex and keyAtIndex instead.
    if (structure->ksClass() == staticClass()) {
        list_ = GFList::makeWithList(structure->_list());
        return;
    }
    list_ = newList(structure->count());
    for (size_t i = 0; i < structure->count(); ++i)
        list_->addObject(structure->memberAtIndex(i), structure->keyAtIndex(i));
}

// Keys count from 1 with a prefix and from 0 without one: two members get "p1" and "p2" for the
// prefix "p", but "0" and "1" when there is none.
void VXStructure::initWithMembersKeyPrefix(const KsArray& members, const std::optional<std::string>& prefix) {
    std::vector<KsValue> keys;
    keys.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i)
        keys.emplace_back(prefix ? KsFormat("%@%i", *prefix, static_cast<int>(i + 1))
                                 : KsFormat("%i", static_cast<int>(i)));
    initWithMembers(members.values().data(), keys.data(), members.size());
}

void VXStructure::initWithMembersAndKeys(const KsArray& membersAndKeys) {
    // Members sit at even positions, each followed by its key, so an odd size means the last
    // member has no key. For example 10, "a", 20, "b" gives the members 10 and 20 under "a" and
    // "b".
    if (membersAndKeys.size() % 2)
        GFThrowException(this, "initWithMembersAndKeys:", KsGenericException,
                         "Second object of each pair must be non-null");
    std::vector<KsValue> members, keys;
    for (size_t i = 0; i < membersAndKeys.size(); i += 2) {
        members.push_back(membersAndKeys[i]);
        keys.push_back(membersAndKeys[i + 1]);
    }
    initWithMembers(members.data(), keys.data(), members.size());
}

// Nested arrays and dictionaries become structures here, whereas makeWithMembers for an array
// keeps them as they are. The members get no keys.
void VXStructure::initWithArray(const KsArray& array) {
    std::vector<KsValue> members;
    members.reserve(array.size());
    for (const KsValue& v : array) members.push_back(VXStructureMemberFromValue(v));
    initWithMembers(members.data(), nullptr, members.size());
}

void VXStructure::initWithDictionary(const KsDictionary& dictionary) {
    // The two vectors are filled in step, so each key stays at the index of its member. The order
    // of the members is the order in which the dictionary is iterated.
    std::vector<KsValue> members, keys;
    for (const auto& [key, value] : dictionary) {
        members.push_back(VXStructureMemberFromValue(value));
        keys.emplace_back(key);
    }
    initWithMembers(members.data(), keys.data(), members.size());
}

// Like the factories below, this pairs makeRef with one init method, so the caller receives a
// structure that already has its list.
Ref<VXStructure> VXStructure::make() {
    Ref<VXStructure> s = makeRef<VXStructure>();
    s->init();
    return s;
}
Ref<VXStructure> VXStructure::makeWithMembers(const KsValue* members, const KsValue* keys, size_t count) {
    Ref<VXStructure> s = makeRef<VXStructure>();
    s->initWithMembers(members, keys, count);
    return s;
}
Ref<VXStructure> VXStructure::makeWithStructure(const VXStructure* structure) {
    Ref<VXStructure> s = makeRef<VXStructure>();
    s->initWithStructure(structure);
    return s;
}
Ref<VXStructure> VXStructure::makeWithMembers(const KsArray& members) {
    Ref<VXStructure> s = makeRef<VXStructure>();
    s->initWithMembers(members.values().data(), nullptr, members.size());
    return s;
}
Ref<VXStructure> VXStructure::makeWithMembersKeyPrefix(const KsArray& members,
                                                       const std::optional<std::string>& prefix) {
    Ref<VXStructure> s = makeRef<VXStructure>();
    s->initWithMembersKeyPrefix(members, prefix);
    return s;
}
Ref<VXStructure> VXStructure::makeWithMembersAndKeys(const KsArray& membersAndKeys) {
    Ref<VXStructure> s = makeRef<VXStructure>();
    s->initWithMembersAndKeys(membersAndKeys);
    return s;
}
Ref<VXStructure> VXStructure::makeWithArray(const KsArray& array) {
    Ref<VXStructure> s = makeRef<VXStructure>();
    s->initWithArray(array);
    return s;
}
Ref<VXStructure> VXStructure::makeWithDictionary(const KsDictionary& dictionary) {
    Ref<VXStructure> s = makeRef<VXStructure>();
    s->initWithDictionary(dictionary);
    return s;
}

size_t VXStructure::count() const { return list("count")->count(); }
KsValue VXStructure::memberAtIndex(size_t index) const { return list("memberAtIndex:")->objectAtIndex(index); }
KsValue VXStructure::memberForKey(const std::string& key) const {
    GFList* l = list("memberForKey:");
    size_t i = l->indexOfKey(key);
    // Null stands for a key that is not there, so a caller cannot tell it from a member that is
    // itself null.
    return i == GFList::kNotFound ? KsValue() : l->objectAtIndex(i);
}
KsValue VXStructure::keyAtIndex(size_t index) const { return list("keyAtIndex:")->keyAtIndex(index); }

KsArray VXStructure::arrayRepresentation() const {
    Walk walk;
    // represent answers an array whenever its first argument is true, so the pointer is not null.
    // The array is copied into the result before the temporary value that holds it is destroyed.
    return *represent(true, "arrayRepresentation", walk).getIfArray();
}

KsDictionary VXStructure::dictionaryRepresentation() const {
    Walk walk;
    return *represent(false, "dictionaryRepresentation", walk).getIfDictionary();
}

namespace {
template <class T>
void fill(void* storage, size_t index, KsValue value) {
    // The integer is narrowed by a cast, not clamped: 300 stored as uint8_t becomes 44. A value
    // that has no integer form is stored as 0.
    static_cast<T*>(storage)[index] = static_cast<T>(value.getIfInt().value_or(0));
}

void fillComponent(int32_t type, void* storage, size_t index, const KsValue& item) {
    // Items a type does not accept are skipped, and their slot keeps what it held when the array
    // was made.
    bool numeric = item.isNumeric();
    switch (type) {
        case kVXArrayTypeUInt8:
            if (numeric) fill<uint8_t>(storage, index, item);
            break;
        case kVXArrayTypeSInt8:
            if (numeric) fill<int8_t>(storage, index, item);
            break;
        case kVXArrayTypeUInt16:
            if (numeric) fill<uint16_t>(storage, index, item);
            break;
        case kVXArrayTypeSInt16:
            if (numeric) fill<int16_t>(storage, index, item);
            break;
        case kVXArrayTypeUInt32:
            if (numeric) fill<uint32_t>(storage, index, item);
            break;
        case kVXArrayTypeSInt32:
            // Unlike the narrower integer types this one also reads strings, and it clamps:
            // 3000000000 is stored as 2147483647.
            if (numeric || item.isString())
                static_cast<int32_t*>(storage)[index] =
                    static_cast<int32_t>(std::clamp<int64_t>(item.integerValue(), INT32_MIN, INT32_MAX));
            break;
        case kVXArrayTypeFloat:
            if (item.isNumber()) static_cast<float*>(storage)[index] = item.floatValue();
            break;
        case kVXArrayTypeDouble:
            if (numeric || item.isString()) static_cast<double*>(storage)[index] = item.doubleValue();
            break;
        case kVXArrayTypePointer:
            // Only a boxed pointer is taken, and only the address is copied. Nothing here keeps
            // its target alive.
            if (const KsBoxed* b = item.getIfBoxed(); b && b->type == KsBoxedType::Pointer)
                static_cast<const void**>(storage)[index] = b->pointer;
            break;
        default: break;
    }
}
}  // namespace

// Each member becomes one element, and its components lie side by side. The first pass converts
// nested structures to arrays and finds the widest one; the second writes the components. The
// result is null for an empty structure or when the array cannot be made.
Ref<VXArray> VXStructure::arrayRepresentationOfType(int32_t type) const {
    size_t n = count();
    if (n == 0) return nullptr;
    if (type == 0) type = kVXArrayTypeFloat;
    std::vector<KsValue> members;
    members.reserve(n);
    size_t elementSize = 1;
    // One walk serves all the members, so together they share a single member bound. Creating it
    // inside the loop would give each member the full allowance.
    Walk walk;
    for (size_t i = 0; i < n; ++i) {
        KsValue member = memberAtIndex(i);
        auto* nested = member.getIfObject<VXStructure>();
        members.push_back(nested ? nested->represent(true, "arrayRepresentationOfType:", walk) : member);
        if (const KsArray* a = members.back().getIfArray()) elementSize = std::max(elementSize, a->size());
    }
    // An element has at most four components. A member with six values keeps its first four.
    if (elementSize > 3) elementSize = 4;
    Ref<VXArray> array = VXArray::make(n, static_cast<uint32_t>(elementSize), type);
    if (!array) return nullptr;
    bool filled = type >= kVXArrayTypeUInt8 && type <= kVXArrayTypePointer && type != kVXArrayTypeUInt64 &&
                  type != kVXArrayTypeSInt64;
    if (!filled) return array;
    for (size_t i = 0; i < n; ++i) {
        if (const KsArray* a = members[i].getIfArray()) {
            // Both limits are needed. With the members (1, 2, 3) and (4, 5) the element size is 3,
            // so the second starts at slot 3, fills slots 3 and 4 and leaves slot 5 untouched.
            for (size_t c = 0; c < elementSize && c < a->size(); ++c)
                fillComponent(type, array->array(), i * elementSize + c, (*a)[c]);
        } else {
            // A single value fills the first component of its element and leaves the others alone.
            fillComponent(type, array->array(), i * elementSize, members[i]);
        }
    }
    return array;
}

std::string VXStructure::description() const { return descriptionWithDepth(0); }

std::string VXStructure::descriptionWithDepth(unsigned depth) const {
    // The depth passed in sets only the indentation and whether the heading appears. The walk
    // starts from level 0 whatever that depth is, with its own member bound for descriptions.
    Walk walk{0, kMaxDescribedMembers};
    return describe(depth, walk);
}

std::string VXStructure::describe(unsigned depth, Walk& walk) const {
    size_t n = count();
    std::string text, indent(3 * depth, ' ');
    if (depth == 0)
        text = KsFormat("<%@ = %p | count = %i> ", className(), static_cast<const void*>(this), static_cast<int>(n));
    if (n == 0) return text;
    // Over the bound the text is cut short with "..." where the conversions throw, so describing a
    // very large or cyclic structure still ends.
    if (!walk.enter(n)) return text + indent + "...\n";
    text += KsFormat("%@(\n", indent);
    const KsValue* values = list_ ? list_->_values() : nullptr;
    for (size_t i = 0; i < n; ++i) {
        KsValue member = memberAtIndex(i), key = keyAtIndex(i);
        // An object is shown with its own address and any other value with the address of its slot
        // in the list, or null when there is no list.
        const void* address = member.getIfObject() ? static_cast<const void*>(member.getIfObject())
                                                   : static_cast<const void*>(values ? &values[i] : nullptr);
        std::string shown = KsFormat("<%@ = %p>", member.className(), address);
        if (!key.isNull())
            text += KsFormat("%@%i: \"%@\" = %@\n", indent, static_cast<int>(i), key, shown);
        else
            text += KsFormat("%@%i: (%i) = %@\n", indent, static_cast<int>(i), static_cast<int>(i), shown);
        if (auto* nested = member.getIfObject<VXStructure>()) text += nested->describe(depth + 1, walk);
    }
    walk.leave();
    return text + ")";
}

bool VXStructure::isEqual(const KsObject* other) const {
    if (other == this) return true;
    // The cast also gives null for a null `other`, which therefore compares as not equal.
    auto* o = dynamic_cast<const VXStructure*>(other);
    if (!o) return false;
    Walk walk;
    return equals(*o, walk);
}

// Beyond the bounds of the walk, structures are equal only when they are the same object.
bool VXStructure::equals(const VXStructure& other, Walk& walk) const {
    // Checked before the walk is charged, so a nested structure shared by both sides costs nothing
    // and is equal at any depth.
    if (&other == this) return true;
    size_t n = count();
    if (other.count() != n || !walk.enter(n)) return false;
    bool equal = true;
    for (size_t i = 0; i < n && equal; ++i) {
        KsValue mine = memberAtIndex(i), theirs = other.memberAtIndex(i);
        // Order counts: the same members under the same keys at different positions are not equal.
        if (keyAtIndex(i) != other.keyAtIndex(i)) {
            equal = false;
        } else if (auto* a = mine.getIfObject<VXStructure>()) {
            auto* b = theirs.getIfObject<VXStructure>();
            equal = b && a->equals(*b, walk);
        } else {
            equal = mine == theirs;
        }
    }
    walk.leave();
    return equal;
}

// Equal structures have equal counts, so they hash alike as hashed containers require. Structures
// of the same size all collide, and the hash changes when the count does.
size_t VXStructure::hash() const { return count(); }

void VXStructure::addMember(const KsValue& member, const KsValue& key) {
    // The list is changed before the notification, so an exception from the list leaves
    // _membersDidChange uncalled. The other mutators keep the same order.
    list("addMember:forKey:")->addObject(member, key);
    _membersDidChange();
}

void VXStructure::setMember(const KsValue& member, const std::string* key) {
    static const char* const kSel = "setMember:forKey:";
    // The key comes as a pointer so that a null key and an empty one can be told apart. Both
    // checks come before the list is touched.
    GF_CHECK_ARGUMENT_NOT_NULL(this, kSel, key);
    GF_CHECK_STRING_NOT_EMPTY(this, kSel, *key);
    list(kSel)->setObject(member, KsValue(*key));
    _membersDidChange();
}

void VXStructure::removeMemberForKey(const std::string* key) {
    static const char* const kSel = "removeMemberForKey:";
    GF_CHECK_ARGUMENT_NOT_NULL(this, kSel, key);
    GF_CHECK_STRING_NOT_EMPTY(this, kSel, *key);
    list(kSel)->removeObjectForKey(KsValue(*key));
    _membersDidChange();
}

void VXStructure::removeMemberAtIndex(size_t index) {
    list("removeMemberAtIndex:")->removeObjectAtIndex(index);
    _membersDidChange();
}

void VXStructure::removeAllMembers() {
    GFList* l = list("removeAllMembers");
    // Going from the last index down keeps the remaining indices valid while members disappear.
    // The notification follows once, after the last removal.
    for (size_t i = l->count(); i-- > 0;) l->removeObjectAtIndex(i);
    _membersDidChange();
}

void VXStructure::replaceMemberAtIndex(size_t index, const KsValue& member) {
    // The list takes the member first and the index second, the reverse of this method's own
    // order.
    list("replaceMemberAtIndex:withMember:")->setObjectAtIndex(member, index);
    _membersDidChange();
}

// The structure then shares the given list with whoever else holds it. Unlike the mutators above,
// this does not call _membersDidChange.
void VXStructure::_setList(GFList* list) {
    if (list_.get() == list) return;
    list_ = list;
}

void VXStructure::encodeWithCoder(KsCoder& coder) const {
    if (!isCodedClass())
        GFThrowException(this, "encodeWithCoder:", KsInternalInconsistencyException, "Function not implemented");
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "encodeWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedUnarchiver decoders");
    size_t n = count();
    // All members are checked before the first write, so a refusal leaves nothing of this
    // structure in the archive. Objects must implement KsCoding, and raw pointers are refused.
    for (size_t i = 0; i < n; ++i) {
        KsValue member = memberAtIndex(i);
        const KsBoxed* boxed = member.getIfBoxed();
        bool archivable = member.isObject() ? dynamic_cast<const KsCoding*>(member.getIfObject()) != nullptr
                                            : !(boxed && boxed->type == KsBoxedType::Pointer);
        if (!archivable)
            GFThrowException(this, "encodeWithCoder:", KsInvalidArchiveOperationException,
                             "Structure contains non-archivable member");
    }
    // The members and keys are written without names, so their order is the format: for two
    // members it is the count, member 0, key 0, member 1, key 1. A change here needs the same
    // change in initWithCoder.
    coder.encodeInt64(static_cast<int64_t>(n), "count");
    for (size_t i = 0; i < n; ++i) {
        coder.encodeObject(memberAtIndex(i));
        coder.encodeObject(keyAtIndex(i));
    }
}

Ref<KsObject> VXStructure::initWithCoder(KsCoder& coder) {
    if (!isCodedClass())
        GFThrowException(this, "initWithCoder:", KsInternalInconsistencyException, "Function not implemented");
    if (!coder.allowsKeyedCoding())
        GFThrowException(this, "initWithCoder:", KsInvalidArchiveOperationException,
                         "Only supports KsKeyedUnarchiver decoders");
    auto* unarchiver = dynamic_cast<KsKeyedUnarchiver*>(&coder);
    // Bad data is reported through the unarchiver, when there is one, and by a null result, while
    // wrong use of the class or coder throws.
    auto fail = [&](const std::string& message) -> Ref<KsObject> {
        if (unarchiver) unarchiver->failWithMessage(message);
        return nullptr;
    };
    int64_t announced = coder.decodeInt64ForKey("count");
    // This must come before the conversion to unsigned below, where -1 would turn into the largest
    // 64-bit number.
    if (announced < 0)
        return fail(KsFormat("VXStructure: invalid member count %lld", static_cast<long long>(announced)));
    // The count comes from the archive: reserve only a bounded amount before the members are read.
    Ref<GFList> l = newList(std::min<uint64_t>(static_cast<uint64_t>(announced), kMaxArchiveReserve));
    if (!l) GFThrowException(this, "initWithCoder:", KsGenericException, "Object creation failed");
    // An announced count larger than what is stored does not run to its end: the loop returns at
    // the first member that decodes to null.
    for (int64_t i = 0; i < announced; ++i) {
        // The structure owns its members: one that refers back to a structure still being decoded
        // would make a cycle of owners, and the unarchiver refuses it.
        KsValue member = unarchiver ? unarchiver->decodeOwnedObject() : coder.decodeObject();
        KsValue key = coder.decodeObject();
        // The unarchiver's own failure is looked at first, so that it is not reported as a missing
        // member.
        if (unarchiver && unarchiver->failed()) return nullptr;
        if (member.isNull()) return fail(KsFormat("VXStructure: member %lld is missing", static_cast<long long>(i)));
        if (!key.isNull() && !key.isString())
            return fail(KsFormat("VXStructure: the key of member %lld is not a string", static_cast<long long>(i)));
        // Only real keys have to be unique; any number of members may have none.
        if (!key.isNull() && l->indexOfKey(key) != GFList::kNotFound)
            return fail(KsFormat("VXStructure: the key \"%@\" is used twice", key));
        l->addObject(member, key);
    }
    // The list is assigned only after every member has passed, so a failed decode does not leave a
    // half-filled list behind.
    list_ = l;
    return Ref<KsObject>(this);
}
