// SPDX-License-Identifier: MIT
#pragma once

namespace nimbrook::platform {

/// Whether `scalar` has a Unicode numeric type: decimal digits of any script,
/// letter and other numerals, and characters with a numeric value such as
/// "三" (U+4E09).
bool hasNumericType(char32_t scalar);

}  // namespace nimbrook::platform
