// Tokens of the host language. Keywords are not told apart here: the parser matches an
// identifier's text against them without regard to case, as the language does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct Tokens {
    std::vector<Token> tokens;
    std::vector<Diagnostic> errors;  // message and place only; the caller adds file and line
};

// The tokens of the lines built for the targets (see preprocessor.h).
Tokens Tokenize(std::string_view text, const Targets& targets = {});

// The text of line n (from 1) of a program, without its end of line.
std::string SourceLine(std::string_view text, int line);

}  // namespace studio::language
