/*
 * Composes the table window's SELECT from a head, a WHERE built from the additional filter and the
 * filter items, an ORDER BY from the order-by items, and a tail. Each item becomes SQL through a
 * template, either the field category's own or a stock one, with the quoted field name and the
 * quoted, escaped value put in one pass. Item edits go through Changed. Changed always calls
 * OnContentsChanged but holds OnChange back while BeginUpdate/EndUpdate blocks are open.
 */
#include "platform/filterbox/FilterBox.h"

#include "platform/data/DB.h"
#include "platform/SqlWords.h"

namespace {

// CR LF matches the dataset's SQL lines, so a box without filter or order reproduces the opening
// statement byte for byte.
const char* const kLineBreak = "\r\n";

// Every byte up to and including the space counts as blank, so tabs, CR, LF and other control
// bytes are stripped; bytes 0x80 and up are kept.
std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

}  // namespace

TFilterBox::TFilterBox() {
    // Stock templates have an empty category, so FindTemplate offers them for every field.
    templates_ = {
        {QString(), QStringLiteral("equals"), ":Field = :Value"},
        {QString(), QStringLiteral("not equal to"), ":Field <> :Value"},
        {QString(), QStringLiteral("more than"), ":Field > :Value"},
        {QString(), QStringLiteral("less than"), ":Field < :Value"},
        {QString(), QStringLiteral("at least"), ":Field >= :Value"},
        {QString(), QStringLiteral("at most"), ":Field <= :Value"},
        {QString(), QStringLiteral("is empty"), ":Field IS NULL"},
        {QString(), QStringLiteral("is not empty"), ":Field IS NOT NULL"},
    };
}

std::string TFilterBox::QuoteField(const std::string& name) { return BackQuoted(name); }

// Escapes NUL, LF, CR, backslash, both quotes and Ctrl-Z with a backslash. Example: O'Brien
// becomes O\'Brien, which ItemCondition wraps as 'O\'Brien'.
std::string TFilterBox::DefaultEscape(const std::string& value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (char c : value) {
        switch (c) {
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\x1a': out += "\\Z"; break;
        default: out += c;
        }
    }
    return out;
}

void TFilterBox::SetAdditionalFilter(const std::string& s) {
    additional_ = s;
    // Only the repaint hook fires; OnChange and pending_ are untouched, even inside an update
    // block.
    if (OnContentsChanged) OnContentsChanged();
}

// --- Templates ---------------------------------------------------------------------------

void TFilterBox::AddTemplate(const QString& category, const QString& name, const std::string& condition) {
    // A template with the same category and name is overwritten in place, not duplicated.
    for (TFilterTemplate& t : templates_)
        if (t.Category == category && t.Name == name) {
            t.Condition = condition;
            return;
        }
    templates_.push_back({category, name, condition});
}

const TFilterTemplate* TFilterBox::FindTemplate(const QString& category, const QString& name) const {
    const TFilterTemplate* stock = nullptr;
    for (const TFilterTemplate& t : templates_) {
        if (t.Name != name) continue;
        // A category template wins at once; the first stock one is only remembered in case the
        // category has none of this name. An empty category therefore yields only stock templates.
        if (!category.isEmpty() && t.Category == category) return &t;
        if (t.Category.isEmpty() && !stock) stock = &t;
    }
    return stock;
}

QStringList TFilterBox::TemplateNames(const QString& category) const {
    QStringList names;
    for (const TFilterTemplate& t : templates_)
        if ((t.Category.isEmpty() || t.Category == category) && !names.contains(t.Name)) names << t.Name;
    return names;
}

QString TFilterBox::FieldCategory(const TField& field) {
    switch (field.DataType()) {
    case TFieldType::ftString: case TFieldType::ftFixedChar: case TFieldType::ftWideString:
        return QStringLiteral("Text");
    case TFieldType::ftMemo: case TFieldType::ftFmtMemo:
        return QStringLiteral("Memo");
    case TFieldType::ftDate: case TFieldType::ftDateTime: case TFieldType::ftTimeStamp:
        return QStringLiteral("Date");
    case TFieldType::ftTime:
        return QStringLiteral("Time");
    default:
        return QString();
    }
}

// --- Composition -------------------------------------------------------------------------

std::string TFilterBox::ItemCondition(const TFilterItem& item) const {
    if (item.DataField.empty()) return {};
    // The category only picks among same-named templates; the field list is not needed.
    const TFilterTemplate* t = nullptr;
    // Without a dataset, or when the field is not found, only stock templates can match.
    if (DataSet)
        if (TField* f = DataSet->FindField(QString::fromStdString(item.DataField))) t = FindTemplate(FieldCategory(*f), item.Template);
    if (!t) t = FindTemplate(QString(), item.Template);
    if (!t) return {};
    // One pass: text put in is never scanned again, so a value holding ":Field" stays text.
    const std::string& c = t->Condition;
    std::string out;
    // Example: condition ":Field <> :Value" with value 5 gives the quoted field name, then " <>
    // '5'". A value of ":Field" stays text inside the quotes.
    for (size_t i = 0; i < c.size();) {
        if (c.compare(i, 6, ":Field") == 0) {
            out += QuoteField(item.DataField);
            i += 6;
        } else if (c.compare(i, 6, ":Value") == 0) {
            out += '\'';
            // A set Escape hook replaces DefaultEscape entirely; the surrounding quotes are always
            // added here.
            out += Escape ? Escape(item.Value) : DefaultEscape(item.Value);
            out += '\'';
            i += 6;
        } else {
            out += c[i++];
        }
    }
    return out;
}

std::string TFilterBox::GetFilterStr() const {
    std::string items;
    for (const TFilterItem& item : items_) {
        const std::string c = ItemCondition(item);
        if (c.empty()) continue;
        // Example: items giving a = 1 and b IS NULL compose "(a = 1) and (b IS NULL)". Items with
        // an empty condition are skipped and leave no stray " and ".
        if (!items.empty()) items += " and ";
        items += "(" + c + ")";
    }
    const std::string extra = Trimmed(additional_);
    // The trimmed additional filter comes first, without parentheses. Additional filter "x > 0"
    // with the items above gives "x > 0 and (a = 1) and (b IS NULL)".
    if (!extra.empty() && !items.empty()) return extra + " and " + items;
    return extra.empty() ? items : extra;
}

std::string TFilterBox::SQL() const {
    // A head of only blanks yields no statement; otherwise the head and any non-blank tail are
    // used untrimmed.
    if (Trimmed(head_).empty()) return {};
    std::string out = head_;
    const std::string filter = GetFilterStr();
    if (!filter.empty()) out += kLineBreak + ("WHERE " + filter);
    if (!orderBy_.empty()) {
        out += kLineBreak;
        out += "ORDER BY ";
        for (size_t i = 0; i < orderBy_.size(); ++i) {
            if (i) out += ", ";
            out += QuoteField(orderBy_[i].DataField);
            if (orderBy_[i].Descending) out += " DESC";
        }
    }
    if (!Trimmed(tail_).empty()) out += kLineBreak + tail_;
    return out;
}

// --- Items -------------------------------------------------------------------------------

void TFilterBox::Changed() {
    // The repaint hook runs on every change, even inside an update block; only OnChange is
    // deferred, through pending_.
    if (OnContentsChanged) OnContentsChanged();
    if (updateCount_ > 0) {
        pending_ = true;
        return;
    }
    pending_ = false;
    if (OnChange) OnChange();
}

void TFilterBox::EndUpdate() {
    // An unmatched EndUpdate is ignored, so the counter never goes negative. OnChange fires only
    // when the outermost block closes after at least one change.
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0 && pending_) {
        pending_ = false;
        if (OnChange) OnChange();
    }
}

void TFilterBox::AddFilterItem(const TFilterItem& item) {
    items_.push_back(item);
    Changed();
}

void TFilterBox::SetFilterItem(int index, const TFilterItem& item) {
    if (index < 0 || index >= int(items_.size())) return;
    items_[size_t(index)] = item;
    Changed();
}

void TFilterBox::RemoveFilterItem(int index) {
    if (index < 0 || index >= int(items_.size())) return;
    items_.erase(items_.begin() + index);
    Changed();
}

void TFilterBox::ClearFilterItems() {
    // Clearing an empty list raises nothing.
    if (items_.empty()) return;
    items_.clear();
    Changed();
}

bool TFilterBox::HasFilterOn(const std::string& dataField) const {
    for (const TFilterItem& i : items_)
        if (i.DataField == dataField) return true;
    return false;
}

int TFilterBox::FindOrderByItem(const std::string& dataField) const {
    for (size_t i = 0; i < orderBy_.size(); ++i)
        if (orderBy_[i].DataField == dataField) return int(i);
    return -1;
}

void TFilterBox::AddOrderByItem(const TOrderByItem& item) {
    orderBy_.push_back(item);
    Changed();
}

void TFilterBox::SetOrderByDescending(int index, bool descending) {
    // Setting the direction it already has raises nothing.
    if (index < 0 || index >= int(orderBy_.size()) || orderBy_[size_t(index)].Descending == descending) return;
    orderBy_[size_t(index)].Descending = descending;
    Changed();
}

void TFilterBox::RemoveOrderByItem(int index) {
    if (index < 0 || index >= int(orderBy_.size())) return;
    orderBy_.erase(orderBy_.begin() + index);
    Changed();
}

void TFilterBox::ClearOrderByItems() {
    if (orderBy_.empty()) return;
    orderBy_.clear();
    Changed();
}
