#pragma once
// Key=value entries under [section] headers of a text file such as the server's
// option file. Section and key names match without regard to case, and key
// names as whole names with "-" and "_" as one; a value ends at an inline "#"
// comment. A write replaces the value of the first matching key line in place
// (indentation, spacing and comment stay), or adds the key after the last
// non-blank line of the section, or a new section at the end; every other line
// stays byte for byte. Nothing is cached: each call reads the file.
#include <string>
#include <vector>

namespace brenwick {

// The lines of a text file without their line ends; a missing or unreadable file
// gives none.
std::vector<std::string> ReadTextLines(const std::string& path);
// The line without the blanks and control characters at either end.
std::string TrimLine(const std::string& s);
// Writes the lines ("\n" after each) through a temporary file renamed over the
// file; a symlink's target is replaced and the file's mode kept. Raises
// EWriteError when the file cannot be written.
void WriteTextLines(const std::string& path, const std::vector<std::string>& lines);

class TProfileFile {
public:
    explicit TProfileFile(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

    // The first value of key in section (surrounding quotes removed), else def.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def = {}) const;
    bool KeyExists(const std::string& section, const std::string& key) const;
    // Keys of the first matching section, in file order; a bare line such as
    // skip-innodb is a key with an empty value. Lines starting "#" or ";" are comments.
    std::vector<std::string> KeyNames(const std::string& section) const;
    bool SectionExists(const std::string& section) const;

    // Raise EWriteError when the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Removes the first matching key line; a missing key leaves the file untouched.
    void DeleteKey(const std::string& section, const std::string& key);
    // Nothing is cached; kept so callers can say where a rewrite must see the file.
    void Flush() {}

private:
    std::string path_;
};

}  // namespace brenwick
