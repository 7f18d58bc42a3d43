#include "lexer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "colors.h"
#include "preprocessor.h"
#include "text.h"

namespace studio::language {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

int DigitValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

class Lexer {
public:
    Lexer(std::string_view text, const Targets& targets) : text_(text), conditions_(targets) {}

    Tokens Run() {
        // After a mistake the rest of its line is skipped; twenty are enough to report.
        while (at_ < text_.size() && out_.errors.size() < 20) {
            size_t before = out_.errors.size();
            Next();
            if (out_.errors.size() != before) SkipToLineEnd();
        }
        if (out_.errors.size() < 20) conditions_.Finish(out_.errors);
        std::stable_sort(out_.errors.begin(), out_.errors.end(), [](const Diagnostic& a, const Diagnostic& b) {
            return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
        });
        if (!out_.tokens.empty() && out_.tokens.back().kind != TokenKind::Line) Push(TokenKind::Line, "", Here());
        Push(TokenKind::End, "", Here());
        return std::move(out_);
    }

private:
    Position Here() const { return {line_, static_cast<int>(at_ - line_start_) + 1}; }
    char Peek(size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
    bool AtLineStart() const { return out_.tokens.empty() || out_.tokens.back().kind == TokenKind::Line; }

    void Push(TokenKind kind, std::string text, Position at) {
        Token token;
        token.kind = kind;
        token.text = std::move(text);
        token.at = at;
        out_.tokens.push_back(std::move(token));
    }

    void Fail(Position at, std::string message) {
        Diagnostic error;
        error.at = at;
        error.message = "syntax error: " + std::move(message);
        out_.errors.push_back(std::move(error));
    }

    void SkipToLineEnd() {
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r') ++at_;
    }

    // Consumes one end of line (\n, \r\n or \r).
    void EndLine() {
        if (Peek() == '\r' && Peek(1) == '\n') ++at_;
        ++at_;
        ++line_;
        line_start_ = at_;
    }

    void Next() {
        char c = Peek();
        Position at = Here();
        if (IsSpace(c)) {
            ++at_;
        } else if (c == '#' && AtLineStart()) {
            size_t start = ++at_;
            SkipToLineEnd();
            conditions_.Directive(text_.substr(start, at_ - start), at, out_.errors);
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
            LexRadix(at);
        } else if (c == '&' && (Peek(1) == 'c' || Peek(1) == 'C') && DigitValue(Peek(2)) < 16) {
            LexColor(at);
        } else if (IsLetter(c)) {
            LexWord(at);
        } else {
            LexSymbol(at);
        }
    }

    void LexWord(Position at) {
        size_t start = at_;
        while (IsLetter(Peek()) || IsDigit(Peek())) ++at_;
        std::string_view word = text_.substr(start, at_ - start);
        if (word == "_") {
            // A lone underscore at the end of a line continues the statement on the next one.
            while (IsSpace(Peek())) ++at_;
            if (Peek() == '\'' || (Peek() == '/' && Peek(1) == '/')) SkipToLineEnd();
            if (Peek() == '\n' || Peek() == '\r') {
                EndLine();
                return;
            }
            if (at_ >= text_.size()) return;
            return Fail(at, "'_' continues a line only at its end");
        }
        if (AtLineStart() && EqualNoCase(word, "rem")) return SkipToLineEnd();
        Push(TokenKind::Identifier, std::string(word), at);
    }

    void LexString(Position at) {
        std::string value;
        ++at_;
        for (;;) {
            char c = Peek();
            if (at_ >= text_.size() || c == '\n' || c == '\r')
                return Fail(at, "this string has no closing quote on its line");
            ++at_;
            if (c == '"') {
                if (Peek() != '"') break;
                ++at_;
            }
            value += c;
        }
        Push(TokenKind::String, std::move(value), at);
    }

    void LexNumber(Position at) {
        size_t start = at_;
        bool real = false;
        while (IsDigit(Peek())) ++at_;
        if (Peek() == '.' && IsDigit(Peek(1))) {
            real = true;
            ++at_;
            while (IsDigit(Peek())) ++at_;
        }
        if ((Peek() == 'e' || Peek() == 'E') &&
            (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
            real = true;
            at_ += 2;
            while (IsDigit(Peek())) ++at_;
        }
        if (IsLetter(Peek())) return Fail(Here(), "a number runs into a name here");
        std::string digits(text_.substr(start, at_ - start));
        Push(TokenKind::Double, digits, at);
        Token& token = out_.tokens.back();
        token.number = std::strtod(digits.c_str(), nullptr);
        // Whole numbers that fit the 32-bit Integer are integers; larger ones are doubles that
        // keep their exact value for the 64-bit integers.
        if (!real && token.number <= 2147483647.0) {
            token.kind = TokenKind::Integer;
            token.integer = static_cast<int32_t>(token.number);
        } else if (!real && digits.size() <= 19) {
            uint64_t exact = std::strtoull(digits.c_str(), nullptr, 10);
            if (exact <= static_cast<uint64_t>(INT64_MAX)) {
                token.wide = true;
                token.bits = static_cast<int64_t>(exact);
            }
        }
    }

    void LexRadix(Position at) {
        char radix_letter = Peek(1);
        int radix = (radix_letter == 'h' || radix_letter == 'H') ? 16 : (radix_letter == 'o' || radix_letter == 'O') ? 8 : 2;
        size_t start = at_;
        at_ += 2;
        uint64_t value = 0;
        int digits = 0;
        bool beyond = false;
        while (DigitValue(Peek()) < radix) {
            uint64_t digit = static_cast<uint64_t>(DigitValue(Peek()));
            if (value > (UINT64_MAX - digit) / static_cast<uint64_t>(radix)) beyond = true;
            value = value * static_cast<uint64_t>(radix) + digit;
            ++digits;
            ++at_;
        }
        if (beyond) return Fail(at, "this literal does not fit 64 bits");
        if (digits == 0) return Fail(at, "'&" + std::string(1, radix_letter) + "' needs digits after it");
        if (IsLetter(Peek()) || IsDigit(Peek())) return Fail(Here(), "this is not a digit of the literal");
        Push(TokenKind::Integer, std::string(text_.substr(start, at_ - start)), at);
        Token& token = out_.tokens.back();
        // Literals above 7FFFFFFF keep their bit pattern, as 32-bit Integers do; those of more
        // than 32 bits are Int64s of that pattern.
        token.integer = static_cast<int32_t>(static_cast<uint32_t>(value));
        token.number = static_cast<double>(token.integer);
        if (value > 0xFFFFFFFFu) {
            token.wide = true;
            token.bits = static_cast<int64_t>(value);
        }
    }

    // &cRRGGBB, opaque, or &cRRGGBBAA with AA the transparency.
    void LexColor(Position at) {
        size_t start = at_;
        at_ += 2;
        uint32_t value = 0;
        int digits = 0;
        while (DigitValue(Peek()) < 16) {
            if (digits < 8) value = value << 4 | static_cast<uint32_t>(DigitValue(Peek()));
            ++digits;
            ++at_;
        }
        if (IsLetter(Peek())) return Fail(Here(), "this is not a hexadecimal digit of the colour");
        if (digits != 6 && digits != 8)
            return Fail(at, "a colour is written &cRRGGBB or &cRRGGBBAA: 6 or 8 hexadecimal digits, not " +
                                std::to_string(digits));
        if (digits == 6) value <<= 8;
        Push(TokenKind::Color, std::string(text_.substr(start, at_ - start)), at);
        out_.tokens.back().integer = ColorFromLiteral(value);
    }

    void LexSymbol(Position at) {
        char c = Peek();
        char d = Peek(1);
        if ((c == '<' && (d == '=' || d == '>')) || (c == '>' && d == '=')) {
            at_ += 2;
            return Push(TokenKind::Symbol, std::string{c, d}, at);
        }
        static constexpr std::string_view kSingles = "(),.=<>+-*/\\^&";
        if (kSingles.find(c) != std::string_view::npos) {
            ++at_;
            return Push(TokenKind::Symbol, std::string(1, c), at);
        }
        unsigned char byte = static_cast<unsigned char>(c);
        char shown[16];
        if (byte >= 0x21 && byte < 0x7F)
            std::snprintf(shown, sizeof shown, "'%c'", c);
        else
            std::snprintf(shown, sizeof shown, "byte 0x%02X", byte);
        Fail(at, std::string("unexpected character ") + shown);
    }

    std::string_view text_;
    Conditions conditions_;
    size_t at_ = 0;
    size_t line_start_ = 0;
    int line_ = 1;
    Tokens out_;
};

}  // namespace

Tokens Tokenize(std::string_view text, const Targets& targets) { return Lexer(text, targets).Run(); }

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
