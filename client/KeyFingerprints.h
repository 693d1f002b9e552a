#pragma once
// TKeyFingerprints: whether another row a run sent may have the key of a row whose outcome
// a lost link left open. Only a key that is the row's own tells, found in the table, that
// the row is there (TLostLinkSettlement::TRow::own).
//
// Each key is kept as a fingerprint that two keys the server may take as equal share:
// a whole number by its value, a text of printable ASCII without its letter case and
// trailing blanks. A key with any other value (NULL or a default, which the server fills,
// text beyond ASCII, which a collation may match to other text, a value of another type)
// may equal any key. The fingerprints go into a filter of fixed size (4 MiB, made at the
// first key), which may also take two other keys as one: then too the key is not the row's
// own.
//
// A value the server may take as 0 in an AUTO_INCREMENT column gets the table's next
// number instead, unless the session's sql_mode holds NO_AUTO_VALUE_ON_ZERO: such a key
// is renumbered, none to look the row up by, and it may equal any.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TFieldInfo;

class TKeyFingerprints {
public:
    enum class TPart { Integer, Text, Other };
    // How a key column's values are compared: an integer column by its width (a value out
    // of its range may be stored as another), a text column, any other.
    struct TColumn {
        TPart part = TPart::Other;
        int bytes = 0;
        bool isUnsigned = false;
        bool autoIncrement = false;
    };
    static TColumn ColumnOf(const TFieldInfo& column);
    // The same from a column's DATA_TYPE, whether its COLUMN_TYPE is unsigned and whether
    // its EXTRA says auto_increment.
    static TColumn ColumnOf(std::string_view dataType, bool isUnsigned, bool autoIncrement = false);
    // Whether the server may take value as 0 in column: anything but a whole number
    // (digits, a minus at most) that is not 0 and not negative in an unsigned column.
    static bool MayBeZero(const TColumn& column, std::string_view value);

    // One row's key, a part at a time, in the same order for every row. zeroKept: the
    // session's sql_mode holds NO_AUTO_VALUE_ON_ZERO (a 0 is stored as it is).
    class TKey {
    public:
        explicit TKey(bool zeroKept = true) : zeroKept_(zeroKept) {}
        void Add(const TColumn& column, std::string_view value);
        void AddNone() { sure_ = false; }  // NULL or a default
        // A literal of a statement's value list: a quoted text (backslash escapes unless
        // noBackslashes), or a bare whole number for an integer column; NULL and DEFAULT
        // as AddNone, any other (a hexadecimal text, a text with its character set named)
        // as AddNone, and as a value that may be 0 in an AUTO_INCREMENT column.
        void AddLiteral(const TColumn& column, std::string_view literal, bool noBackslashes);
        // 0: a key that may equal any.
        std::uint64_t Print() const;
        // A part went to an AUTO_INCREMENT column as a value the server may take as 0, and
        // the session's sql_mode does not keep 0: the server may give the row a new number.
        bool Renumbered() const { return renumbered_; }

    private:
        std::uint64_t hash_ = 14695981039346656037ull;
        bool sure_ = true;
        bool zeroKept_ = true;
        bool renumbered_ = false;
        std::string text_;  // a quoted literal's value
        void Mix(std::string_view bytes);
    };

    // A row the run sent, by its key's print.
    void Add(std::uint64_t print);
    // Whether a row added so far may have a key of this print (always for print 0, and
    // after any row whose key may equal any).
    bool MayHold(std::uint64_t print) const;

private:
    std::vector<std::uint64_t> bits_;
    bool any_ = false;
};
