/*
 * Turns a graph of values and objects into a flat, numbered list inside a binary property list,
 * and rebuilds the graph from it. In the writer, reference() gives a value its index in objects_,
 * and encodeCoded() opens a frame that gathers the entries an object writes while its
 * encodeWithCoder runs; finish() then joins the list and the top frame. The reader checks the
 * layout in open(), then follows indexes through decodeIndex(), which remembers results so that
 * shared objects stay shared. Both sides keep a stack of frames and report the first failure
 * recorded. Process-wide class-name substitutions live in globals().
 */
#include "platform/Ks/plist/KsArchiveEnginePrivate.h"

#include <cstdio>
#include <mutex>

#include "platform/Ks/core/KsException.h"
#include "platform/Ks/core/KsScopeGuard.h"
#include "platform/Ks/plist/KsPropertyListCodecPrivate.h"
#include "platform/Ks/plist/KsPropertyListSerialization.h"

namespace {

constexpr int64_t kArchiveVersion = 100000;
constexpr int kMaxArchiveDepth = KsPropertyListLimits::kMaxDepth;

// The lock covers both maps and the logger. Writers look in names and readers in classes, and
// setting one does not fill the other.
struct Globals {
    std::mutex lock;
    std::map<const KsClass*, std::string> names;
    std::map<std::string, const KsClass*> classes;
    KsArchiveReader::Logger logger;
};

Globals& globals() {
    // Left allocated at exit, so code run from static destructors still finds it.
    static Globals* g = new Globals;
    return *g;
}

// Doubles a leading dollar sign, so that a caller's "$class" is stored as "$$class" and cannot
// overwrite the engine's own "$class" or a keyless "$0".
std::string escapedKey(std::string_view key) {
    std::string k;
    if (!key.empty() && key[0] == '$') k += '$';
    k += key;
    return k;
}

std::string keylessKey(uint64_t n) { return "$" + std::to_string(n); }

struct BoxedKind {
    KsBoxedType type;
    const char* name;
    int count;
};

// The count is how many numbers of KsBoxed::v are archived, and the name is what stands in the
// archive under "KS.type". Changing either stops existing archives of that kind from being read.
constexpr BoxedKind kBoxedKinds[] = {
    {KsBoxedType::Point, "point", 2},     {KsBoxedType::Size, "size", 2},        {KsBoxedType::Rect, "rect", 4},
    {KsBoxedType::Range, "range", 2},     {KsBoxedType::Vector2, "vector2", 2},  {KsBoxedType::Vector3, "vector3", 3},
    {KsBoxedType::Vector4, "vector4", 4}, {KsBoxedType::Matrix4, "matrix4", 16},
};

const BoxedKind* boxedKind(KsBoxedType t) {
    for (const BoxedKind& k : kBoxedKinds)
        if (k.type == t) return &k;
    return nullptr;
}

const BoxedKind* boxedKind(std::string_view name) {
    for (const BoxedKind& k : kBoxedKinds)
        if (name == k.name) return &k;
    return nullptr;
}

}  // namespace

// ---- KsArchiveWriter ----

KsArchiveWriter::KsArchiveWriter(KsCoder& face, const char* archiverName, bool keyed)
    : face_(face), archiverName_(archiverName), keyed_(keyed) {
    // Index 0 is taken by the null marker, so a reference of 0 means null throughout. The first
    // frame gathers the top-level entries.
    objects_.push_back(KsValue("$null"));
    frames_.emplace_back();
}

void KsArchiveWriter::setGlobalClassName(std::string name, const KsClass* cls) {
    std::lock_guard<std::mutex> guard(globals().lock);
    globals().names[cls] = std::move(name);
}

void KsArchiveWriter::failWith(std::string message) {
    if (failure_.empty()) failure_ = std::move(message);
}

uint64_t KsArchiveWriter::push(KsValue v) {
    objects_.push_back(std::move(v));
    return objects_.size() - 1;
}

void KsArchiveWriter::put(std::string_view key, KsValue v) {
    if (finished_) KsException::raise(KsInvalidArchiveOperationException, "The archive is already finished");
    frames_.back().entries.insert_or_assign(escapedKey(key), std::move(v));
}

void KsArchiveWriter::encodeObject(const KsValue& object, std::string_view key) {
    put(key, KsUID::value(reference(object)));
}

void KsArchiveWriter::encodeConditionalObject(const KsValue& object, std::string_view key) {
    KsObject* o = object.getIfObject();
    // Only real objects have an identity to look up later; plain and wrapped values are encoded
    // outright.
    if (!o || ksCast<KsValueObject>(o)) return encodeObject(object, key);
    auto it = objectIndex_.find(o);
    if (it != objectIndex_.end()) return put(key, KsUID::value(it->second));
    // Resolved when the archive is finished: the object's index if it was encoded by then.
    Ref<KsUID> pending = makeRef<KsUID>(0);
    // objectIndex_ is keyed by address. Keeping the object alive stops its address from being
    // reused by another object that would then be mistaken for it.
    retained_.push_back(object.object());
    // The list and the stored entry share one KsUID, so complete() can fill in its number without
    // finding the entry again.
    conditionals_.emplace_back(o, pending);
    put(key, KsValue(pending));
}

void KsArchiveWriter::encodeKeyless(const KsValue& object) {
    if (finished_) KsException::raise(KsInvalidArchiveOperationException, "The archive is already finished");
    uint64_t index = reference(object);
    // Taken only after reference() returns, because encoding a nested object grows frames_ and
    // could leave an earlier reference dangling.
    Frame& f = frames_.back();
    f.entries.insert_or_assign(keylessKey(f.keyless++), KsUID::value(index));
}

void KsArchiveWriter::encodeScalar(std::string_view key, KsValue value) { put(key, std::move(value)); }

std::string KsArchiveWriter::nameOf(const KsClass* cls) const {
    // This writer's own names win over the process-wide ones, and the class's own name comes last.
    auto it = classNames_.find(cls);
    if (it != classNames_.end()) return it->second;
    {
        std::lock_guard<std::mutex> guard(globals().lock);
        auto g = globals().names.find(cls);
        if (g != globals().names.end()) return g->second;
    }
    return cls->name();
}

// Writes one record per class name and returns the same index for later instances. Only the first
// call for a name stores its chain, which for coded objects runs from the class up to its root.
uint64_t KsArchiveWriter::classRecord(const std::string& name, const std::vector<std::string>& chain) {
    auto it = classIndex_.find(name);
    if (it != classIndex_.end()) return it->second;
    KsArray names;
    for (const std::string& n : chain) names.push_back(KsValue(n));
    uint64_t index = push(KsValue(KsDictionary{{"$classname", KsValue(name)}, {"$classes", KsValue(names)}}));
    classIndex_.emplace(name, index);
    return index;
}

uint64_t KsArchiveWriter::builtInRecord(const char* name) { return classRecord(name, {name}); }

// Returns the index under which a value can be referred to. Plain values get a new entry at each
// use, while coded objects are written once. After a failure it returns 0 without adding anything,
// since the archive will not be produced.
uint64_t KsArchiveWriter::reference(const KsValue& v) {
    if (!failure_.empty()) return 0;
    switch (v.type()) {
        case KsValueType::Null: return 0;
        case KsValueType::Boolean:
        case KsValueType::String:
        case KsValueType::Data:
        case KsValueType::Date: return push(v);
        case KsValueType::Number: {
            // A number goes in plainly when the binary format would read it back as the same type;
            // otherwise a record keeps the type beside the value.
            if (detail::binaryReadBackKind(v) == v.numberType()) return push(v);
            uint64_t index = push(KsValue());
            uint64_t cls = builtInRecord("KsNumber");
            objects_[index] = KsValue(KsDictionary{{"$class", KsUID::value(cls)},
                                                   {"KS.kind", KsValue(static_cast<int>(v.numberType()))},
                                                   {"KS.value", v}});
            return index;
        }
        case KsValueType::Array:
        case KsValueType::Dictionary: {
            if (depth_ >= kMaxArchiveDepth) {
                failWith("objects are nested more than " + std::to_string(kMaxArchiveDepth) + " deep");
                return 0;
            }
            // The slot is reserved before the elements are encoded and filled afterwards. If an
            // array of two strings is the first thing archived, the array is 1, the strings 2 and
            // 3, and the class record 4.
            uint64_t index = push(KsValue());
            ++depth_;
            KsDictionary record;
            if (const KsArray* a = v.getIfArray()) {
                KsArray::Storage refs;
                refs.reserve(a->size());
                for (const KsValue& e : *a) refs.push_back(KsUID::value(reference(e)));
                record.set("$class", KsUID::value(builtInRecord("KsArray")));
                record.set("KS.objects", KsValue(KsArray(std::move(refs))));
            } else {
                KsArray::Storage keys, refs;
                for (const auto& [k, e] : *v.getIfDictionary()) {
                    keys.push_back(KsValue(k));
                    refs.push_back(KsUID::value(reference(e)));
                }
                record.set("$class", KsUID::value(builtInRecord("KsDictionary")));
                record.set("KS.keys", KsValue(KsArray(std::move(keys))));
                record.set("KS.objects", KsValue(KsArray(std::move(refs))));
            }
            --depth_;
            objects_[index] = KsValue(std::move(record));
            return index;
        }
        case KsValueType::Boxed: {
            const KsBoxed& b = *v.getIfBoxed();
            const BoxedKind* kind = boxedKind(b.type);
            if (!kind) KsException::raise(KsInvalidArgumentException, "A pointer value cannot be archived");
            KsArray values;
            for (int i = 0; i < kind->count; ++i) values.push_back(KsValue(b.v[i]));
            uint64_t index = push(KsValue());
            uint64_t cls = builtInRecord("KsValue");
            objects_[index] = KsValue(KsDictionary{
                {"$class", KsUID::value(cls)}, {"KS.type", KsValue(kind->name)}, {"KS.values", KsValue(values)}});
            return index;
        }
        case KsValueType::Object: {
            KsObject* o = v.getIfObject();
            // The wrapper itself leaves no trace; its value is archived in its place.
            if (auto* wrapped = ksCast<KsValueObject>(o)) return reference(wrapped->value());
            return encodeCoded(o);
        }
    }
    return 0;
}

uint64_t KsArchiveWriter::encodeCoded(KsObject* o) {
    // An object met before yields its first index, so it is not encoded a second time.
    auto it = objectIndex_.find(o);
    if (it != objectIndex_.end()) return it->second;
    const KsCoding* coding = dynamic_cast<const KsCoding*>(o);
    if (!coding)
        KsException::raise(KsInvalidArgumentException, "%s: an object of class %s does not support archiving",
                           archiverName_, o->className().c_str());
    if (depth_ >= kMaxArchiveDepth) {
        failWith("objects are nested more than " + std::to_string(kMaxArchiveDepth) + " deep");
        return 0;
    }
    uint64_t index = push(KsValue());
    // Must precede encodeWithCoder: a descendant that refers back to this object finds the index
    // here, where it would otherwise recurse until the depth limit.
    objectIndex_.emplace(o, index);
    retained_.emplace_back(o);
    std::vector<std::string> chain;
    for (const KsClass* c = o->ksClass(); c; c = c->superclass()) chain.push_back(nameOf(c));
    uint64_t cls = classRecord(chain.front(), chain);
    // From here until the pop, put() and encodeKeyless() write into this object's frame, which has
    // its own count of keyless values.
    frames_.emplace_back();
    ++depth_;
    KsDictionary::Map entries;
    {
        // Runs however the block is left, so frames and depth match again even if encodeWithCoder
        // raises. The entries are moved out before the frame goes.
        KsScopeExit pop([this] {
            --depth_;
            frames_.pop_back();
        });
        coding->encodeWithCoder(face_);
        entries = std::move(frames_.back().entries);
    }
    entries.insert_or_assign("$class", KsUID::value(cls));
    objects_[index] = KsValue(KsDictionary(std::move(entries)));
    return index;
}

std::optional<KsBytes> KsArchiveWriter::finish(Ref<KsError>* error) {
    if (!finished_) {
        // The first call builds the archive and keeps both result and error; later calls hand back
        // the same ones. Once this is set, further encoding calls raise.
        finished_ = true;
        result_ = complete(&resultError_);
    }
    if (error) *error = resultError_;
    return result_;
}

std::optional<KsBytes> KsArchiveWriter::complete(Ref<KsError>* error) {
    // More than one frame means that finish() was called from inside an object's encodeWithCoder.
    if (failure_.empty() && frames_.size() != 1) failWith("an object is still being encoded");
    if (!failure_.empty()) {
        ksSetError(error, KsErrorDomain, KsPropertyListWriteInvalidError,
                   "The archive could not be written: " + failure_);
        return std::nullopt;
    }
    // Objects that were only ever encoded conditionally have no index and become null. This has to
    // come before the serialization below, as the stored entries hold these same KsUID objects.
    for (auto& [object, uid] : conditionals_) {
        auto it = objectIndex_.find(object);
        uid->value_ = it == objectIndex_.end() ? 0 : it->second;
    }
    KsDictionary root{{"$archiver", KsValue(archiverName_)},
                      {"$version", KsValue(kArchiveVersion, KsNumberType::SInt64)},
                      {"$top", KsValue(KsDictionary(frames_.front().entries))},
                      {"$objects", KsValue(KsArray(objects_))}};
    Ref<KsError> plistError;
    auto data =
        KsPropertyListSerialization::dataWithPropertyList(KsValue(root), KsPropertyListFormat::Binary, &plistError);
    if (!data)
        ksSetError(error, KsErrorDomain, KsPropertyListWriteInvalidError,
                   "The archive could not be written: " + plistError->localizedDescription());
    return data;
}

// ---- KsArchiveReader ----

KsArchiveReader::KsArchiveReader(KsCoder& face, const char* archiverName) : face_(face), archiverName_(archiverName) {}

void KsArchiveReader::setGlobalClass(const KsClass* cls, std::string name) {
    std::lock_guard<std::mutex> guard(globals().lock);
    globals().classes[std::move(name)] = cls;
}

void KsArchiveReader::setLogger(Logger logger) {
    std::lock_guard<std::mutex> guard(globals().lock);
    globals().logger = std::move(logger);
}

void KsArchiveReader::fail(std::string message) {
    // The first failure sticks and is the only one logged; object decoding calls after it return
    // null.
    if (!failure_.empty()) return;
    failure_ = std::move(message);
    // The logger is copied under the lock and called after it is released, so a logger that calls
    // setLogger does not deadlock.
    Logger logger;
    {
        std::lock_guard<std::mutex> guard(globals().lock);
        logger = globals().logger;
    }
    std::string line = std::string(archiverName_) == "KsArchiver" ? "KsUnarchiver: " : "KsKeyedUnarchiver: ";
    line += failure_;
    if (logger)
        logger(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

Ref<KsError> KsArchiveReader::error() const {
    if (failure_.empty()) return nullptr;
    return KsError::make(KsErrorDomain, KsCoderReadCorruptError, "The archive could not be read: " + failure_);
}

bool KsArchiveReader::open(std::span<const uint8_t> data, Ref<KsError>* error) {
    // Rejections here go to the caller's error; they do not mark the reader as failed or reach the
    // logger.
    auto reject = [&](const std::string& why) {
        ksSetError(error, KsErrorDomain, KsCoderReadCorruptError, "The archive could not be read: " + why);
        return false;
    };
    Ref<KsError> plistError;
    auto v = KsPropertyListSerialization::propertyListWithData(data, KsPropertyListMutability::Immutable, nullptr,
                                                               &plistError);
    if (!v) return reject(plistError->localizedDescription());
    const KsDictionary* d = v->getIfDictionary();
    if (!d) return reject("the data is not an archive");
    const std::string* name = d->findString("$archiver");
    if (!name || *name != archiverName_) return reject(std::string("the data is not a ") + archiverName_ + " archive");
    const KsValue* version = d->find("$version");
    if (!version || !version->isIntegerNumber() || version->rawInt() != kArchiveVersion)
        return reject("the archive version is not supported");
    const KsDictionary* top = d->findDict("$top");
    const KsArray* objects = d->findArray("$objects");
    // Index 0 must be the null marker, because decodeIndex treats 0 as null without looking at the
    // entry.
    if (!top || !objects || objects->empty() || !(*objects)[0].getIfString() || *(*objects)[0].getIfString() != "$null")
        return reject("the archive has no \"$top\" or \"$objects\" entry");
    // The reader keeps the tree in root_, and objects_, the frames and the records being decoded
    // point into it. They are looked up from root_ since v ends with this call.
    root_ = *v;
    const KsDictionary* rootDict = root_.getIfDictionary();
    objects_ = rootDict->findArray("$objects");
    memo_.assign(objects_->size(), KsValue());
    // States: 0 not begun, 1 being decoded, 2 finished, 3 instance created and its initWithCoder
    // running. started_ holds the order in which entries were begun, counting from 1.
    state_.assign(objects_->size(), 0);
    started_.assign(objects_->size(), 0);
    serial_ = ownedFrom_ = 0;
    frames_.clear();
    frames_.push_back(Frame{rootDict->findDict("$top"), 0, allowed_});
    return true;
}

void KsArchiveReader::setAllowedClasses(std::vector<const KsClass*> classes) {
    allowed_ = std::move(classes);
    // Only the top frame changes; objects already being decoded keep the list their frame was
    // given.
    if (!frames_.empty()) frames_.front().allowed = allowed_;
}

const KsValue* KsArchiveReader::entry(std::string_view key) const {
    if (frames_.empty()) return nullptr;
    return frames_.back().entries->find(escapedKey(key));
}

bool KsArchiveReader::containsValueForKey(std::string_view key) const { return entry(key) != nullptr; }

KsValue KsArchiveReader::decodeObjectForKey(std::string_view key, const std::vector<const KsClass*>* extra) {
    const KsValue* e = entry(key);
    // A missing key gives null without a failure; containsValueForKey tells it from an encoded
    // null.
    if (!e || failed()) return KsValue();
    // A copy, because nested decoding pushes frames and can move the one it came from. The extra
    // classes hold for this reference and what is decoded beneath it.
    std::vector<const KsClass*> allowed = frames_.back().allowed;
    if (extra) allowed.insert(allowed.end(), extra->begin(), extra->end());
    return decodeReference(*e, allowed);
}

KsValue KsArchiveReader::decodeKeyless(bool owned) {
    if (frames_.empty() || failed()) return KsValue();
    if (owned) {
        KsScopeExit restore([this, saved = ownedFrom_] { ownedFrom_ = saved; });
        // Puts the objects begun so far off limits while they are still being decoded. If a parent
        // has number 1, ownedFrom_ is 1 and its child gets 2: a reference back to the parent fails
        // as 1 <= 1, while one to the child itself passes.
        ownedFrom_ = serial_;
        return decodeKeyless(false);
    }
    Frame& f = frames_.back();
    const KsValue* e = f.entries->find(keylessKey(f.keyless));
    // Unlike a missing key, running out of keyless values is a failure, as values are matched by
    // position alone.
    if (!e) {
        fail("the object has no keyless value at position " + std::to_string(f.keyless));
        return KsValue();
    }
    // Advanced before decoding, since f may dangle once nested frames have been pushed.
    ++f.keyless;
    std::vector<const KsClass*> allowed = f.allowed;
    return decodeReference(*e, allowed);
}

KsValue KsArchiveReader::decodeReference(const KsValue& ref, const std::vector<const KsClass*>& allowed) {
    const KsUID* uid = ksUIDOf(ref);
    // A value stored by encodeScalar sits in the frame directly and not as a reference, so asking
    // for it as an object ends here.
    if (!uid) {
        fail("an entry that should refer to an object holds " + ref.className());
        return KsValue();
    }
    return decodeIndex(uid->value(), allowed);
}

const KsClass* KsArchiveReader::resolve(const std::string& name) const {
    // Names set on this reader win over process-wide ones, and KsClass::named is the last resort.
    auto it = classes_.find(name);
    if (it != classes_.end()) return it->second;
    {
        std::lock_guard<std::mutex> guard(globals().lock);
        auto g = globals().classes.find(name);
        if (g != globals().classes.end()) return g->second;
    }
    return KsClass::named(name);
}

bool KsArchiveReader::allows(const KsObject* object, const std::vector<const KsClass*>& allowed) const {
    for (const KsClass* c : allowed)
        if (c && object->isKindOf(c)) return true;
    return false;
}

KsValue KsArchiveReader::decodeIndex(uint64_t index, const std::vector<const KsClass*>& allowed) {
    if (failed() || index == 0) return KsValue();
    if (index >= objects_->size()) {
        fail("an object reference (" + std::to_string(index) + ") lies outside the archive's " +
             std::to_string(objects_->size()) + " objects");
        return KsValue();
    }
    if (state_[index] == 2 || state_[index] == 3) {
        // 3: an object whose initWithCoder is running; back references (a parent encoded as a
        // conditional object, say) get the instance being decoded, unless the reference lies
        // inside an object owned by one that began decoding after it.
        if (state_[index] == 3 && ownedFrom_ && started_[index] <= ownedFrom_) {
            fail("object " + std::to_string(index) +
                 " is referred to from inside an object it owns while it is still being decoded (a reference cycle)");
            return KsValue();
        }
        const KsValue& v = memo_[index];
        // The list is checked again for a remembered object, as this reference may allow fewer
        // classes than the one that first decoded it.
        if (const KsObject* o = v.getIfObject(); o && !allows(o, allowed)) {
            fail("the class \"" + o->className() + "\" is not allowed here");
            return KsValue();
        }
        return v;
    }
    // An entry in state 1 has no instance to hand out, as with an array whose elements include its
    // own index.
    if (state_[index] == 1) {
        fail("object " + std::to_string(index) + " contains itself (a reference cycle)");
        return KsValue();
    }
    if (depth_ >= kMaxArchiveDepth) {
        fail("objects are nested more than " + std::to_string(kMaxArchiveDepth) + " deep");
        return KsValue();
    }
    state_[index] = 1;
    started_[index] = ++serial_;
    ++depth_;
    const KsValue& e = (*objects_)[index];
    KsValue result;
    switch (e.type()) {
        case KsValueType::Boolean:
        case KsValueType::Number:
        case KsValueType::String:
        case KsValueType::Data:
        case KsValueType::Date: result = e; break;
        case KsValueType::Dictionary: result = decodeRecord(index, *e.getIfDictionary(), allowed); break;
        default: fail("object " + std::to_string(index) + " is malformed"); break;
    }
    --depth_;
    if (failed()) result = KsValue();
    // Replaces the provisional instance stored by decodeRecord, since initWithCoder may have
    // returned a different object.
    memo_[index] = result;
    state_[index] = 2;
    return result;
}

KsValue KsArchiveReader::decodeRecord(uint64_t index, const KsDictionary& record,
                                      const std::vector<const KsClass*>& allowed) {
    std::string where = "object " + std::to_string(index);
    const KsValue* classRef = record.find("$class");
    const KsUID* classUID = classRef ? ksUIDOf(*classRef) : nullptr;
    if (!classUID || classUID->value() == 0 || classUID->value() >= objects_->size()) {
        fail(where + " has no valid class reference");
        return KsValue();
    }
    // Only "$classname" is read; the "$classes" chain that the writer adds is not used here.
    const KsDictionary* classRecord = (*objects_)[classUID->value()].getIfDictionary();
    const std::string* name = classRecord ? classRecord->findString("$classname") : nullptr;
    if (!name) {
        fail(where + " refers to a malformed class record");
        return KsValue();
    }
    if (*name == "KsArray") {
        const KsArray* refs = record.findArray("KS.objects");
        if (!refs) return fail(where + " is an array without elements"), KsValue();
        KsArray::Storage items;
        items.reserve(refs->size());
        for (const KsValue& r : *refs) {
            items.push_back(decodeReference(r, allowed));
            if (failed()) return KsValue();
        }
        return KsValue(KsArray(std::move(items)));
    }
    if (*name == "KsDictionary") {
        const KsArray* keys = record.findArray("KS.keys");
        const KsArray* refs = record.findArray("KS.objects");
        if (!keys || !refs || keys->size() != refs->size())
            return fail(where + " is a dictionary whose keys and values do not pair up"), KsValue();
        KsDictionary::Map items;
        for (size_t i = 0; i < keys->size(); ++i) {
            const std::string* k = (*keys)[i].getIfString();
            if (!k) return fail(where + " is a dictionary with a key that is not a string"), KsValue();
            KsValue v = decodeReference((*refs)[i], allowed);
            if (failed()) return KsValue();
            items.insert_or_assign(*k, std::move(v));
        }
        return KsValue(KsDictionary(std::move(items)));
    }
    if (*name == "KsValue") {
        const std::string* type = record.findString("KS.type");
        const KsArray* values = record.findArray("KS.values");
        const BoxedKind* kind = type ? boxedKind(*type) : nullptr;
        // The exact count matters because the loop below indexes both lists by it; a rect needs 4
        // numbers, a matrix4 needs 16.
        if (!kind || !values || values->size() != static_cast<size_t>(kind->count))
            return fail(where + " is a malformed geometry value"), KsValue();
        KsBoxed b;
        b.type = kind->type;
        for (int i = 0; i < kind->count; ++i) {
            if (!(*values)[i].isNumber()) return fail(where + " is a malformed geometry value"), KsValue();
            b.v[i] = (*values)[i].doubleValue();
        }
        return KsValue(b);
    }
    if (*name == "KsNumber") {
        std::optional<int64_t> kind = record.findInt("KS.kind");
        const KsValue* v = record.find("KS.value");
        if (!kind || *kind < 0 || *kind > static_cast<int64_t>(KsNumberType::Float64) || !v || !v->isNumber())
            return fail(where + " is a malformed number"), KsValue();
        auto t = static_cast<KsNumberType>(*kind);
        if (t == KsNumberType::Float32) return KsValue(static_cast<float>(v->rawDouble()));
        if (t == KsNumberType::Float64) return KsValue(v->doubleValue());
        if (v->isRealNumber()) return fail(where + " is a malformed number"), KsValue();
        return KsNumberTypeIsUnsigned(t) ? KsValue(v->rawUInt(), t) : KsValue(v->rawInt(), t);
    }
    const KsClass* cls = resolve(*name);
    if (!cls) return fail(where + " is of the class \"" + *name + "\", which does not exist"), KsValue();
    bool ok = false;
    // Checked ahead of createInstance, so a class outside the list is neither instantiated nor
    // asked to decode.
    for (const KsClass* a : allowed)
        if (a && cls->isSubclassOf(a)) ok = true;
    if (!ok) return fail("the class \"" + *name + "\" is not allowed here"), KsValue();
    Ref<KsObject> object = cls->createInstance();
    KsCoding* coding = object ? dynamic_cast<KsCoding*>(object.get()) : nullptr;
    if (!coding) return fail("the class \"" + *name + "\" cannot be decoded"), KsValue();
    // Stored before initWithCoder runs, so that a child referring back to its parent gets this
    // instance through state 3.
    memo_[index] = KsValue(object);
    state_[index] = 3;
    frames_.push_back(Frame{&record, 0, allowed});
    Ref<KsObject> result;
    {
        KsScopeExit pop([this] { frames_.pop_back(); });
        result = coding->initWithCoder(face_);
    }
    if (failed() || !result) return KsValue();
    // initWithCoder may return an object of another class than the one checked above.
    if (!allows(result.get(), allowed))
        return fail("the class \"" + result->className() + "\" is not allowed here"), KsValue();
    return KsValue(result);
}
