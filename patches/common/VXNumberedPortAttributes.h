#pragma once
// Attributes of a numbered port of a value patch, read from a dictionary of the class's attribute file.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Ks/core/KsFormat.h"
#include "platform/Ks/core/KsValue.h"

// The name under `nameKey` is a format with `number` (the port's position, counted as the patch
// counts it) as its only argument, through the safe formatter; the description under
// `descriptionKey` is used as it is. No attributes without `values`.
template <class Number>
std::optional<KsDictionary> VXNumberedPortAttributes(const KsDictionary* values, const char* nameKey,
                                                     const char* descriptionKey, Number number) {
    if (!values) return std::nullopt;
    KsDictionary d;
    if (const std::string* name = values->findString(nameKey)) d.set("name", KsValue(KsFormat(*name, number)));
    if (const std::string* description = values->findString(descriptionKey))
        d.set("description", KsValue(*description));
    return d;
}
