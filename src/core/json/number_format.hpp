#pragma once
// Text forms of numbers as the JSON writer emits them. Floats take their shortest
// round-trip digits from std::to_chars and are placed by the decimal-point position P:
// plain digits for P in [-5, 9] (doubles: [-5, 21]), else d.dddE<exp>; NaN and
// infinities give null, negative zero -0. Each function writes into buf and returns
// the end pointer; buf must hold at least NUMBER_BUFFER_SIZE bytes.

#include <cstddef>

namespace corvane::serialization::json {

inline constexpr std::size_t NUMBER_BUFFER_SIZE = 48;

char* format_float(char* buf, float value);
char* format_double(char* buf, double value);

}  // namespace corvane::serialization::json
