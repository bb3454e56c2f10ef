#include "tests/support/ValuePrinter.h"

#include "platform/Ks/core/KsValue.h"

void PrintTo(const KsValue& value, std::ostream* out) { *out << value.description(); }
