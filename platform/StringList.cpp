/*
 * Implements a list of strings, each paired with an untyped object pointer, for both byte strings
 * and QString, through a small traits struct that hides length, character access, slicing and
 * comparison. Every mutating method brackets its change with Changing and Changed, which call the
 * OnChanging and OnChange handlers only while no BeginUpdate is open, so multi-step operations
 * report once. A sorted list keeps its items in CompareStrings order and relies on the binary
 * search in Find for adding and lookup. Whole-text, delimited-text and name=value views parse into
 * and render from the same item vector.
 */
#include "platform/StringList.h"

#include <algorithm>

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include "platform/Exception.h"

namespace {

// True for an empty string too; a byte of 0x80 or above is the only thing that makes it false.
bool IsAsciiOnly(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Accepts only well-formed UTF-8: stray continuation bytes, lead bytes of 0xF8 and above,
// truncated sequences, overlong forms (C0 80 decodes to 0, below the minimum 0x80), code points
// above 0x10FFFF and surrogates are all rejected.
bool IsValidUtf8(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra;
        unsigned minCode;
        unsigned code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1; minCode = 0x80; code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2; minCode = 0x800; code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3; minCode = 0x10000; code = c & 0x07;
        } else {
            return false;
        }
        // The lead byte plus its extra bytes must lie inside the string; for a two-byte lead at
        // n-1, i+1 equals n and the sequence is cut short.
        if (i + static_cast<size_t>(extra) >= n) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            code = (code << 6) | (cc & 0x3F);
        }
        if (code < minCode || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Folds only A to Z, so bytes above 0x7F compare raw; when one string is a prefix of the other the
// shorter sorts first, e.g. "ab" before "ABC".
int AsciiFoldCompare(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = ca - 'A' + 'a';
        if (cb >= 'A' && cb <= 'Z') cb = cb - 'A' + 'a';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Per string type: length, code of one character, pieces and comparisons.
template <class S>
struct Tr;

// Byte strings: At yields the byte as 0 to 255, and a case-insensitive Compare goes through
// AnsiCompareText.
template <>
struct Tr<std::string> {
    static size_t Len(const std::string& s) { return s.size(); }
    static unsigned At(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }
    static std::string Mid(const std::string& s, size_t pos, size_t n = std::string::npos) {
        return s.substr(pos, n);
    }
    static std::string Ch(char c) { return std::string(1, c); }
    static std::string Lit(const char* s) { return s; }
    static int Compare(const std::string& a, const std::string& b, bool caseSensitive) {
        return caseSensitive ? Sign(a.compare(b)) : AnsiCompareText(a, b);
    }
};

// QString: At yields a UTF-16 code unit, and comparison uses Qt's own case folding.
template <>
struct Tr<QString> {
    static size_t Len(const QString& s) { return static_cast<size_t>(s.size()); }
    static unsigned At(const QString& s, size_t i) { return s.at(static_cast<qsizetype>(i)).unicode(); }
    static QString Mid(const QString& s, size_t pos, size_t n = std::string::npos) {
        // Maps npos to -1, Qt's way of asking for the rest of the string.
        return s.mid(static_cast<qsizetype>(pos), n == std::string::npos ? -1 : static_cast<qsizetype>(n));
    }
    static QString Ch(char c) { return QString(QChar::fromLatin1(c)); }
    static QString Lit(const char* s) { return QString::fromLatin1(s); }
    static int Compare(const QString& a, const QString& b, bool caseSensitive) {
        return Sign(QString::compare(a, b, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive));
    }
};

// Returns npos when the character is absent, the same sentinel for both string types.
template <class S>
size_t FindChar(const S& s, unsigned c, size_t from = 0) {
    for (size_t i = from; i < Tr<S>::Len(s); ++i)
        if (Tr<S>::At(s, i) == c) return i;
    return std::string::npos;
}

// Reads a quoted string starting at pos (at the opening quote): doubled quotes
// stand for one; the string ends at the next single quote or at the end of text.
template <class S>
S ExtractQuoted(const S& text, size_t& pos, unsigned quote) {
    // Example with quote ': at pos 0 of 'it''s'x the result is it's and pos ends on x; with no
    // closing quote the rest of the text is taken.
    S result;
    const size_t n = Tr<S>::Len(text);
    size_t start = ++pos;
    while (pos < n) {
        if (Tr<S>::At(text, pos) == quote) {
            result += Tr<S>::Mid(text, start, pos - start);
            // A doubled quote keeps one copy and the scan goes on after both.
            if (pos + 1 < n && Tr<S>::At(text, pos + 1) == quote) {
                result += Tr<S>::Mid(text, pos, 1);
                pos += 2;
                start = pos;
                continue;
            }
            ++pos;  // past the closing quote
            return result;
        }
        ++pos;
    }
    result += Tr<S>::Mid(text, start);
    return result;
}

// The unused pointer only selects the overload by string type; byte strings keep the file's bytes
// without conversion.
std::string FromBytes(const QByteArray& data, std::string*) { return data.toStdString(); }
QString FromBytes(const QByteArray& data, QString*) {
    // UTF-8 unless a byte-order mark says otherwise.
    auto enc = QStringConverter::encodingForData(data);
    QStringDecoder decoder(enc.value_or(QStringConverter::Utf8));
    return decoder.decode(data);
}
QByteArray ToBytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
// Written as UTF-8 without a byte-order mark.
QByteArray ToBytes(const QString& s) { return s.toUtf8(); }

// Space and every control code count as blank; the caller must keep i below the length.
template <class S>
bool IsBlank(const S& s, size_t i) {
    return Tr<S>::At(s, i) <= 32;
}

}  // namespace

// Pure ASCII is folded byte by byte; valid UTF-8 is compared with Unicode case folding; anything
// else falls back to the ASCII fold of the raw bytes, so the result is always -1, 0 or 1.
int AnsiCompareText(const std::string& a, const std::string& b) {
    if (IsAsciiOnly(a) && IsAsciiOnly(b)) return AsciiFoldCompare(a, b);
    if (IsValidUtf8(a) && IsValidUtf8(b))
        return Sign(QString::compare(QString::fromUtf8(a), QString::fromUtf8(b), Qt::CaseInsensitive));
    return AsciiFoldCompare(a, b);
}

bool AnsiSameText(const std::string& a, const std::string& b) { return AnsiCompareText(a, b) == 0; }

// ---------------------------------------------------------------------------

template <class S>
TBasicStringList<S>::TBasicStringList(const TBasicStringList& other) : items_(other.items_) {
    // Handlers and the update count are not taken from other.
    CopySettings(other);
}

template <class S>
TBasicStringList<S>& TBasicStringList<S>::operator=(const TBasicStringList& other) {
    if (this != &other) Assign(other);
    return *this;
}

template <class S>
TBasicStringList<S>::TBasicStringList(TBasicStringList&& other) noexcept : items_(std::move(other.items_)) {
    CopySettings(other);
    // Leaves the source empty whatever state the moved vector would be in.
    other.items_.clear();
}

template <class S>
TBasicStringList<S>& TBasicStringList<S>::operator=(TBasicStringList&& other) {
    if (this == &other) return *this;
    // The whole replacement is reported as one change.
    BeginUpdate();
    Changing();
    items_ = std::move(other.items_);
    other.items_.clear();
    CopySettings(other);
    EndUpdate();
    return *this;
}

// Everything but the items and the update count.
template <class S>
void TBasicStringList<S>::CopySettings(const TBasicStringList& other) {
    sorted_ = other.sorted_;
    caseSensitive_ = other.caseSensitive_;
    strictDelimiter_ = other.strictDelimiter_;
    duplicates_ = other.duplicates_;
    delimiter_ = other.delimiter_;
    quoteChar_ = other.quoteChar_;
    nameValueSeparator_ = other.nameValueSeparator_;
}

template <class S>
void TBasicStringList<S>::CheckIndex(int index) const {
    // Throws EListError naming the index, e.g. index 3 in a list of three items.
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

template <class S>
void TBasicStringList<S>::CheckNotSorted() const {
    if (sorted_) throw EListError("Operation not allowed on sorted list");
}

template <class S>
void TBasicStringList<S>::Changing() {
    // Silent while an update is open; BeginUpdate has already reported the start.
    if (updateCount_ == 0 && OnChanging) OnChanging(*this);
}

template <class S>
void TBasicStringList<S>::Changed() {
    if (updateCount_ == 0 && OnChange) OnChange(*this);
}

template <class S>
void TBasicStringList<S>::BeginUpdate() {
    // Only the outermost BeginUpdate reports; nesting is counted.
    if (updateCount_ == 0) Changing();
    ++updateCount_;
}

template <class S>
void TBasicStringList<S>::EndUpdate() {
    // An EndUpdate with no matching BeginUpdate is ignored, so the count never goes negative.
    if (updateCount_ <= 0) return;
    if (--updateCount_ == 0) Changed();
}

namespace {
// Brackets a multi-step change so that it is reported once, also on exceptions.
template <class L>
struct UpdateGuard {
    L& list;
    // Destruction closes the bracket even when the step in between throws.
    explicit UpdateGuard(L& l) : list(l) { list.BeginUpdate(); }
    ~UpdateGuard() { list.EndUpdate(); }
};
}  // namespace

template <class S>
const S& TBasicStringList<S>::Strings(int index) const {
    CheckIndex(index);
    return items_[index].str;
}

template <class S>
void TBasicStringList<S>::SetStrings(int index, const S& value) {
    CheckNotSorted();
    CheckIndex(index);
    Changing();
    items_[index].str = value;
    Changed();
}

template <class S>
void* TBasicStringList<S>::Objects(int index) const {
    CheckIndex(index);
    return items_[index].object;
}

template <class S>
void TBasicStringList<S>::SetObjects(int index, void* object) {
    CheckIndex(index);
    Changing();
    items_[index].object = object;
    Changed();
}

template <class S>
void TBasicStringList<S>::InsertItem(int index, const S& value, void* object) {
    Changing();
    items_.insert(items_.begin() + index, Item{value, object});
    Changed();
}

template <class S>
int TBasicStringList<S>::Add(const S& value) {
    return AddObject(value, nullptr);
}

template <class S>
int TBasicStringList<S>::AddObject(const S& value, void* object) {
    // Unsorted lists always append; duplicate rules apply to sorted lists only.
    int index = Count();
    if (sorted_) {
        // Find leaves index at the first equal item or the insertion point, so dupAccept puts the
        // new item before its equals.
        if (Find(value, index)) {
            switch (duplicates_) {
            case TDuplicates::dupIgnore:
                return index;
            case TDuplicates::dupError:
                throw EListError("String list does not allow duplicates");
            case TDuplicates::dupAccept:
                break;
            }
        }
    }
    InsertItem(index, value, object);
    return index;
}

template <class S>
void TBasicStringList<S>::AddStrings(const TBasicStringList& other) {
    // Adding to items_ while walking it would invalidate the walk, so a copy is taken first.
    if (&other == this) {
        const TBasicStringList copy(other);
        AddStrings(copy);
        return;
    }
    UpdateGuard g(*this);
    for (const Item& it : other.items_) AddObject(it.str, it.object);
}

template <class S>
void TBasicStringList<S>::Insert(int index, const S& value) {
    InsertObject(index, value, nullptr);
}

template <class S>
void TBasicStringList<S>::InsertObject(int index, const S& value, void* object) {
    CheckNotSorted();
    // Count itself is allowed, appending at the end.
    if (index < 0 || index > Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    InsertItem(index, value, object);
}

template <class S>
void TBasicStringList<S>::Delete(int index) {
    CheckIndex(index);
    Changing();
    items_.erase(items_.begin() + index);
    Changed();
}

template <class S>
void TBasicStringList<S>::Clear() {
    if (items_.empty()) return;
    Changing();
    items_.clear();
    Changed();
}

template <class S>
void TBasicStringList<S>::Exchange(int index1, int index2) {
    CheckIndex(index1);
    CheckIndex(index2);
    Changing();
    std::swap(items_[index1], items_[index2]);
    Changed();
}

template <class S>
void TBasicStringList<S>::Move(int curIndex, int newIndex) {
    // newIndex is the final position after removal: Move(0, 2) on a, b, c gives b, c, a.
    if (curIndex == newIndex) return;
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    CheckNotSorted();
    Changing();
    Item it = std::move(items_[curIndex]);
    items_.erase(items_.begin() + curIndex);
    items_.insert(items_.begin() + newIndex, std::move(it));
    Changed();
}

template <class S>
void TBasicStringList<S>::Assign(const TBasicStringList& other) {
    if (&other == this) return;
    // Settings, including the sorted flag, are replaced together with the items, in one reported
    // change.
    UpdateGuard g(*this);
    Changing();
    items_ = other.items_;
    CopySettings(other);
    Changed();
}

template <class S>
bool TBasicStringList<S>::Equals(const TBasicStringList& other) const {
    // Compares strings exactly, ignoring case sensitivity and objects.
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (!(items_[i].str == other.items_[i].str)) return false;
    return true;
}

template <class S>
int TBasicStringList<S>::CompareStrings(const S& a, const S& b) const {
    return Tr<S>::Compare(a, b, caseSensitive_);
}

template <class S>
int TBasicStringList<S>::IndexOf(const S& value) const {
    // Sorted lists use binary search; others scan linearly and return the first match under the
    // list's case rule.
    if (sorted_) {
        int index;
        return Find(value, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(items_[i].str, value) == 0) return i;
    return -1;
}

template <class S>
int TBasicStringList<S>::IndexOfObject(const void* object) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[i].object == object) return i;
    return -1;
}

template <class S>
bool TBasicStringList<S>::Find(const S& value, int& index) const {
    // Lower-bound search: e.g. finding "b" in a, c ends with lo 1 and returns false, so 1 is where
    // "b" belongs.
    int lo = 0, hi = Count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (CompareStrings(items_[mid].str, value) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    index = lo;
    return lo < Count() && CompareStrings(items_[lo].str, value) == 0;
}

template <class S>
void TBasicStringList<S>::SortItems(const std::function<int(int, int)>& compare) {
    // Lists of fewer than two items stay untouched and report nothing.
    if (Count() < 2) return;
    // Sort a permutation so the comparer can address items by index.
    std::vector<int> order(items_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // items_ stays unchanged while sorting, so the comparer sees every item at its original index;
    // equal items keep their relative order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(items_.size());
    for (int i : order) sorted.push_back(std::move(items_[i]));
    // Reported only once the new order is ready, just before it replaces the items.
    Changing();
    items_ = std::move(sorted);
    Changed();
}

template <class S>
void TBasicStringList<S>::Sort() {
    SortItems([this](int a, int b) { return CompareStrings(items_[a].str, items_[b].str); });
}

template <class S>
void TBasicStringList<S>::CustomSort(const TStringListSortCompare& compare) {
    // A sorted list keeps its own order, which Find relies on.
    if (sorted_ || !compare) return;
    // Sorted lists and an empty comparer leave the list as it is.
    SortItems([this, &compare](int a, int b) { return compare(*this, a, b); });
}

template <class S>
void TBasicStringList<S>::SetSorted(bool value) {
    if (value == sorted_) return;
    // Sorted before the flag is set; clearing the flag keeps the current order.
    if (value) Sort();
    sorted_ = value;
}

template <class S>
void TBasicStringList<S>::SetCaseSensitive(bool value) {
    if (value == caseSensitive_) return;
    // Find needs the order to match the comparer, so a sorted list is re-sorted under the new
    // rule.
    caseSensitive_ = value;
    if (sorted_) Sort();
}

// --- whole text -----------------------------------------------------------

template <class S>
S TBasicStringList<S>::GetTextStr() const {
    S result;
    // Every item, the last included, is followed by CRLF; an empty list gives empty text.
    const S lineBreak = Tr<S>::Lit("\r\n");
    for (const Item& it : items_) {
        result += it.str;
        result += lineBreak;
    }
    return result;
}

template <class S>
void TBasicStringList<S>::SetTextStr(const S& value) {
    UpdateGuard g(*this);
    Clear();
    const size_t n = Tr<S>::Len(value);
    size_t p = 0;
    // CR LF, a lone CR or a lone LF each end one line; a trailing break adds no empty item, so a,
    // CRLF gives one item, while two lone CRs give two empty items.
    while (p < n) {
        const size_t start = p;
        while (p < n && Tr<S>::At(value, p) != '\r' && Tr<S>::At(value, p) != '\n') ++p;
        Add(Tr<S>::Mid(value, start, p - start));
        if (p < n && Tr<S>::At(value, p) == '\r') ++p;
        if (p < n && Tr<S>::At(value, p) == '\n') ++p;
    }
}

// --- delimited text ---------------------------------------------------------

template <class S>
S TBasicStringList<S>::QuoteItem(const S& value) const {
    // A zero quote character turns quoting off entirely.
    const unsigned q = static_cast<unsigned char>(quoteChar_);
    if (quoteChar_ == 0) return value;
    bool needs = false;
    for (size_t i = 0; i < Tr<S>::Len(value) && !needs; ++i) {
        const unsigned c = Tr<S>::At(value, i);
        // Example with ',' and '"': a,b becomes "a,b" and say "hi" becomes "say ""hi""".
        needs = c == q || c == static_cast<unsigned char>(delimiter_) ||
                (!strictDelimiter_ && c <= 32) || c == 0 || c == '\r' || c == '\n';
    }
    if (!needs) return value;
    S result = Tr<S>::Ch(quoteChar_);
    for (size_t i = 0; i < Tr<S>::Len(value); ++i) {
        if (Tr<S>::At(value, i) == q) result += Tr<S>::Ch(quoteChar_);
        result += Tr<S>::Mid(value, i, 1);
    }
    result += Tr<S>::Ch(quoteChar_);
    return result;
}

template <class S>
S TBasicStringList<S>::DelimitedText() const {
    // A lone empty item must still read back as one item.
    if (Count() == 1 && Tr<S>::Len(items_[0].str) == 0 && quoteChar_ != 0)
        return Tr<S>::Ch(quoteChar_) + Tr<S>::Ch(quoteChar_);
    // Items are joined by the delimiter with nothing after the last one.
    S result;
    for (int i = 0; i < Count(); ++i) {
        if (i > 0) result += Tr<S>::Ch(delimiter_);
        result += QuoteItem(items_[i].str);
    }
    return result;
}

template <class S>
void TBasicStringList<S>::SetDelimitedText(const S& value) {
    UpdateGuard g(*this);
    Clear();
    // With no quote character, 0x110000 lies above every byte and code unit, so no character ever
    // opens a quoted item.
    const unsigned delim = static_cast<unsigned char>(delimiter_);
    const unsigned quote = quoteChar_ == 0 ? 0x110000u : static_cast<unsigned char>(quoteChar_);
    const size_t n = Tr<S>::Len(value);
    size_t p = 0;
    auto isDelim = [&](size_t i) { return i < n && Tr<S>::At(value, i) == delim; };
    auto isSpace = [&](size_t i) { return i < n && !isDelim(i) && IsBlank(value, i); };
    // One item at p: quoted, or up to the delimiter (and, unless strict, a blank).
    auto readItem = [&]() -> S {
        if (Tr<S>::At(value, p) == quote) return ExtractQuoted(value, p, quote);
        const size_t start = p;
        while (p < n && !isDelim(p) && (strictDelimiter_ || !IsBlank(value, p))) ++p;
        return Tr<S>::Mid(value, start, p - start);
    };

    // Strict mode splits on the delimiter only: a,,b gives a, empty, b, and a trailing delimiter
    // adds one empty item.
    if (strictDelimiter_) {
        while (p < n) {
            Add(readItem());
            if (isDelim(p)) {
                ++p;
                if (p == n) Add(S());
            }
        }
        return;
    }

    while (isSpace(p)) ++p;
    // Blanks also separate items here: a b gives a and b, and blanks around delimiters are
    // skipped.
    while (p < n) {
        Add(readItem());
        while (isSpace(p)) ++p;
        if (isDelim(p)) {
            // A delimiter as the very last character yields a trailing empty item, e.g. a, gives a
            // and an empty item.
            if (p + 1 == n) Add(S());
            do {
                ++p;
            } while (isSpace(p));
        }
    }
}

template <class S>
S TBasicStringList<S>::CommaText() const {
    // Only the items are copied, so the temporary list's own settings shape the text.
    TBasicStringList tmp;
    tmp.items_ = items_;
    return tmp.DelimitedText();  // defaults: ',' and '"', blanks quoted
}

template <class S>
void TBasicStringList<S>::SetCommaText(const S& value) {
    // The caller's settings are restored on both the normal and the exception path.
    const char d = delimiter_, q = quoteChar_;
    const bool strict = strictDelimiter_;
    delimiter_ = ',';
    quoteChar_ = '"';
    strictDelimiter_ = false;
    try {
        SetDelimitedText(value);
    } catch (...) {
        delimiter_ = d; quoteChar_ = q; strictDelimiter_ = strict;
        throw;
    }
    delimiter_ = d;
    quoteChar_ = q;
    strictDelimiter_ = strict;
}

// --- Name=Value -----------------------------------------------------------------

template <class S>
S TBasicStringList<S>::Names(int index) const {
    const S& s = Strings(index);
    // Splits at the first separator: with '=', a=b=c has name a and value b=c; a line without one
    // gives an empty name and value.
    const size_t p = FindChar(s, static_cast<unsigned char>(nameValueSeparator_));
    return p == std::string::npos ? S() : Tr<S>::Mid(s, 0, p);
}

template <class S>
S TBasicStringList<S>::ValueFromIndex(int index) const {
    const S& s = Strings(index);
    const size_t p = FindChar(s, static_cast<unsigned char>(nameValueSeparator_));
    return p == std::string::npos ? S() : Tr<S>::Mid(s, p + 1);
}

template <class S>
int TBasicStringList<S>::IndexOfName(const S& name) const {
    const unsigned sep = static_cast<unsigned char>(nameValueSeparator_);
    for (int i = 0; i < Count(); ++i) {
        const S& s = items_[i].str;
        // Lines without a separator are skipped; the name is compared under the list's case rule.
        const size_t p = FindChar(s, sep);
        if (p != std::string::npos && CompareStrings(Tr<S>::Mid(s, 0, p), name) == 0) return i;
    }
    return -1;
}

template <class S>
S TBasicStringList<S>::Values(const S& name) const {
    const int i = IndexOfName(name);
    return i < 0 ? S() : ValueFromIndex(i);
}

template <class S>
void TBasicStringList<S>::SetValue(const S& name, const S& value) {
    const int i = IndexOfName(name);
    // An empty value removes the name's line instead of storing name= with nothing.
    if (Tr<S>::Len(value) == 0) {
        if (i >= 0) Delete(i);
        return;
    }
    const S line = name + Tr<S>::Ch(nameValueSeparator_) + value;
    if (i < 0)
        Add(line);
    else
        ReplaceLine(i, line);
}

template <class S>
void TBasicStringList<S>::SetValueFromIndex(int index, const S& value) {
    CheckIndex(index);
    if (Tr<S>::Len(value) == 0) {
        Delete(index);
        return;
    }
    // A line without a separator gets an empty name, so setting v on it gives =v.
    ReplaceLine(index, Names(index) + Tr<S>::Ch(nameValueSeparator_) + value);
}

// Keeps the item's object; in a sorted list the new line may belong elsewhere in the order.
template <class S>
void TBasicStringList<S>::ReplaceLine(int index, const S& line) {
    // Unsorted lists keep the position and, through SetStrings, the object.
    if (!sorted_) {
        SetStrings(index, line);
        return;
    }
    // Deleting and re-adding lets the new line take its sorted place, carrying the old object.
    UpdateGuard g(*this);
    void* object = items_[index].object;
    Delete(index);
    AddObject(line, object);
}

template <class S>
std::vector<S> TBasicStringList<S>::ToVector() const {
    std::vector<S> result;
    result.reserve(items_.size());
    for (const Item& it : items_) result.push_back(it.str);
    return result;
}

template <class S>
void TBasicStringList<S>::LoadFromFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError("Cannot open file \"" + fileName.toStdString() + "\". " + f.errorString().toStdString());
    // The whole file is read at once; read failures throw EReadError, failure to open throws
    // EFOpenError.
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw EReadError("Stream read error. " + f.errorString().toStdString());
    // The null pointer's type picks the decoding: raw bytes or UTF-8 unless a byte-order mark says
    // otherwise.
    SetTextStr(FromBytes(data, static_cast<S*>(nullptr)));
}

template <class S>
void TBasicStringList<S>::SaveToFile(const QString& fileName) const {
    QSaveFile f(fileName);
    // QSaveFile writes a temporary file and renames it on commit; the fallback writes in place
    // where no temporary file can be made.
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly))
        throw EFCreateError("Cannot create file \"" + fileName.toStdString() + "\". " +
                            f.errorString().toStdString());
    const QByteArray data = ToBytes(GetTextStr());
    if (f.write(data) != data.size() || !f.commit())
        throw EWriteError("Stream write error. " + f.errorString().toStdString());
}

// The member templates are defined only in this file, so these two string types are the only ones
// that link.
template class TBasicStringList<std::string>;
template class TBasicStringList<QString>;
