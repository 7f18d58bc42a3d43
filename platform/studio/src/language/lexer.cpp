/*
 * Turns program text into tokens, one for each call of Next. Next calls Step until the single slot
 * ready_ is filled; Step looks at the next character or two and hands over to the routine for that
 * kind of text, which pushes at most one token. Mistakes don't stop the reading: they collect in
 * errors_, and the rest of the line is skipped. Conditional directives go to conditions_, which
 * also tells Step which lines to leave out. EndLine keeps the line count that positions rely on,
 * and SourceLine finds a line again by the same rules for line ends.
 */
#include "lexer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "colors.h"
#include "text.h"

namespace studio::language {

namespace {

// Plain ASCII ranges, independent of the locale. A byte of 0x80 or above is neither letter, digit
// nor space, so outside strings, comments and skipped lines it ends up in LexSymbol as an
// unexpected character.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// 99 is above every radix in use, so the single test "less than the radix" both accepts digits and
// ends the loops that read them.
int DigitValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

// Once ended_ is set and the slot is empty, every further call returns End again, so a caller may
// read past the end.
Token Lexer::Next() {
    while (!has_ready_) {
        if (ended_) return Token{TokenKind::End, "", Here()};
        // After a mistake the rest of its line is skipped; twenty are enough to report.
        if (at_ < text_.size() && errors_.size() < 20) {
            // A routine that fails leaves at_ somewhere inside the line, so a grown error count is
            // the sign to skip ahead. The skip halts before the line end, which the next Step then
            // handles as usual.
            size_t before = errors_.size();
            Step();
            if (errors_.size() != before) SkipToLineEnd();
            continue;
        }
        ended_ = true;
        if (errors_.size() < 20) conditions_.Finish(errors_);
        // An #If left open is told where it stands, among the mistakes after it.
        std::stable_sort(errors_.begin(), errors_.end(), [](const Diagnostic& a, const Diagnostic& b) {
            return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
        });
        // Closes a last line that has no newline of its own. The token fills the slot and ends the
        // loop; the End token comes with the next call.
        if (!AtLineStart()) Push(TokenKind::Line, "", Here());
    }
    has_ready_ = false;
    return std::move(ready_);
}

void Lexer::Push(TokenKind kind, std::string text, Position at) {
    // Starting from a fresh Token keeps number, wide, bits and the like of the previous token from
    // showing up in this one.
    ready_ = Token{};
    ready_.kind = kind;
    ready_.text = std::move(text);
    ready_.at = at;
    has_ready_ = true;
    last_ = kind;
}

// Only records the mistake: it neither moves at_ nor pushes a token. File and source line are not
// filled in here.
void Lexer::Fail(Position at, std::string message) {
    Diagnostic error;
    error.at = at;
    error.message = "syntax error: " + std::move(message);
    errors_.push_back(std::move(error));
}

void Lexer::SkipToLineEnd() {
    while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
}

// Consumes one end of line (\n, \r\n or \r).
void Lexer::EndLine() {
    // "\r\n" moves at_ by two but line_ by one, so both styles of line end give the same line
    // numbers.
    if (Peek() == '\r' && Peek(1) == '\n') ++at_;
    ++at_;
    ++line_;
    line_start_ = at_;
}

// The order of the tests carries meaning. Directives come before the Skipping test, so that one
// inside a left-out block is still seen and can end it. Comments come before symbols, because '/'
// is also an operator.
void Lexer::Step() {
    char c = Peek();
    Position at = Here();
    if (IsSpace(c)) {
        ++at_;
    } else if (c == '#' && AtLineStart()) {
        size_t start = ++at_;
        SkipToLineEnd();
        conditions_.Directive(text_.substr(start, at_ - start), at, errors_);
    } else if (conditions_.Skipping() && AtLineStart() && c != '\n' && c != '\r') {
        // A line that #If leaves out: not even its words are read.
        SkipToLineEnd();
    } else if (c == '\n' || c == '\r') {
        // Blank lines give no token: the parser sees one end of line between statements.
        if (!AtLineStart()) Push(TokenKind::Line, "", at);
        EndLine();
    } else if (c == '\'' || (c == '/' && Peek(1) == '/')) {
        SkipToLineEnd();
    } else if (c == '"') {
        LexString(at);
    } else if (IsDigit(c)) {
        LexNumber(at);
    } else if (c == '&' && (Peek(1) == 'h' || Peek(1) == 'H' || Peek(1) == 'b' || Peek(1) == 'B' ||
                            Peek(1) == 'o' || Peek(1) == 'O')) {
        // These letters after '&' make a literal whatever follows: "&bar" fails for want of binary
        // digits. To be read as a symbol before a name starting with h, b or o, '&' needs a space
        // after it.
        LexRadix(at);
    } else if (c == '&' && (Peek(1) == 'c' || Peek(1) == 'C') && DigitValue(Peek(2)) < 16) {
        // Here the character after the c decides: "&count" gives the symbol '&' and the word
        // "count", while "&cat" is read as a colour and fails at the t.
        LexColor(at);
    } else if (IsLetter(c)) {
        LexWord(at);
    } else {
        LexSymbol(at);
    }
}

void Lexer::LexWord(Position at) {
    size_t start = at_;
    while (IsLetter(Peek()) || IsDigit(Peek())) ++at_;
    std::string_view word = text_.substr(start, at_ - start);
    if (word == "_") {
        // A lone underscore at the end of a line continues the statement on the next one.
        while (IsSpace(Peek())) ++at_;
        if (Peek() == '\'' || (Peek() == '/' && Peek(1) == '/')) SkipToLineEnd();
        if (Peek() == '\n' || Peek() == '\r') {
            // The line is counted but no Line token is pushed, so the parser sees the statement go
            // on.
            EndLine();
            return;
        }
        if (at_ >= text_.size()) return;
        return Fail(at, "'_' continues a line only at its end");
    }
    // The whole word must match, so "remark" is a name, and "rem" later in a line is an ordinary
    // identifier.
    if (AtLineStart() && EqualNoCase(word, "rem")) return SkipToLineEnd();
    Push(TokenKind::Identifier, std::string(word), at);
}

void Lexer::LexString(Position at) {
    std::string value;
    ++at_;
    for (;;) {
        char c = Peek();
        if (at_ >= text_.size() || c == '\n' || c == '\r')
            return Fail(at, "this string has no closing quote on its line");
        ++at_;
        if (c == '"') {
            // A doubled quote stands for one: the second is stepped over and the first appended,
            // so "a""b" yields a"b. A quote followed by anything else ends the string.
            if (Peek() != '"') break;
            ++at_;
        }
        value += c;
    }
    Push(TokenKind::String, std::move(value), at);
}

void Lexer::LexNumber(Position at) {
    size_t start = at_;
    bool real = false;
    while (IsDigit(Peek())) ++at_;
    // The point belongs to the number only if a digit follows. "5.x" gives 5, then the symbol '.',
    // then x.
    if (Peek() == '.' && IsDigit(Peek(1))) {
        real = true;
        ++at_;
        while (IsDigit(Peek())) ++at_;
    }
    if ((Peek() == 'e' || Peek() == 'E') &&
        (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
        real = true;
        // Passes the e and the character after it, a sign or the first digit; the loop takes what
        // is left. In "2e" no digit follows, so the e stays unread and fails the letter test
        // below.
        at_ += 2;
        while (IsDigit(Peek())) ++at_;
    }
    if (IsLetter(Peek())) return Fail(Here(), "a number runs into a name here");
    std::string digits(text_.substr(start, at_ - start));
    Push(TokenKind::Double, digits, at);
    Token& token = ready_;
    token.number = std::strtod(digits.c_str(), nullptr);
    // Whole numbers that fit the 32-bit Integer are integers; larger ones are doubles that
    // keep their exact value for the 64-bit integers.
    if (!real && token.number <= 2147483647.0) {
        token.kind = TokenKind::Integer;
        token.integer = static_cast<int32_t>(token.number);
    } else if (!real && digits.size() <= 19) {
        // Nineteen digits reach at most 9999999999999999999, which fits uint64_t, so strtoull
        // cannot overflow. 2147483648 becomes a Double with wide set and bits holding the exact
        // value; anything above INT64_MAX stays a plain double.
        uint64_t exact = std::strtoull(digits.c_str(), nullptr, 10);
        if (exact <= static_cast<uint64_t>(INT64_MAX)) {
            token.wide = true;
            token.bits = static_cast<int64_t>(exact);
        }
    }
}

void Lexer::LexRadix(Position at) {
    char radix_letter = Peek(1);
    int radix = (radix_letter == 'h' || radix_letter == 'H') ? 16 : (radix_letter == 'o' || radix_letter == 'O') ? 8 : 2;
    size_t start = at_;
    at_ += 2;
    uint64_t value = 0;
    int digits = 0;
    bool beyond = false;
    while (DigitValue(Peek()) < radix) {
        uint64_t digit = static_cast<uint64_t>(DigitValue(Peek()));
        // Tested before multiplying, as the product would wrap unnoticed. In base 16,
        // 0x1000000000000000 exceeds UINT64_MAX / 16, so one more digit sets beyond. The loop
        // still reads on to the last digit.
        if (value > (UINT64_MAX - digit) / static_cast<uint64_t>(radix)) beyond = true;
        value = value * static_cast<uint64_t>(radix) + digit;
        ++digits;
        ++at_;
    }
    if (beyond) return Fail(at, "this literal does not fit 64 bits");
    if (digits == 0) return Fail(at, "'&" + std::string(1, radix_letter) + "' needs digits after it");
    // In "&b102" the loop stops at the 2, and the error points there instead of at the start of
    // the literal.
    if (IsLetter(Peek()) || IsDigit(Peek())) return Fail(Here(), "this is not a digit of the literal");
    Push(TokenKind::Integer, std::string(text_.substr(start, at_ - start)), at);
    // Literals above 7FFFFFFF keep their bit pattern, as 32-bit Integers do; those of more
    // than 32 bits are Int64s of that pattern.
    ready_.integer = static_cast<int32_t>(static_cast<uint32_t>(value));
    ready_.number = static_cast<double>(ready_.integer);
    if (value > 0xFFFFFFFFu) {
        ready_.wide = true;
        ready_.bits = static_cast<int64_t>(value);
    }
}

// &cRRGGBB, opaque, or &cRRGGBBAA with AA the transparency.
void Lexer::LexColor(Position at) {
    size_t start = at_;
    at_ += 2;
    uint32_t value = 0;
    int digits = 0;
    while (DigitValue(Peek()) < 16) {
        // Digits past the eighth are counted but not shifted in, so the first eight are not pushed
        // out and the message can give the true count.
        if (digits < 8) value = value << 4 | static_cast<uint32_t>(DigitValue(Peek()));
        ++digits;
        ++at_;
    }
    if (IsLetter(Peek())) return Fail(Here(), "this is not a hexadecimal digit of the colour");
    if (digits != 6 && digits != 8)
        return Fail(at, "a colour is written &cRRGGBB or &cRRGGBBAA: 6 or 8 hexadecimal digits, not " +
                            std::to_string(digits));
    // Brings the short form into the RRGGBBAA layout with transparency 00: FF8000 becomes
    // 0xFF800000.
    if (digits == 6) value <<= 8;
    Push(TokenKind::Color, std::string(text_.substr(start, at_ - start)), at);
    ready_.integer = ColorFromLiteral(value);
}

void Lexer::LexSymbol(Position at) {
    char c = Peek();
    char d = Peek(1);
    // Pairs are tried first, otherwise "<=" would come out as two tokens. Only "<=", "<>" and ">="
    // are joined; "=>" gives '=' and then '>'.
    if ((c == '<' && (d == '=' || d == '>')) || (c == '>' && d == '=')) {
        at_ += 2;
        return Push(TokenKind::Symbol, std::string{c, d}, at);
    }
    static constexpr std::string_view kSingles = "(),.=<>+-*/\\^&";
    if (kSingles.find(c) != std::string_view::npos) {
        ++at_;
        return Push(TokenKind::Symbol, std::string(1, c), at);
    }
    // Through unsigned char a byte such as 0xE9 prints as "byte 0xE9"; a negative char would be
    // widened to more digits.
    unsigned char byte = static_cast<unsigned char>(c);
    char shown[16];
    if (byte >= 0x21 && byte < 0x7F)
        std::snprintf(shown, sizeof shown, "'%c'", c);
    else
        std::snprintf(shown, sizeof shown, "byte 0x%02X", byte);
    Fail(at, std::string("unexpected character ") + shown);
}


std::string SourceLine(std::string_view text, int line) {
    size_t start = 0;
    for (int at = 1; at < line; ++at) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) return "";
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    size_t end = text.find_first_of("\r\n", start);
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace studio::language
