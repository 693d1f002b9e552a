#include "tray/ProfileFile.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cctype>

#include "platform/Exception.h"

namespace brenwick {

std::string TrimLine(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

namespace {

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The section name of a header line, or false.
bool Header(const std::string& line, std::string* name) {
    const std::string t = TrimLine(line);
    if (t.size() < 2 || t[0] != '[') return false;
    const auto close = t.find(']');
    if (close == std::string::npos) return false;
    *name = TrimLine(t.substr(1, close - 1));
    return true;
}

struct KeyLine {
    bool isKey = false;
    std::string key, value;
};

KeyLine ParseKey(const std::string& line) {
    KeyLine k;
    const std::string t = TrimLine(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') return k;
    const auto eq = t.find('=');
    k.isKey = true;
    k.key = TrimLine(t.substr(0, eq));
    if (eq != std::string::npos) {
        k.value = TrimLine(t.substr(eq + 1));
        if (k.value.size() >= 2 && (k.value.front() == '"' || k.value.front() == '\'') &&
            k.value.back() == k.value.front())
            k.value = k.value.substr(1, k.value.size() - 2);
    }
    return k;
}

// [first, end) lines of the body of the first matching section; first is npos
// when there is none.
std::pair<size_t, size_t> FindSection(const std::vector<std::string>& lines, const std::string& section) {
    size_t i = 0;
    std::string name;
    for (; i < lines.size(); ++i)
        if (Header(lines[i], &name) && SameName(name, section)) break;
    if (i == lines.size()) return {std::string::npos, lines.size()};
    size_t e = i + 1;
    while (e < lines.size() && !Header(lines[e], &name)) ++e;
    return {i + 1, e};
}

// Index of the first line of key in section, or npos.
size_t FindKey(const std::vector<std::string>& lines, const std::string& section, const std::string& key) {
    const auto [b, e] = FindSection(lines, section);
    if (b == std::string::npos) return std::string::npos;
    for (size_t i = b; i < e; ++i) {
        const KeyLine k = ParseKey(lines[i]);
        if (k.isKey && SameName(k.key, key)) return i;
    }
    return std::string::npos;
}

}  // namespace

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
        f.write("\n", 1);
    }
    if (!f.commit()) throw EWriteError("Cannot write " + path + ": " + f.errorString().toStdString());
}

std::string TProfileFile::ReadString(const std::string& section, const std::string& key,
                                     const std::string& def) const {
    const auto lines = ReadTextLines(path_);
    const size_t i = FindKey(lines, section, key);
    return i == std::string::npos ? def : ParseKey(lines[i]).value;
}

bool TProfileFile::KeyExists(const std::string& section, const std::string& key) const {
    return FindKey(ReadTextLines(path_), section, key) != std::string::npos;
}

std::vector<std::string> TProfileFile::KeyNames(const std::string& section) const {
    std::vector<std::string> names;
    const auto lines = ReadTextLines(path_);
    const auto [b, e] = FindSection(lines, section);
    if (b == std::string::npos) return names;
    for (size_t i = b; i < e; ++i)
        if (const KeyLine k = ParseKey(lines[i]); k.isKey) names.push_back(k.key);
    return names;
}

bool TProfileFile::SectionExists(const std::string& section) const {
    return FindSection(ReadTextLines(path_), section).first != std::string::npos;
}

void TProfileFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    auto lines = ReadTextLines(path_);
    const std::string entry = key + "=" + value;
    if (const size_t i = FindKey(lines, section, key); i != std::string::npos) {
        lines[i] = entry;
    } else if (const auto [b, e] = FindSection(lines, section); b != std::string::npos) {
        size_t at = e;
        while (at > b && TrimLine(lines[at - 1]).empty()) --at;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    } else {
        if (!lines.empty() && !TrimLine(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    }
    WriteTextLines(path_, lines);
}

void TProfileFile::DeleteKey(const std::string& section, const std::string& key) {
    auto lines = ReadTextLines(path_);
    const size_t i = FindKey(lines, section, key);
    if (i == std::string::npos) return;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    WriteTextLines(path_, lines);
}

}  // namespace brenwick
