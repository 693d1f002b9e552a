#include "client/JoinedStatements.h"

namespace {

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The statement starts with the word (any case) and a blank after it.
bool StartsWithWord(std::string_view s, std::string_view word) {
    if (s.size() <= word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((s[i] | 0x20) != word[i]) return false;
    return !IsWordChar(s[word.size()]) && s[word.size()] != '`' && s[word.size()] != '\'';
}

// Moves i (at an opening quote) past the quoted run's closing quote; false for a run
// that does not end or holds a byte that is not ASCII or is NUL.
bool SkipQuoted(std::string_view s, std::size_t& i, bool escapes) {
    const char quote = s[i];
    const auto plain = [](char d) { return static_cast<unsigned char>(d) < 0x80 && d != 0; };
    for (++i;; ++i) {
        if (i >= s.size() || !plain(s[i])) return false;
        if (escapes && s[i] == '\\') {
            if (++i >= s.size() || !plain(s[i])) return false;
        } else if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) ++i;
            else break;
        }
    }
    ++i;
    return true;
}

}  // namespace

bool TJoinedStatements::Joinable(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    const std::string_view rest = s.substr(i);
    if (!StartsWithWord(rest, "insert") && !StartsWithWord(rest, "replace")) return false;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return false;
        if (c == '\'' || c == '`') {
            // A string reads backslash escapes, a name none; both double their quote.
            if (!SkipQuoted(s, i, c == '\'')) return false;
            continue;
        }
        if (c == ';') {
            // The statement's own delimiter, as the script reader leaves it: nothing after it.
            for (++i; i < n; ++i)
                if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
            return true;
        }
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
        if (c == 0x7F || c == '#' || c == '"' || c == '\\') return false;
        if (c == '-' && i + 1 < n && s[i + 1] == '-') return false;
        if (c == '/' && i + 1 < n && s[i + 1] == '*') return false;
        ++i;
    }
    return true;
}

void TJoinedStatements::Add(std::string_view statement, Place&& place) {
    // Between two statements one ';': the last one's own, or one put there.
    if (!places_.empty() && !endsWithDelimiter_) text_ += ';';
    starts_.push_back(text_.size());
    text_ += statement;
    ends_.push_back(text_.size());
    std::size_t last = statement.find_last_not_of(" \t\r\n");
    endsWithDelimiter_ = last != std::string_view::npos && statement[last] == ';';
    places_.push_back(std::move(place));
}

std::string_view TJoinedStatements::Statement(std::size_t i) const {
    return std::string_view(text_).substr(starts_[i], ends_[i] - starts_[i]);
}

void TJoinedStatements::Clear() {
    text_.clear();
    starts_.clear();
    ends_.clear();
    endsWithDelimiter_ = false;
    places_.clear();
}

std::string TJoinedStatements::Outcome(std::size_t done, bool unknown) const {
    const std::size_t n = places_.size();
    if (n == 0) return std::string();
    const auto number = [&](std::size_t i) { return std::to_string(places_[i].number); };
    // Statements i to j of the group, by their numbers in the file.
    const auto range = [&](std::size_t i, std::size_t j) {
        return i == j ? "statement " + number(i) : "statements " + number(i) + " to " + number(j);
    };
    std::string text = range(0, n - 1) + " went to the server as one group: ";
    text[0] = 'S';
    if (done >= n) return text + "it ran all of them.";
    if (unknown) {
        if (done == 0) return text + "whether it ran any of them is unknown.";
        return text + "it is known to have run " + range(0, done - 1) + "; whether it ran " + range(done, n - 1) +
               " is unknown.";
    }
    if (done > 0) text += "it ran " + range(0, done - 1) + ", ";
    text += "statement " + number(done) + " failed";
    if (done + 1 < n) text += ", and " + range(done + 1, n - 1) + " did not run";
    return text + ".";
}
