// The lines that begin with '#': #If, #ElseIf, #Else and #EndIf choose the lines that are
// built for the targets (the others never reach the parser), and #Pragma lines are taken and
// dropped. The lexer hands each such line over and asks whether the lines between are left out.
#pragma once

#include <string_view>
#include <vector>

#include "studio/language.h"

namespace studio::language {

class Conditions {
public:
    explicit Conditions(const Targets& targets) : targets_(targets) {}

    // A directive: `text` is what follows the '#' to the end of its line, `at` where the '#' is.
    void Directive(std::string_view text, Position at, std::vector<Diagnostic>& errors);
    // Whether the lines now read are left out.
    bool Skipping() const { return !open_.empty() && !open_.back().active; }
    // At the end of the text: an #If still open is a mistake.
    void Finish(std::vector<Diagnostic>& errors) const;

private:
    struct Open {
        Position at;
        bool enclosing_active;  // the lines around the #If are built
        bool taken;             // one of its branches was chosen
        bool active;            // the branch now read is built
        bool seen_else;
    };

    Targets targets_;
    std::vector<Open> open_;
};

}  // namespace studio::language
