// The text of a floating-point number in messages and descriptions: the shortest digits that read
// back as the same number, ".0" on whole numbers, exponent form for very large or small magnitudes
// ("100000.0", "0.1", "1e-05", "1e+16", "inf", "nan").
#pragma once

#include <string>

namespace vn {

std::string doubleDescription(double value);
std::string floatDescription(float value);

}  // namespace vn
