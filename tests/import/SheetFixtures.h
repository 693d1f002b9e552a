#pragma once
// Sheet files for the spreadsheet import tests: record builders for BIFF and the Lotus
// family, an OLE compound file written through libgsf, small dBase tables built byte by
// byte, and the workbooks and tables the Debian writers (xlwt, python3-dbf) make.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>

#include "tests/support/TestServer.h"

namespace kvsheet {

inline std::string U8(unsigned v) { return std::string(1, static_cast<char>(v & 0xFF)); }
inline std::string U16(unsigned v) { return U8(v) + U8(v >> 8); }
inline std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }
inline std::string F64(double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}
// A record: id, data size, data.
inline std::string Rec(unsigned id, const std::string& data) { return U16(id) + U16(static_cast<unsigned>(data.size())) + data; }

// A BIFF8 workbook stream of one worksheet: globals (BOF, extra records, BOUNDSHEET, EOF),
// then the sheet (BOF, cells, EOF). extraSheets adds further empty worksheets.
inline std::string Biff8Book(const std::string& globals, const std::string& cells, const std::string& name = "S",
                             int extraSheets = 0) {
    const std::string bof = Rec(0x0809, U16(0x0600) + U16(0x0005) + U32(0) + U32(0));
    const std::string sheetBof = Rec(0x0809, U16(0x0600) + U16(0x0010) + U32(0) + U32(0));
    const std::string eof = Rec(0x000A, "");
    auto boundsheet = [&](std::uint32_t pos, const std::string& n) {
        return Rec(0x0085, U32(pos) + U16(0) + U8(static_cast<unsigned>(n.size())) + U8(0) + n);
    };
    size_t globalsSize = bof.size() + globals.size() + eof.size();
    for (int i = 0; i <= extraSheets; ++i) globalsSize += boundsheet(0, i == 0 ? name : "E" + std::to_string(i)).size();
    std::string out = bof + globals;
    std::uint32_t pos = static_cast<std::uint32_t>(globalsSize);
    std::vector<std::string> sheets;
    for (int i = 0; i <= extraSheets; ++i) {
        const std::string body = sheetBof + (i == 0 ? cells : std::string()) + eof;
        out += boundsheet(pos, i == 0 ? name : "E" + std::to_string(i));
        pos += static_cast<std::uint32_t>(body.size());
        sheets.push_back(body);
    }
    out += eof;
    for (const std::string& s : sheets) out += s;
    return out;
}

// An OLE compound file holding one stream.
inline void WriteCompound(const std::string& path, const char* streamName, const std::string& data) {
    GError* error = nullptr;
    GsfOutput* out = gsf_output_stdio_new(path.c_str(), &error);
    ASSERT_NE(out, nullptr);
    GsfOutfile* ole = gsf_outfile_msole_new(out);
    GsfOutput* child = gsf_outfile_new_child(ole, streamName, FALSE);
    ASSERT_TRUE(gsf_output_write(child, data.size(), reinterpret_cast<const guint8*>(data.data())));
    gsf_output_close(child);
    g_object_unref(child);
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    g_object_unref(out);
}

// A dBase III table. fields: name, type, length, decimals; records without the flag.
struct DbfField {
    std::string Name;
    char Type;
    int Length;
    int Decimals;
};
inline std::string Dbf(const std::vector<DbfField>& fields, const std::vector<std::string>& records,
                       const std::vector<bool>& deleted = {}, int extraHeader = 0, unsigned languageDriver = 0x03) {
    int recordLength = 1;
    for (const DbfField& f : fields) recordLength += f.Length;
    const unsigned headerLength = static_cast<unsigned>(32 + 32 * fields.size() + 1 + extraHeader);
    std::string h = U8(0x03) + U8(124) + U8(1) + U8(1) + U32(static_cast<std::uint32_t>(records.size())) +
                    U16(headerLength) + U16(static_cast<unsigned>(recordLength)) + std::string(17, '\0') +
                    U8(languageDriver) + std::string(2, '\0');
    for (const DbfField& f : fields) {
        std::string d = f.Name.substr(0, 11);
        d.resize(11, '\0');
        d += f.Type;
        d += std::string(4, '\0') + U8(static_cast<unsigned>(f.Length)) + U8(static_cast<unsigned>(f.Decimals)) +
             std::string(14, '\0');
        h += d;
    }
    h += '\r';
    h += std::string(static_cast<size_t>(extraHeader), '\0');
    for (size_t i = 0; i < records.size(); ++i) {
        std::string r = records[i];
        r.resize(static_cast<size_t>(recordLength - 1), ' ');
        h += (i < deleted.size() && deleted[i] ? "*" : " ") + r;
    }
    return h + '\x1A';
}

// A Lotus 1-2-3 or Quattro Pro worksheet as the export writer lays it out: RANGE, then per
// row a whole number, a number and a label.
inline std::string LotusSheet(bool quattro, unsigned rows) {
    std::string s = Rec(0x0000, U16(quattro ? 0x5120 : 0x0404)) + Rec(0x0006, U16(0) + U16(0) + U16(2) + U16(rows - 1));
    for (unsigned row = 0; row < rows; ++row) {
        const auto at = [&](unsigned col) { return U8(quattro ? 0 : 0xF1) + U16(col) + U16(row); };
        const std::string label = "name " + std::to_string(row);
        s += Rec(0x000D, at(0) + U16(row)) + Rec(0x000E, at(1) + F64(row + 0.5)) +
             Rec(0x000F, at(2) + "'" + (quattro ? U8(static_cast<unsigned>(label.size())) + label : label + std::string(1, '\0')));
    }
    return s + Rec(0x0001, "");
}

// The workbooks and tables of the Debian writers, made once per test program.
class WriterFiles {
public:
    static const WriterFiles& Get() {
        static WriterFiles f;
        return f;
    }
    std::string Path(const std::string& name) const { return dir_.File(name); }

private:
    WriterFiles() {
        const std::string src = std::string(KV_SOURCE_DIR) + "/tests/fixtures/import/";
        std::string out;
        ok_ = kvtest::Run("/usr/bin/python3 " + src + "make_workbooks.py " + dir_.Path() + " && /usr/bin/python3 " + src +
                              "make_tables.py " + dir_.Path(),
                          &out) == 0;
        EXPECT_TRUE(ok_) << out;
    }
    kvtest::TempDir dir_;
    bool ok_ = false;
};

// The Debian writer's workbook of rows × 10 cells (make_workbooks.py: even columns numbers
// r * 10 + c + 0.5, odd ones texts "t<r>_<c>") written to dir/rows.xls, and its bytes.
inline std::string RowsWorkbook(const std::string& dir, int rows) {
    std::string made;
    EXPECT_EQ(kvtest::Run("/usr/bin/python3 " + kvtest::SourceDir() + "/tests/fixtures/import/make_workbooks.py " + dir +
                              " " + std::to_string(rows),
                          &made),
              0)
        << made;
    return kvtest::ReadAll(dir + "/rows.xls");
}

// Damage found only when a walk has read the whole sheet: the last row's number in column
// I moved onto column G of the same row (two cells at one address); with longer, the last
// row's shared string in column J claiming 0xFFFF bytes instead. Empty when the workbook
// has no such cell.
inline std::string DamagedNearItsEnd(const std::string& good, unsigned lastRow, bool longer = false) {
    const std::string head = longer ? U16(0x00FD) + U16(10) + U16(lastRow) + U16(9) : U16(0x027E) + U16(10) + U16(lastRow) + U16(8);
    const size_t at = good.find(head);
    if (at == std::string::npos) return std::string();
    std::string bad = good;
    if (longer) bad[at + 2] = bad[at + 3] = '\xFF';
    else bad[at + 6] = 6;
    return bad;
}

}  // namespace kvsheet
