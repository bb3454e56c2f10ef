#pragma once
// Comparing drawn images against the golden PNGs of tests/fixtures/golden.
#include <string>

class DyImage;

namespace vxtest {

// Every channel within 2 on all but 0.5 % of the pixels of tests/fixtures/golden/<name>.png, both
// drawn through the same kind of bitmap so that formats compare alike; VEXILO_UPDATE_GOLDEN=1 writes
// the golden image instead.
void expectMatchesGolden(DyImage* actual, const std::string& name);

}  // namespace vxtest
