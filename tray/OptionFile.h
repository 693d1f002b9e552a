#pragma once
// The text of a server option file, line by line, for edits that leave every
// line nobody changed byte for byte as it was: indentation, inline comments,
// quoting, line ends and the final newline all stay. Option names match as the
// server matches them: whole names, case aside, "-" and "_" as one.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace brenwick {

// The groups the server reads its own options from.
bool IsServerGroup(const std::string& group);
// Lower case, "_" for "-".
std::string OptionName(const std::string& name);

class TOptionFile {
public:
    enum class TKind { Blank, Comment, Header, Directive, Option };
    struct TLine {
        std::string Text;   // as in the file, without "\n" (a "\r" stays)
        TKind Kind = TKind::Blank;
        std::string Group;  // lower case, trimmed; the group the line is in (a header: its own)
        std::string Key;    // an option's name as written
        std::string Name;   // OptionName of Key
        std::string Value;  // the value as the server reads it (quotes and comment removed)
        bool HasValue = false;      // "name=..." rather than a bare "name"
        size_t ValueBegin = 0, ValueEnd = 0;  // where the written value sits in Text
        bool Edited = false;        // set, changed or added since the file was read
    };

    // The longest line the server's option reader takes whole, line end aside: it
    // reads a longer one in pieces of this size and takes each piece for a line of its
    // own (so a value's tail becomes an option of its own).
    static constexpr size_t MaxLineBytes = 4094;

    // Reads path; a missing file is an empty one. False (with the reason) when it
    // exists but cannot be read.
    bool Load(const std::string& path, std::string* error = nullptr);
    void Parse(const std::string& text);
    std::string Text() const;
    const std::string& Path() const { return path_; }
    const std::vector<TLine>& Lines() const { return lines_; }
    bool Modified() const { return modified_; }
    // Writes the text back (only when modified) through a temporary file renamed
    // over the file; a symlink's target is replaced and the mode kept. Raises
    // EWriteError, writing nothing, when an edited line is longer than MaxLineBytes.
    void Save();

    using TGroupFilter = std::function<bool(const std::string& group)>;
    static bool ServerGroups(const std::string& group) { return IsServerGroup(group); }
    // Indexes of the option lines named name in the groups the filter accepts.
    std::vector<size_t> Find(const std::string& name, const TGroupFilter& groups = ServerGroups) const;
    // The line the server takes the option from (the last one), or npos.
    size_t Effective(const std::string& name, const TGroupFilter& groups = ServerGroups) const;
    std::string Value(const std::string& name, const std::string& def = {}) const;
    // True / false for a switch turned on / off ("skip-", "disable-", "enable-",
    // "loose-" and values ON/OFF/1/0/TRUE/FALSE as the server reads them);
    // def when the file does not set it.
    bool Switch(const std::string& name, bool def) const;

    // Edits. Each keeps the rest of the line: indentation, spacing, comment.
    void SetValue(size_t line, const std::string& value);
    void SetLine(size_t line, const std::string& text);
    void Remove(size_t line);
    void Insert(size_t before, const std::string& text);
    // Sets the effective line's value, or adds name=value to the last server group
    // (a new [mysqld] at the end when there is none).
    void Set(const std::string& name, const std::string& value);
    // Removes every line of the option in the server groups.
    void RemoveAll(const std::string& name);
    // Adds a line at the end of the last server group: it wins over every earlier one.
    void Append(const std::string& text);
    // Where a line added to the group section goes: after its last non-blank
    // line; npos when the file has no such section.
    size_t EndOfSection(const TGroupFilter& groups, bool last) const;

    // name=value as written into a file: quoted when the value would not read back.
    static std::string Entry(const std::string& name, const std::string& value);
    static std::string QuoteValue(const std::string& value);

private:
    TLine ParseLine(const std::string& text, const std::string& group) const;
    void Reparse();

    std::string path_;
    std::vector<TLine> lines_;
    std::string eol_ = "\n";    // "\r\n" when the file's lines end so
    bool finalNewline_ = true;  // the text ends with a line end
    bool modified_ = false;
};

}  // namespace brenwick
