#ifndef POWERSOFTEN_HPP
#define POWERSOFTEN_HPP

// Every power of ten up to 1e22 is a double without rounding, so one multiplication or division
// by one of them is a single rounding: the one table of the number readers and writers.
inline constexpr double EXACT_POW10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

#endif
