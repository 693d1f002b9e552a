// The XML reader on a record of many distinct elements, timed:
//   bench_xml make N FILE    writes one RECORD of N distinct child elements to FILE
//   bench_xml blob BYTES FILE  writes, as the export does, one RECORD whose blob holds
//                            BYTES bytes in Base64 (the field list declares it)
//   bench_xml read FILE      reads the document's records and looks up every element
//                            by name, as an import of every column does
// Prints "seconds=S elements=N" (read).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QCoreApplication>

#include "export/Base64.h"
#include "import/ImportFromXML.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) {
        const long n = std::atol(argv[2]);
        std::ofstream out(argv[3], std::ios::binary);
        out << "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<RECORDS>\r\n<RECORD>";
        for (long i = 0; i < n; ++i) out << "<F" << i << ">" << i << "</F" << i << ">";
        out << "</RECORD>\r\n</RECORDS>\r\n";
        return out ? 0 : 1;
    }
    if (mode == "blob" && argc == 4) {
        std::string bytes(static_cast<size_t>(std::atol(argv[2])), '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        std::ofstream out(argv[3], std::ios::binary);
        out << "<?xml version=\"1.0\" standalone=\"yes\"?>  \r\n<RECORDS>\r\n<METADATA><FIELDS><FIELD attrname=\"id\" "
               "fieldtype=\"i4\"/><FIELD attrname=\"b\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/></FIELDS></METADATA>\r\n"
               "<RECORD>\r\n      <id>1</id>\r\n      <b><![CDATA["
            << Base64Encode(bytes) << "]]></b>\r\n</RECORD>\r\n</RECORDS>\r\n";
        return out ? 0 : 1;
    }
    if (mode == "read" && argc == 3) {
        const auto start = std::chrono::steady_clock::now();
        TXMLRecordReader reader;
        reader.Open(QString::fromLocal8Bit(argv[2]), 1 << 20);
        TXMLRecord record;
        long found = 0;
        while (reader.Next(record))
            for (const QString& name : reader.Names())
                if (XMLElementValue(name, record).isValid()) ++found;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("seconds=%.3f elements=%ld\n", seconds, found);
        return found > 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: bench_xml make N FILE | bench_xml blob BYTES FILE | bench_xml read FILE\n");
    return 2;
}
