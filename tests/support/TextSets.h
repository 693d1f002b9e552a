#pragma once
// A table of text in several character sets beside binary bytes, for the round trips of
// dumps, backups and transfers: every TEXT kind in latin1, cp1251, sjis and gbk with
// characters outside ASCII (in sjis and gbk ones whose second byte is "\"), utf8mb4 with a
// four-byte character, _bin collations (which the client library marks binary), JSON,
// strings, ENUM and SET, blobs; a row of empty values and a row of NULLs.
#include <string>

namespace kvtest {

// Statements that make the table `name` in the current database and fill it.
inline std::string TextSetsTable(const std::string& name) {
    // é ü ñ ÿ É ß, Ж ж ё Ё, 表 ソ (sjis 95 5C, 83 5C), 乗 俓 (gbk 81 5C, 82 5C), 😀.
    const std::string e = "\xC3\xA9", u = "\xC3\xBC", n = "\xC3\xB1", y = "\xC3\xBF", E = "\xC3\x89", ss = "\xC3\x9F";
    const std::string zh = "\xD0\x96", zhs = "\xD0\xB6", yo = "\xD1\x91", YO = "\xD0\x81";
    const std::string hyo = "\xE8\xA1\xA8", so = "\xE3\x82\xBD", jo = "\xE4\xB9\x97", kei = "\xE4\xBF\x93";
    const std::string smile = "\xF0\x9F\x98\x80";
    return "set names utf8mb4;\n"
           "create table `" + name + "` (id int primary key, "
           "l text character set latin1, lb tinytext character set latin1 collate latin1_bin, "
           "c mediumtext character set cp1251, s text character set sjis, g longtext character set gbk, "
           "u text character set utf8mb4, ub tinytext character set utf8mb4 collate utf8mb4_bin, j json, "
           "vl varchar(20) character set latin1, vs varchar(20) character set sjis, "
           "vg varchar(20) character set gbk, en enum('a', '" + e + " " + n + "') character set latin1, "
           "st set('x', '" + u + " " + y + "') character set latin1, b blob, vb varbinary(20));\n"
           "insert into `" + name + "` values "
           "(1, '" + e + " " + u + " " + n + " " + y + "', '" + E + "''s \\\\', '" + zh + zhs + " " + yo + YO +
           "', '" + hyo + so + "', '" + jo + kei + "', 'Gr" + u + ss + "e " + smile + "', '" + zh + " " + hyo +
           " " + smile + "', '{\"k\": \"" + e + " " + hyo + "\"}', '" + e + "', '" + hyo + "', '" + jo +
           "', '" + e + " " + n + "', 'x," + u + " " + y + "', x'00FF5C27E9', x'5C27C3'),\n"
           "(2, '', '', '', '', '', '', '', '[]', '', '', '', 'a', '', '', ''),\n"
           "(3, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null);\n";
}

// Every value of the table as hexadecimal digits, a row a line.
inline std::string TextSetsHex(const std::string& name) {
    return "select id, hex(l), hex(lb), hex(c), hex(s), hex(g), hex(u), hex(ub), hex(j), hex(vl), hex(vs), "
           "hex(vg), hex(en), hex(st), hex(b), hex(vb) from `" + name + "` order by id";
}

}  // namespace kvtest
