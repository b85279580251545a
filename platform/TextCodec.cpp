#include "platform/TextCodec.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdexcept>
#include <utility>

namespace platform {
namespace {

constexpr const char* AsciiCodeset = "ANSI_X3.4-1968";

std::optional<std::string>& OverriddenCodeset() {
    static std::optional<std::string> codeset;
    return codeset;
}

bool IsUtf8Codeset(std::string_view codeset) {
    std::string bare;
    for (const char c : codeset)
        if (c != '-' && c != '_') bare += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return bare == "UTF8";
}

const iconv_t NoConverter = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));

// An unknown or unusable set still converts: as plain ASCII in its place.
iconv_t OpenIconv(const std::string& to, const std::string& from, bool narrowIsTarget) {
    const iconv_t handle = iconv_open(to.c_str(), from.c_str());
    if (handle != NoConverter) return handle;
    return narrowIsTarget ? iconv_open(AsciiCodeset, from.c_str()) : iconv_open(to.c_str(), AsciiCodeset);
}

class Converter {
public:
    Converter(const std::string& to, const std::string& from, bool narrowIsTarget)
        : m_handle(OpenIconv(to, from, narrowIsTarget)) {
        if (m_handle == NoConverter) throw std::runtime_error("no converter from " + from + " to " + to);
    }
    ~Converter() { iconv_close(m_handle); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much of input as it can and appends it to out; input is left at the first
    // byte that could not be converted. Returns the errno of that stop, 0 when all went.
    int Convert(std::string_view& input, std::string& out) {
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        const int error = Run(&in, &inLeft, out);
        input.remove_prefix(input.size() - inLeft);
        return error;
    }

    // A stateful set may need a closing shift sequence.
    void Finish(std::string& out) { Run(nullptr, nullptr, out); }

private:
    int Run(char** in, std::size_t* inLeft, std::string& out) {
        char buffer[4096];
        int error = 0;
        do {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = iconv(m_handle, in, inLeft, &outPtr, &outLeft);
            error = result == static_cast<std::size_t>(-1) ? errno : 0;
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        } while (error == E2BIG);
        return error;
    }

    iconv_t m_handle;
};

// Each stop of iconv replaces one character: a whole UTF-8 sequence going out (the input is
// valid by then), a single byte coming in.
std::string ConvertReplacing(std::string_view input, const std::string& to, const std::string& from,
                             bool toNarrow) {
    Converter converter(to, from, toNarrow);
    std::string out;
    out.reserve(input.size());
    while (!input.empty()) {
        if (converter.Convert(input, out) == 0) break;
        out += '?';
        const std::size_t skip = toNarrow ? Utf8SequenceLength(input) : 1;
        input.remove_prefix(skip == 0 ? 1 : skip);
    }
    converter.Finish(out);
    return out;
}

} // namespace

std::string NarrowCodeset() {
    if (OverriddenCodeset()) return *OverriddenCodeset();
    // A locale object of its own reads LC_CTYPE from the environment whether or not the program
    // has called setlocale.
    const locale_t ctype = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (ctype == nullptr) return AsciiCodeset;
    std::string codeset = nl_langinfo_l(CODESET, ctype);
    freelocale(ctype);
    return codeset.empty() ? AsciiCodeset : codeset;
}

void OverrideNarrowCodeset(std::optional<std::string> codeset) {
    OverriddenCodeset() = std::move(codeset);
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0)
            out += '?';
        else
            out += text.substr(0, length);
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}

std::string Utf8ToNarrow(std::string_view utf8) {
    const std::string codeset = NarrowCodeset();
    const std::string valid = ValidUtf8(utf8);
    if (IsUtf8Codeset(codeset)) return valid;
    return ConvertReplacing(valid, codeset, "UTF-8", true);
}

std::string NarrowToUtf8(std::string_view narrow) {
    const std::string codeset = NarrowCodeset();
    if (IsUtf8Codeset(codeset)) return ValidUtf8(narrow);
    return ConvertReplacing(narrow, "UTF-8", codeset, false);
}

std::string ThroughNarrow(std::string_view utf8) {
    return NarrowToUtf8(Utf8ToNarrow(utf8));
}

std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else
        return 0;
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

} // namespace platform
