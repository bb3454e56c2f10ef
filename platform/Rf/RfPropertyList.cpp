/*
 * Converts a value tree into counted objects by recursion, one level of calls for each level of
 * nesting. For example, {"a": [1, true]} becomes a dictionary whose string key "a" leads to an
 * array of a new number object and the shared true object.
 */
#include "platform/Rf/RfPropertyList.h"

Ref<KsObject> RfPropertyListCreateObject(const KsValue& value) {
    switch (value.type()) {
        case KsValueType::Null: return Ref<KsObject>(const_cast<RfNull*>(kRfNull));
        case KsValueType::Boolean: return Ref<KsObject>(const_cast<RfBoolean*>(RfBooleanGetShared(value.boolValue())));
        case KsValueType::Array: {
            const KsArray& items = *value.getIfArray();
            Ref<RfArray> array =
                RfArrayCreateMutable(kRfAllocatorDefault, static_cast<RfIndex>(items.size()), &kRfTypeArrayCallBacks);
            for (const KsValue& item : items) {
                Ref<KsObject> object = RfPropertyListCreateObject(item);
                // The array's callbacks retain the item, so the local reference may go at the end
                // of each pass.
                RfArrayAppendValue(array.get(), object.get());
            }
            return array;
        }
        case KsValueType::Dictionary: {
            const KsDictionary& entries = *value.getIfDictionary();
            Ref<RfDictionary> dictionary =
                RfDictionaryCreateMutable(kRfAllocatorDefault, static_cast<RfIndex>(entries.size()),
                                          &kRfTypeDictionaryKeyCallBacks, &kRfTypeDictionaryValueCallBacks);
            for (const auto& [key, item] : entries) {
                Ref<RfString> k = RfStringCreateWithText(key);
                Ref<KsObject> object = RfPropertyListCreateObject(item);
                // Key and value are both retained by the dictionary, which outlives these two
                // local references.
                RfDictionarySetValue(dictionary.get(), k.get(), object.get());
            }
            return dictionary;
        }
        case KsValueType::Object: return value.object();
        default: return makeRef<KsValueObject>(value);
    }
}
