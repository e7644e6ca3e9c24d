/*
 * Walks a name one UTF-8 character at a time and converts between its raw bytes, readable text and
 * a UTF-16 form that can be turned back into the same bytes. The strict decoder CharacterAt drives
 * the check, the display and the escaping, so all three agree on which bytes are malformed.
 * UnescapedName runs the other way, rebuilding bytes from UTF-16 units. The code holds no shared
 * state, and empty input gives an empty result, or true from the check.
 */
#include "platform/FileNames.h"

#include <cstdint>

namespace platform {

namespace {

// Above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char16_t kEscapedByteBase = 0xDC00; // + a byte from 0x80 to 0xFF

// The well-formed UTF-8 character at `at`, and its length; kNoCharacter when the byte there starts none.
char32_t CharacterAt(std::string_view bytes, std::size_t at, std::size_t& length)
{
    // `at` must lie inside `bytes`; nothing here checks it.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    char32_t character = 0;
    char32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        character = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        character = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        character = lead & 0x07u;
        lowest = 0x10000;
    } else {
        return kNoCharacter;
    }
    // Must precede the loop, which would otherwise read past the end of a truncated sequence.
    // `length` already holds the claimed size here, so callers may not rely on it after a failure.
    if (at + length > bytes.size())
        return kNoCharacter;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80)
            return kNoCharacter;
        character = (character << 6) | (byte(i) & 0x3Fu);
    }
    // `lowest` rejects overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes
    // must reach.
    if (character < lowest || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
        return kNoCharacter;
    return character;
}

void AppendUtf8(std::string& text, char32_t character)
{
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xC0 | (character >> 6));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        text += static_cast<char>(0xE0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (character >> 18));
        text += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
}

void AppendUtf16(std::u16string& text, char32_t character)
{
    if (character < 0x10000) {
        text += static_cast<char16_t>(character);
    } else {
        // U+1F600 leaves 0xF600, whose top ten bits give D83D and low ten bits DE00.
        character -= 0x10000;
        text += static_cast<char16_t>(0xD800 + (character >> 10));
        text += static_cast<char16_t>(0xDC00 + (character & 0x3FF));
    }
}

} // namespace

bool IsUtf8(std::string_view bytes)
{
    for (std::size_t at = 0, length = 0; at < bytes.size(); at += length) {
        if (CharacterAt(bytes, at, length) == kNoCharacter)
            return false;
    }
    return true;
}

std::string ShownName(std::string_view bytes)
{
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t at = 0, length = 0; at < bytes.size(); at += length) {
        const char32_t character = CharacterAt(bytes, at, length);
        if (character == kNoCharacter) {
            AppendUtf8(shown, kReplacement);
            // Steps one byte only, so the bytes after a bad lead are examined afresh: E2 82 41
            // shows as two U+FFFD and then "A".
            length = 1;
        } else {
            shown.append(bytes.substr(at, length));
        }
    }
    return shown;
}

std::u16string EscapedName(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0, length = 0; at < bytes.size(); at += length) {
        const char32_t character = CharacterAt(bytes, at, length);
        if (character == kNoCharacter) {
            // Only bytes from 0x80 up get here, since CharacterAt accepts every lower one; 0xFF
            // becomes U+DCFF.
            text += static_cast<char16_t>(kEscapedByteBase + static_cast<std::uint8_t>(bytes[at]));
            length = 1;
        } else {
            AppendUtf16(text, character);
        }
    }
    return text;
}

std::string UnescapedName(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at];
        // Pairs are tested before escapes because a low half can look like one: D83D DC80 is
        // U+1F480, not a lone surrogate followed by byte 0x80.
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            AppendUtf8(bytes, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00));
            ++at;
        } else if (unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF) {
            bytes += static_cast<char>(unit - kEscapedByteBase);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(bytes, kReplacement);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

std::string LowercaseExtension(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    for (char& c : extension) {
        // Bytes of multi-byte characters are all 0x80 or above, so they pass through unchanged
        // whatever the locale.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

} // namespace platform
