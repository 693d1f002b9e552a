#pragma once
// Field names of formats that allow only a few bytes per name (dBase 10, SPSS 8).
#include <string>
#include <vector>

// Each name cut to maxBytes bytes (never inside a UTF-8 character) and made unique in
// order, ignoring case: a name that repeats an earlier one has the number it ends with
// (none counts as 0) raised by one, its stem cut so that the whole stays in maxBytes.
std::vector<std::string> UniqueShortNames(const std::vector<std::string>& names, size_t maxBytes);
