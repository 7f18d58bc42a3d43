/*
 * Parses declarations such as "f(a as Integer = 1, b as String = nil) as Boolean" and constants
 * such as "Limit = 5", and formats parsed ones back to text. Tokenize splits the text into tokens
 * closed by an End token, and a Parser made for that one text walks them by recursive descent,
 * looking one token ahead. Type names go through TypeNames::Find, which may accept unknown classes
 * as objects; ResolveTypes can later check those against a real list. Failures come back as Result
 * errors, many with a 1-based column.
 */
#include "studio/declaration.h"

#include <cstdio>
#include <limits>

#include "text.h"

namespace studio {

// Makes text fit for a message: bytes outside printable ASCII become escapes, so a newline turns
// into \x0A. The limit counts output characters and is tested before each input byte, so a final
// escape may overrun it by up to three, and "..." comes on top. Text that ends just as the limit
// is reached gets no dots.
std::string Printable(std::string_view text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

// ParseMember refuses a parameter without a default after one with a default, so for a parsed
// declaration this is also the index of the first optional parameter.
size_t Declaration::RequiredCount() const {
    size_t count = 0;
    for (const Parameter& parameter : parameters)
        if (!parameter.default_value) ++count;
    return count;
}

TypeNames TypeNames::Builtin() {
    return TypeNames{{"Picture", "graphics", "MemoryBlock", "RuntimeException", "NilObjectException",
                      "OutOfMemoryException", "OutOfBoundsException", "IOException"},
                     false};
}

// With no list to check against, any name that is not a scalar becomes an Object type under the
// spelling given. This lets a declaration be parsed before its classes are known, with
// ResolveTypes to follow.
TypeNames TypeNames::Any() { return TypeNames{{}, true}; }

// The order matters: scalars come first, so a class cannot take the name Integer, and the
// catch-all comes last. A match returns the listed spelling, so "picture" gives "Picture" with
// Builtin but stays "picture" with Any.
std::optional<Type> TypeNames::Find(std::string_view name) const {
    static const Type scalars[] = {{TypeKind::Integer, "Integer"},
                                   {TypeKind::Boolean, "Boolean"},
                                   {TypeKind::String, "String"},
                                   {TypeKind::Ptr, "Ptr"}};
    for (const Type& type : scalars)
        if (EqualNoCase(type.name, name)) return type;
    for (const std::string& class_name : classes)
        if (EqualNoCase(class_name, name)) return Type{TypeKind::Object, class_name};
    if (any_class) return Type{TypeKind::Object, std::string(name)};
    return std::nullopt;
}

namespace {

enum class TokenKind { End, Identifier, Integer, String, Open, Close, Comma, Equals, Minus };

// Tokens view the declaration's text, which outlives them; a string literal's content is kept
// apart, its doubled quotes made single.
struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;  // identifier, digits or punctuation
    size_t column = 0;
    std::string content;    // of a string literal
};

// Plain range tests keep names to ASCII whatever the locale; a byte of 0x80 or above is refused
// outside a string literal.
bool IsIdentifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || IsDigit(c); }

// Keywords come out as plain identifiers, and a minus sign is a token of its own, so "- 5" reads
// the same as "-5". The tokens view text, which must outlive them.
Result<std::vector<Token>> Tokenize(std::string_view text) {
    std::vector<Token> tokens;
    tokens.reserve(16);
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        size_t column = i + 1;
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (IsIdentifierStart(c)) {
            size_t start = i;
            while (i < text.size() && IsIdentifierPart(text[i])) ++i;
            tokens.push_back({TokenKind::Identifier, text.substr(start, i - start), column, {}});
        } else if (IsDigit(c)) {
            size_t start = i;
            while (i < text.size() && IsDigit(text[i])) ++i;
            // Without this check "12ab" would split into a number and a name, and the error would
            // turn up later and less clearly.
            if (i < text.size() && IsIdentifierStart(text[i]))
                return Fail("malformed number at column " + std::to_string(column));
            tokens.push_back({TokenKind::Integer, text.substr(start, i - start), column, {}});
        } else if (c == '"') {
            // The host language doubles a quote inside a literal.
            std::string content;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                if (text[i] == '"') {
                    // A quote followed by another is content, a lone one closes the literal:
                    // "a""b" yields a"b, and "" yields an empty string, as no third quote follows.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        content += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                content += text[i++];
            }
            if (!closed) return Fail("unterminated string literal at column " + std::to_string(column));
            tokens.push_back({TokenKind::String, {}, column, std::move(content)});
        } else {
            TokenKind kind;
            switch (c) {
            case '(': kind = TokenKind::Open; break;
            case ')': kind = TokenKind::Close; break;
            case ',': kind = TokenKind::Comma; break;
            case '=': kind = TokenKind::Equals; break;
            case '-': kind = TokenKind::Minus; break;
            default:
                return Fail("unexpected character '" + Printable(text.substr(i, 1)) + "' at column " +
                            std::to_string(column));
            }
            tokens.push_back({kind, text.substr(i, 1), column, {}});
            ++i;
        }
    }
    // The End token means the list is never empty, so the parser can peek without a bounds check.
    // Its column is one past the text, which is where something was found missing.
    tokens.push_back({TokenKind::End, {}, text.size() + 1, {}});
    return tokens;
}

// These words cannot name a member, parameter, constant or type. Scalar names are not among them,
// so a parameter may be called integer.
bool IsKeyword(std::string_view word) {
    for (const char* keyword : {"as", "byref", "byval", "true", "false", "nil"})
        if (EqualNoCase(word, keyword)) return true;
    return false;
}

// A cursor over one token list, good for a single parse. It keeps only a reference to the
// TypeNames, which must outlive it; a temporary passed by the caller lasts long enough when the
// parse ends in the same full expression.
class Parser {
public:
    Parser(std::vector<Token> tokens, const TypeNames& types) : tokens_(std::move(tokens)), types_(types) {}

    const Token& Peek() const { return tokens_[position_]; }
    // Returns the current token and steps past it, except at the End token, where it stays, so
    // position_ never leaves the list.
    const Token& Next() { return tokens_[position_ < tokens_.size() - 1 ? position_++ : position_]; }
    bool At(TokenKind kind) const { return Peek().kind == kind; }
    bool AtWord(const char* word) const { return At(TokenKind::Identifier) && EqualNoCase(Peek().text, word); }
    std::string Where() const { return " at column " + std::to_string(Peek().column); }

    Result<std::string> Name(const char* what) {
        if (!At(TokenKind::Identifier) || IsKeyword(Peek().text)) return Fail(std::string("expected ") + what + Where());
        return std::string(Next().text);
    }

    // What a message names: a parameter, or the result when `parameter` is empty. Made only for
    // a message, as reading the host's declarations is part of every program's start.
    static std::string Owner(std::string_view parameter) {
        return parameter.empty() ? std::string("the result") : "parameter '" + Printable(parameter) + "'";
    }

    // Expects "as" to be consumed already. The unknown-type message has no column because Next has
    // moved past the name by then.
    Result<Type> TypeAfterAs(std::string_view parameter) {
        if (!At(TokenKind::Identifier) || IsKeyword(Peek().text))
            return Fail("missing type for " + Owner(parameter) + Where());
        const Token& token = Next();
        std::optional<Type> type = types_.Find(token.text);
        if (!type) return Fail("unknown type '" + Printable(token.text) + "' for " + Owner(parameter));
        return *type;
    }

    Result<Literal> ParseLiteral() {
        Literal literal;
        if (At(TokenKind::Minus) || At(TokenKind::Integer)) {
            bool negative = At(TokenKind::Minus);
            if (negative) Next();
            if (!At(TokenKind::Integer)) return Fail("expected a number after '-'" + Where());
            const std::string_view digits = Next().text;
            // Checked digit by digit so any length of input is safe.
            int64_t value = 0;
            // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
            // The value is at most 2^31 before each step, so multiplying by ten and adding a digit
            // stays far inside 64 bits.
            const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
            for (char c : digits) {
                value = value * 10 + (c - '0');
                if (value > limit) return Fail("integer literal " + std::string(negative ? "-" : "") + Printable(digits, 20) + " is out of range");
            }
            literal.kind = Literal::Kind::Integer;
            // Negating while still in 64 bits lets 2147483648 become the lowest int32_t without
            // overflow.
            literal.integer = static_cast<int32_t>(negative ? -value : value);
            return literal;
        }
        if (At(TokenKind::String)) {
            literal.kind = Literal::Kind::String;
            literal.text = Next().content;
            return literal;
        }
        if (AtWord("true") || AtWord("false")) {
            literal.kind = Literal::Kind::Boolean;
            literal.boolean = EqualNoCase(Next().text, "true");
            return literal;
        }
        if (AtWord("nil")) {
            Next();
            // The literal is returned as constructed, so this relies on Nil being its default
            // kind.
            return literal;
        }
        return Fail("expected a literal value" + Where());
    }

    Result<Parameter> ParseParameter() {
        Parameter parameter;
        if (AtWord("byref")) {
            Next();
            parameter.by_ref = true;
        } else if (AtWord("byval")) {
            Next();
        }
        Result<std::string> name = Name("a parameter name");
        if (!name) return Error{name.error()};
        parameter.name = *name;
        if (!AtWord("as")) return Fail("missing type for " + Owner(parameter.name) + Where());
        Next();
        Result<Type> type = TypeAfterAs(parameter.name);
        if (!type) return Error{type.error()};
        parameter.type = *type;
        if (At(TokenKind::Equals)) {
            Next();
            if (parameter.by_ref) return Fail("byref " + Owner(parameter.name) + " cannot have a default value");
            Result<Literal> literal = ParseLiteral();
            if (!literal) return Error{literal.error()};
            if (!Fits(*literal, parameter.type))
                return Fail("default value of " + Owner(parameter.name) + " does not match its type " +
                            parameter.type.name);
            parameter.default_value = *literal;
        }
        return parameter;
    }

    // There are no conversions between literals and types: 1 does not suit a Boolean, nor 0 a Ptr.
    // Nil suits String, Ptr and object types.
    static bool Fits(const Literal& literal, const Type& type) {
        switch (literal.kind) {
        case Literal::Kind::Integer: return type.kind == TypeKind::Integer;
        case Literal::Kind::Boolean: return type.kind == TypeKind::Boolean;
        case Literal::Kind::String: return type.kind == TypeKind::String;
        case Literal::Kind::Nil: return type.kind != TypeKind::Integer && type.kind != TypeKind::Boolean;
        }
        return false;
    }

    // The parameter list and the result are both optional, and "f" and "f()" give the same
    // Declaration. A trailing comma fails, since ParseParameter then finds ')' where a name must
    // be.
    Result<Declaration> ParseMember() {
        Declaration declaration;
        if (At(TokenKind::End)) return Fail("empty declaration");
        Result<std::string> name = Name("a member name");
        if (!name) return Error{name.error()};
        declaration.name = *name;
        if (At(TokenKind::Open)) {
            Next();
            if (!At(TokenKind::Close)) {
                for (;;) {
                    Result<Parameter> parameter = ParseParameter();
                    if (!parameter) return Error{parameter.error()};
                    for (const Parameter& earlier : declaration.parameters)
                        if (EqualNoCase(earlier.name, parameter->name))
                            return Fail("duplicate parameter name '" + Printable(parameter->name) + "'");
                    // Looking at the last parameter is enough: once one has a default, each later
                    // one must have it too. "f(a as Integer = 1, b as Integer)" is refused at b.
                    if (!parameter->default_value && !declaration.parameters.empty() &&
                        declaration.parameters.back().default_value)
                        return Fail("parameter '" + Printable(parameter->name) +
                                    "' without a default follows one with a default");
                    declaration.parameters.push_back(std::move(*parameter));
                    if (At(TokenKind::Comma)) {
                        Next();
                        continue;
                    }
                    break;
                }
            }
            // Tested before the general case so that text which simply stops gets the more exact
            // message.
            if (At(TokenKind::End)) return Fail("unbalanced parentheses: missing ')'");
            if (!At(TokenKind::Close)) return Fail("expected ',' or ')'" + Where());
            Next();
        }
        // Catches a surplus ')' as in "f(a as Integer))", which would otherwise be reported as
        // unexpected text.
        if (At(TokenKind::Close)) return Fail("unbalanced parentheses: unexpected ')'" + Where());
        if (AtWord("as")) {
            Next();
            // The empty name makes messages speak of the result instead of a parameter.
            Result<Type> type = TypeAfterAs({});
            if (!type) return Error{type.error()};
            declaration.result = *type;
        }
        if (!At(TokenKind::End)) return Fail("unexpected text after the declaration" + Where());
        return declaration;
    }

    // There is no "as" part: the literal's own kind is the only type a constant has, and nil is
    // refused.
    Result<ConstantDeclaration> ParseConstantDeclaration() {
        ConstantDeclaration constant;
        if (At(TokenKind::End)) return Fail("empty constant declaration");
        Result<std::string> name = Name("a constant name");
        if (!name) return Error{name.error()};
        constant.name = *name;
        if (!At(TokenKind::Equals)) return Fail("expected '=' after the constant name" + Where());
        Next();
        Result<Literal> literal = ParseLiteral();
        if (!literal) return Error{literal.error()};
        if (literal->kind == Literal::Kind::Nil) return Fail("a constant cannot be nil");
        constant.value = *literal;
        if (!At(TokenKind::End)) return Fail("unexpected text after the constant" + Where());
        return constant;
    }

private:
    std::vector<Token> tokens_;
    size_t position_ = 0;
    const TypeNames& types_;
};

}  // namespace

// Names and string contents are copied out of the tokens, so the Declaration does not depend on
// text after the call.
Result<Declaration> ParseDeclaration(std::string_view text, const TypeNames& types) {
    Result<std::vector<Token>> tokens = Tokenize(text);
    if (!tokens) return Error{tokens.error()};
    return Parser(std::move(*tokens), types).ParseMember();
}

// Second pass for a declaration parsed with TypeNames::Any: object types are looked up again and
// take the spelling of the list, so "picture" becomes "Picture" against Builtin. Scalars are
// already final and are skipped. It works in place, so after a failure the parameters before the
// unknown one stay resolved.
Result<void> ResolveTypes(Declaration& declaration, const TypeNames& types) {
    auto resolve = [&](Type& type) {
        if (type.kind != TypeKind::Object) return true;
        std::optional<Type> found = types.Find(type.name);
        if (found) type = *found;
        return found.has_value();
    };
    for (Parameter& parameter : declaration.parameters)
        if (!resolve(parameter.type))
            return Fail("unknown type '" + Printable(parameter.type.name) + "' for parameter '" +
                        Printable(parameter.name) + "'");
    if (declaration.result && !resolve(*declaration.result))
        return Fail("unknown type '" + Printable(declaration.result->name) + "' for the result");
    return {};
}

Result<ConstantDeclaration> ParseConstant(std::string_view text) {
    Result<std::vector<Token>> tokens = Tokenize(text);
    if (!tokens) return Error{tokens.error()};
    // Constants never look up a type, but Parser holds a reference, so this must live until the
    // parse is done.
    TypeNames none;
    return Parser(std::move(*tokens), none).ParseConstantDeclaration();
}

Result<Type> ParseTypeName(std::string_view text, const TypeNames& types) {
    Result<std::vector<Token>> tokens = Tokenize(text);
    if (!tokens) return Error{tokens.error()};
    // Two tokens means one identifier plus End, so "Picture" passes, while "a b", an empty text
    // and a keyword do not. Blanks around the name are allowed.
    if (tokens->size() != 2 || (*tokens)[0].kind != TokenKind::Identifier || IsKeyword((*tokens)[0].text))
        return Fail("malformed type name '" + Printable(text) + "'");
    std::optional<Type> type = types.Find((*tokens)[0].text);
    if (!type) return Fail("unknown type '" + Printable(text) + "'");
    return *type;
}

std::string FormatLiteral(const Literal& literal) {
    switch (literal.kind) {
    case Literal::Kind::Nil: return "nil";
    case Literal::Kind::Integer: return std::to_string(literal.integer);
    case Literal::Kind::Boolean: return literal.boolean ? "true" : "false";
    case Literal::Kind::String: {
        std::string out = "\"";
        for (char c : literal.text) {
            // Doubles each quote, the reverse of what Tokenize does, so the printed literal reads
            // back as the same text.
            if (c == '"') out += '"';
            out += c;
        }
        return out + "\"";
    }
    }
    return "";
}

// Writes one normal form: "f( a as integer=1 )" comes out as "f(a as Integer = 1)", and an empty
// parameter list loses its parentheses. Apart from spacing, "byval" and the case of listed type
// names, nothing of a parsed declaration is lost.
std::string FormatDeclaration(const Declaration& declaration) {
    std::string out = declaration.name;
    if (!declaration.parameters.empty()) {
        out += "(";
        for (size_t i = 0; i < declaration.parameters.size(); ++i) {
            const Parameter& parameter = declaration.parameters[i];
            if (i) out += ", ";
            if (parameter.by_ref) out += "byref ";
            out += parameter.name + " as " + parameter.type.name;
            if (parameter.default_value) out += " = " + FormatLiteral(*parameter.default_value);
        }
        out += ")";
    }
    if (declaration.result) out += " as " + declaration.result->name;
    return out;
}

}  // namespace studio
