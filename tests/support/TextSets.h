#pragma once
// A table of text in several character sets beside binary bytes, for the round trips of
// dumps, backups, transfers and exports: every TEXT kind in latin1, cp1251, sjis and gbk
// with characters outside ASCII (in sjis and gbk ones whose second byte is "\"), utf8mb4
// with a four-byte character, _bin collations (which the client library marks binary),
// JSON, strings, ENUM and SET, blobs; VARCHAR, CHAR and TEXT in latin2, cp1250, greek,
// hebrew, cp932 and big5 (characters whose second byte is "\"), euckr, ujis and utf8mb3,
// an ENUM in cp932 and a SET in gbk whose members hold such characters; a row of empty
// values and a row of NULLs. No code page but UTF-8 holds all of it. Beside it, such
// characters in a function's body, a comment and a default; and, asked for, text of the
// sets the server converts one way only (kOneWayColumns).
#include <string>

namespace kvtest {

// Columns of the sets the server converts one way only through UTF-8, each with such
// characters beside a backslash: sjis's lone 0x5C ("C:\dir\", which the server reads as
// U+005C and writes back as 0x815F) beside 0x815F itself, cp932's NEC 0x8790 (back as
// 0x81E0), ujis's 0xA1C0, big5's 0xA15A, eucjpms's 0xADF0, tis620's 0xA0 and 0xDB,
// armscii8's 0xA4 and 0xFF. Their values go in as hexadecimal digits of their own set.
inline const char* const kOneWayColumns =
    ", w_sjis varchar(20) character set sjis, w_cp932 varchar(20) character set cp932, "
    "w_ujis text character set ujis, w_big5 char(10) character set big5, w_eucjpms varchar(20) character set eucjpms, "
    "w_tis620 varchar(10) character set tis620, w_armscii8 tinytext character set armscii8";
inline const char* const kOneWayValues[] = {
    ", _sjis 0x433A5C6469725C815F, _cp932 0x87905C815F, _ujis 0xA1C05C, _big5 0xA15A5C, _eucjpms 0xADF05C, "
    "_tis620 0xA0DB5C, _armscii8 0xA4FF5C",
    ", '', '', '', '', '', '', ''",
    ", null, null, null, null, null, null, null",
};

// Statements that make the table `name` in the current database and fill it; with
// oneWay, also the columns of kOneWayColumns.
inline std::string TextSetsTable(const std::string& name, bool oneWay = false) {
    // é ü ñ ÿ É ß, Ж ж ё Ё, 表 ソ (sjis 95 5C, 83 5C), 乗 俓 (gbk 81 5C, 82 5C), 😀.
    const std::string e = "\xC3\xA9", u = "\xC3\xBC", n = "\xC3\xB1", y = "\xC3\xBF", E = "\xC3\x89", ss = "\xC3\x9F";
    const std::string zh = "\xD0\x96", zhs = "\xD0\xB6", yo = "\xD1\x91", YO = "\xD0\x81";
    const std::string hyo = "\xE8\xA1\xA8", so = "\xE3\x82\xBD", jo = "\xE4\xB9\x97", kei = "\xE4\xBF\x93";
    const std::string smile = "\xF0\x9F\x98\x80";
    // ŁĄŻ ő, Šđ ť „, Ωμέγα, שלום, 表ソフト① (cp932 95 5C, 83 5C; ① only in cp932), 許功蓋
    // (big5 B3 5C, A5 5C, BB 5C), 한글, 日本語ｱ, Ж表é.
    const std::string l2 = "\xC5\x81\xC4\x84\xC5\xBB \xC5\x91", w1250 = "\xC5\xA0\xC4\x91 \xC5\xA5 \xE2\x80\x9E";
    const std::string gr = "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", he = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
    const std::string cj = hyo + so + "\xE3\x83\x95\xE3\x83\x88\xE2\x91\xA0";
    const std::string b5 = "\xE8\xA8\xB1\xE5\x8A\x9F\xE8\x93\x8B", kr = "\xED\x95\x9C\xEA\xB8\x80";
    const std::string uj = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xEF\xBD\xB1", u3 = zh + hyo + e;
    return "set names utf8mb4;\n"
           "create table `" + name + "` (id int primary key, "
           "l text character set latin1, lb tinytext character set latin1 collate latin1_bin, "
           "c mediumtext character set cp1251, s text character set sjis, g longtext character set gbk, "
           "u text character set utf8mb4, ub tinytext character set utf8mb4 collate utf8mb4_bin, j json, "
           "vl varchar(20) character set latin1, vs varchar(20) character set sjis, "
           "vg varchar(20) character set gbk, en enum('a', '" + e + " " + n + "') character set latin1, "
           "st set('x', '" + u + " " + y + "') character set latin1, b blob, vb varbinary(20), "
           "l2 varchar(20) character set latin2, w1250 char(12) character set cp1250, "
           "gr tinytext character set greek, he text character set hebrew, cj varchar(20) character set cp932, "
           "b5 char(10) character set big5, kr varchar(20) character set euckr, uj text character set ujis, "
           "u3 varchar(20) character set utf8mb3, en2 enum('a', '" + hyo + "', '" + so + "') character set cp932, "
           "st2 set('x', '" + jo + "', '" + kei + "') character set gbk" + (oneWay ? kOneWayColumns : "") + ");\n"
           "insert into `" + name + "` values "
           "(1, '" + e + " " + u + " " + n + " " + y + "', '" + E + "''s \\\\', '" + zh + zhs + " " + yo + YO +
           "', '" + hyo + so + "', '" + jo + kei + "', 'Gr" + u + ss + "e " + smile + "', '" + zh + " " + hyo +
           " " + smile + "', '{\"k\": \"" + e + " " + hyo + "\"}', '" + e + "', '" + hyo + "', '" + jo +
           "', '" + e + " " + n + "', 'x," + u + " " + y + "', x'00FF5C27E9', x'5C27C3', '" + l2 + "', '" + w1250 +
           "', '" + gr + "', '" + he + "', '" + cj + "', '" + b5 + "', '" + kr + "', '" + uj + "', '" + u3 + "', '" + so +
           "', '" + jo + "," + kei + "'" + (oneWay ? kOneWayValues[0] : "") + "),\n"
           "(2, '', '', '', '', '', '', '', '[]', '', '', '', 'a', '', '', '', '', '', '', '', '', '', '', '', '', 'a', ''" +
           (oneWay ? kOneWayValues[1] : "") + "),\n"
           "(3, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, "
           "null, null, null, null, null, null, null, null" + (oneWay ? kOneWayValues[2] : "") + ");\n";
}

// Every value of the table as hexadecimal digits, a row a line (oneWay: as made with them).
inline std::string TextSetsHex(const std::string& name, bool oneWay = false) {
    return "select id, hex(l), hex(lb), hex(c), hex(s), hex(g), hex(u), hex(ub), hex(j), hex(vl), hex(vs), "
           "hex(vg), hex(en), hex(st), hex(b), hex(vb), hex(l2), hex(w1250), hex(gr), hex(he), hex(cj), hex(b5), "
           "hex(kr), hex(uj), hex(u3), hex(en2), hex(st2)" +
           std::string(oneWay ? ", hex(w_sjis), hex(w_cp932), hex(w_ujis), hex(w_big5), hex(w_eucjpms), "
                                "hex(w_tis620), hex(w_armscii8)"
                              : "") +
           " from `" + name + "` order by id";
}

// The table's column definitions as hexadecimal digits (an ENUM's and a SET's members
// among them), a column a line.
inline std::string TextSetsColumns(const std::string& name) {
    return "select COLUMN_NAME, hex(COLUMN_TYPE), CHARACTER_SET_NAME, COLLATION_NAME from information_schema.COLUMNS "
           "where TABLE_SCHEMA = database() and TABLE_NAME = '" + name + "' order by ORDINAL_POSITION";
}

// Text of the server's own definitions beside the rows, in the current database: a
// function whose body returns a literal of characters outside latin1 (a four-byte one
// among them), and a table `name` whose comment and a column's default and comment hold
// them (the server keeps no four-byte character there).
inline std::string TextSetsDefinitions(const std::string& name) {
    const std::string zh = "\xE4\xB8\xAD", smile = "\xF0\x9F\x98\x80", e = "\xC3\xA9", cyr = "\xD0\x96";
    return "set names utf8mb4;\n"
           "create function `" + name + " text`() returns varchar(20) character set utf8mb4 deterministic return '" +
           zh + " " + smile + " " + e + "';\n"
           "create table `" + name + "` (id int primary key, v varchar(20) character set utf8mb4 default '" + zh +
           " " + e + "' comment '" + cyr + " " + zh + "') comment '" + cyr + " " + zh + " " + e + "';\n"
           "insert into `" + name + "` (id) values (1);\n";
}

// What the definitions hold, as hexadecimal digits: the function's result and body, the
// default, the comments and the row.
inline std::string TextSetsDefinitionsHex(const std::string& name) {
    const std::string columns = "information_schema.COLUMNS where TABLE_SCHEMA = database() and TABLE_NAME = '" + name + "'";
    return "select hex(`" + name + " text`()), "
           "(select hex(ROUTINE_DEFINITION) from information_schema.ROUTINES where ROUTINE_SCHEMA = database() and "
           "ROUTINE_NAME = '" + name + " text'), "
           "(select hex(COLUMN_DEFAULT) from " + columns + " and COLUMN_NAME = 'v'), "
           "(select hex(COLUMN_COMMENT) from " + columns + " and COLUMN_NAME = 'v'), "
           "(select hex(TABLE_COMMENT) from information_schema.TABLES where TABLE_SCHEMA = database() and "
           "TABLE_NAME = '" + name + "'), hex(v) from `" + name + "`";
}

}  // namespace kvtest
