/*
 * Turns values into text for test messages: one printer uses the value's own description, the
 * other writes nested braces.
 */
#include "tests/support/ValuePrinter.h"

#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsValue.h"

void PrintTo(const KsValue& value, std::ostream* out) { *out << value.description(); }

void PrintTo(const DyRect& rect, std::ostream* out) {
    *out << "{{" << rect.origin.x << ", " << rect.origin.y << "}, {" << rect.size.width << ", " << rect.size.height
         << "}}";
}
