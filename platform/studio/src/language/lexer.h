// Tokens of the host language. Keywords are not told apart here: the parser matches an
// identifier's text against them without regard to case, as the language does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preprocessor.h"
#include "studio/language.h"

namespace studio::language {

enum class TokenKind {
    End,         // end of the text
    Line,        // end of a line (comments and continued lines already dropped)
    Identifier,
    Integer,     // decimal or &h, &o, &b literals that fit 32 bits
    Double,
    String,      // text is the literal's content, "" already turned into one quote
    Color,       // &cRRGGBB or &cRRGGBBAA: integer is the colour as the language keeps it
    Symbol,      // one of ( ) , . = < > <= >= <> + - * / \ ^ &
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
    Position at;
    int32_t integer = 0;
    double number = 0;
    // Integer literals of more than 32 bits (&h...) and Doubles written as whole numbers: the
    // exact value.
    bool wide = false;
    int64_t bits = 0;
};

// The tokens of a text one at a time, as the parser takes them, so that a long program's tokens
// are never all held at once. After the text come one Line (when the text did not end with one)
// and End, at every call from then on. A mistake is recorded and the rest of its line skipped;
// after twenty the text ends. Only the lines built for the targets are read (see
// preprocessor.h).
class Lexer {
public:
    explicit Lexer(std::string_view text, const Targets& targets = {}) : text_(text), conditions_(targets) {}
    Token Next();
    // Message and place only; the caller adds file and line.
    const std::vector<Diagnostic>& errors() const { return errors_; }

private:
    Position Here() const { return {line_, static_cast<int>(at_ - line_start_) + 1}; }
    char Peek(size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
    bool AtLineStart() const { return last_ == TokenKind::Line; }
    void Push(TokenKind kind, std::string text, Position at);
    void Fail(Position at, std::string message);
    void SkipToLineEnd();
    void EndLine();
    void Step();
    void LexWord(Position at);
    void LexString(Position at);
    void LexNumber(Position at);
    void LexRadix(Position at);
    void LexColor(Position at);
    void LexSymbol(Position at);

    std::string_view text_;
    Conditions conditions_;
    size_t at_ = 0;
    size_t line_start_ = 0;
    int line_ = 1;
    std::vector<Diagnostic> errors_;
    Token ready_;          // the token Step made, when `has_ready_`
    bool has_ready_ = false;
    TokenKind last_ = TokenKind::Line;  // of the last token made; Line before the first
    bool ended_ = false;   // the text is done: End from now on
};

// The text of line n (from 1) of a program, without its end of line.
std::string SourceLine(std::string_view text, int line);

}  // namespace studio::language
