// Small text repairs for names and command lines.
#pragma once

#include <string>

// Leaves valid UTF-8 (RFC 3629, strict: no overlong forms, no surrogates,
// nothing above U+10FFFF) unchanged and returns false; otherwise reads every
// byte as Windows-1252 (WHATWG table: the five undefined bytes are C1
// controls), rewrites the string in UTF-8 and returns true.
bool FixUtf8(std::string& text);
inline void FixFileNameUtf8(std::string& name) { FixUtf8(name); }
// Every '\' becomes '/'.
void ReplaceBackslashes(std::string& text);
// The text between double quotes, with '"', '$', '\' and '`' escaped by a
// backslash: one word for a POSIX shell, taken literally.
std::string QuoteForShell(const std::string& text);
// True when the bytes are strict UTF-8.
bool IsValidUtf8(const std::string& text);
