// The value forms of the options whose value has a syntax of its own (the
// setters themselves are members of `global`), and the refusal messages the
// option parser shares with them. Every refusal goes to standard error.
#pragma once

#include <optional>
#include <string>

// "Error: missing argument for option '<option>'."; returns 1.
int Error_Missing(const std::string& option);
// "Error: option <option>[ <value>] not yet tested." and the support line;
// returns 1.
int Error_NotTested(const std::string& option, const std::optional<std::string>& value = std::nullopt);

// The option that a deprecated value of --check stands for: "--check-padding"
// for 1 and full, "--no-check-padding" for 0 and partial; null for any other
// value, which --check does not take.
const char* DeprecatedCheckValue_Option(const std::string& value);

// A decimal unsigned integer below 2^31, starting with a digit, with nothing
// before or after it.
bool IsNonNegativeInteger(const std::string& text);
// A floating-point number, or a quotient of two ("24000/1001"), greater than
// 0 and finite, with nothing left over and no whitespace anywhere.
bool IsPositiveRate(const std::string& text);
