#pragma once
// Property-list values (KsValue trees) as objects of the C face.

#include "platform/Rf/RfArray.h"
#include "platform/Rf/RfDictionary.h"
#include "platform/Rf/RfValue.h"

// An object for a value: the null object and the booleans are the shared ones; numbers, strings,
// data, dates and boxed values become value objects; arrays and dictionaries become arrays and
// dictionaries of objects (keys as strings), all the way down; an object value is that object.
Ref<KsObject> RfPropertyListCreateObject(const KsValue& value);
