// How values are written by Print and Str, and read by Val.
#pragma once

#include <string>

#include "runtime/host/Value.h"

namespace qjv::basic {

// Integer in decimal, Boolean as True or False, Color as &c and six
// upper-case hex digits, Double in the shortest form that reads back to the
// same value, Nil as Nil, an object as the name of its class.
std::string FormatValue(const Value& value);
std::string FormatDouble(double value);
std::string FormatColor(Color color);

// The number at the start of the text (leading blanks skipped; decimal with
// an optional sign, fraction and exponent, or &h hex); 0 when there is none.
double ParseVal(const std::string& text);

}  // namespace qjv::basic
