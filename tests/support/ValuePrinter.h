#pragma once
// Lets GoogleTest print values by their description instead of their bytes. Included into every
// test source by the build, so that each of them prints values the same way.
#include <ostream>

class KsValue;
struct DyRect;

void PrintTo(const KsValue& value, std::ostream* out);
// As {{x, y}, {width, height}}.
void PrintTo(const DyRect& rect, std::ostream* out);
