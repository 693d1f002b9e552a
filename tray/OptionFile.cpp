/*
 * Parses an option file into one TLine per text line and keeps each line's original text, so
 * Text() rebuilds the file byte for byte and only lines touched by SetLine, SetValue or Insert
 * change. Every edit rewrites a line's Text and then calls Reparse, which re-derives kind, group,
 * key and value for all lines in order, because a changed or added header moves the group of every
 * line after it. Lookups go by OptionName and a group filter, with the last matching line as the
 * effective one. Save refuses to write when an edited line exceeds MaxLineBytes, then writes
 * through QSaveFile.
 */
#include "tray/OptionFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cctype>

#include "platform/Exception.h"

namespace brenwick {

namespace {

// Option files are small; anything larger is not one.
constexpr qint64 MaxOptionFileSize = 4 * 1024 * 1024;

// Any byte up to space counts as blank, so tabs, "\r" and other control bytes are trimmed too; the
// unsigned cast keeps bytes above 127 from counting as blank.
bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && Blank(s[b])) ++b;
    while (e > b && Blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Where an inline comment starts: the first "#" outside quotes, as the server
// reads it; the text's end when there is none.
size_t CommentStart(const std::string& t, size_t from) {
    // quote holds the open quote character, and escape is set only right after an unescaped
    // backslash inside quotes: in "a='x\'#y' # c" the first "#" is inside quotes and the comment
    // starts at the second.
    char quote = 0;
    bool escape = false;
    for (size_t i = from; i < t.size(); ++i) {
        const char c = t[i];
        if ((c == '\'' || c == '"') && !escape) {
            if (!quote) quote = c;
            else if (quote == c) quote = 0;
        }
        if (!quote && c == '#') return i;
        // Outside quotes a backslash escapes nothing; a doubled backslash clears the flag again,
        // so in "'a\\'" the last quote still closes.
        escape = quote && c == '\\' && !escape;
    }
    return t.size();
}

std::string Unescape(const std::string& raw) {
    std::string v = raw;
    // Only a value that opens and closes with the same quote loses its quotes; "'a" stays as
    // written.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A lone backslash at the very end is kept as it is.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char n = v[++i];
        switch (n) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 's': out += ' '; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case '\\': out += '\\'; break;
        // Unknown escapes keep their backslash, so "\d" stays two characters.
        default:
            out += '\\';
            out += n;
        }
    }
    return out;
}

}  // namespace

bool IsServerGroup(const std::string& group) {
    const std::string g = Lower(group);
    return g == "mysqld" || g == "server" || g == "mariadb" || g == "mariadbd";
}

std::string OptionName(const std::string& name) {
    // Example: " Skip-Grant " becomes "skip_grant".
    std::string n = Lower(Trim(name));
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

// A blank-only line stays Blank and keeps the group it is in; the first non-blank character
// chooses the kind: "#" or ";" comment, "[" header, "!" directive, anything else an option.
TOptionFile::TLine TOptionFile::ParseLine(const std::string& text, const std::string& group) const {
    TLine l;
    l.Text = text;
    l.Group = group;
    size_t b = 0;
    while (b < text.size() && Blank(text[b])) ++b;
    if (b == text.size()) return l;
    const char c = text[b];
    if (c == '#' || c == ';') {
        l.Kind = TKind::Comment;
    } else if (c == '[') {
        l.Kind = TKind::Header;
        const size_t close = text.find(']', b);
        // A header without "]" takes the rest of the line as its name.
        l.Group = Lower(Trim(text.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1)));
    } else if (c == '!') {
        l.Kind = TKind::Directive;
    } else {
        l.Kind = TKind::Option;
        // The option part ends where an inline comment starts, trailing blanks removed; an "="
        // after that point belongs to the comment, so "skip-x # a=b" is a bare name.
        size_t end = CommentStart(text, b);
        while (end > b && Blank(text[end - 1])) --end;
        const size_t eq = text.find('=', b);
        if (eq == std::string::npos || eq >= end) {
            l.Key = text.substr(b, end - b);
            l.Name = OptionName(l.Key);
            // A bare option's value position is its end, where SetValue inserts "=value".
            l.ValueBegin = l.ValueEnd = end;
        } else {
            size_t nameEnd = eq;
            while (nameEnd > b && Blank(text[nameEnd - 1])) --nameEnd;
            l.Key = text.substr(b, nameEnd - b);
            l.Name = OptionName(l.Key);
            size_t vb = eq + 1;
            while (vb < end && Blank(text[vb])) ++vb;
            l.HasValue = true;
            // ValueBegin and ValueEnd cover the value as written, quotes included, so SetValue
            // replaces exactly that span and leaves spacing and comment alone.
            l.ValueBegin = vb;
            l.ValueEnd = end;
            l.Value = Unescape(text.substr(vb, end - vb));
        }
    }
    return l;
}

// The group carries from each header to the lines below it; Edited is saved and restored because
// ParseLine builds a fresh TLine.
void TOptionFile::Reparse() {
    std::string group;
    for (TLine& l : lines_) {
        const bool edited = l.Edited;
        l = ParseLine(l.Text, group);
        l.Edited = edited;
        if (l.Kind == TKind::Header) group = l.Group;
    }
}

void TOptionFile::Parse(const std::string& text) {
    lines_.clear();
    size_t start = 0;
    // Splitting on "\n" leaves any "\r" in the line text; "a\nb\n" gives two lines with
    // finalNewline_ true, "a\nb" the same two lines with it false.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        TLine l;
        l.Text = text.substr(start, nl - start);
        lines_.push_back(std::move(l));
        start = nl + 1;
    }
    finalNewline_ = text.empty() || text.back() == '\n';
    // The line-end style is taken from the first line only.
    eol_ = !lines_.empty() && !lines_[0].Text.empty() && lines_[0].Text.back() == '\r' ? "\r\n" : "\n";
    modified_ = false;
    Reparse();
}

bool TOptionFile::Load(const std::string& path, std::string* error) {
    path_ = path;
    const QString file = QString::fromStdString(path);
    const QFileInfo fi(file);
    // A missing file loads as empty and succeeds, so a later Save creates it.
    if (!fi.exists()) {
        Parse({});
        return true;
    }
    auto fail = [&](const std::string& why) {
        Parse({});
        if (error) *error = "Cannot read " + path + ": " + why;
        return false;
    };
    if (!fi.isFile()) return fail("not a regular file");
    if (fi.size() > MaxOptionFileSize) return fail("larger than an option file can be");
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return fail(f.errorString().toStdString());
    // Reading one byte past the limit catches a file that grew after the size check.
    const QByteArray all = f.read(MaxOptionFileSize + 1);
    if (all.size() > MaxOptionFileSize) return fail("larger than an option file can be");
    Parse(all.toStdString());
    return true;
}

std::string TOptionFile::Text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].Text;
        if (i + 1 < lines_.size() || finalNewline_) out += '\n';
    }
    return out;
}

void TOptionFile::Save() {
    // An unmodified file is never rewritten.
    if (!modified_) return;
    // Lines nobody edited stay as they are, however long.
    for (const TLine& l : lines_) {
        if (!l.Edited) continue;
        size_t bytes = l.Text.size();
        // A "\r" kept in the text does not count toward the limit.
        if (bytes > 0 && l.Text.back() == '\r') --bytes;
        if (bytes <= MaxLineBytes) continue;
        const std::string what = l.Kind == TKind::Option ? "The value of " + l.Key + " is too long"
                                                         : "A line would be too long";
        throw EWriteError(what + ": the server reads lines of at most " + std::to_string(MaxLineBytes) +
                          " bytes from " + path_ + ", and this one would have " + std::to_string(bytes) +
                          ". Nothing was saved.");
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile f(QString::fromStdString(path_));
    if (!f.open(QIODevice::WriteOnly))
        throw EWriteError("Cannot write " + path_ + ": " + f.errorString().toStdString());
    const std::string text = Text();
    f.write(text.data(), static_cast<qint64>(text.size()));
    if (!f.commit()) throw EWriteError("Cannot write " + path_ + ": " + f.errorString().toStdString());
    modified_ = false;
}

std::vector<size_t> TOptionFile::Find(const std::string& name, const TGroupFilter& groups) const {
    const std::string n = OptionName(name);
    std::vector<size_t> out;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].Kind == TKind::Option && lines_[i].Name == n && groups(lines_[i].Group)) out.push_back(i);
    return out;
}

size_t TOptionFile::Effective(const std::string& name, const TGroupFilter& groups) const {
    const auto all = Find(name, groups);
    // The last match is returned, so with two port lines in server groups the second one's index
    // comes back.
    return all.empty() ? std::string::npos : all.back();
}

std::string TOptionFile::Value(const std::string& name, const std::string& def) const {
    const size_t i = Effective(name);
    return i == std::string::npos ? def : lines_[i].Value;
}

// Lines are walked in order and each one naming the switch overrides the state so far: "skip-x"
// then "x=1" yields true. A bare name, or any value other than the four off words, turns it on.
bool TOptionFile::Switch(const std::string& name, bool def) const {
    const std::string n = OptionName(name);
    bool on = def;
    for (const TLine& l : lines_) {
        if (l.Kind != TKind::Option || !IsServerGroup(l.Group)) continue;
        std::string ln = l.Name;
        // A "loose_" prefix is dropped before comparing, so "loose-skip-x" counts as "skip_x".
        if (ln.rfind("loose_", 0) == 0) ln = ln.substr(6);
        if (ln == n) {
            const std::string v = Lower(l.Value);
            on = !(l.HasValue && (v == "0" || v == "off" || v == "false" || v == "no"));
        } else if (ln == "skip_" + n || ln == "disable_" + n) {
            on = false;
        } else if (ln == "enable_" + n) {
            on = true;
        }
    }
    return on;
}

void TOptionFile::SetLine(size_t line, const std::string& text) {
    std::string t = text;
    // New text takes the file's "\r\n" style unless it already ends in "\r".
    if (eol_ == "\r\n" && (t.empty() || t.back() != '\r')) t += '\r';
    lines_.at(line).Text = t;
    lines_.at(line).Edited = true;
    modified_ = true;
    Reparse();
}

void TOptionFile::SetValue(size_t line, const std::string& value) {
    TLine& l = lines_.at(line);
    if (l.Kind != TKind::Option) return;
    std::string t = l.Text;
    // The written value is replaced whole by its quoted form; a bare name gets "=value" at its
    // end, before blanks and comment: "skip-x  # c" becomes "skip-x=1  # c".
    if (l.HasValue) t.replace(l.ValueBegin, l.ValueEnd - l.ValueBegin, QuoteValue(value));
    else t.insert(l.ValueEnd, "=" + QuoteValue(value));
    // Setting the same written value leaves the file unmodified.
    if (t == l.Text) return;
    l.Text = t;
    l.Edited = true;
    modified_ = true;
    Reparse();
}

void TOptionFile::Remove(size_t line) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
    modified_ = true;
    Reparse();
}

void TOptionFile::Insert(size_t before, const std::string& text) {
    TLine l;
    l.Text = eol_ == "\r\n" ? text + "\r" : text;
    l.Edited = true;
    // A last line without its line end gets one before anything follows it.
    if (before >= lines_.size()) {
        before = lines_.size();
        finalNewline_ = true;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(before), std::move(l));
    modified_ = true;
    Reparse();
}

// last false uses the first matching header, last true the final one; the section runs to the next
// header, less trailing blank lines. Example: header at 0, option at 1, blank at 2, header at 3
// gives 2.
size_t TOptionFile::EndOfSection(const TGroupFilter& groups, bool last) const {
    size_t header = std::string::npos;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].Kind != TKind::Header || !groups(lines_[i].Group)) continue;
        header = i;
        if (!last) break;
    }
    if (header == std::string::npos) return header;
    size_t end = header + 1;
    while (end < lines_.size() && lines_[end].Kind != TKind::Header) ++end;
    while (end > header + 1 && lines_[end - 1].Kind == TKind::Blank) --end;
    return end;
}

void TOptionFile::Append(const std::string& text) {
    const size_t at = EndOfSection(ServerGroups, true);
    if (at != std::string::npos) {
        Insert(at, text);
        return;
    }
    // A blank line separates the new [mysqld] header from existing content.
    if (!lines_.empty() && lines_.back().Kind != TKind::Blank) Insert(lines_.size(), {});
    Insert(lines_.size(), "[mysqld]");
    Insert(lines_.size(), text);
}

void TOptionFile::Set(const std::string& name, const std::string& value) {
    const size_t i = Effective(name);
    if (i != std::string::npos) SetValue(i, value);
    else Append(Entry(name, value));
}

void TOptionFile::RemoveAll(const std::string& name) {
    // Removing from the highest index down keeps the remaining indexes valid.
    for (auto all = Find(name); !all.empty(); all.pop_back()) Remove(all.back());
}

std::string TOptionFile::QuoteValue(const std::string& value) {
    // An empty value counts as plain and is written bare; leading or trailing blanks, "#", quotes,
    // backslash or a line end force double quotes, so C:\x becomes "C:\\x".
    bool plain = !value.empty() ? !Blank(value.front()) && !Blank(value.back()) : true;
    for (char c : value)
        if (c == '#' || c == '"' || c == '\'' || c == '\\' || c == '\n' || c == '\r') plain = false;
    if (plain) return value;
    std::string q = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') q += '\\';
        if (c == '\n') { q += "\\n"; continue; }
        if (c == '\r') { q += "\\r"; continue; }
        q += c;
    }
    return q + "\"";
}

std::string TOptionFile::Entry(const std::string& name, const std::string& value) {
    return name + "=" + QuoteValue(value);
}

}  // namespace brenwick
