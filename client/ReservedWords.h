#pragma once
// The words today's servers reserve: a name equal to one of them must be back-quoted in
// any statement the program builds, whatever list the user's settings hold.
#include <string_view>

// True when `word` (any case) is reserved by MySQL 5.7, 8.x or MariaDB 10.x/11.x,
// in any of their SQL modes.
bool IsBuiltInReservedWord(std::string_view word);
