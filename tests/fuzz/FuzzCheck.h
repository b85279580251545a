#pragma once
// What the fuzz targets share: a check that names the failed condition, the values it compared
// and the input (escaped, so any byte can be copied back into a file), then aborts so that
// libFuzzer keeps the input as a crash; and a UTF-8 check of its own, written apart from the
// codec it judges.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace fuzz {

// The input the checks report; each target sets it first.
void SetInput(std::string_view input);

// The bytes as a C string literal: printable ASCII as it is, everything else as \xNN, \r, \n, \t.
std::string Escaped(std::string_view bytes);

[[noreturn]] void Fail(const char* condition, const char* file, int line, const std::string& detail = {});

// Whether text is UTF-8 as RFC 3629 defines it: shortest forms only, no surrogates, nothing
// above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// The code points of valid UTF-8.
std::vector<char32_t> CodePoints(std::string_view utf8);

// Values as a failed check shows them; declared first so that each can show the others.
template <class T> std::string Show(const std::optional<T>& value);
template <class A, class B> std::string Show(const std::pair<A, B>& value);
template <class T> std::string Show(const std::vector<T>& values);

inline std::string Show(std::string_view text) { return Escaped(text); }
inline std::string Show(const std::string& text) { return Escaped(text); }
inline std::string Show(const char* text) { return Escaped(text); }
template <class T>
    requires std::is_arithmetic_v<T>
std::string Show(T value) {
    return std::to_string(value);
}
template <class T> std::string Show(const std::optional<T>& value) {
    return value ? Show(*value) : std::string("(none)");
}
template <class A, class B> std::string Show(const std::pair<A, B>& value) {
    return Show(value.first) + "=" + Show(value.second);
}
template <class T> std::string Show(const std::vector<T>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : ", ") + Show(values[i]);
    return out + "}";
}

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) ::fuzz::Fail(#condition, __FILE__, __LINE__);                            \
    } while (false)

// Show is called unqualified, so a target can show a type of its own with a Show beside that type.
#define FUZZ_CHECK_EQ(left, right)                                                                 \
    do {                                                                                           \
        using ::fuzz::Show;                                                                        \
        const auto& fuzzLeft = (left);                                                             \
        const auto& fuzzRight = (right);                                                           \
        if (!(fuzzLeft == fuzzRight))                                                              \
            ::fuzz::Fail(#left " == " #right, __FILE__, __LINE__,                                  \
                         "  left:  " + Show(fuzzLeft) + "\n  right: " + Show(fuzzRight));          \
    } while (false)
