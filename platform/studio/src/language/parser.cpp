// The parser: tokens to the tree of syntax.h, one routine per rule of the grammar below.
//
// The grammar. Keywords and names are matched without regard to case. NL is the end of a
// line; comments (' // Rem) and a line that ends in " _" never reach the parser.
//
//   program     = { class | method | statement NL }
//   class       = [ access ] ( "Class" name [ "Inherits" name ] | "Module" name ) NL
//                 { member NL } "End" ( "Class" | "Module" )
//   member      = { access | "Shared" } ( method | const | [ "Dim" | "Var" | "Property" ] clause )
//   access      = "Public" | "Private" | "Protected" | "Global"
//   method      = [ access ] "Sub" name [ "(" [ parameter { "," parameter } ] ")" ] NL body "End" "Sub"
//               | [ access ] "Function" name [ "(" [ parameter { "," parameter } ] ")" ] "As" type NL
//                 body "End" "Function"
//   body        = block [ "Exception" [ name [ "As" type ] ] NL block ]
//   parameter   = { "ByRef" | "ByVal" | "Optional" | "ParamArray" } name [ "(" { "," } ")" ] "As" type
//                 [ "=" expression ]
//   block       = { statement NL }
//   statement   = dim | const | if | for | for-each | while | do | select | try | redim
//               | "Exit" [ "For" | "While" | "Do" | "Sub" | "Function" ]
//               | "Continue" [ "For" | "While" | "Do" ]
//               | "Return" [ expression ] | "Raise" expression | "Print" [ expression ]
//               | "Call" postfix
//               | postfix "=" expression                 assignment
//               | postfix [ arguments ]                  a method called as a statement
//   arguments   = expression { "," expression }
//   dim         = ( "Dim" | "Var" | "Static" ) clause { "," clause }
//   clause      = declared { "," declared } "As" [ "New" ] type [ "(" [ arguments ] ")" ]
//                 [ "=" expression ]
//   declared    = name [ "(" [ arguments | { "," } ] ")" ]  an array with those upper bounds
//   redim       = "Redim" postfix "(" arguments ")"
//   const       = "Const" name [ "As" type ] "=" expression
//   if          = "If" expression "Then" NL block { "ElseIf" expression "Then" NL block }
//                 [ "Else" NL block ] "End" "If"
//               | "If" expression "Then" statement [ "Else" statement ]       on one line
//   for         = "For" name [ "As" type ] "=" expression ( "To" | "DownTo" ) expression
//                 [ "Step" expression ] NL block "Next" [ name ]
//   for-each    = "For" "Each" name [ "As" type ] "In" expression NL block "Next" [ name ]
//   while       = "While" expression NL block "Wend"
//   do          = "Do" [ ( "While" | "Until" ) expression ] NL block
//                 "Loop" [ ( "While" | "Until" ) expression ]
//   select      = "Select" "Case" expression NL { "Case" test { "," test } NL block }
//                 [ "Case" "Else" NL block ] "End" "Select"
//   test        = "Is" comparison expression | expression [ "To" expression ]
//   try         = "Try" NL block { "Catch" [ name [ "As" type ] ] NL block }
//                 [ "Finally" NL block ] "End" "Try"
//
//   expression  = or
//   or          = and { ( "Or" | "Xor" ) and }
//   and         = not { "And" not }
//   not         = "Not" not | comparison
//   comparison  = sum { ( "=" | "<>" | "<" | ">" | "<=" | ">=" | "Is" ) sum | "IsA" type }
//   sum         = product { ( "+" | "-" | "&" ) product }
//   product     = unary { ( "*" | "/" | "\" | "Mod" ) unary }
//   unary       = "-" unary | power
//   power       = postfix [ "^" unary ]
//   postfix     = primary { "." name | "(" [ arguments ] ")" }
//   primary     = integer | double | string | "True" | "False" | "Nil" | "Me" | "Self" | "Super"
//               | name | "(" expression ")" | "New" type [ "(" [ arguments ] ")" ]
//   type        = name [ "(" { "," } ")" ]                   the array form only after As
//
// A statement that starts with a call written in parentheses and goes on after them takes
// the parentheses as part of its first argument: "Foo (a + 1) * 2, 3" passes two arguments.
#include <algorithm>
#include <deque>
#include <initializer_list>
#include <new>
#include <stdexcept>

#include "lexer.h"
#include "refusals.h"
#include "syntax.h"
#include "text.h"

namespace studio::language {

namespace {

// Deeper nesting is refused: walking the tree recurses once per level, and a program must
// never be able to run the host out of stack.
constexpr int kMaxNesting = 100;
// Height counts the levels of an expression's tree, which can grow without nesting: in a + b + c
// each operator puts the sum so far one level down, so a chain of 399 operators reaches 400 and
// one more is refused by Finish.
constexpr int kMaxHeight = 400;
// Mistakes reported at most.
constexpr size_t kMaxErrors = 20;
// Tokens a program may have (each copy of a value that a Dim gives several names counting as
// many more as the value has parts), so that what the tree takes stays within what the host
// can give, whatever the text: about two hundred megabytes at most.
constexpr size_t kMaxTokens = 2'000'000;

// Words that cannot be names. Var, Static, Redim, Class, Module, Exception and the modifiers are
// left out, so they still work as names, and the parser tells them from declarations by the token
// that follows.
const char* const kReserved[] = {
    "and",   "as",      "byref", "byval", "call",   "case",    "catch", "const", "continue", "dim",
    "do",    "downto",  "each",  "else",  "elseif", "end",     "exit",  "false", "finally",  "for",
    "function", "if",   "in",    "is",    "isa",    "loop",    "mod",   "new",   "next",     "nil",
    "not",   "or",      "print", "raise", "rem",    "return",  "select", "step", "sub",      "then",
    "to",    "true",    "try",   "until", "wend",   "while",   "xor",   "me",    "self",     "super",
};

bool Reserved(std::string_view word) {
    for (const char* reserved : kReserved)
        if (EqualNoCase(word, reserved)) return true;
    return false;
}

struct Stop {};     // thrown once an error is recorded: parsing goes on at the next line
// Kept apart from Stop so that Header and the loops over lines, which catch only Stop, let it
// through to Program.
struct GiveUp {};   // thrown once enough errors are recorded

// A recursive descent over the lexer's tokens, made for one call of Program. A routine finds its
// first token still unread. A mistake throws Stop to the nearest Header or loop over lines, which
// skips to the end of the line and goes on, so one run can report several mistakes.
class Parser {
public:
    explicit Parser(Lexer& lexer) : lexer_(lexer) {}

    std::vector<Diagnostic> errors;

    // The tree, or null with every mistake in errors.
    std::unique_ptr<Syntax> Program() {
        // syntax_ is a borrowed pointer that lets ParseClass and ParseMember add to the tree while
        // this function owns it.
        auto syntax = std::make_unique<Syntax>();
        syntax_ = syntax.get();
        try {
            while (!AtEnd()) {
                Forget();
                if (Skip(TokenKind::Line)) continue;
                // One try for each statement or declaration at the outermost level, so a mistake
                // costs that one and the rest is still checked.
                try {
                    Modifiers modifiers = ParseModifiers();
                    if (IsDeclaration("class") || IsDeclaration("module")) {
                        ParseClass();
                    } else if (IsWord("sub") || IsWord("function")) {
                        if (modifiers.shared) Fail(modifiers.at, "Shared belongs to the members of a class");
                        syntax->methods.push_back(ParseMethod());
                    } else {
                        if (modifiers.given) Fail(modifiers.at, "'" + modifiers.word + "' belongs before a method or a member of a class");
                        if (IsWord("end") && (IsWord("class", 1) || IsWord("module", 1)))
                            Fail(Peek().at, "End " + Peek(1).text + " without " + Peek(1).text);
                        syntax->main.push_back(ParseStatement(Context::Block));
                        ExpectLineEnd();
                    }
                } catch (const Stop&) {
                    Recover();
                }
            }
        } catch (const GiveUp&) {
        } catch (const std::bad_alloc&) {
            OutOfMemory();
        } catch (const std::length_error&) {
            // Standard containers throw length_error when asked for more than they can ever hold,
            // which is treated like memory running out.
            OutOfMemory();
        }
        // After a mistake the tree may lack whole statements or hold some that are half filled, so
        // it is dropped rather than returned.
        return errors.empty() ? std::move(syntax) : nullptr;
    }

private:
    // OneLine is the part of an If after Then or Else on the same line: Else ends a statement
    // there, and loops, Select and Try are refused.
    enum class Context { Block, OneLine };

    // Tokens, taken from the lexer as they are looked at; those of the statements before the
    // one being parsed are let go. References stay good until then: the window is a deque.
    const Token& Peek(size_t ahead = 0) const {
        // at_ and first_ both count from the program's start, so their difference is the place in
        // the window: with 40 tokens let go and at_ at 42, Peek(1) is window_[3].
        const size_t index = at_ - first_ + ahead;
        while (window_.size() <= index && (window_.empty() || window_.back().kind != TokenKind::End))
            window_.push_back(lexer_.Next());
        // Looking beyond the end gives the End token again, so callers may look ahead any distance
        // without a test.
        return window_[std::min(index, window_.size() - 1)];
    }
    const Token& Take() {
        const Token& token = Peek();
        // End is never used up, so a loop that takes tokens must test AtEnd itself or it would not
        // stop.
        if (token.kind != TokenKind::End) {
            ++at_;
            Spend(1, token.at);
        }
        return token;
    }
    void Spend(uint64_t tokens, Position at) {
        // Written as a subtraction so that no sum can overflow. taken_ is raised only after this
        // test, so it never exceeds kMaxTokens and the difference cannot wrap.
        if (tokens > kMaxTokens - taken_) TooLarge(at);
        taken_ += tokens;
    }
    // Between statements: nothing before this one is looked at again.
    void Forget() {
        // After this, at_ must not be set back and references to earlier tokens are dead. It is
        // called only between statements, never within an expression, and a routine that parses a
        // block must not use a token reference it took before the block.
        for (; first_ < at_ && !window_.empty(); ++first_) window_.pop_front();
    }
    [[noreturn]] void TooLarge(Position at) {
        Record(at, "the program is too large: more than " + std::to_string(kMaxTokens) + " tokens");
        throw GiveUp{};
    }
    // The tree so far is let go; the mistake says where it got to.
    void OutOfMemory() {
        // Added directly and not through Record, so it is reported even when the last mistake is
        // on the same line, and it cannot throw GiveUp out of Program's own handler.
        Diagnostic error;
        error.at = window_.empty() ? Position{1, 1} : window_.back().at;
        error.message = "error: not enough memory to read the program this far";
        errors.push_back(std::move(error));
    }
    bool AtEnd() const { return Peek().kind == TokenKind::End; }
    bool Skip(TokenKind kind) {
        if (Peek().kind != kind) return false;
        Take();
        return true;
    }
    bool IsWord(std::string_view lower, size_t ahead = 0) const {
        // The kind is tested as well, so a string that holds the text end is not the keyword End.
        return Peek(ahead).kind == TokenKind::Identifier && EqualNoCase(Peek(ahead).text, lower);
    }
    bool SkipWord(std::string_view lower) {
        if (!IsWord(lower)) return false;
        Take();
        return true;
    }
    bool IsSymbol(std::string_view symbol, size_t ahead = 0) const {
        return Peek(ahead).kind == TokenKind::Symbol && Peek(ahead).text == symbol;
    }
    bool SkipSymbol(std::string_view symbol) {
        if (!IsSymbol(symbol)) return false;
        Take();
        return true;
    }

    static std::string Describe(const Token& token) {
        switch (token.kind) {
        case TokenKind::End: return "the end of the program";
        case TokenKind::Line: return "the end of the line";
        case TokenKind::Identifier: return "'" + token.text + "'";
        case TokenKind::Integer:
        case TokenKind::Double: return "the number " + token.text;
        case TokenKind::String: return "a string";
        case TokenKind::Color: return "the colour " + token.text;
        case TokenKind::Symbol: return "'" + token.text + "'";
        }
        return "?";
    }

    // Records a mistake; parsing goes on.
    void Record(Position at, std::string message) {
        // Only the last mistake's line is compared. Dropping a message does not change the
        // outcome, because errors already holds one.
        if (!errors.empty() && errors.back().at.line == at.line) return;  // one a line: the rest would follow from it
        Diagnostic error;
        error.at = at;
        error.message = "syntax error: " + std::move(message);
        errors.push_back(std::move(error));
        // Record itself throws on the twentieth mistake, so the code after a call of it may not
        // run.
        if (errors.size() >= kMaxErrors) throw GiveUp{};
    }
    [[noreturn]] void Fail(Position at, std::string message) {
        // Stop follows even when Record drops the message, so errors is never empty once a Stop
        // has been thrown.
        Record(at, std::move(message));
        throw Stop{};
    }

    // After a mistake: on to the end of the line, where the next statement begins.
    void Recover() {
        // The Line token itself is left unread: the loops over lines skip it, and after a refused
        // header it is what sends ParseIf on to the block form.
        size_t before = at_;
        while (!AtEnd() && Peek().kind != TokenKind::Line) Take();
        if (at_ == before && !AtEnd() && Peek().kind != TokenKind::Line) Take();
    }

    // The part of a block statement before its block: a mistake there is recorded and the
    // block still parsed, so that its end closes it and no more mistakes follow from it.
    template <typename Part>
    bool Header(Part part) {
        // Fields filled before the mistake keep their values and the later ones stay empty, so a
        // statement in the tree may have a null condition. That is harmless only because Program
        // returns no tree after a mistake.
        try {
            part();
            return true;
        } catch (const Stop&) {
            Recover();
            return false;
        }
    }
    [[noreturn]] void Expected(std::string what) { Fail(Peek().at, "expected " + what + ", found " + Describe(Peek())); }

    void ExpectWord(std::string_view lower, std::string_view shown, std::string_view after) {
        // The text in after completes the message, as in: expected 'Then' after the condition,
        // found the end of the line.
        if (!SkipWord(lower)) Expected("'" + std::string(shown) + "'" + std::string(after));
    }
    void ExpectSymbol(std::string_view symbol, std::string_view after) {
        if (!SkipSymbol(symbol)) Expected("'" + std::string(symbol) + "'" + std::string(after));
    }
    void ExpectLineEnd() {
        // A block closed by its method's end leaves End unread, so no Line token follows the
        // statement. The flag lets that pass once; the loop around it then meets the same End and
        // stops as well.
        if (left_for_method_end_ && AtMethodEnd()) {
            left_for_method_end_ = false;
            return;
        }
        // The last line of a program needs no line break, so the end of the text serves too.
        if (!Skip(TokenKind::Line) && !AtEnd()) Expected("the end of the statement");
    }

    std::string ExpectName(std::string_view what) {
        const Token& token = Peek();
        if (token.kind != TokenKind::Identifier) Expected(std::string(what));
        if (Reserved(token.text)) Fail(token.at, "'" + token.text + "' is a keyword and cannot be " + std::string(what));
        return Take().text;
    }

    TypeName ParseType() {
        TypeName type;
        type.at = Peek().at;
        type.name = ExpectName("a type name");
        return type;
    }

    // A type after As, which may be an array: "Integer()", "Double(,)".
    TypeName ParseArrayType() {
        TypeName type = ParseType();
        // Two tokens are looked at, so a parenthesis followed by anything but ) or a comma is left
        // unread for the caller.
        if (IsSymbol("(") && (IsSymbol(")", 1) || IsSymbol(",", 1))) {
            Take();
            type.array = true;
            while (SkipSymbol(",")) ++type.dimensions;
            ExpectSymbol(")", " after the array's commas");
        }
        return type;
    }

    // Guards recursion: nested blocks and nested expressions alike.
    struct Nesting {
        Parser& parser;
        explicit Nesting(Parser& p, Position at) : parser(p) {
            if (++parser.nesting_ > kMaxNesting)
                parser.Fail(at, "nested more than " + std::to_string(kMaxNesting) + " levels deep");
        }
        ~Nesting() { --parser.nesting_; }
    };

    // After a refused declaration that has a body: on past its "End <word>", so that its body
    // makes no more mistakes of its own.
    [[noreturn]] void Refuse(Position at, std::string message, std::string_view block) {
        Record(at, std::move(message));
        // Starts false because the line being refused cannot end the block. Only an End at the
        // start of a line counts, and the first one with the right word after it closes the block;
        // without one, the rest of the program is passed over.
        bool line_start = false;
        while (!AtEnd()) {
            if (line_start && IsWord("end") && IsWord(block, 1)) {
                // Both words are taken, so the catcher's Recover has only the rest of that line to
                // skip.
                Take();
                Take();
                break;
            }
            line_start = Take().kind == TokenKind::Line;
        }
        throw Stop{};
    }

    // The declarations refused whose bodies go on to an End of their own.
    static const char* BlockOf(std::string_view word) {
        for (const char* block : {"interface", "structure", "enum", "namespace", "class", "module"})
            if (EqualNoCase(word, block)) return block;
        return nullptr;
    }

    void RefuseStatement(Position at, std::string message) {
        // Looks at the next token, so it must be called before the refused word is taken. Both
        // ways out throw, so no caller goes on after it.
        if (const char* block = BlockOf(Peek().text)) Refuse(at, std::move(message), block);
        Fail(at, std::move(message));
    }

    // Classes and modules.

    // A word that begins a declaration when a name follows it: "Class Shape", not "Class = 1".
    bool IsDeclaration(std::string_view word) const {
        // Reserved words are ruled out so that a property written "class As Integer" is not read
        // here as a class named As.
        return IsWord(word) && Peek(1).kind == TokenKind::Identifier && !Reserved(Peek(1).text);
    }

    struct Modifiers {
        bool given = false;
        bool shared = false;
        Access access = Access::Public;
        Position at;
        std::string word;  // the first, as written
    };

    // Public, Private, Protected, Global and Shared, in any order, before a declaration.
    Modifiers ParseModifiers() {
        Modifiers modifiers;
        for (;;) {
            // A modifier needs another word after it, so "public = 1" is left to be an assignment.
            if (Peek(1).kind != TokenKind::Identifier) return modifiers;
            // Public and Global both give Access::Public, which is also what a declaration without
            // a modifier gets.
            Access access = Access::Public;
            bool shared = false;
            if (IsWord("private")) access = Access::Private;
            else if (IsWord("protected")) access = Access::Protected;
            else if (IsWord("shared")) shared = true;
            else if (!IsWord("public") && !IsWord("global")) return modifiers;
            // The first word and its position are kept for the message when nothing that can carry
            // a modifier follows.
            if (!modifiers.given) {
                modifiers.at = Peek().at;
                modifiers.word = Peek().text;
            }
            modifiers.given = true;
            // Shared leaves the access alone; of several access words the last one counts.
            if (shared) modifiers.shared = true;
            else modifiers.access = access;
            Take();
        }
    }

    void ParseClass() {
        ClassDecl decl;
        decl.at = Peek().at;
        // Read before Take, which moves past the word that decides it.
        decl.is_module = IsWord("module");
        const char* keyword = decl.is_module ? "Module" : "Class";
        Take();
        Header([&] {
            decl.name = ExpectName(decl.is_module ? "the name of the module" : "the name of the class");
            // Only a class looks for Inherits, so on a module the word is refused by
            // ExpectLineEnd.
            if (!decl.is_module && SkipWord("inherits")) decl.super = ParseType();
            if (IsWord("implements")) Fail(Peek().at, "Implements (interfaces) is not offered by this host; use a class and its subclasses");
            ExpectLineEnd();
        });
        // The place the class will have in the list, given to its methods before the class is
        // added. It holds because nothing else is added to classes until the push below:
        // ParseMember and ParseStatement both refuse a class inside another.
        size_t index = syntax_->classes.size();
        for (;;) {
            if (Skip(TokenKind::Line)) continue;
            // Blamed on the line that opened the class, since the position of the program's end
            // would not say which declaration is open.
            if (AtEnd()) Fail(decl.at, std::string(keyword) + " " + decl.name + " has no 'End " + keyword + "' to end it");
            // Either End stops the loop, so a class closed by End Module gets one message and does
            // not swallow what follows.
            if (IsWord("end") && (IsWord("class", 1) || IsWord("module", 1))) break;
            try {
                ParseMember(decl, index);
            } catch (const Stop&) {
                Recover();
            }
        }
        Position end = Take().at;
        // Describe(Take()) also uses up the wrong word, so ExpectLineEnd below finds the line's
        // end and the class is still added.
        if (!SkipWord(decl.is_module ? "module" : "class"))
            Record(end, "expected 'End " + std::string(keyword) + "', found 'End' followed by " + Describe(Take()));
        syntax_->classes.push_back(std::move(decl));
        ExpectLineEnd();
    }

    void ParseMember(ClassDecl& decl, size_t index) {
        Modifiers modifiers = ParseModifiers();
        if (IsWord("sub") || IsWord("function")) {
            Method method = ParseMethod();
            // The methods of the program and of its classes share one list; owner leads from the
            // method to the class, and decl.methods leads back by index.
            method.owner = static_cast<int>(index);
            // Members of a module are shared whether or not they say so.
            method.shared = modifiers.shared || decl.is_module;
            method.access = modifiers.access;
            // The size before the push is the index the method is about to get, so these two lines
            // must keep their order.
            decl.methods.push_back(syntax_->methods.size());
            syntax_->methods.push_back(std::move(method));
            // ParseMethod has already read the end of its last line, unlike the constants and
            // properties below, which call ExpectLineEnd here.
            return;
        }
        if (IsWord("const")) {
            ConstantDecl constant;
            // ParseConst returns its ConstStmt as a plain statement, so the cast is right only as
            // long as it makes nothing else. release hands the ownership over.
            constant.statement.reset(static_cast<ConstStmt*>(ParseConst().release()));
            constant.access = modifiers.access;
            decl.constants.push_back(std::move(constant));
            return ExpectLineEnd();
        }
        if (IsDeclaration("class") || IsDeclaration("module"))
            RefuseStatement(Peek().at, "a class or a module cannot be declared inside another");
        // RefusedStatement sees only the text, so the kind is tested too: a string could hold the
        // same word.
        if (std::optional<std::string> refused = RefusedStatement(Peek().text); refused && Peek().kind == TokenKind::Identifier)
            RefuseStatement(Peek().at, *refused);
        // A line such as "Property x As Integer" has by now been read as a stored property, and
        // the Get under it is what shows a computed one. Everything up to End Property is then
        // skipped.
        if (IsWord("get") || IsWord("set"))
            Refuse(Peek().at, "a computed property (Get and Set) is not offered by this host; declare a stored property and methods",
                   "property");
        // A property: "Dim count As Integer = 0", or as the host writes it, "count As Integer = 0".
        if (IsWord("dim") || IsWord("var") || IsWord("property")) Take();
        // The token after the name must be As, an opening parenthesis or a comma, which is how a
        // property may leave out Dim and still be told from a stray statement.
        if (Peek().kind != TokenKind::Identifier || !(IsWord("as", 1) || IsSymbol("(", 1) || IsSymbol(",", 1)))
            Expected(std::string("a method, a property or a constant of the ") + (decl.is_module ? "module" : "class"));
        // Made only to share the clause parser with Dim; its variables are moved out one by one
        // below and the statement is dropped.
        DimStmt clauses(Peek().at);
        ParseDimClauses(clauses);
        for (DimVariable& variable : clauses.variables) {
            if (variable.is_new)
                Fail(variable.at, "a property cannot be made with New where it is declared; make it in the Constructor");
            PropertyDecl property;
            property.variable = std::move(variable);
            property.shared = modifiers.shared || decl.is_module;
            property.access = modifiers.access;
            decl.properties.push_back(std::move(property));
        }
        ExpectLineEnd();
    }

    // Methods.
    Method ParseMethod() {
        Method method;
        method.at = Peek().at;
        method.is_function = IsWord("function");
        const char* keyword = method.is_function ? "Function" : "Sub";
        Take();
        Header([&] {
            method.name = ExpectName("the name of the method");
            // The parentheses may be left out when there are no parameters.
            if (SkipSymbol("(")) {
                if (!SkipSymbol(")")) {
                    do method.parameters.push_back(ParseParameter());
                    while (SkipSymbol(","));
                    ExpectSymbol(")", " after the parameters");
                }
            }
            if (method.is_function) {
                ExpectWord("as", "As", " and the type of the function's result");
                method.result = ParseArrayType();
            }
            ExpectLineEnd();
        });
        // Parsed even when the header was refused, so that the body's lines are not taken for
        // members of the class or statements of the program.
        method.body = ParseMethodBody(method, keyword);
        if (IsWord("end") && (IsWord("class", 1) || IsWord("module", 1))) {
            // Left for the class, which it ends.
            Record(method.at, std::string(keyword) + " " + method.name + " has no 'End " + keyword + "' to end it");
            return method;
        }
        // ParseMethodBody stops only at an End it has recognised, so this word is there. What can
        // fail is the next one, as when a Sub is closed by End Function.
        ExpectWord("end", "End", "");
        ExpectWord(method.is_function ? "function" : "sub", keyword, std::string(" after End of ") + keyword + " " + method.name);
        ExpectLineEnd();
        return method;
    }

    Block ParseMethodBody(const Method& method, const char* keyword) {
        Block block;
        for (;;) {
            // Lets go of the tokens of the statement before, so the window does not grow with the
            // length of the method.
            Forget();
            if (Skip(TokenKind::Line)) continue;
            if (AtEnd()) Fail(method.at, std::string(keyword) + " " + method.name + " has no 'End " + keyword + "' to end it");
            if (IsWord("end") && (IsWord("sub", 1) || IsWord("function", 1) || IsWord("class", 1) || IsWord("module", 1))) break;
            // Thrown outside the try below, so it gives up the whole method rather than this one
            // line.
            if (IsWord("sub") || IsWord("function")) Fail(Peek().at, "a method cannot be declared inside another method");
            try {
                // Exception is not a reserved word, so only a line end or a name after it makes it
                // a section: "exception = x" stays an assignment.
                if (IsWord("exception") && (Peek(1).kind == TokenKind::Line || Peek(1).kind == TokenKind::Identifier)) {
                    // The statements so far become the body of a Try, and the section reads on to
                    // the method's own End, so nothing is left for this loop.
                    block = MethodException(method, keyword, std::move(block));
                    break;
                }
                block.push_back(ParseStatement(Context::Block));
                ExpectLineEnd();
            } catch (const Stop&) {
                Recover();
            }
        }
        return block;
    }

    // "Exception [name [As type]]" near the end of a method: what follows it catches what the
    // body above it raises, as a Try around the whole body would.
    Block MethodException(const Method& method, const char* keyword, Block body) {
        // Takes its position from the word Exception, which is still unread here and is taken two
        // lines below.
        auto attempt = std::make_unique<TryStmt>(Peek().at);
        CatchClause clause;
        clause.at = Take().at;
        Header([&] {
            if (Peek().kind == TokenKind::Identifier) {
                clause.variable = ExpectName("the exception's variable");
                if (SkipWord("as")) clause.type = ParseType();
            }
            ExpectLineEnd();
        });
        for (;;) {
            if (Skip(TokenKind::Line)) continue;
            if (AtEnd()) Fail(method.at, std::string(keyword) + " " + method.name + " has no 'End " + keyword + "' to end it");
            if (IsWord("end") && (IsWord("sub", 1) || IsWord("function", 1) || IsWord("class", 1) || IsWord("module", 1))) break;
            try {
                clause.body.push_back(ParseStatement(Context::Block));
                ExpectLineEnd();
            } catch (const Stop&) {
                Recover();
            }
        }
        attempt->body = std::move(body);
        attempt->catches.push_back(std::move(clause));
        Block block;
        // The method is left with this single Try as its body, so the tree needs no separate node
        // for the section.
        block.push_back(std::move(attempt));
        return block;
    }

    Parameter ParseParameter() {
        Parameter parameter;
        parameter.at = Peek().at;
        for (;;) {
            // A modifier is followed by another word, so "optional() As Integer" declares a
            // parameter named optional.
            if (Peek(1).kind != TokenKind::Identifier) break;
            if (SkipWord("byref")) parameter.by_ref = true;
            else if (SkipWord("byval")) continue;
            else if (SkipWord("optional")) parameter.optional = true;
            else if (SkipWord("paramarray")) parameter.param_array = true;
            else if (IsWord("extends")) Fail(Peek().at, "Extends (methods added to another class) is not offered by this host");
            else if (IsWord("assigns")) Fail(Peek().at, "Assigns (a method called by assigning to it) is not offered by this host");
            else break;
        }
        parameter.name = ExpectName("a parameter name");
        // name() has one dimension and each comma adds one, so name(,) As Double gives an array
        // type with two.
        int dimensions = 0;
        if (SkipSymbol("(")) {
            dimensions = 1;
            while (SkipSymbol(",")) ++dimensions;
            ExpectSymbol(")", ": an array parameter is written name()");
        }
        ExpectWord("as", "As", " and the parameter's type");
        parameter.type = ParseArrayType();
        if (dimensions) {
            parameter.type.array = true;
            parameter.type.dimensions = dimensions;
        }
        if (SkipSymbol("=")) parameter.default_value = ParseExpression();
        return parameter;
    }

    // Statements.
    bool AtBlockEnd(std::initializer_list<std::string_view> ends) const {
        // The end of the program counts as an end, so ParseBlock leaves its loop and can report
        // the missing word.
        if (AtEnd()) return true;
        for (std::string_view end : ends)
            if (IsWord(end)) return true;
        return false;
    }

    // The end of a method ends every block open in it.
    bool AtMethodEnd() const {
        // Class and Module are included because their End also closes a method that was never
        // ended.
        return IsWord("end") && (IsWord("sub", 1) || IsWord("function", 1) || IsWord("class", 1) || IsWord("module", 1));
    }

    // The statements up to one of the words that end the block; opened names the statement
    // it belongs to ("If", "For", ...), for the message when its end is missing.
    Block ParseBlock(std::initializer_list<std::string_view> ends, const Stmt* opened, std::string_view closing) {
        Block block;
        for (;;) {
            Forget();
            if (Skip(TokenKind::Line)) continue;
            // The word that ends the block stays unread. In the list, "end" matches End with
            // anything after it, so the caller still has to check which End it is.
            if (AtBlockEnd(ends) || AtMethodEnd()) break;
            // Not caught here, so the statement that holds this block is given up with it.
            if (IsWord("sub") || IsWord("function")) Fail(Peek().at, "a method cannot be declared inside another statement");
            try {
                block.push_back(ParseStatement(Context::Block));
                ExpectLineEnd();
            } catch (const Stop&) {
                Recover();
            }
        }
        if (AtEnd()) {
            if (opened) Fail(opened->at, "this statement has no '" + std::string(closing) + "' to end it");
            Expected("'" + std::string(closing) + "'");
        }
        return block;
    }

    // At the end of a method where the block's own end should be: recorded, and the block
    // taken as ended.
    bool EndedByMethod(const Stmt& opened, std::string_view closing) {
        // For the loops, which end in Next, Wend and Loop. ExpectEnd does the same work for If,
        // Select and Try.
        if (!AtMethodEnd()) return false;
        Record(opened.at, "this statement has no '" + std::string(closing) + "' to end it");
        // Take a For inside an If that runs into End Sub: the For sets the flag, the If's block
        // accepts the For as finished and stops at End Sub, and ExpectEnd then sets the flag again
        // for the If.
        left_for_method_end_ = true;
        return true;
    }

    bool AtStatementEnd(Context context) const {
        return Peek().kind == TokenKind::Line || AtEnd() || (context == Context::OneLine && IsWord("else"));
    }

    StmtPtr ParseStatement(Context context) {
        // Nested blocks come back through here and nested expressions through ParseExpression, and
        // both count against the one limit.
        Nesting nesting(*this, Peek().at);
        const Token& first = Peek();
        Position at = first.at;
        if (first.kind == TokenKind::Identifier) {
            // Dim is reserved and needs no second look; Var is not, so a name must follow it.
            if (IsWord("dim") || IsDeclaration("var")) return ParseDim();
            if (IsDeclaration("static")) {
                // ParseDim takes the first word whatever it is and makes a DimStmt, which the cast
                // below relies on.
                StmtPtr statement = ParseDim();
                static_cast<DimStmt&>(*statement).is_static = true;
                return statement;
            }
            if (IsDeclaration("redim")) return ParseRedim();
            if (IsDeclaration("class") || IsDeclaration("module"))
                RefuseStatement(at, "a class or a module is declared at the outermost level of the program, not inside a method or a statement");
            // Followed by a symbol, the word passes as a name, so a variable that shares it can
            // still be assigned.
            if (std::optional<std::string> refused = RefusedStatement(first.text);
                refused && (Peek(1).kind == TokenKind::Identifier || Peek(1).kind == TokenKind::Line || Peek(1).kind == TokenKind::End))
                RefuseStatement(at, *refused);
            if (IsWord("const")) return ParseConst();
            if (IsWord("if")) return ParseIf();
            // Skipped on one line, where these words fall through to the message that they must
            // begin a line of their own.
            if (context == Context::Block) {
                if (IsWord("for")) return IsWord("each", 1) ? ParseForEach() : ParseFor();
                if (IsWord("while")) return ParseWhile();
                if (IsWord("do")) return ParseDo();
                if (IsWord("select")) return ParseSelect();
                if (IsWord("try")) return ParseTry();
            }
            if (IsWord("exit") || IsWord("continue")) return ParseExit();
            if (SkipWord("return")) {
                auto statement = std::make_unique<ReturnStmt>(at);
                // In "If a Then Return Else b = 1" the Else ends the statement, so the Return has
                // no value.
                if (!AtStatementEnd(context)) statement->value = ParseExpression();
                return statement;
            }
            if (SkipWord("raise")) {
                auto statement = std::make_unique<RaiseStmt>(at);
                statement->exception = ParseExpression();
                return statement;
            }
            if (SkipWord("print")) {
                auto statement = std::make_unique<PrintStmt>(at);
                if (!AtStatementEnd(context)) statement->value = ParseExpression();
                return statement;
            }
            if (SkipWord("call")) {
                auto statement = std::make_unique<CallStmt>(at);
                // ParsePostfix reads only arguments in parentheses, so "Call Foo 1" is refused at
                // the 1. A bare name or member passes too, for a method called without arguments.
                statement->call = ParsePostfix();
                if (statement->call->kind != ExprKind::Call && statement->call->kind != ExprKind::Name &&
                    statement->call->kind != ExprKind::Member)
                    Fail(at, "Call needs a method after it");
                return statement;
            }
            // Me, Self and Super are reserved but may start a statement, as in Self.count = 1.
            if (Reserved(first.text) && !IsWord("me") && !IsWord("self") && !IsWord("super")) {
                if (IsWord("for") || IsWord("while") || IsWord("do") || IsWord("select") || IsWord("try"))
                    Fail(at, "'" + first.text + "' must begin a line of its own");
                Fail(at, "'" + first.text + "' cannot begin a statement here");
            }
        }
        if (first.kind != TokenKind::Identifier) Expected("a statement");
        return ParseExpressionStatement(context);
    }

    StmtPtr ParseExpressionStatement(Context context) {
        Position at = Peek().at;
        // The index of the chain's last opening parenthesis, counted from the program's start. 0
        // can mean none, because a call has at least one token before its parenthesis.
        size_t last_call = 0;
        ExprPtr target = ParsePostfix(&last_call);
        // ParsePostfix stops at =, so the first one assigns and later ones compare: a = b = c
        // stores the result of b = c in a.
        if (SkipSymbol("=")) {
            auto statement = std::make_unique<AssignStmt>(at);
            statement->target = std::move(target);
            statement->value = ParseExpression();
            return statement;
        }
        if (target->kind != ExprKind::Name && target->kind != ExprKind::Member && target->kind != ExprKind::Call)
            Fail(at, "this is an expression, not a statement");
        auto statement = std::make_unique<CallStmt>(at);
        if (AtStatementEnd(context)) {
            // The node is kept as ParsePostfix made it, so a CallStmt may hold a Name or a Member
            // as well as a Call.
            statement->call = std::move(target);
            return statement;
        }
        // Arguments without parentheses; a trailing "(...)" read as a call belongs to them.
        auto call = std::make_unique<Expr>();
        call->kind = ExprKind::Call;
        call->at = at;
        if (target->kind == ExprKind::Call && last_call) {
            // In "Foo (a + 1) * 2, 3" ParsePostfix read Foo(a + 1) and stopped at the *. Only the
            // callee Foo is kept; the arguments read so far go with target.
            call->left = std::move(target->left);
            // Back to the opening parenthesis, to read it as the start of an expression: first (a
            // + 1) * 2, then 3. The tokens are still in the window because no Forget has run
            // since, and taking them again counts towards kMaxTokens again.
            at_ = last_call;
        } else {
            call->left = std::move(target);
        }
        do call->arguments.push_back(ParseExpression());
        while (SkipSymbol(","));
        if (!AtStatementEnd(context)) Expected("',' or the end of the statement");
        call->height = Height(*call);
        statement->call = std::move(call);
        return statement;
    }

    StmtPtr ParseDim() {
        auto statement = std::make_unique<DimStmt>(Take().at);
        ParseDimClauses(*statement);
        return statement;
    }

    void ParseDimClauses(DimStmt& dim) {
        // ParseMember calls this too, for properties, so nothing here may rely on a Dim having
        // been read.
        DimStmt* statement = &dim;
        do {
            // The names before an As share its type. In "Dim a, b As Integer, c As String" the
            // first round covers a and b, and the second starts with first at 2.
            size_t first = statement->variables.size();
            do {
                DimVariable variable;
                variable.at = Peek().at;
                variable.name = ExpectName("a variable name");
                if (SkipSymbol("(")) {
                    variable.type.array = true;
                    // Three forms: a() has no bounds, a(,) counts its commas, and a(3, 4) takes
                    // its two dimensions from the number of bounds.
                    if (IsSymbol(",")) {
                        while (SkipSymbol(",")) ++variable.type.dimensions;
                    } else if (!IsSymbol(")")) {
                        ParseArguments(variable.bounds);
                        variable.type.dimensions = static_cast<int>(variable.bounds.size());
                    }
                    ExpectSymbol(")", " after the array's upper bound");
                }
                statement->variables.push_back(std::move(variable));
            } while (SkipSymbol(","));
            ExpectWord("as", "As", " and a type after the variable's name");
            bool is_new = SkipWord("new");
            // After New the parentheses hold the constructor's arguments, so the array form is not
            // tried: "As New Shape()" would otherwise be read as an array of Shape.
            TypeName type = is_new ? ParseType() : ParseArrayType();
            std::vector<ExprPtr> arguments;
            if (is_new && SkipSymbol("(")) {
                if (!IsSymbol(")")) ParseArguments(arguments);
                ExpectSymbol(")", " after the arguments");
            }
            ExprPtr value;
            if (SkipSymbol("=")) value = ParseExpression();
            // The copies that every name but the last gets cost what their tokens did: counted
            // before they are made.
            uint64_t parts = value ? Parts(*value) : 0;
            for (const ExprPtr& argument : arguments) parts += Parts(*argument);
            // For "Dim a, b, c As Integer = x + 1" the value has 3 parts and two names get copies,
            // so 6 is spent. At least one name was added above, so the subtraction cannot wrap.
            Spend(parts * (statement->variables.size() - first - 1), statement->variables.back().at);
            for (size_t i = first; i < statement->variables.size(); ++i) {
                DimVariable& variable = statement->variables[i];
                // Kept from the name, because variable.type is replaced by the clause's type
                // further down.
                bool array = variable.type.array;
                int dimensions = variable.type.dimensions;
                if (array && type.array) Fail(type.at, "'" + variable.name + "' is declared an array twice, by its name and by its type");
                if (!array) {
                    array = type.array;
                    dimensions = type.dimensions;
                }
                variable.type = type;
                variable.type.array = array;
                variable.type.dimensions = dimensions;
                variable.is_new = is_new;
                if (is_new && array) Fail(variable.at, "an array cannot be made with New");
                if (is_new && value) Fail(variable.at, "a variable made with New takes no '=' value");
                // Each name gets its own copy of the arguments and the value.
                if (i + 1 == statement->variables.size()) {
                    // The originals go to the last name, after the other names have had their
                    // copies; moved any earlier, they would leave nothing to clone.
                    variable.new_arguments = std::move(arguments);
                    variable.value = std::move(value);
                } else {
                    for (const ExprPtr& argument : arguments) variable.new_arguments.push_back(Clone(*argument));
                    if (value) variable.value = Clone(*value);
                }
            }
        } while (SkipSymbol(","));
    }

    StmtPtr ParseRedim() {
        auto statement = std::make_unique<RedimStmt>(Take().at);
        // "a(10)" is read as if it were a call and then taken apart: the callee is the array and
        // the arguments are its bounds. "Redim obj.grid(3, 4)" works the same way.
        ExprPtr target = ParsePostfix();
        if (target->kind != ExprKind::Call || target->arguments.empty())
            Fail(target->at, "Redim needs the array and its new upper bounds, as in Redim a(10)");
        statement->array = std::move(target->left);
        statement->bounds = std::move(target->arguments);
        return statement;
    }

    StmtPtr ParseConst() {
        auto statement = std::make_unique<ConstStmt>(Take().at);
        statement->name = ExpectName("the constant's name");
        if (SkipWord("as")) statement->type = ParseType();
        ExpectSymbol("=", " and the constant's value");
        statement->value = ParseExpression();
        return statement;
    }

    // Whether the rest of the line has "Then" and a statement after it: the one-line If.
    bool OneLineIfAhead() const {
        // Only looks ahead and takes nothing. The first Then on the line decides.
        for (size_t ahead = 0; Peek(ahead).kind != TokenKind::Line && Peek(ahead).kind != TokenKind::End; ++ahead)
            if (IsWord("then", ahead)) return Peek(ahead + 1).kind != TokenKind::Line && Peek(ahead + 1).kind != TokenKind::End;
        return false;
    }

    StmtPtr ParseIf() {
        auto statement = std::make_unique<IfStmt>(Take().at);
        IfBranch branch;
        // Asked before the header is parsed, because after a mistake Recover has skipped the
        // tokens that would answer it.
        bool one_line = OneLineIfAhead();
        if (!Header([&] {
                branch.condition = ParseExpression();
                ExpectWord("then", "Then", " after the condition");
            })) {
            // The whole If was on the skipped line, so there is no End If to wait for. A refused
            // block form instead goes on and reads its body.
            if (one_line) return statement;
        }
        if (Peek().kind != TokenKind::Line) {
            // The one-line form.
            branch.body.push_back(ParseStatement(Context::OneLine));
            statement->branches.push_back(std::move(branch));
            // An inner If takes the Else first, so in "If a Then If b Then x Else y" the Else
            // belongs to b.
            if (SkipWord("else")) statement->otherwise.push_back(ParseStatement(Context::OneLine));
            return statement;
        }
        branch.body = ParseBlock({"elseif", "else", "end"}, statement.get(), "End If");
        statement->branches.push_back(std::move(branch));
        while (SkipWord("elseif")) {
            IfBranch next;
            Header([&] {
                next.condition = ParseExpression();
                ExpectWord("then", "Then", " after the condition");
                // Inside the block form an ElseIf has no one-line version: a statement after its
                // Then is a mistake.
                ExpectLineEnd();
            });
            next.body = ParseBlock({"elseif", "else", "end"}, statement.get(), "End If");
            statement->branches.push_back(std::move(next));
        }
        if (SkipWord("else")) {
            Header([&] { ExpectLineEnd(); });
            // Only End closes this part, so an ElseIf or a second Else after it reaches
            // ParseStatement and is refused as a keyword.
            statement->otherwise = ParseBlock({"end"}, statement.get(), "End If");
        }
        ExpectEnd("if", "If");
        return statement;
    }

    // End and the word of the statement. The end of a method instead is recorded and left
    // for the method, so that its block still ends there.
    void ExpectEnd(std::string_view lower, std::string_view shown) {
        Position at = Peek().at;
        // Tested before anything is taken, because an End Sub must stay whole for ParseMethod.
        if (AtMethodEnd()) {
            // Recorded and not thrown, so the statement read so far is returned and the blocks
            // around it can close in turn.
            Record(at, "expected 'End " + std::string(shown) + "', found 'End' followed by " + Describe(Peek(1)));
            left_for_method_end_ = true;
            return;
        }
        ExpectWord("end", "End " + std::string(shown), "");
        // A wrong word, as in End Select for an If, throws and drops the statement with its whole
        // body.
        if (!SkipWord(lower)) Fail(at, "expected 'End " + std::string(shown) + "', found 'End' followed by " + Describe(Peek()));
    }

    ExprPtr NameExpr(Position at, std::string name) {
        auto expr = std::make_unique<Expr>();
        expr->kind = ExprKind::Name;
        expr->at = at;
        expr->text = std::move(name);
        return expr;
    }

    // The loop variable of For and For Each, and its type when the loop declares it.
    void ParseLoopVariable(ExprPtr& variable, bool& declares, TypeName& type) {
        Position at = Peek().at;
        // A plain name and not an expression, so that the = after it in a For is left for
        // ExpectSymbol and not read as a comparison.
        variable = NameExpr(at, ExpectName("the loop's variable"));
        if (SkipWord("as")) {
            declares = true;
            type = ParseType();
        }
    }

    // Next [name]; the loop's variable is null when its header was refused.
    void ExpectNext(const Expr* variable) {
        ExpectWord("next", "Next", "");
        if (Peek().kind == TokenKind::Identifier && !EqualNoCase(Peek().text, "else")) {
            const Token& name = Take();
            // The name after Next may be left out. When given, it must match the loop's variable
            // without regard to case, so "Next i" cannot close a loop over j.
            if (variable && !EqualNoCase(name.text, variable->text))
                Fail(name.at, "Next " + name.text + " closes the loop over " + variable->text);
        }
    }

    StmtPtr ParseFor() {
        auto statement = std::make_unique<ForStmt>(Take().at);
        Header([&] {
            ParseLoopVariable(statement->variable, statement->declares, statement->type);
            ExpectSymbol("=", " and the first value of the loop");
            statement->from = ParseExpression();
            // DownTo only sets the direction; the step is stored as written and is not negated
            // here.
            if (SkipWord("downto")) statement->down = true;
            else ExpectWord("to", "To", " and the last value of the loop");
            statement->to = ParseExpression();
            if (SkipWord("step")) statement->step = ParseExpression();
            ExpectLineEnd();
        });
        statement->body = ParseBlock({"next"}, statement.get(), "Next");
        if (!EndedByMethod(*statement, "Next")) ExpectNext(statement->variable.get());
        return statement;
    }

    StmtPtr ParseForEach() {
        auto statement = std::make_unique<ForEachStmt>(Take().at);
        Take();  // Each
        Header([&] {
            ParseLoopVariable(statement->variable, statement->declares, statement->type);
            ExpectWord("in", "In", " and the array to loop over");
            statement->items = ParseExpression();
            ExpectLineEnd();
        });
        statement->body = ParseBlock({"next"}, statement.get(), "Next");
        if (!EndedByMethod(*statement, "Next")) ExpectNext(statement->variable.get());
        return statement;
    }

    StmtPtr ParseWhile() {
        auto statement = std::make_unique<WhileStmt>(Take().at);
        Header([&] {
            statement->condition = ParseExpression();
            ExpectLineEnd();
        });
        statement->body = ParseBlock({"wend"}, statement.get(), "Wend");
        if (!EndedByMethod(*statement, "Wend")) ExpectWord("wend", "Wend", "");
        return statement;
    }

    LoopTest ParseLoopTest(ExprPtr& condition) {
        // With neither word, condition is left as it was and the result is None.
        LoopTest test = SkipWord("while") ? LoopTest::While : SkipWord("until") ? LoopTest::Until : LoopTest::None;
        if (test != LoopTest::None) condition = ParseExpression();
        return test;
    }

    StmtPtr ParseDo() {
        auto statement = std::make_unique<DoStmt>(Take().at);
        Header([&] {
            statement->before = ParseLoopTest(statement->before_condition);
            ExpectLineEnd();
        });
        statement->body = ParseBlock({"loop"}, statement.get(), "Loop");
        // Without its Loop there is no second test to read, and End must stay unread for the
        // method.
        if (EndedByMethod(*statement, "Loop")) return statement;
        ExpectWord("loop", "Loop", "");
        statement->after = ParseLoopTest(statement->after_condition);
        // Tested once the whole loop has been read, so the loop is dropped but its lines give no
        // further messages.
        if (statement->before != LoopTest::None && statement->after != LoopTest::None)
            Fail(statement->at, "a Do loop tests its condition at the start or at the end, not both");
        return statement;
    }

    StmtPtr ParseSelect() {
        auto statement = std::make_unique<SelectStmt>(Take().at);
        Header([&] {
            ExpectWord("case", "Case", " after Select");
            statement->subject = ParseExpression();
            ExpectLineEnd();
        });
        // Passes over blank lines before the first Case; later ones are skipped by ParseBlock.
        while (Skip(TokenKind::Line)) {}
        // Anything other than Case at this point leaves the loop and is judged by ExpectEnd.
        while (IsWord("case")) {
            Position case_at = Take().at;
            if (SkipWord("else")) {
                // Recorded without stopping, so the block under the extra Case Else is still
                // checked.
                if (statement->has_else) Record(case_at, "Select Case has a second Case Else");
                statement->has_else = true;
                Header([&] { ExpectLineEnd(); });
                statement->otherwise = ParseBlock({"case", "end"}, statement.get(), "End Select");
                continue;
            }
            if (statement->has_else) Record(case_at, "Case Else must come last");
            CaseClause clause;
            Header([&] {
                do clause.tests.push_back(ParseCaseTest());
                while (SkipSymbol(","));
                ExpectLineEnd();
            });
            clause.body = ParseBlock({"case", "end"}, statement.get(), "End Select");
            statement->cases.push_back(std::move(clause));
        }
        ExpectEnd("select", "Select");
        return statement;
    }

    CaseTest ParseCaseTest() {
        CaseTest test;
        test.at = Peek().at;
        // Is cannot begin an expression, so the word alone marks the comparison form.
        if (SkipWord("is")) {
            static const std::pair<const char*, Op> kComparisons[] = {
                {"=", Op::Equal}, {"<>", Op::NotEqual}, {"<", Op::Less}, {">", Op::Greater},
                {"<=", Op::LessEqual}, {">=", Op::GreaterEqual}};
            bool found = false;
            // SkipSymbol compares the whole token, so < does not match <= and the order of the
            // table does not matter.
            for (const auto& [symbol, op] : kComparisons)
                if (SkipSymbol(symbol)) {
                    test.comparison = op;
                    found = true;
                    break;
                }
            if (!found) Expected("a comparison after 'Case Is'");
            // A sum and no more, so a further comparison or an And after the value is not taken
            // into the test.
            test.value = ParseSum();
            return test;
        }
        test.value = ParseExpression();
        // For "1 To 5" value is 1 and upper is 5; upper stays null for a single value.
        if (SkipWord("to")) test.upper = ParseExpression();
        return test;
    }

    StmtPtr ParseTry() {
        auto statement = std::make_unique<TryStmt>(Take().at);
        Header([&] { ExpectLineEnd(); });
        statement->body = ParseBlock({"catch", "finally", "end"}, statement.get(), "End Try");
        while (IsWord("catch")) {
            CatchClause clause;
            clause.at = Take().at;
            Header([&] {
                // Catch may stand alone, and a type is looked for only after a variable's name.
                if (Peek().kind == TokenKind::Identifier) {
                    clause.variable = ExpectName("the exception's variable");
                    if (SkipWord("as")) clause.type = ParseType();
                }
                ExpectLineEnd();
            });
            clause.body = ParseBlock({"catch", "finally", "end"}, statement.get(), "End Try");
            statement->catches.push_back(std::move(clause));
        }
        if (SkipWord("finally")) {
            statement->has_finally = true;
            Header([&] { ExpectLineEnd(); });
            // Only End closes Finally, so a Catch that comes after it is refused as a keyword.
            statement->finally = ParseBlock({"end"}, statement.get(), "End Try");
        }
        // Recorded and not thrown, so the End Try below is still read as part of this statement.
        if (statement->catches.empty() && !statement->has_finally) Record(statement->at, "Try needs a Catch or a Finally");
        ExpectEnd("try", "Try");
        return statement;
    }

    StmtPtr ParseExit() {
        bool is_continue = IsWord("continue");
        auto statement = std::make_unique<ExitStmt>(Take().at, is_continue ? StmtKind::Continue : StmtKind::Exit);
        // With no word after it, what keeps its default. Continue does not accept Sub or Function:
        // the word is left unread and refused by ExpectLineEnd.
        if (SkipWord("for")) statement->what = Leave::For;
        else if (SkipWord("while")) statement->what = Leave::While;
        else if (SkipWord("do")) statement->what = Leave::Do;
        else if (!is_continue && (SkipWord("sub") || SkipWord("function"))) statement->what = Leave::Method;
        return statement;
    }

    // Expressions.
    static int Height(const Expr& expr) {
        // Reads the heights stored in the parts instead of walking the tree, so the parts must be
        // finished first. A node without parts gives 1.
        int height = 0;
        if (expr.left) height = std::max(height, expr.left->height);
        if (expr.right) height = std::max(height, expr.right->height);
        for (const ExprPtr& argument : expr.arguments) height = std::max(height, argument->height);
        return height + 1;
    }

    ExprPtr Finish(ExprPtr expr) {
        expr->height = Height(*expr);
        // Checked as each node is built, so Parts and Clone, which recurse once per level, stay
        // within this depth.
        if (expr->height > kMaxHeight)
            Fail(expr->at, "this expression is too long or nested too deeply (over " + std::to_string(kMaxHeight) + " levels)");
        return expr;
    }

    ExprPtr Binary(Op op, Position at, ExprPtr left, ExprPtr right) {
        auto expr = std::make_unique<Expr>();
        expr->kind = ExprKind::Binary;
        expr->op = op;
        expr->at = at;
        expr->left = std::move(left);
        expr->right = std::move(right);
        return Finish(std::move(expr));
    }

    ExprPtr Unary(Op op, Position at, ExprPtr operand) {
        auto expr = std::make_unique<Expr>();
        expr->kind = ExprKind::Unary;
        expr->op = op;
        expr->at = at;
        expr->left = std::move(operand);
        return Finish(std::move(expr));
    }

    ExprPtr ParseExpression() {
        // Parentheses, arguments and bounds come back through here, so ((a)) counts two levels
        // more than a.
        Nesting nesting(*this, Peek().at);
        return ParseOr();
    }

    ExprPtr ParseOr() {
        ExprPtr left = ParseAnd();
        for (;;) {
            Position at = Peek().at;
            // Or and Xor rank equally and group from the left: a Or b Xor c is (a Or b) Xor c. C++
            // may run ParseAnd before or after left is moved into the call, which does no harm
            // because ParseAnd does not touch left.
            if (SkipWord("or")) left = Binary(Op::Or, at, std::move(left), ParseAnd());
            else if (SkipWord("xor")) left = Binary(Op::Xor, at, std::move(left), ParseAnd());
            else return left;
        }
    }

    ExprPtr ParseAnd() {
        ExprPtr left = ParseNot();
        while (IsWord("and")) {
            Position at = Take().at;
            // One level tighter than Or, so a Or b And c is a Or (b And c).
            left = Binary(Op::And, at, std::move(left), ParseNot());
        }
        return left;
    }

    ExprPtr ParseNot() {
        // Not ranks above And but below the comparisons, so Not a = b negates the whole of a = b.
        if (IsWord("not")) {
            Position at = Take().at;
            // A run of Nots recurses without passing through ParseExpression, so it needs a guard
            // of its own.
            Nesting nesting(*this, at);
            return Unary(Op::Not, at, ParseNot());
        }
        return ParseComparison();
    }

    ExprPtr ParseComparison() {
        static const std::pair<const char*, Op> kComparisons[] = {
            {"=", Op::Equal}, {"<>", Op::NotEqual}, {"<", Op::Less}, {">", Op::Greater},
            {"<=", Op::LessEqual}, {">=", Op::GreaterEqual}};
        ExprPtr left = ParseSum();
        // Comparisons group from the left as well: a < b = c compares the result of a < b with c.
        for (;;) {
            Position at = Peek().at;
            // The right side is the name of a type and not an expression, so it is kept as text
            // and has no node.
            if (SkipWord("isa")) {
                auto expr = std::make_unique<Expr>();
                expr->kind = ExprKind::IsA;
                expr->at = at;
                expr->left = std::move(left);
                expr->text = ParseType().name;
                left = Finish(std::move(expr));
                continue;
            }
            if (SkipWord("is")) {
                left = Binary(Op::Is, at, std::move(left), ParseSum());
                continue;
            }
            bool found = false;
            for (const auto& [symbol, op] : kComparisons)
                if (SkipSymbol(symbol)) {
                    left = Binary(op, at, std::move(left), ParseSum());
                    found = true;
                    break;
                }
            if (!found) return left;
        }
    }

    ExprPtr ParseSum() {
        ExprPtr left = ParseProduct();
        for (;;) {
            Position at = Peek().at;
            // & ranks with + and -, so s & 1 + 2 is (s & 1) + 2, not s & 3.
            if (SkipSymbol("+")) left = Binary(Op::Add, at, std::move(left), ParseProduct());
            else if (SkipSymbol("-")) left = Binary(Op::Subtract, at, std::move(left), ParseProduct());
            else if (SkipSymbol("&")) left = Binary(Op::Concatenate, at, std::move(left), ParseProduct());
            else return left;
        }
    }

    ExprPtr ParseProduct() {
        ExprPtr left = ParseUnary();
        for (;;) {
            Position at = Peek().at;
            // The four operators rank equally and group from the left: 8 / 4 * 2 is (8 / 4) * 2 =
            // 4.
            if (SkipSymbol("*")) left = Binary(Op::Multiply, at, std::move(left), ParseUnary());
            else if (SkipSymbol("/")) left = Binary(Op::Divide, at, std::move(left), ParseUnary());
            else if (SkipSymbol("\\")) left = Binary(Op::IntegerDivide, at, std::move(left), ParseUnary());
            else if (SkipWord("mod")) left = Binary(Op::Modulo, at, std::move(left), ParseUnary());
            else return left;
        }
    }

    ExprPtr ParseUnary() {
        if (IsSymbol("-")) {
            Position at = Take().at;
            Nesting nesting(*this, at);
            // The operand takes in any power after it, so -2 ^ 2 is -(2 ^ 2) = -4.
            ExprPtr operand = ParseUnary();
            // A negative literal stays a literal, so -2147483648 is an Integer and
            // -9223372036854775808 an Int64.
            if (operand->kind == ExprKind::Double && operand->number == 2147483648.0) {
                // 2147483648 is one more than the largest Integer and arrives as a Double node,
                // but its negative is exactly the smallest Integer, so the node is changed in
                // place.
                operand->kind = ExprKind::Integer;
                operand->integer = INT32_MIN;
                operand->at = at;
                return operand;
            }
            if (operand->kind == ExprKind::Double && operand->whole && operand->height == 1) {
                operand->number = -operand->number;
                // number and wide stand for the same literal and must change together. The
                // subtraction is done unsigned because negating the smallest signed value would
                // overflow.
                operand->wide = static_cast<int64_t>(0 - static_cast<uint64_t>(operand->wide));
                operand->at = at;
                return operand;
            }
            if (operand->kind == ExprKind::Double && operand->number == 9223372036854775808.0 && operand->height == 1) {
                // 9223372036854775808 is 2 to the 63rd, one more than the largest Int64, and its
                // negative is the smallest.
                operand->kind = ExprKind::Wide;
                operand->wide = INT64_MIN;
                operand->at = at;
                return operand;
            }
            // An ordinary Integer literal ends here too: -5 becomes a Negate node over 5.
            return Unary(Op::Negate, at, std::move(operand));
        }
        return ParsePower();
    }

    ExprPtr ParsePower() {
        ExprPtr base = ParsePostfix();
        if (IsSymbol("^")) {
            Position at = Take().at;
            Nesting nesting(*this, at);
            // The exponent is read as a unary, which admits 2 ^ -1 and groups from the right: 2 ^
            // 3 ^ 2 is 2 ^ 9 = 512.
            return Binary(Op::Power, at, std::move(base), ParseUnary());
        }
        return base;
    }

    void ParseArguments(std::vector<ExprPtr>& arguments) {
        // Reads at least one expression, so callers test for an empty pair of parentheses first.
        do arguments.push_back(ParseExpression());
        while (SkipSymbol(","));
    }

    // last_call: where the final "(" of the chain was, when the chain ends in a call.
    ExprPtr ParsePostfix(size_t* last_call = nullptr) {
        // Each dot or parenthesis wraps what has been read so far, so a.b(1).c becomes the member
        // c of a call of a.b.
        ExprPtr expr = ParsePrimary();
        for (;;) {
            if (IsSymbol(".")) {
                Take();
                auto member = std::make_unique<Expr>();
                member->kind = ExprKind::Member;
                member->at = Peek().at;
                // Unlike ExpectName, this lets reserved words through, so a member may be called
                // Next or End.
                if (Peek().kind != TokenKind::Identifier) Expected("a member name after '.'");
                member->text = Take().text;
                member->left = std::move(expr);
                expr = Finish(std::move(member));
                // The chain no longer ends in a call, so the earlier parenthesis must not be read
                // again: "Foo(1).Bar 2" passes 2 to Bar.
                if (last_call) *last_call = 0;
            } else if (IsSymbol("(")) {
                // Noted before Take, so that ParseExpressionStatement can go back to the
                // parenthesis itself.
                size_t open = at_;
                Take();
                auto call = std::make_unique<Expr>();
                call->kind = ExprKind::Call;
                // The call is placed where its callee is. This must be read before expr is moved
                // away on the next line.
                call->at = expr->at;
                call->left = std::move(expr);
                if (!IsSymbol(")")) ParseArguments(call->arguments);
                ExpectSymbol(")", " after the arguments");
                expr = Finish(std::move(call));
                if (last_call) *last_call = open;
            } else {
                return expr;
            }
        }
    }

    ExprPtr ParsePrimary() {
        // The reference outlives the Take calls below because tokens leave the window only in
        // Forget; the case of True and False reads token.text after the token is taken.
        const Token& token = Peek();
        auto expr = std::make_unique<Expr>();
        expr->at = token.at;
        switch (token.kind) {
        case TokenKind::Integer:
            // The token's wide flag picks the kind of node. Both forms of the value are copied,
            // and the kind tells which one to read.
            expr->kind = token.wide ? ExprKind::Wide : ExprKind::Integer;
            expr->integer = token.integer;
            expr->wide = token.bits;
            Take();
            return expr;
        case TokenKind::Double:
            expr->kind = ExprKind::Double;
            expr->number = token.number;
            // On a Double the same flag goes into whole, which ParseUnary tests before it negates
            // number and wide together.
            expr->whole = token.wide;
            expr->wide = token.bits;
            Take();
            return expr;
        case TokenKind::String:
            expr->kind = ExprKind::String;
            expr->text = token.text;
            Take();
            return expr;
        case TokenKind::Color:
            expr->kind = ExprKind::Color;
            expr->integer = token.integer;
            Take();
            return expr;
        case TokenKind::Symbol:
            if (SkipSymbol("(")) {
                ExprPtr inner = ParseExpression();
                ExpectSymbol(")", " to close the parenthesis");
                // Parentheses leave no node of their own: the inner expression is returned as it
                // is, and the empty node made above is dropped.
                return inner;
            }
            // Expected does not return, so control cannot run on into the next case.
            Expected("a value");
        case TokenKind::Identifier:
            if (SkipWord("true") || SkipWord("false")) {
                expr->kind = ExprKind::Boolean;
                expr->boolean = EqualNoCase(token.text, "true");
                return expr;
            }
            if (SkipWord("nil")) {
                expr->kind = ExprKind::Nil;
                return expr;
            }
            if (SkipWord("new")) {
                expr->kind = ExprKind::New;
                expr->text = ParseType().name;
                // "New Shape" without parentheses is allowed and simply has no arguments.
                if (SkipSymbol("(")) {
                    if (!IsSymbol(")")) ParseArguments(expr->arguments);
                    ExpectSymbol(")", " after the arguments");
                }
                return Finish(std::move(expr));
            }
            if (IsWord("me") || IsWord("self") || IsWord("super")) {
                expr->kind = ExprKind::Name;
                // Stored in one spelling whatever the program's case, while ordinary names keep
                // theirs.
                expr->text = IsWord("me") ? "Me" : IsWord("self") ? "Self" : "Super";
                Take();
                return expr;
            }
            // Must come after the keywords that are values, such as Nil and Self, because they are
            // reserved as well.
            if (Reserved(token.text)) Fail(token.at, "expected a value, found the keyword '" + token.text + "'");
            expr->kind = ExprKind::Name;
            expr->text = Take().text;
            return expr;
        default: Expected("a value");
        }
    }

    static uint64_t Parts(const Expr& expr) {
        // Counts the nodes of the tree: x + 1 gives 3. ParseDimClauses uses it to charge for
        // copies before Clone makes them.
        uint64_t parts = 1;
        if (expr.left) parts += Parts(*expr.left);
        if (expr.right) parts += Parts(*expr.right);
        for (const ExprPtr& argument : expr.arguments) parts += Parts(*argument);
        return parts;
    }

    static ExprPtr Clone(const Expr& expr) {
        // A deep copy made field by field. A field added to Expr must be added here too, or every
        // name of a Dim clause but the last would lose it.
        auto copy = std::make_unique<Expr>();
        copy->kind = expr.kind;
        copy->at = expr.at;
        copy->height = expr.height;
        copy->integer = expr.integer;
        copy->number = expr.number;
        copy->boolean = expr.boolean;
        copy->wide = expr.wide;
        copy->whole = expr.whole;
        copy->text = expr.text;
        copy->op = expr.op;
        if (expr.left) copy->left = Clone(*expr.left);
        if (expr.right) copy->right = Clone(*expr.right);
        for (const ExprPtr& argument : expr.arguments) copy->arguments.push_back(Clone(*argument));
        return copy;
    }

    Lexer& lexer_;
    // Mutable because Peek is const, as are the tests built on it, yet it reads from the lexer
    // when the window runs short.
    mutable std::deque<Token> window_;
    size_t first_ = 0;  // the index of the window's first token
    size_t at_ = 0;     // of the next token, counted from the program's first
    // Counts tokens taken twice and the copies of Dim values as well, so it can be larger than
    // at_.
    size_t taken_ = 0;
    // Owned by Program and of use only while it runs.
    Syntax* syntax_ = nullptr;
    int nesting_ = 0;
    bool left_for_method_end_ = false;  // a block's missing end was recorded at the method's end
};

}  // namespace

// Subtract and Negate give the same text, so it cannot be used to tell operators apart. The
// question mark is for a value outside the enumeration.
const char* OpText(Op op) {
    switch (op) {
    case Op::Add: return "+";
    case Op::Subtract: return "-";
    case Op::Multiply: return "*";
    case Op::Divide: return "/";
    case Op::IntegerDivide: return "\\";
    case Op::Modulo: return "Mod";
    case Op::Power: return "^";
    case Op::Concatenate: return "&";
    case Op::Equal: return "=";
    case Op::NotEqual: return "<>";
    case Op::Less: return "<";
    case Op::Greater: return ">";
    case Op::LessEqual: return "<=";
    case Op::GreaterEqual: return ">=";
    case Op::Is: return "Is";
    case Op::And: return "And";
    case Op::Or: return "Or";
    case Op::Xor: return "Xor";
    case Op::Negate: return "-";
    case Op::Not: return "Not";
    }
    return "?";
}

// Turns a program's text into a Program or a list of mistakes, never both. The parser pulls tokens
// from the lexer as it goes, so both work through the text in one pass, and the lexer's mistakes
// are collected only after the parser has stopped.
Parsed Parse(std::string file, std::string text, const Targets& targets) {
    Parsed out;
    Lexer lexer(text, targets);
    std::vector<Diagnostic> errors;
    std::unique_ptr<Syntax> syntax;
    {
        Parser parser(lexer);
        syntax = parser.Program();
        // Moved out before the parser goes, and with it the tokens it still holds.
        errors = std::move(parser.errors);
    }
    // The lexer's mistakes, all of them, are what a program with any is told: the parser's
    // would follow from them.
    while (lexer.Next().kind != TokenKind::End) {
    }
    // The parser may have given up early, which is why the remaining tokens were read first. A
    // mistake of the lexer drops the tree even when the parser was content with it.
    if (!lexer.errors().empty()) {
        errors = lexer.errors();
        syntax.reset();
    }
    if (!errors.empty()) {
        for (Diagnostic& error : errors) {
            // Filled in here because the parser records only positions. file is copied for each
            // mistake.
            error.file = file;
            error.source_line = SourceLine(text, error.at.line);
        }
        // The first mistake recorded, which need not be the highest in the text: a missing end is
        // noticed late but placed at the line that opened the statement. Copied before the list is
        // moved away.
        out.error = errors.front();
        out.errors = std::move(errors);
        return out;
    }
    // With no mistakes Program has returned a tree, so syntax is not null here. file and text are
    // moved only now because the mistakes above would have needed them.
    out.program = std::make_unique<Program>(std::move(syntax), std::move(file), std::move(text));
    return out;
}

}  // namespace studio::language
