/*
 * Animates one typed value between two ends and carries such animations to and from scene files.
 * Setup picks an interpolator for the target's type and settles the ends that were not given;
 * evaluation then blends the two into the caller's buffer, and refuses to run while no
 * interpolator is stored. The value setters share one helper that keeps the owned copies, and any
 * objects they hold, in step with the retain flag. A scene file is read in two stages: values,
 * path and key first, then the objects of the placement, looked up in the library.
 */
#include "engine/animation/TVXSimpleAnimation.h"

#include <cstring>
#include <mutex>

#include "engine/animation/TVXAnimationTarget.h"
#include "engine/core/TVXLibrary.h"
#include "engine/foundation/TVXUtilities.h"

namespace {

using Simple = TVXSimpleAnimation;

void simpleFinalize(RfTypeRef object);
Ref<RfString> simpleDescription(RfTypeRef, RfDictionaryRef) { return RfStringCreateWithText("<TVXSimpleAnimation>"); }
Ref<RfString> simpleDebugDescription(RfTypeRef object) { return simpleDescription(object, nullptr); }

const TVXTypeRecord kSimpleClass = {0,       "TVXSimpleAnimation", nullptr,
                                    nullptr, simpleFinalize,       nullptr,
                                    nullptr, simpleDescription,    simpleDebugDescription};

// Gate for the public functions: a null reference and an animation of another type both raise the
// assert and give null, which callers turn into a no-op, false or null. The protocol callbacks
// skip it and go straight to TVXSelf.
Simple* simple(TVXAnimationRef animation) {
    if (!animation || RfGetTypeID(animation) != TVXSimpleAnimationGetTypeID()) {
        TVXRaiseAssert("animation", __FILE__, __func__, __LINE__, "null argument");
        return nullptr;
    }
    return TVXSelf<Simple>(animation);
}

// The object a value holds in its first pointer-sized word, when it has one.
RfTypeRef heldObject(TVXValue* value) {
    // A value shorter than a pointer, such as a 4-byte float, holds no object. The length says
    // nothing about meaning, though: an 8-byte double would pass too, so the result may be used as
    // an object only when retainsValues is set.
    if (!value || TVXValueGetLength(value) < sizeof(void*)) return nullptr;
    RfTypeRef object;
    // The bytes are copied out because value storage need not be aligned or typed as a pointer.
    std::memcpy(&object, TVXValueGetBytes(value), sizeof object);
    return object;
}

void setValue(Simple* s, TVXValue** field, TVXValue* value) {
    // The copy comes before any release, since value may be the very one in the field, as when a
    // caller hands back what a getter returned.
    Ref<TVXValue> copy = TVXValueCreateCopy(value);
    if (s->retainsValues) {
        // The new object is retained before the old one is released: when both values hold the
        // same object, the reverse order could destroy it in between. The old object must also be
        // read out before the release below frees the value that stores its pointer.
        TVXRetain(heldObject(copy.get()));
        TVXRelease(heldObject(*field));
    }
    TVXRelease(*field);
    *field = copy.leak();
}

void simpleFinalize(RfTypeRef object) {
    auto* s = TVXSelf<Simple>(object);
    for (TVXValue** field : {&s->startValue, &s->byValue, &s->endValue}) {
        // The held object goes first, because its pointer lives in the bytes of the value released
        // next. This balances the retain made by setValue or by turning retainsValues on.
        if (s->retainsValues) TVXRelease(heldObject(*field));
        TVXRelease(*field);
        *field = nullptr;
    }
    for (RfTypeRef* field : {&s->placementRoot, &s->placementPathRoot, &s->placementPath, &s->placementKey}) {
        TVXRelease(*field);
        *field = nullptr;
    }
    // The base part is finalized last, after the fields this type adds have been given up.
    TVXAnimationRfFinalize(object);
}

// A value is written as its base type and its bytes; one of another size than its type's is not
// read back.
KsValue valueForm(TVXValue* value) {
    // The bytes go out as they lie in memory, with no conversion of byte order.
    KsDictionary d;
    d.set("baseType", KsValue(int64_t(TVXValueGetType(value)), KsNumberType::SInt32));
    const auto* bytes = static_cast<const uint8_t*>(TVXValueGetBytes(value));
    d.set("bytes", KsValue::data(KsBytes(bytes, bytes + TVXValueGetLength(value))));
    return d;
}
Ref<TVXValue> valueOf(const KsValue* form) {
    const KsDictionary* d = form ? form->getIfDictionary() : nullptr;
    const KsValue* type = d ? d->find("baseType") : nullptr;
    const KsValue* data = d ? d->find("bytes") : nullptr;
    const KsBytes* bytes = data ? data->getIfData() : nullptr;
    if (!type || !type->isNumeric() || !bytes) return nullptr;
    const int64_t t = type->integerValue();
    // The range is checked on the 64-bit number, before the cast: 4294967299 cut down to 32 bits
    // would pass as type 3.
    if (t <= int64_t(kTVXBaseTypeNone) || t > int64_t(UINT32_MAX)) return nullptr;
    const size_t size = TVXSizeOfBaseType(TVXBaseType(t));
    // TVXValueInitFrom is given a bare pointer and no length, so the size has to match beforehand.
    // Four stored bytes for an 8-byte type are refused here instead of being read past their end.
    if (size == 0 || size != bytes->size()) return nullptr;
    Ref<TVXValue> v = TVXValueCreate(TVXBaseType(t), 1);
    if (v) TVXValueInitFrom(v.get(), bytes->data());
    return v;
}

// An entry of the library written as "kind/number".
KsValue entryReference(TVXLibraryRef library, RfTypeRef object) {
    RfTypeID kind = kRfNotATypeID;
    int64_t number = 0;
    // Gives a null value for an object that is absent or is no entry of this library, so the
    // caller can test the reference before writing it.
    if (!object || !TVXLibraryGetEntryInfo(library, object, &kind, &number)) return {};
    Ref<RfString> text = TVXLibraryCreateEntryIdentifier(number, kind);
    const std::string* identifier = text ? RfStringGetText(text.get()) : nullptr;
    return identifier ? KsValue(*identifier) : KsValue();
}
RfTypeRef entryOf(TVXLibraryRef library, const KsValue* reference) {
    if (!reference || !reference->getIfString()) return nullptr;
    int64_t number = 0;
    RfTypeID kind = kRfNotATypeID;
    Ref<RfString> text = RfStringCreateWithText(*reference->getIfString());
    if (!TVXLibraryGetEntryAndKindFromEntryIdentifier(text.get(), &number, &kind) || kind == kRfNotATypeID)
        return nullptr;
    // The number in the text is the one the file used; the library maps it to the number the entry
    // has now, and 0 means there is no such entry.
    const int64_t remapped = TVXLibraryGetRemappedID(library, number, kind);
    return remapped ? TVXLibraryGetEntry(library, kind, remapped) : nullptr;
}
const std::string* textOf(RfTypeRef string) { return string ? RfStringGetText(string) : nullptr; }

// The base keys and "type", the values a reader needs (values holding objects are not written) and,
// for one placed in a scene, "rootID" and "targetID" (library entries), "keyPath" and "key".
KsValue copyPropertyList(RfTypeRef object, TVXLibraryRef library, const KsDictionary* options, Ref<KsError>* error) {
    auto* s = TVXSelf<Simple>(object);
    KsValue form = TVXAnimationCopyPropertyList(object, library, options, error);
    KsDictionary& d = form.mutableDictionary();
    d.set("type", KsValue("simpleAnimation"));
    // With retainsValues set the bytes are an object's address, which means nothing in another
    // process.
    if (!s->retainsValues) {
        if (s->startValue) d.set("startValue", valueForm(s->startValue));
        if (s->byValue) d.set("byValue", valueForm(s->byValue));
        if (s->endValue) d.set("endValue", valueForm(s->endValue));
    }
    if (library) {
        KsValue root = entryReference(library, s->placementRoot);
        KsValue target = entryReference(library, s->placementPathRoot);
        const std::string* path = textOf(s->placementPath);
        // Root, target and path are written together or not at all, because reading drops a
        // placement whose root or target is missing. The key alone is optional.
        if (!root.isNull() && !target.isNull() && path) {
            d.set("rootID", std::move(root));
            d.set("targetID", std::move(target));
            d.set("keyPath", KsValue(*path));
            if (const std::string* key = textOf(s->placementKey)) d.set("key", KsValue(*key));
        }
    }
    return form;
}

bool initWithPropertyList(RfTypeRef object, const KsValue* propertyList, const KsDictionary* options,
                          Ref<KsError>* error) {
    auto* s = TVXSelf<Simple>(object);
    TVXAnimationInitWithPropertyList(object, propertyList, options, error);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    // Without a dictionary there is nothing to read, and the animation stays valid with no values
    // set here.
    if (!d) return true;
    const std::pair<const char*, TVXValue**> values[] = {
        {"startValue", &s->startValue}, {"byValue", &s->byValue}, {"endValue", &s->endValue}};
    for (const auto& [key, field] : values)
        if (const KsValue* form = d->find(key)) {
            Ref<TVXValue> v = valueOf(form);
            // An absent key leaves its field alone, but one that is present and unreadable fails
            // the whole read. Values read earlier in the loop stay set in the object.
            if (!v) {
                TVX_LOG_ERROR("Simple animation deserialization: the %s cannot be read", key);
                TVXSetMalformedDocumentError(error);
                return false;
            }
            setValue(s, field, v.get());
        }
    const std::string* path = d->findString("keyPath");
    const std::string* key = d->findString("key");
    Ref<RfString> p = path ? RfStringCreateWithText(*path) : nullptr;
    Ref<RfString> k = key ? RfStringCreateWithText(*key) : nullptr;
    // Root and target are still null at this stage, so TVXSimpleAnimationGetPlacement reports
    // false until finalizeDeserialization has found them.
    TVXSimpleAnimationSetPlacement(object, nullptr, nullptr, p.get(), k.get());
    return true;
}

// The placement's objects are entries of the library read, found once every entry is there.
bool finalizeDeserialization(RfTypeRef object, TVXLibraryRef library, const KsValue* propertyList,
                             Ref<KsError>* error) {
    auto* s = TVXSelf<Simple>(object);
    const KsDictionary* d = propertyList ? propertyList->getIfDictionary() : nullptr;
    // A path kept by the first stage is the sign that a placement was written.
    if (d && s->placementPath) {
        RfTypeRef root = entryOf(library, d->find("rootID"));
        RfTypeRef target = entryOf(library, d->find("targetID"));
        if (!root || !target) {
            TVX_LOG_WARNING("Simple animation deserialization: the object it plays on is not in the file");
            // The path and key are dropped too, so no half placement remains to be reported or
            // written. The animation itself still loads.
            TVXSimpleAnimationSetPlacement(object, nullptr, nullptr, nullptr, nullptr);
        } else {
            // The fields are passed back to the function that replaces them; this works because it
            // retains each new object before releasing the old one.
            TVXSimpleAnimationSetPlacement(object, root, target, s->placementPath, s->placementKey);
        }
    }
    return TVXAnimationFinalizeDeserialization(object, library, propertyList, error);
}

const TVXSerializableTable kSerializable = {initWithPropertyList, copyPropertyList, finalizeDeserialization,
                                            TVXAnimationFillLibraryForSerialization};

// An absent value fits any type, so only values that are given can fail the checks in setup and
// evaluation.
bool sameType(TVXValue* value, uint32_t type) { return !value || TVXValueGetType(value) == type; }

}  // namespace

RfTypeID TVXSimpleAnimationGetTypeID() {
    static std::atomic<RfTypeID> slot{kRfNotATypeID};
    return TVXTypeRegister(&slot, &kSimpleClass, kTVXTypeHasEntityPart);
}

Ref<TVXSimpleAnimation> TVXSimpleAnimationCreate() {
    Ref<Simple> s = TVXTypeCreateInstance<TVXSimpleAnimationBody>(TVXSimpleAnimationGetTypeID());
    if (!s) return nullptr;
    static std::once_flag protocols;
    // The serialization table is registered at the first creation, and once only even when several
    // threads create animations together.
    std::call_once(protocols, [] { TVXRegisterSerializableProtocol(TVXSimpleAnimationGetTypeID(), &kSerializable); });
    TVXAnimationCommonInit(s.get());
    return s;
}

void TVXSimpleAnimationSetStartValue(TVXAnimationRef a, TVXValue* value) {
    if (Simple* s = simple(a)) setValue(s, &s->startValue, value);
}
void TVXSimpleAnimationSetEndValue(TVXAnimationRef a, TVXValue* value) {
    if (Simple* s = simple(a)) setValue(s, &s->endValue, value);
}
void TVXSimpleAnimationSetByValue(TVXAnimationRef a, TVXValue* value) {
    if (Simple* s = simple(a)) setValue(s, &s->byValue, value);
}
// The getters return the animation's own value, not a copy. The next set of the same value
// releases it, so a caller that needs it longer must retain or copy it.
TVXValue* TVXSimpleAnimationGetStartValue(TVXAnimationRef a) {
    Simple* s = simple(a);
    return s ? s->startValue : nullptr;
}
TVXValue* TVXSimpleAnimationGetEndValue(TVXAnimationRef a) {
    Simple* s = simple(a);
    return s ? s->endValue : nullptr;
}
TVXValue* TVXSimpleAnimationGetByValue(TVXAnimationRef a) {
    Simple* s = simple(a);
    return s ? s->byValue : nullptr;
}

void TVXSimpleAnimationSetRetainsValues(TVXAnimationRef a, bool retains) {
    Simple* s = simple(a);
    if (!s) return;
    if (s->retainsValues && !retains) {
        TVX_LOG_ERROR("TVXSimpleAnimationSetRetainsValues: setting true then false not supported yet");
        return;
    }
    // Asking for true a second time must not retain the held objects again, since each is released
    // only once.
    if (s->retainsValues || !retains) return;
    s->retainsValues = 1;
    // Values set before the flag was on were stored without retaining their objects; this catches
    // them up, so that later releases balance.
    for (TVXValue* v : {s->startValue, s->byValue, s->endValue}) TVXRetain(heldObject(v));
}

bool TVXSimpleAnimationTakesCurrentValue(TVXAnimationRef a) {
    Simple* s = simple(a);
    return s && (s->startFromCurrent || s->endFromCurrent);
}

bool TVXSimpleAnimationSetup(TVXAnimationRef a, TVXAnimationManagerRef, RfTypeRef targetObject) {
    Simple* s = simple(a);
    auto* target = TVXObjectCast<TVXAnimationTarget>(targetObject);
    if (!s || !TVX_CHECK_ARGUMENT(target)) return false;
    const uint32_t type = target->baseType;
    s->interpolator = TVXKeyFrameInterpolatorForType(TVXBaseType(type), TVXTypeSemantic(target->typeSemantic));
    if (!s->interpolator) return false;
    if (!sameType(s->startValue, type) || !sameType(s->byValue, type) || !sameType(s->endValue, type)) {
        TVX_LOG_ERROR("TVXSimpleAnimationSetup - the values are not of the target's type %d", int(type));
        // The interpolator was stored before the check, so it is cleared again: evaluation takes a
        // null one as the sign that setup did not succeed.
        s->interpolator = nullptr;
        return false;
    }
    s->targetType = type;
    // With both ends given, the by value plays no part.
    if (s->startValue && s->endValue) return true;
    // The missing end is start plus by: from 2 by 3 gives 5. It is stored like a given one, so
    // another setup finds both ends.
    if (s->startValue && s->byValue) {
        Ref<TVXValue> end = TVXValueCreate(TVXBaseType(type), 1);
        TVXValueAdd(s->startValue, s->byValue, end.get());
        TVXSimpleAnimationSetEndValue(a, end.get());
        return true;
    }
    // The missing start is end minus by: to 10 by 3 gives 7.
    if (s->byValue && s->endValue) {
        Ref<TVXValue> start = TVXValueCreate(TVXBaseType(type), 1);
        TVXValueSub(s->endValue, s->byValue, start.get());
        TVXSimpleAnimationSetStartValue(a, start.get());
        return true;
    }
    // From here on an end that cannot be computed is only marked, and evaluation reads it from the
    // target's contents.
    if (s->startValue) {
        s->endFromCurrent = 1;
        return true;
    }
    if (s->endValue) {
        s->startFromCurrent = 1;
        return true;
    }
    // By alone moves from the current value to the current value plus by, both worked out at
    // evaluation.
    if (s->byValue) {
        s->startFromCurrent = s->endFromCurrent = 1;
        return true;
    }
    // With no values at all, the start is a snapshot of the target taken now, while the end is
    // read again at each evaluation. The target must therefore have an address to read.
    if (!target->valueAddress) return false;
    TVXPrepareValue(target->object, target->valueAddress);
    Ref<TVXValue> start = TVXValueCreate(TVXBaseType(type), 1);
    if (!start) return false;
    TVXValueInitFrom(start.get(), target->valueAddress);
    TVXSimpleAnimationSetStartValue(a, start.get());
    s->endFromCurrent = 1;
    return true;
}

bool TVXSimpleAnimationEvaluate(TVXAnimationRef a, bool reverse, void* output, TVXFloat t) {
    Simple* s = simple(a);
    if (!s || !TVX_CHECK_ARGUMENT(output)) return false;
    if (!s->interpolator) {
        TVX_LOG_ERROR("TVXSimpleAnimationEvaluate - invalid evaluation function");
        return false;
    }
    // Values set after setup are read as the target's type only when they are of it.
    const uint32_t type = s->targetType;
    if (!sameType(s->startValue, type) || !sameType(s->byValue, type) || !sameType(s->endValue, type)) {
        TVX_LOG_ERROR("TVXSimpleAnimationEvaluate - the values are not of the target's type %d", int(type));
        return false;
    }
    const size_t length = TVXSizeOfBaseType(TVXBaseType(type));
    // The current contents, kept apart from the output, which the interpolator writes.
    alignas(16) uint8_t current[sizeof(double) * 16];
    if (length == 0 || length > sizeof current) return false;
    // The output buffer is also an input: on entry it must hold a full value of the target's type,
    // which serves as the current value.
    std::memcpy(current, output, length);
    const void* from = s->startFromCurrent ? current : (s->startValue ? TVXValueGetBytes(s->startValue) : nullptr);
    const void* to = s->endValue ? TVXValueGetBytes(s->endValue) : nullptr;
    if (s->endFromCurrent) {
        if (s->byValue) {
            // The start and end values serve as storage here. Copying the by value merely gives
            // them the right type and size; their contents are overwritten at once, and again at
            // every evaluation. With a current value of 4 and a by value of 3 they become 4 and 7.
            if (!s->startValue) TVXSimpleAnimationSetStartValue(a, s->byValue);
            if (!s->endValue) TVXSimpleAnimationSetEndValue(a, s->byValue);
            TVXValueInitFrom(s->startValue, current);
            TVXValueAdd(s->startValue, s->byValue, s->endValue);
            // The pointers taken above may be null or point to a value the setters have since
            // replaced, so they are fetched again.
            if (!s->startFromCurrent) from = TVXValueGetBytes(s->startValue);
            to = TVXValueGetBytes(s->endValue);
        } else {
            to = current;
        }
    }
    const bool additive = TVXAnimationGetAdditive(a);
    if (!reverse) return s->interpolator(from, to, 0, nullptr, nullptr, additive, output, t);
    // Swapping the ends and using 1 - t reaches the same point of a plain linear blend: 0 to 10 at
    // 0.25 is 2.5, and so is 10 to 0 at 0.75.
    return s->interpolator(to, from, 0, nullptr, nullptr, additive, output, 1 - t);
}

void TVXSimpleAnimationSetPlacement(TVXAnimationRef a, RfTypeRef root, RfTypeRef pathRoot, RfTypeRef path,
                                    RfTypeRef key) {
    Simple* s = simple(a);
    if (!s) return;
    const std::pair<RfTypeRef*, RfTypeRef> fields[] = {{&s->placementRoot, root},
                                                       {&s->placementPathRoot, pathRoot},
                                                       {&s->placementPath, path},
                                                       {&s->placementKey, key}};
    for (const auto& [field, value] : fields) {
        // Retain comes before release so that passing an object already in the field cannot
        // destroy it.
        TVXRetain(value);
        TVXRelease(*field);
        *field = value;
    }
}

// The objects are handed out without a retain, and the outputs are filled even when the result is
// false for an incomplete placement. A missing key does not make it incomplete.
bool TVXSimpleAnimationGetPlacement(TVXAnimationRef a, RfTypeRef* root, RfTypeRef* pathRoot, RfTypeRef* path,
                                    RfTypeRef* key) {
    Simple* s = simple(a);
    if (!s) return false;
    if (root) *root = s->placementRoot;
    if (pathRoot) *pathRoot = s->placementPathRoot;
    if (path) *path = s->placementPath;
    if (key) *key = s->placementKey;
    return s->placementRoot && s->placementPathRoot && s->placementPath;
}

void TVXSimpleAnimationCopy(TVXAnimationRef source, TVXAnimationRef destination) {
    Simple* s = simple(source);
    Simple* d = simple(destination);
    if (!s || !d) return;
    // The flag has to be on before the values are set, so that setValue retains the objects they
    // hold for the destination.
    if (s->retainsValues) TVXSimpleAnimationSetRetainsValues(destination, true);
    // With the interpolator and type carried over, the copy can be evaluated without a setup of
    // its own. The base animation's settings and the placement are not copied here.
    d->interpolator = s->interpolator;
    d->targetType = s->targetType;
    // A copy of a set-up animation takes its values where the original does.
    d->startFromCurrent = s->startFromCurrent;
    d->endFromCurrent = s->endFromCurrent;
    TVXSimpleAnimationSetStartValue(destination, s->startValue);
    TVXSimpleAnimationSetByValue(destination, s->byValue);
    TVXSimpleAnimationSetEndValue(destination, s->endValue);
}
