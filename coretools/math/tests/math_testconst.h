#pragma once
// Constants the math area's tests share.

namespace mathtest {

inline constexpr double kPi = 3.141592653589793;

}  // namespace mathtest
