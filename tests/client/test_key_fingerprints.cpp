// Key prints without a server: which keys the server may take as equal, read from values,
// from the literals of a statement and by a column's type as the catalog names it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/KeyFingerprints.h"
#include "client/MySQLDataset.h"

namespace {

// Two keys the server may take as equal share a print; a key that may equal any has none
// (0), and once such a key was sent every key may be another row's.
TEST(KeyFingerprints, KeysTheServerMayTakeAsEqualShareAPrint) {
    const auto column = [](std::uint8_t type, std::uint32_t flags = 0) {
        TFieldInfo info;
        info.FieldType = type;
        info.Flags = flags;
        return TKeyFingerprints::ColumnOf(info);
    };
    const TKeyFingerprints::TColumn integer = column(3), tiny = column(1), tinyUnsigned = column(1, kFlagUnsigned),
                                    text = column(253), enumeration = column(254, kFlagEnum), decimal = column(246);
    const auto print = [](const TKeyFingerprints::TColumn& c, std::string_view value) {
        TKeyFingerprints::TKey key;
        key.Add(c, value);
        return key.Print();
    };
    struct Pair {
        TKeyFingerprints::TColumn column;
        const char *a, *b;
        bool shared;
    };
    for (const Pair& p : {Pair{integer, "7", "007", true}, Pair{integer, "-0", "0", true}, Pair{integer, "7", "8", false},
                          Pair{integer, "-7", "7", false}, Pair{tinyUnsigned, "255", "0255", true},
                          Pair{text, "abc", "ABC  ", true}, Pair{text, "abc", "abd", false},
                          Pair{text, "a b", "ab", false}}) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        EXPECT_NE(print(p.column, p.a), 0u);
        EXPECT_EQ(print(p.column, p.a) == print(p.column, p.b), p.shared);
    }
    // Out of the column's range, not a whole number, beyond printable ASCII, of another type.
    for (const auto& [c, value] : std::vector<std::pair<TKeyFingerprints::TColumn, const char*>>{
             {tiny, "128"}, {tinyUnsigned, "-1"}, {integer, "7.0"}, {integer, "+7"}, {integer, "99999999999"},
             {text, "M\xc3\xbcller"}, {text, "a\tb"}, {enumeration, "1"}, {decimal, "1.5"}}) {
        EXPECT_EQ(print(c, value), 0u) << value;
    }
    TKeyFingerprints::TKey none;
    none.Add(integer, "1");
    none.AddNone();
    EXPECT_EQ(none.Print(), 0u);
    TKeyFingerprints sent;
    EXPECT_FALSE(sent.MayHold(print(integer, "7")));
    sent.Add(print(integer, "7"));
    EXPECT_TRUE(sent.MayHold(print(integer, "07")));
    EXPECT_FALSE(sent.MayHold(print(integer, "8")));
    sent.Add(0);
    EXPECT_TRUE(sent.MayHold(print(integer, "8")));
}

// A statement's literals print as the values the server reads from them; forms that do not
// tell the value print as none, and a column type the catalog names compares as its kind.
TEST(KeyFingerprints, LiteralsPrintAsTheValuesTheServerReads) {
    const TKeyFingerprints::TColumn integer = TKeyFingerprints::ColumnOf("int", false),
                                    text = TKeyFingerprints::ColumnOf("VARCHAR", false),
                                    tiny = TKeyFingerprints::ColumnOf("tinyint", true),
                                    other = TKeyFingerprints::ColumnOf("datetime", false);
    EXPECT_EQ(integer.part, TKeyFingerprints::TPart::Integer);
    EXPECT_EQ(text.part, TKeyFingerprints::TPart::Text);
    EXPECT_EQ(other.part, TKeyFingerprints::TPart::Other);
    EXPECT_EQ(TKeyFingerprints::ColumnOf("enum", false).part, TKeyFingerprints::TPart::Other);
    const auto value = [](const TKeyFingerprints::TColumn& c, std::string_view v) {
        TKeyFingerprints::TKey key;
        key.Add(c, v);
        return key.Print();
    };
    const auto literal = [](const TKeyFingerprints::TColumn& c, std::string_view v, bool noBackslashes = false) {
        TKeyFingerprints::TKey key;
        key.AddLiteral(c, v, noBackslashes);
        return key.Print();
    };
    struct Same {
        TKeyFingerprints::TColumn column;
        const char *literal, *value;
    };
    for (const Same& s : {Same{integer, "7", "7"}, Same{integer, "'007'", "7"}, Same{integer, "-3", "-3"},
                          Same{tiny, "255", "255"}, Same{text, "'abc'", "ABC"}, Same{text, "'it''s'", "it's"},
                          Same{text, "'it\\'s'", "it's"}, Same{text, "'a\\\\b'", "a\\b"}, Same{text, "'a\\%'", "a\\%"}}) {
        SCOPED_TRACE(s.literal);
        EXPECT_NE(literal(s.column, s.literal), 0u);
        EXPECT_EQ(literal(s.column, s.literal), value(s.column, s.value));
    }
    EXPECT_EQ(literal(text, "'a\\'b'", true), 0u);  // no backslash escapes: a quote ends the text
    for (const auto& [c, l] : std::vector<std::pair<TKeyFingerprints::TColumn, const char*>>{
             {integer, "NULL"}, {integer, "null"}, {integer, "DEFAULT"}, {text, "0x616263"}, {text, "x'616263'"},
             {text, "_utf8mb4 0x616263"}, {text, "_latin1'abc'"}, {text, "7"}, {text, "'a\\tb'"}, {tiny, "256"},
             {other, "'2020-01-01'"}}) {
        EXPECT_EQ(literal(c, l), 0u) << l;
    }
}

// A value the server may take as 0 in an AUTO_INCREMENT column is numbered anew unless the
// session's sql_mode keeps 0: such a key is renumbered and may equal any. NULL and DEFAULT
// are no key at all; a column without AUTO_INCREMENT keeps its 0.
TEST(KeyFingerprints, AKeyTheServerMayTakeAsZeroIsRenumbered) {
    TFieldInfo info;
    info.FieldType = 3;
    info.Flags = kFlagAutoIncrement;
    const TKeyFingerprints::TColumn autoInc = TKeyFingerprints::ColumnOf(info);
    info.Flags |= kFlagUnsigned;
    const TKeyFingerprints::TColumn autoUnsigned = TKeyFingerprints::ColumnOf(info);
    const TKeyFingerprints::TColumn plain = TKeyFingerprints::ColumnOf("int", false);
    EXPECT_TRUE(autoInc.autoIncrement);
    EXPECT_TRUE(TKeyFingerprints::ColumnOf("bigint", true, true).autoIncrement);
    struct Case {
        TKeyFingerprints::TColumn column;
        const char* value;
        bool literal, renumbered;
    };
    for (const Case& c : {Case{autoInc, "0", false, true}, Case{autoInc, "", false, true}, Case{autoInc, "000", false, true},
                          Case{autoInc, "-0", false, true}, Case{autoInc, "0.4", false, true},
                          Case{autoInc, " 5", false, true}, Case{autoInc, "+5", false, true},
                          Case{autoInc, "0abc", false, true}, Case{autoInc, "5", false, false},
                          Case{autoInc, "007", false, false}, Case{autoInc, "-5", false, false},
                          Case{autoUnsigned, "-5", false, true}, Case{plain, "0", false, false},
                          Case{autoInc, "0", true, true}, Case{autoInc, "'0'", true, true}, Case{autoInc, "''", true, true},
                          Case{autoInc, "x'30'", true, true}, Case{autoInc, "_utf8mb4 0x30", true, true},
                          Case{autoInc, "7", true, false}, Case{autoInc, "'7'", true, false},
                          Case{autoInc, "NULL", true, false}, Case{autoInc, "default", true, false}}) {
        SCOPED_TRACE(c.value);
        TKeyFingerprints::TKey key(false);
        if (c.literal) key.AddLiteral(c.column, c.value, false);
        else key.Add(c.column, c.value);
        EXPECT_EQ(key.Renumbered(), c.renumbered);
        if (c.renumbered) EXPECT_EQ(key.Print(), 0u);
        // Under NO_AUTO_VALUE_ON_ZERO a 0 is stored as it is sent.
        TKeyFingerprints::TKey kept(true);
        if (c.literal) kept.AddLiteral(c.column, c.value, false);
        else kept.Add(c.column, c.value);
        EXPECT_FALSE(kept.Renumbered());
    }
    TKeyFingerprints::TKey zero(true);
    zero.Add(autoInc, "0");
    EXPECT_NE(zero.Print(), 0u);
}

}  // namespace
