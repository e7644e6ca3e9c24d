#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A file name on Linux is bytes, not text: these keep it as bytes wherever it travels and turn it into
// text only to show it or to store it in a text format.
namespace platform {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The name as text a person can read: well-formed UTF-8 as it is, each byte that is not part of it as
// U+FFFD. For display only; the result names another file.
std::string ShownName(std::string_view bytes);

// The name as UTF-16 text that keeps every byte: each byte that is not part of well-formed UTF-8 becomes
// the lone surrogate U+DC80 + (byte - 0x80), which no well-formed UTF-8 can give. JSON carries such a
// surrogate as the escape "\udcXX", so a name written this way reads back byte for byte.
std::u16string EscapedName(std::string_view bytes);

// The bytes of a name written by EscapedName; any other lone surrogate becomes U+FFFD.
std::string UnescapedName(std::u16string_view text);

// The name's extension with its ASCII letters in lower case (".WAV" gives ".wav"), by which its type
// is told.
std::string LowercaseExtension(const std::filesystem::path& file);

} // namespace platform
