// pollmaint: keeps the poll booth's data files in order. It compiles the
// operator's question source file into pollques.dat and clears chosen
// questions' answers in pollresp.dat. Arguments are ignored.
#include "maintenance_dialogue.h"
#include "platform.h"

#include <iostream>

int main()
{
    pollmaint::platform::use_binary_console();
    std::ios::sync_with_stdio(false);
    return pollmaint::maintenance_dialogue(std::cin, std::cout, ".");
}
