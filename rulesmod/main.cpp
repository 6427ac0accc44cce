// rulesmod: the operator's console editor for the rules of the space
// strategy game Vorkanes. Arguments are ignored.
#include "platform.h"
#include "settings_dialogue.h"

#include <iostream>

int main()
{
    rulesmod::platform::use_binary_console();
    std::ios::sync_with_stdio(false);
    return rulesmod::settings_dialogue(std::cin, std::cout, ".");
}
