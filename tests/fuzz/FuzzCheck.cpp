/*
 * Keeps a copy of the current fuzz input so that any failed check can print it, escapes bytes as a
 * C string literal, and decodes UTF-8 strictly. A target calls SetInput first; Fail then writes
 * the condition, any detail and the escaped input to standard error and aborts. IsValidUtf8 and
 * CodePoints share Decode, which accepts shortest forms only, rejects surrogates and stops at
 * U+10FFFF.
 */
#include "tests/fuzz/FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {
namespace {

// A function-local static exists from its first use, whatever order the statics are initialized
// in.
std::string& CurrentInput() {
    static std::string input;
    return input;
}

} // namespace

void SetInput(std::string_view input) {
    // The bytes are copied, since the view points into a buffer the caller owns.
    CurrentInput().assign(input);
}

std::string Escaped(std::string_view bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    bool afterHex = false;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // A hex escape takes every hex digit after it; a break in the literal keeps the next apart.
        if (afterHex && hexDigit) out += "\"\"";
        afterHex = false;
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += Hex[byte >> 4];
            out += Hex[byte & 0xF];
            afterHex = true;
        }
    }
    return out + "\"";
}

void Fail(const char* condition, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "\nFUZZ CHECK FAILED at %s:%d\n  %s\n", file, line, condition);
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
    std::fprintf(stderr, "  input (%zu bytes): %s\n", CurrentInput().size(), Escaped(CurrentInput()).c_str());
    // abort does not flush stdio buffers, so the report is flushed first.
    std::fflush(stderr);
    std::abort();
}

namespace {

// The code point at text[i], moving i past it; nullopt when no valid sequence starts there.
std::optional<char32_t> Decode(std::string_view text, std::size_t& i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // The lead byte gives the length and its own payload bits; a continuation byte (0x80 to 0xBF)
    // or a lead of 0xF8 and above falls through to nullopt.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off at the end
    // is rejected without reading past the text.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (at(i + k) & 0x3F);
    }
    // Indexed by length: C0 80 decodes to 0, below 0x80, so that overlong form is rejected.
    static constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < Smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    i += length;
    return code;
}

} // namespace

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!Decode(text, i)) return false;
    return true;
}

std::vector<char32_t> CodePoints(std::string_view utf8) {
    std::vector<char32_t> codes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto code = Decode(utf8, i);
        // Fail never returns, so *code is read only after a successful decode.
        if (!code) Fail("CodePoints of valid UTF-8", __FILE__, __LINE__, "  text: " + Escaped(utf8));
        codes.push_back(*code);
    }
    return codes;
}

} // namespace fuzz
