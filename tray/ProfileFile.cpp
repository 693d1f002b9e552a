/*
 * Reads and writes ini-style key/value files through TOptionFile, treating each section as a group
 * and each key as an option name, so keys match with case and "-"/"_" ignored and other lines keep
 * their text. Each call loads the file again from path_, so nothing is held between calls and the
 * next read sees any write made in between. ReadTextLines and WriteTextLines handle plain lines
 * without that parsing.
 */
#include "tray/ProfileFile.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cctype>

#include "platform/Exception.h"
#include "tray/OptionFile.h"

namespace brenwick {

std::string TrimLine(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

namespace {

std::string LowerTrim(const std::string& s) {
    std::string t = TrimLine(s);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

// A read failure is not passed on; the result is then an empty file, so readers return their
// defaults.
TOptionFile Load(const std::string& path) {
    TOptionFile f;
    f.Load(path);
    return f;
}

// Lines of the sections named section (case aside).
TOptionFile::TGroupFilter In(const std::string& section) {
    // The section name is lowered and trimmed once; parsed groups already are, so "[ Options ]"
    // matches "Options".
    return [s = LowerTrim(section)](const std::string& group) { return group == s; };
}

}  // namespace

// An unreadable file gives no lines; a "\r" at each line end is dropped, and a final "\n" adds no
// empty line.
std::vector<std::string> ReadTextLines(const std::string& path) {
    std::vector<std::string> lines;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return lines;
    const QByteArray all = f.readAll();
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype nl = all.indexOf('\n', start);
        if (nl < 0) nl = all.size();
        std::string line(all.constData() + start, static_cast<size_t>(nl - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    return lines;
}

void WriteTextLines(const std::string& path, const std::vector<std::string>& lines) {
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly))
        throw EWriteError("Cannot write " + path + ": " + f.errorString().toStdString());
    for (const std::string& l : lines) {
        f.write(l.data(), static_cast<qint64>(l.size()));
        // Every line, the last included, is written with "\n", whatever ending the file had
        // before.
        f.write("\n", 1);
    }
    if (!f.commit()) throw EWriteError("Cannot write " + path + ": " + f.errorString().toStdString());
}

std::string TProfileFile::ReadString(const std::string& section, const std::string& key,
                                     const std::string& def) const {
    const TOptionFile f = Load(path_);
    const auto at = f.Find(key, In(section));
    // Unlike TOptionFile::Value, the first matching key in the section is used, not the last.
    return at.empty() ? def : f.Lines()[at.front()].Value;
}

bool TProfileFile::KeyExists(const std::string& section, const std::string& key) const {
    return !Load(path_).Find(key, In(section)).empty();
}

std::vector<std::string> TProfileFile::KeyNames(const std::string& section) const {
    std::vector<std::string> names;
    const TOptionFile f = Load(path_);
    const auto in = In(section);
    for (const auto& l : f.Lines())
        if (l.Kind == TOptionFile::TKind::Option && in(l.Group)) names.push_back(l.Key);
    return names;
}

bool TProfileFile::SectionExists(const std::string& section) const {
    return Load(path_).EndOfSection(In(section), false) != std::string::npos;
}

void TProfileFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    TOptionFile f = Load(path_);
    const auto in = In(section);
    if (const auto at = f.Find(key, in); !at.empty()) {
        // An existing key keeps its place and spacing; when the value is unchanged nothing is
        // written.
        f.SetValue(at.front(), value);
        if (!f.Modified()) return;
    } else if (const size_t end = f.EndOfSection(in, false); end != std::string::npos) {
        f.Insert(end, TOptionFile::Entry(key, value));
    } else {
        // With no such section, a new one is appended after a blank separator line.
        if (!f.Lines().empty() && f.Lines().back().Kind != TOptionFile::TKind::Blank) f.Insert(f.Lines().size(), {});
        f.Insert(f.Lines().size(), "[" + section + "]");
        f.Insert(f.Lines().size(), TOptionFile::Entry(key, value));
    }
    f.Save();
}

void TProfileFile::DeleteKey(const std::string& section, const std::string& key) {
    TOptionFile f = Load(path_);
    const auto at = f.Find(key, In(section));
    if (at.empty()) return;
    // Only the first matching line is removed; later duplicates stay.
    f.Remove(at.front());
    f.Save();
}

}  // namespace brenwick
