/*
 * Turns LC_TIME's strftime date and time formats into the letter patterns, writes DateTime values
 * with them and reads such texts back. CurrentLocaleFormats returns the override if one is set;
 * otherwise it builds a locale of its own on each call and translates D_FMT and T_FMT with
 * PatternFromStrftime. Tokenize splits a pattern into literal and field tokens. FormatToken writes
 * each token. For reading, Reader matches tokens against the text, Store collects the numbers in
 * Fields, and Complete widens the year, applies AM/PM and checks ranges. The override is the only
 * state shared between calls.
 */
#include "platform/LocaleFormats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <langinfo.h>
#include <locale.h>
#include <vector>

namespace platform {
namespace {

// The override, kept until OverrideLocaleFormats replaces it; while it is empty, every call reads
// LC_TIME again.
std::optional<LocaleFormats>& OverriddenFormats() {
    static std::optional<LocaleFormats> formats;
    return formats;
}

// ---- strftime translation ------------------------------------------------------------------

struct Conversion {
    char Letter; // the letter after the percent sign
    const char* Padded;
    const char* Unpadded; // for the glibc flags '-' and '_'
};

// PatternFromStrftime drops letters missing from this table, with no output (%a, %Z, %j). %e and
// %k are space-padded in strftime, so both columns give the unpadded field.
constexpr std::array Conversions{
    Conversion{'d', "dd", "d"},
    Conversion{'e', "d", "d"},
    Conversion{'m', "MM", "M"},
    // Month names are not written or read here; the month's number keeps the date whole.
    Conversion{'b', "MM", "M"},
    Conversion{'B', "MM", "M"},
    Conversion{'h', "MM", "M"},
    Conversion{'Y', "yyyy", "yyyy"},
    Conversion{'y', "yy", "yy"},
    Conversion{'H', "HH", "H"},
    Conversion{'k', "H", "H"},
    Conversion{'I', "hh", "h"},
    Conversion{'l', "h", "h"},
    Conversion{'M', "mm", "m"},
    Conversion{'S', "ss", "s"},
    Conversion{'p', "AP", "AP"},
    Conversion{'P', "ap", "ap"},
    Conversion{'D', "MM/dd/yy", "MM/dd/yy"},
    Conversion{'T', "HH:mm:ss", "HH:mm:ss"},
    Conversion{'R', "HH:mm", "HH:mm"},
    Conversion{'r', "hh:mm:ss AP", "hh:mm:ss AP"},
    Conversion{'F', "yyyy-MM-dd", "yyyy-MM-dd"},
};

// A linear search that returns nullptr for a letter not in the table.
const Conversion* FindConversion(char letter) {
    for (const auto& conversion : Conversions)
        if (conversion.Letter == letter) return &conversion;
    return nullptr;
}

// Skips glibc's flags, a field width and the E/O modifiers after a '%'; true when a flag asked
// for the number without padding.
bool SkipModifiers(std::string_view pattern, std::size_t& i) {
    // "%-d" leaves i on 'd' and returns true; "%Ey" and "%02H" skip their modifiers but stay
    // padded.
    bool unpadded = false;
    for (; i < pattern.size() &&
           std::string_view("-_0^#123456789EO").find(pattern[i]) != std::string_view::npos;
         ++i)
        unpadded = unpadded || pattern[i] == '-' || pattern[i] == '_';
    return unpadded;
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters in a locale's literal text (such as the 'h' of "13h45") would read as fields.
std::string QuoteLiteral(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (IsAsciiLetter(text[i])) {
            std::size_t end = i;
            while (end < text.size() && IsAsciiLetter(text[end]))
                ++end;
            out += '\'';
            out += text.substr(i, end - i);
            out += '\'';
            i = end;
        } else {
            // A quote is doubled so that ReadQuoted reads it back as one quote; letters become
            // quoted runs, so "h" turns into "'h'".
            out += text[i] == '\'' ? "''" : std::string(1, text[i]);
            ++i;
        }
    }
    return out;
}

// ---- our own patterns ----------------------------------------------------------------------

struct Token {
    // Width 2 (4 for the year, 3 for milliseconds) asks for zero padding; width 1 writes the bare
    // number.
    enum Kind { Literal, Day, Month, Year, Hour, Minute, Second, Millisecond, AmPm } TokenKind;
    int Width = 0;       // 1 or 2 (3 for milliseconds, 4 for the year): unpadded or padded
    std::string Text;    // the literal text; for AmPm "AP" or "ap"
    bool Twelve = false; // an 'h' hour in a pattern that also has AP/ap
};

Token::Kind KindOfLetter(char c) {
    switch (c) {
    case 'd':
        return Token::Day;
    case 'M':
        return Token::Month;
    case 'y':
        return Token::Year;
    case 'H':
    case 'h':
        return Token::Hour;
    case 'm':
        return Token::Minute;
    case 's':
        return Token::Second;
    case 'z':
        return Token::Millisecond;
    default:
        return Token::Literal;
    }
}

// Adjacent literal text is merged into one token, so Reader::Literal matches the whole separator
// in one step.
void AppendLiteral(std::vector<Token>& tokens, std::string_view text) {
    if (tokens.empty() || tokens.back().TokenKind != Token::Literal)
        tokens.push_back({Token::Literal, 0, {}, false});
    tokens.back().Text += text;
}

// Returns the index after the quoted section that starts at `start`.
std::size_t ReadQuoted(std::string_view pattern, std::size_t start, std::vector<Token>& tokens) {
    // Two quotes in a row outside a quoted section stand for one quote; a section with no closing
    // quote runs to the end of the pattern.
    if (start + 1 < pattern.size() && pattern[start + 1] == '\'') {
        AppendLiteral(tokens, "'");
        return start + 2;
    }
    std::string text;
    std::size_t i = start + 1;
    // Inside a section, "''" is one quote and a lone quote closes it: "'o''clock'" yields o'clock.
    while (i < pattern.size()) {
        if (pattern[i] != '\'') {
            text += pattern[i++];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            text += '\'';
            i += 2;
        } else {
            ++i;
            break;
        }
    }
    AppendLiteral(tokens, text);
    return i;
}

std::size_t RunLength(std::string_view pattern, std::size_t start) {
    std::size_t end = start;
    while (end < pattern.size() && pattern[end] == pattern[start])
        ++end;
    return end - start;
}

std::vector<Token> Tokenize(std::string_view pattern) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'') {
            i = ReadQuoted(pattern, i, tokens);
            continue;
        }
        // AP and ap are tested before single letters; a lone 'A' or 'a' has no kind and is copied
        // as literal text.
        if ((c == 'A' || c == 'a') && i + 1 < pattern.size() && pattern[i + 1] == (c == 'A' ? 'P' : 'p')) {
            tokens.push_back({Token::AmPm, 2, std::string(pattern.substr(i, 2)), false});
            i += 2;
            continue;
        }
        const Token::Kind kind = KindOfLetter(c);
        if (kind == Token::Literal) {
            AppendLiteral(tokens, pattern.substr(i, 1));
            ++i;
            continue;
        }
        // Letters beyond the amount taken start a new token on the next pass: "ddd" becomes dd and
        // d, and "yyyyy" becomes yyyy and a two-digit y.
        const std::size_t run = RunLength(pattern, i);
        std::size_t taken = 0;
        int width = 0;
        if (kind == Token::Year) {
            taken = run >= 4 ? 4 : run; // "y" and "yyy" act as "yy"
            width = run >= 4 ? 4 : 2;
        } else if (kind == Token::Millisecond) {
            taken = width = run >= 3 ? 3 : 1;
        } else {
            taken = width = run >= 2 ? 2 : 1;
        }
        tokens.push_back({kind, width, std::string(1, c), false});
        i += taken;
    }
    // Only an 'h' hour in a pattern that also holds AP/ap counts as a twelve-hour clock; without
    // AP, 'h' writes the 24-hour value.
    bool hasAmPm = false;
    for (const auto& token : tokens)
        hasAmPm = hasAmPm || token.TokenKind == Token::AmPm;
    for (auto& token : tokens)
        token.Twelve = hasAmPm && token.TokenKind == Token::Hour && token.Text == "h";
    return tokens;
}

// Numbers longer than the width are kept whole: Padded(7, 2) is "07" and Padded(123, 2) is "123".
std::string Padded(int value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::string FormatToken(const Token& token, const DateTime& value) {
    switch (token.TokenKind) {
    case Token::Literal:
        return token.Text;
    case Token::Day:
        return Padded(value.Day, token.Width);
    case Token::Month:
        return Padded(value.Month, token.Width);
    case Token::Year:
        return token.Width == 4 ? Padded(value.Year, 4) : Padded(value.Year % 100, 2);
    case Token::Hour: {
        // Hour 0 is written as 12, 12 as 12 and 13 as 1.
        const int hour = token.Twelve ? (value.Hour % 12 == 0 ? 12 : value.Hour % 12) : value.Hour;
        return Padded(hour, token.Width);
    }
    case Token::Minute:
        return Padded(value.Minute, token.Width);
    case Token::Second:
        return Padded(value.Second, token.Width);
    case Token::Millisecond:
        return Padded(value.Millisecond, token.Width);
    case Token::AmPm: {
        const bool pm = value.Hour >= 12;
        if (token.Text == "AP") return pm ? "PM" : "AM";
        return pm ? "pm" : "am";
    }
    }
    return {};
}

// ---- reading -------------------------------------------------------------------------------

// What has been read so far; fields the text does not hold keep these values.
struct Fields {
    // YearDigits stays 4 until a year is read, so a date without a year field keeps Value.Year as
    // it is.
    DateTime Value;
    int YearDigits = 4;
    bool TwelveHour = false;
    std::optional<bool> Pm;
    // Counts every number stored, so ReadTime can tell whether the time supplied any number.
    int NumbersRead = 0;
};

// CutShort means the text ended partway through the pattern; Failed means a character did not fit.
enum class Match { Done, CutShort, Failed };

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return m_text[m_pos]; }
    void Skip() { ++m_pos; }
    std::size_t Remaining() const { return m_text.size() - m_pos; }

    // Up to maxDigits digits; fewer are accepted, since a cut text may end inside a number.
    std::optional<int> Number(int maxDigits, int& digits) {
        int value = 0;
        digits = 0;
        while (digits < maxDigits && !AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
            value = value * 10 + (Peek() - '0');
            Skip();
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return value;
    }

    // A text ending inside the literal (": " ending at ":") counts as CutShort, not as a mismatch.
    Match Literal(std::string_view literal) {
        const std::size_t n = std::min(literal.size(), Remaining());
        if (m_text.substr(m_pos, n) != literal.substr(0, n)) return Match::Failed;
        m_pos += n;
        return n < literal.size() ? Match::CutShort : Match::Done;
    }

    // "AM"/"PM" in any case; a lone "A" or "P" when the text ends there.
    Match AmPm(std::optional<bool>& pm) {
        const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(Peek())));
        if (first != 'A' && first != 'P') return Match::Failed;
        pm = first == 'P';
        Skip();
        if (AtEnd()) return Match::CutShort;
        if (std::toupper(static_cast<unsigned char>(Peek())) != 'M') return Match::Failed;
        Skip();
        return Match::Done;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Four digits for a year means "2024" fits a "yy" field, and YearDigits 4 then keeps it from being
// widened.
int MaxDigits(const Token& token) {
    switch (token.TokenKind) {
    case Token::Year:
        return 4; // a year is read whole even where the pattern says "yy"
    case Token::Millisecond:
        return 3;
    default:
        return 2;
    }
}

void Store(const Token& token, int number, int digits, Fields& fields) {
    switch (token.TokenKind) {
    case Token::Day:
        fields.Value.Day = number;
        break;
    case Token::Month:
        fields.Value.Month = number;
        break;
    case Token::Year:
        fields.Value.Year = number;
        fields.YearDigits = digits;
        break;
    case Token::Hour:
        fields.Value.Hour = number;
        fields.TwelveHour = token.Twelve;
        break;
    case Token::Minute:
        fields.Value.Minute = number;
        break;
    case Token::Second:
        fields.Value.Second = number;
        break;
    case Token::Millisecond:
        fields.Value.Millisecond = number;
        break;
    default:
        break;
    }
    ++fields.NumbersRead;
}

Match ReadToken(const Token& token, Reader& reader, Fields& fields) {
    // Reaching the end of the text before a token is CutShort whatever the token's kind.
    if (reader.AtEnd()) return Match::CutShort;
    if (token.TokenKind == Token::Literal) return reader.Literal(token.Text);
    if (token.TokenKind == Token::AmPm) return reader.AmPm(fields.Pm);
    int digits = 0;
    const auto number = reader.Number(MaxDigits(token), digits);
    if (!number) return Match::Failed;
    Store(token, *number, digits, fields);
    return Match::Done;
}

Match ReadTokens(const std::vector<Token>& tokens, Reader& reader, Fields& fields) {
    for (const auto& token : tokens) {
        const Match match = ReadToken(token, reader, fields);
        if (match != Match::Done) return match;
    }
    return Match::Done;
}

// The caller must check that month is 1 to 12 first, or the table index goes out of range.
int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> Days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : Days[static_cast<std::size_t>(month - 1)];
}

std::optional<DateTime> Complete(Fields fields) {
    DateTime& value = fields.Value;
    // Years of one or two digits are widened: 24 becomes 2024, 69 becomes 1969.
    if (fields.YearDigits <= 2) value.Year += value.Year < 69 ? 2000 : 1900; // as strptime's %y
    // Applies only when an 'h' hour and an AM/PM marker were both read: 12 AM becomes 0, 12 PM
    // stays 12, 1 PM becomes 13.
    if (fields.TwelveHour && fields.Pm) {
        if (value.Hour < 1 || value.Hour > 12) return std::nullopt;
        value.Hour = value.Hour % 12 + (*fields.Pm ? 12 : 0);
    }
    // The month is checked before DaysInMonth is called, and && stops early, so the table index
    // stays valid. The lower bounds of the time fields need no check, because Number never yields
    // a negative value.
    const bool valid = value.Year >= 1 && value.Year <= 9999 && value.Month >= 1 && value.Month <= 12 &&
                       value.Day >= 1 && value.Day <= DaysInMonth(value.Year, value.Month) &&
                       value.Hour <= 23 && value.Minute <= 59 && value.Second <= 59 &&
                       value.Millisecond <= 999;
    if (!valid) return std::nullopt;
    return value;
}

// The part after the date's blank: a time that may stop anywhere after its first number.
bool ReadTime(Reader& reader, Fields& fields) {
    // A cut time counts only if it gave at least one number, so "13" is accepted and "x" is not. A
    // full match must use up the whole text.
    const int numbersBefore = fields.NumbersRead;
    const Match match = ReadTokens(Tokenize(CurrentLocaleFormats().LongTime), reader, fields);
    if (match == Match::Failed) return false;
    if (match == Match::CutShort) return fields.NumbersRead > numbersBefore;
    return reader.AtEnd();
}

} // namespace

LocaleFormats CurrentLocaleFormats() {
    if (OverriddenFormats()) return *OverriddenFormats();
    // A locale object of its own reads LC_TIME from the environment whether or not the
    // program has called setlocale, and leaves the global locale alone.
    locale_t timeLocale = newlocale(LC_TIME_MASK, "", nullptr);
    if (timeLocale == nullptr) timeLocale = newlocale(LC_TIME_MASK, "C", nullptr);
    // These fixed patterns are used when neither the environment's locale nor "C" can be made.
    if (timeLocale == nullptr) return {"MM/dd/yy", "HH:mm:ss"};
    LocaleFormats formats{PatternFromStrftime(nl_langinfo_l(D_FMT, timeLocale)),
                          PatternFromStrftime(nl_langinfo_l(T_FMT, timeLocale))};
    // nl_langinfo_l's strings belong to timeLocale, so they are translated into std::string before
    // the locale is freed.
    freelocale(timeLocale);
    return formats;
}

void OverrideLocaleFormats(std::optional<LocaleFormats> formats) {
    OverriddenFormats() = std::move(formats);
}

std::string PatternFromStrftime(std::string_view strftimePattern) {
    std::string out;
    std::string literal;
    std::size_t i = 0;
    while (i < strftimePattern.size()) {
        const char c = strftimePattern[i++];
        // A '%' at the very end of the pattern is kept as literal text.
        if (c != '%' || i == strftimePattern.size()) {
            literal += c;
            continue;
        }
        const bool unpadded = SkipModifiers(strftimePattern, i);
        // Modifiers that run to the end drop the pending conversion entirely.
        if (i == strftimePattern.size()) break;
        const char letter = strftimePattern[i++];
        if (letter == '%') {
            literal += '%';
        } else if (const Conversion* conversion = FindConversion(letter)) {
            out += QuoteLiteral(literal);
            literal.clear();
            out += unpadded ? conversion->Unpadded : conversion->Padded;
        }
    }
    // Flushes the literal text that trails the last field.
    return out + QuoteLiteral(literal);
}

// The pattern is tokenized again on every call; nothing is cached.
std::string FormatDateTime(std::string_view pattern, const DateTime& value) {
    std::string out;
    for (const auto& token : Tokenize(pattern))
        out += FormatToken(token, value);
    return out;
}

std::string DateToStr(const DateTime& value) {
    return FormatDateTime(CurrentLocaleFormats().ShortDate, value);
}

std::string DateTimeToStr(const DateTime& value) {
    if (value.IsMidnight()) return DateToStr(value);
    return DateToStr(value) + " " + FormatDateTime(CurrentLocaleFormats().LongTime, value);
}

// The date must match its pattern to the end; a date cut short is refused, though a cut time is
// not.
std::optional<DateTime> StrToDateTime(std::string_view text) {
    Reader reader(text);
    Fields fields;
    if (ReadTokens(Tokenize(CurrentLocaleFormats().ShortDate), reader, fields) != Match::Done)
        return std::nullopt;
    if (!reader.AtEnd()) {
        // Only a single blank may separate the date from the time.
        if (reader.Peek() != ' ') return std::nullopt;
        reader.Skip();
        // A cut may end right after the blank; that is the date alone.
        if (!reader.AtEnd() && !ReadTime(reader, fields)) return std::nullopt;
    }
    return Complete(fields);
}

} // namespace platform
