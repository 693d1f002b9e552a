#pragma once
// The program's SQL tokenizer in the form the query builder's parser reads.
#include <string>
#include <vector>

#include "platform/querybuilder/QueryBuilderSQL.h"

// TBasicParser with the SQL markers and the server's comment and string rules; line ends
// dropped, backquoted names kept as written.
std::vector<TQBToken> QueryBuilderTokens(const std::string& text);
