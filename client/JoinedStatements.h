#pragma once
// TJoinedStatements: consecutive statements of a script sent to the server as one text
// ("a;b;c", multi-statements on) so that a run of single-row INSERTs costs one round trip
// a group instead of one a statement. The server splits that text with its own reading, so
// a statement joins only when that reading provably ends where the script's reader ended it
// (Joinable); every other statement goes alone, with multi-statements off.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TJoinedStatements {
public:
    // Where a statement stands in its file, for a failure's message, and how much of the
    // file is done once it has run (thousandths; the caller's measure).
    struct Place {
        int number = 0;
        std::int64_t line = 0;
        std::string head;
        int progress = 0;
    };

    // An INSERT or REPLACE (the only statements that cannot change how the server reads the
    // next one) of ASCII alone (every client character set reads ASCII alike) whose
    // single-quoted strings and back-quoted names all end, with nothing outside them that
    // could start a comment, a double-quoted text or a further statement: no '#', '"',
    // '\', "--", "/*", control characters, and ';' only as its last character. Strings are read with backslash escapes,
    // so the caller joins only while the server's NO_BACKSLASH_ESCAPES is off.
    static bool Joinable(std::string_view statement);

    // limitBytes: the largest joined text (kept below the server's max_allowed_packet).
    explicit TJoinedStatements(std::size_t limitBytes) : limitBytes_(limitBytes) {}

    std::size_t Limit() const { return limitBytes_; }
    bool Empty() const { return places_.empty(); }
    std::size_t Count() const { return places_.size(); }
    // Whether a statement of that size can join the group (an empty group takes any).
    bool Fits(std::size_t bytes) const {
        return places_.empty() || (places_.size() < kMaxCount && text_.size() + 1 + bytes <= limitBytes_);
    }
    void Add(std::string_view statement, Place&& place);
    const std::string& Text() const { return text_; }
    // Statement i of the group: its text and where it stands.
    std::string_view Statement(std::size_t i) const;
    const Place& PlaceOf(std::size_t i) const { return places_[i]; }
    void Clear();

    // What a failure inside the group tells of it, beside the server's message: the first
    // done statements had replied when it failed; with unknown (a link lost) whether the
    // server ran the ones after them cannot be told, else the next one failed and the rest
    // did not run. Names the statements by their numbers in the file.
    std::string Outcome(std::size_t done, bool unknown) const;

    // A group this small goes statement by statement: turning multi-statements on and off
    // again would cost what it saves.
    static constexpr std::size_t kMinCount = 4;

private:
    static constexpr std::size_t kMaxCount = 1000;
    std::size_t limitBytes_;
    std::string text_;
    std::vector<std::size_t> starts_, ends_;  // of each statement in text_
    bool endsWithDelimiter_ = false;         // the last statement added ends with ';'
    std::vector<Place> places_;
};
