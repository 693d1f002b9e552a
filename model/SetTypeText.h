#pragma once
// Set values and their stored text form, such as "[ioShowPrimKeyWarning,ioPopOnTop]".
// A set type is the table of its member names in ordinal order; member i is bit i
// of the set's value.
#include <cstdint>
#include <string>
#include <vector>

struct TSetTypeInfo {
    const char* TypeName;
    std::vector<std::string> Names;  // member names in ordinal order
};

// The member's name as the set type spells it; empty for an ordinal outside the type.
std::string OrdToString(const TSetTypeInfo& type, int ordinal);

// Names of the members whose bit is set, in ascending order, the first after Prefix,
// each further one after Separator, then Suffix. The empty set gives Prefix + Suffix.
std::string SetToString(const TSetTypeInfo& type, std::uint32_t value,
                        const std::string& separator = ",", const std::string& prefix = "[",
                        const std::string& suffix = "]");

// Parses set text: brackets and separators are optional, names compare without regard
// to case. Raises EConvertError "StringToSet: 'name' is not a valid literal for the set
// type" for an unknown name; value is cleared first and holds the bits read so far.
void StringToSet(const std::string& text, const TSetTypeInfo& type, std::uint32_t& value);
std::uint32_t StringToSet(const std::string& text, const TSetTypeInfo& type);

// As StringToSet, but an unknown name is skipped and appended to unknown (when given):
// for stored values written by another version of the program.
std::uint32_t StringToSetLenient(const std::string& text, const TSetTypeInfo& type,
                                 std::vector<std::string>* unknown = nullptr);
