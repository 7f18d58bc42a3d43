/*
 * Decides which source lines are built for the targets. Directive reads the word after the '#'
 * and, for #If and #ElseIf, runs a Condition, a recursive descent parser that computes the value
 * as it reads. A mistake in a condition is thrown as Failed, caught in Directive and stored as a
 * Diagnostic, so reading goes on. The state between lines is the stack open_, with one entry for
 * each #If not yet ended; Skipping looks at its top, so directives must arrive in source order,
 * with Finish last.
 */
#include "preprocessor.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "text.h"

namespace studio::language {

namespace {

// A value of a condition: a Boolean, or a number (RBVersion and what it is compared with).
struct Value {
    bool is_number = false;
    bool boolean = false;
    double number = 0;
};

// The names a condition can test, and what each is for the targets.
std::optional<Value> Named(std::string_view name, const Targets& targets) {
    auto yes = [](bool value) { return Value{false, value, 0}; };
    bool desktop = targets.application == ApplicationKind::Desktop;
    struct Row {
        const char* name;
        bool value;
    };
    const Row rows[] = {
        {"TargetWindows", targets.windows},
        {"TargetWin32", targets.windows},
        {"TargetLinux", !targets.windows},
        {"TargetDesktop", desktop},
        {"TargetHasGUI", desktop},
        {"TargetConsole", targets.application == ApplicationKind::Console},
        {"TargetWeb", targets.application == ApplicationKind::Web},
        {"DebugBuild", targets.debug_build},
        {"TargetX86", true},
        {"Target32Bit", true},
        {"TargetLittleEndian", true},
        {"Target64Bit", false},
        {"TargetBigEndian", false},
        {"TargetARM", false},
        {"TargetMacOS", false},
        {"TargetMacOSClassic", false},
        {"TargetCarbon", false},
        {"TargetCocoa", false},
        {"TargetMachO", false},
        {"TargetIOS", false},
    };
    for (const Row& row : rows)
        if (EqualNoCase(name, row.name)) return yes(row.value);
    if (EqualNoCase(name, "RBVersion") || EqualNoCase(name, "XojoVersion")) return Value{true, false, targets.version};
    if (EqualNoCase(name, "True") || EqualNoCase(name, "False")) return yes(EqualNoCase(name, "True"));
    return std::nullopt;
}

// The pragmas of the host: none changes what a program does here.
constexpr const char* kPragmas[] = {
    "DisableBackgroundTasks", "DisableBoundsChecking", "DisableAutoWaitCursor", "BreakOnExceptions",
    "NilObjectChecking",      "StackOverflowChecking", "Unused",                "Warning",
};

// Thrown from inside Condition. An offset of 0 means no particular place: a condition starts after
// its directive's word, so 0 is never a real position in it, and Directive then points just past
// that word.
struct Failed {
    size_t at;  // offset into the directive's text
    std::string message;
};

bool IsWordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A condition of #If and #ElseIf: Not, And, Or, Xor, comparisons, parentheses, the names above
// and numbers, as the language reads them.
class Condition {
public:
    // `at` is where the condition starts in the whole directive text, so the offsets in Failed
    // count from the start of that text.
    Condition(std::string_view text, size_t at, const Targets& targets) : text_(text), at_(at), targets_(targets) {}

    // The value, or a mistake thrown as Failed.
    bool Evaluate() {
        Value value = Or();
        Blanks();
        if (Word("then")) Blanks();
        if (!AtEnd()) throw Failed{at_, "expected the end of the condition, found '" + Rest() + "'"};
        if (value.is_number) throw Failed{0, "the condition must be a Boolean, not a number"};
        return value.boolean;
    }

private:
    void Blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }
    bool AtEnd() {
        Blanks();
        return at_ >= text_.size() || text_[at_] == '\'' || text_.substr(at_, 2) == "//";
    }
    std::string Rest() const {
        size_t end = at_;
        while (end < text_.size() && text_[end] != ' ') ++end;
        return std::string(text_.substr(at_, end - at_));
    }
    // Takes the word when it comes next, as a whole word.
    bool Word(std::string_view word) {
        // Comparing the whole run of word characters keeps Or from matching the start of a longer
        // name such as Order. When the word differs, at_ has moved past blanks only, so the caller
        // can try another word.
        Blanks();
        size_t end = at_;
        while (end < text_.size() && IsWordCharacter(text_[end])) ++end;
        if (!EqualNoCase(text_.substr(at_, end - at_), word)) return false;
        at_ = end;
        return true;
    }
    bool Symbol(std::string_view symbol) {
        Blanks();
        if (text_.substr(at_, symbol.size()) != symbol) return false;
        at_ += symbol.size();
        return true;
    }
    bool Boolean(const Value& value, size_t at) {
        if (value.is_number) throw Failed{at, "a number cannot be a condition; compare it with another"};
        return value.boolean;
    }

    // Or and Xor share one level and group from the left: True Or False Xor True becomes True Xor
    // True, which gives False. The right side is read before the values are combined, so its
    // mistakes are reported even when the left side settles the result. A lone operand is returned
    // unchanged, which lets (RBVersion) >= 2 work.
    Value Or() {
        size_t at = at_;
        Value left = And();
        for (;;) {
            bool is_or = Word("or");
            if (!is_or && !Word("xor")) return left;
            bool a = Boolean(left, at);
            at = at_;
            bool b = Boolean(And(), at);
            left = Value{false, is_or ? (a || b) : (a != b), 0};
        }
    }
    Value And() {
        size_t at = at_;
        Value left = Not();
        while (Word("and")) {
            bool a = Boolean(left, at);
            at = at_;
            bool b = Boolean(Not(), at);
            left = Value{false, a && b, 0};
        }
        return left;
    }
    // Calls itself for its operand, so Not Not x works, and ends in Comparison, so Not RBVersion <
    // 2 means Not (RBVersion < 2).
    Value Not() {
        if (Word("not")) {
            size_t at = at_;
            return Value{false, !Boolean(Not(), at), 0};
        }
        return Comparison();
    }
    Value Comparison() {
        Value left = Primary();
        Blanks();
        // The two-character operators come first because Symbol matches prefixes: with '<' first,
        // '<=' would leave a '=' for Primary to reject.
        static const char* const kOperators[] = {"<=", ">=", "<>", "=", "<", ">"};
        for (const char* op : kOperators) {
            size_t at = at_;
            if (!Symbol(op)) continue;
            Value right = Primary();
            if (left.is_number != right.is_number) throw Failed{at, "'" + std::string(op) + "' compares a number with a number"};
            // Booleans count as 1 and 0, so the operators work on them too: True > False is 1 > 0.
            double a = left.is_number ? left.number : left.boolean, b = right.is_number ? right.number : right.boolean;
            std::string_view o = op;
            bool result = o == "=" ? a == b : o == "<>" ? a != b : o == "<" ? a < b : o == ">" ? a > b : o == "<=" ? a <= b : a >= b;
            // One comparison at most is read: in 1 < 2 < 3 the second '<' is left over and
            // Evaluate reports it.
            return Value{false, result, 0};
        }
        return left;
    }
    Value Primary() {
        Blanks();
        size_t at = at_;
        if (Symbol("(")) {
            Value inner = Or();
            if (!Symbol(")")) throw Failed{at_, "expected ')' to close the parenthesis"};
            return inner;
        }
        // Numbers must be tried before names, since IsWordCharacter accepts digits too.
        if (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            size_t end = at_;
            while (end < text_.size() && ((text_[end] >= '0' && text_[end] <= '9') || text_[end] == '.')) ++end;
            double number = std::strtod(std::string(text_.substr(at_, end - at_)).c_str(), nullptr);
            at_ = end;
            return Value{true, false, number};
        }
        size_t end = at_;
        while (end < text_.size() && IsWordCharacter(text_[end])) ++end;
        if (end == at_) throw Failed{at, AtEnd() ? "expected a condition" : "expected a condition, found '" + Rest() + "'"};
        std::string_view name = text_.substr(at_, end - at_);
        std::optional<Value> value = Named(name, targets_);
        if (!value)
            throw Failed{at, "unknown name '" + std::string(name) +
                                 "' in a condition; #If tests TargetWindows, TargetWin32, TargetLinux, TargetDesktop, "
                                 "TargetConsole, TargetWeb, DebugBuild, RBVersion and the other targets of the host"};
        at_ = end;
        return *value;
    }

    std::string_view text_;
    size_t at_;
    const Targets& targets_;
};

// A mistake at the directive's '#' (offset 0) or in its text (the offset of the text's
// character, plus 1).
Diagnostic Mistake(Position at, size_t offset, std::string message) {
    Diagnostic error;
    error.at = Position{at.line, at.column + static_cast<int>(offset)};
    error.message = "syntax error: " + std::move(message);
    return error;
}

}  // namespace

void Conditions::Directive(std::string_view text, Position at, std::vector<Diagnostic>& errors) {
    size_t end = 0;
    while (end < text.size() && IsWordCharacter(text[end])) ++end;
    std::string word = LowerCopy(text.substr(0, end));
    size_t rest = end;
    // "#End If" is written both ways.
    if (word == "end") {
        size_t after = rest;
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        size_t word_end = after;
        while (word_end < text.size() && IsWordCharacter(text[word_end])) ++word_end;
        if (EqualNoCase(text.substr(after, word_end - after), "if")) {
            word = "endif";
            rest = word_end;
        }
    }
    // A condition with a mistake counts as false, so its branch is left out and a later #ElseIf or
    // #Else can still be chosen. For '#If Foo Then' the unknown name is at offset 3 of the text,
    // and the 1 added for the '#' puts the mistake 4 columns after it.
    auto condition = [&](const char* directive) {
        try {
            return Condition(text, rest, targets_).Evaluate();
        } catch (const Failed& failed) {
            errors.push_back(Mistake(at, 1 + (failed.at ? failed.at : rest), std::string(directive) + ": " + failed.message));
            return false;
        }
    };
    auto unopened = [&](const char* directive) {
        errors.push_back(Mistake(at, 0, std::string(directive) + " without #If"));
    };
    if (word == "if") {
        // Skipping must be asked before the push, while the top is still the enclosing #If. The
        // entry is pushed even among left-out lines, so that each #EndIf there closes its own #If;
        // the condition is evaluated there too, so its mistakes are still reported.
        bool enclosing = !Skipping();
        bool value = condition("#If");
        open_.push_back(Open{at, enclosing, value, enclosing && value, false});
        return;
    }
    if (word == "elseif") {
        if (open_.empty()) return unopened("#ElseIf");
        Open& open = open_.back();
        bool value = condition("#ElseIf");
        if (open.seen_else) errors.push_back(Mistake(at, 0, "#ElseIf after #Else"));
        // active needs the old value of taken, so it is set first. With #If false, #ElseIf true,
        // #ElseIf true, the second branch is built and the third is not, as taken is true by then.
        open.active = open.enclosing_active && !open.taken && value;
        open.taken = open.taken || value;
        return;
    }
    if (word == "else") {
        if (open_.empty()) return unopened("#Else");
        Open& open = open_.back();
        if (open.seen_else) errors.push_back(Mistake(at, 0, "#If has a second #Else"));
        open.seen_else = true;
        open.active = open.enclosing_active && !open.taken;
        // Whatever follows #Else in the same #If finds taken set and is left out, even an #ElseIf
        // that is true.
        open.taken = true;
        return;
    }
    if (word == "endif") {
        if (open_.empty()) return unopened("#EndIf");
        open_.pop_back();
        return;
    }
    if (word == "pragma") {
        if (Skipping()) return;
        size_t name_start = rest;
        while (name_start < text.size() && (text[name_start] == ' ' || text[name_start] == '\t')) ++name_start;
        size_t name_end = name_start;
        while (name_end < text.size() && IsWordCharacter(text[name_end])) ++name_end;
        std::string_view name = text.substr(name_start, name_end - name_start);
        if (EqualNoCase(name, "Error")) {
            std::string_view said = text.substr(name_end);
            // With no quote both are npos, and with one quote both are the same place, so a
            // difference means a quoted text. It runs from the first quote to the last.
            size_t open = said.find('"'), close = said.rfind('"');
            std::string message = open != close ? std::string(said.substr(open + 1, close - open - 1)) : "#Pragma Error";
            errors.push_back(Mistake(at, 1 + name_start, message));
            return;
        }
        for (const char* pragma : kPragmas)
            if (EqualNoCase(name, pragma)) return;
        errors.push_back(Mistake(at, 1 + name_start, "unknown #Pragma '" + std::string(name) + "'"));
        return;
    }
    // Unknown directives are passed over in left-out lines; the branch directives are handled
    // above this test because they must nest there too.
    if (Skipping()) return;
    errors.push_back(Mistake(at, 0, "'#" + std::string(text.substr(0, end)) +
                                        "' is not offered by this host; the directives are #If, #ElseIf, #Else, #EndIf and #Pragma"));
}

void Conditions::Finish(std::vector<Diagnostic>& errors) const {
    // Each unended #If gets its own mistake at its own '#', outermost first.
    for (const Open& open : open_) errors.push_back(Mistake(open.at, 0, "this #If has no '#EndIf' to end it"));
}

}  // namespace studio::language
