#pragma once
// Whether a statement's failure is the server's refusal of it: the server's number, not
// the client library's (2000-2999: a lost link, a cut read) nor none (the program's own
// failures: a statement not sent, a wait given up), and the message its own, not a later
// failure's of the program after an earlier refusal left its number on the handle.
#include <exception>

#include "client/MySQLLibrary.h"

// e: what the statement on handle raised.
bool RefusedByServer(MYSQL* handle, const std::exception& e);
