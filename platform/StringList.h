#pragma once
// A list of strings with an object pointer per item, optional sorting and
// duplicate rules, whole-text, comma-text and Name=Value access.
// TStringList holds 8-bit strings (std::string), TWideStringList holds QString.
#include <functional>
#include <string>
#include <vector>

#include <QString>

enum class TDuplicates { dupIgnore, dupAccept, dupError };

template <class S>
class TBasicStringList {
public:
    using StringType = S;
    using TStringListSortCompare = std::function<int(const TBasicStringList&, int, int)>;
    using TNotifyEvent = std::function<void(TBasicStringList&)>;

    TBasicStringList() = default;
    TBasicStringList(const TBasicStringList& other);  // copies items and settings, not events
    TBasicStringList& operator=(const TBasicStringList& other);
    TBasicStringList(TBasicStringList&& other) noexcept;  // moves items, keeps no events
    TBasicStringList& operator=(TBasicStringList&& other);
    virtual ~TBasicStringList() = default;

    // Items. Indexes out of range raise EListError.
    int Count() const { return static_cast<int>(items_.size()); }
    const S& Strings(int index) const;
    const S& operator[](int index) const { return Strings(index); }
    void SetStrings(int index, const S& value);  // not allowed on a sorted list
    void* Objects(int index) const;
    void SetObjects(int index, void* object);

    virtual int Add(const S& value);  // index of the new (or, with dupIgnore, existing) item
    int AddObject(const S& value, void* object);
    void AddStrings(const TBasicStringList& other);
    void Append(const S& value) { Add(value); }
    virtual void Insert(int index, const S& value);  // not allowed on a sorted list
    void InsertObject(int index, const S& value, void* object);
    void Delete(int index);
    virtual void Clear();
    void Exchange(int index1, int index2);
    void Move(int curIndex, int newIndex);
    void Assign(const TBasicStringList& other);  // items, objects and settings
    bool Equals(const TBasicStringList& other) const;  // same strings in the same order

    // Search: IndexOf and IndexOfName honour CaseSensitive (off by default).
    int IndexOf(const S& value) const;
    int IndexOfObject(const void* object) const;
    // Binary search on a sorted list: true when found; index is the first match or
    // the place where value would be inserted.
    virtual bool Find(const S& value, int& index) const;

    bool Sorted() const { return sorted_; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates value) { duplicates_ = value; }
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value);
    virtual void Sort();
    void CustomSort(const TStringListSortCompare& compare);
    // <0, 0, >0 under the list's CaseSensitive rule.
    int CompareStrings(const S& a, const S& b) const;

    // Whole text: each item followed by CR LF; setting splits at CR, LF or CR LF.
    S Text() const { return GetTextStr(); }
    void SetText(const S& value) { SetTextStr(value); }

    // Comma text and delimited text. Getting quotes items holding blanks, control
    // characters, the quote or the delimiter (quotes doubled); setting clears the list,
    // blanks separate too unless StrictDelimiter, quotes protect.
    S CommaText() const;
    void SetCommaText(const S& value);
    S DelimitedText() const;
    void SetDelimitedText(const S& value);
    char Delimiter() const { return delimiter_; }
    void SetDelimiter(char value) { delimiter_ = value; }
    char QuoteChar() const { return quoteChar_; }
    void SetQuoteChar(char value) { quoteChar_ = value; }
    bool StrictDelimiter() const { return strictDelimiter_; }
    void SetStrictDelimiter(bool value) { strictDelimiter_ = value; }

    // Name=Value lines.
    char NameValueSeparator() const { return nameValueSeparator_; }
    void SetNameValueSeparator(char value) { nameValueSeparator_ = value; }
    S Names(int index) const;  // empty when the item has no separator
    S Values(const S& name) const;  // empty when there is no such name
    void SetValue(const S& name, const S& value);  // an empty value deletes the line
    S ValueFromIndex(int index) const;  // empty when the item has no separator
    void SetValueFromIndex(int index, const S& value);
    int IndexOfName(const S& name) const;

    std::vector<S> ToVector() const;

    // The whole text from or to a file: bytes as they are for 8-bit lists, UTF-8 for
    // wide ones (a byte-order mark is skipped on reading). Raises EFOpenError /
    // EFCreateError; a failed save leaves the old file as it was.
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName) const;

    // Change notification: OnChanging before and OnChange after every change, once
    // per outermost BeginUpdate/EndUpdate pair while updates are bracketed.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }
    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    virtual S GetTextStr() const;
    virtual void SetTextStr(const S& value);
    void Changing();
    void Changed();
    void InsertItem(int index, const S& value, void* object);

private:
    struct Item {
        S str;
        void* object = nullptr;
    };
    void CheckIndex(int index) const;
    void CheckNotSorted() const;
    void SortItems(const std::function<int(int, int)>& compare);
    S QuoteItem(const S& value) const;
    void ReplaceLine(int index, const S& line);
    void CopySettings(const TBasicStringList& other);

    std::vector<Item> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
    bool strictDelimiter_ = false;
    TDuplicates duplicates_ = TDuplicates::dupIgnore;
    char delimiter_ = ',';
    char quoteChar_ = '"';
    char nameValueSeparator_ = '=';
    int updateCount_ = 0;
};

using TStringList = TBasicStringList<std::string>;
using TWideStringList = TBasicStringList<QString>;

extern template class TBasicStringList<std::string>;
extern template class TBasicStringList<QString>;

// Case-insensitive comparison of 8-bit text: ASCII letters fold directly, valid
// UTF-8 is compared with Unicode case folding, other bytes compare by value.
int AnsiCompareText(const std::string& a, const std::string& b);
bool AnsiSameText(const std::string& a, const std::string& b);
