/*
 * Reads and writes report templates as XML. A private Reader walks the document with
 * QXmlStreamReader and throws Bad on any structural or range error. LoadFromText turns Bad into
 * EReportError, and accepts a template only if saving it and reading it back yields the same text.
 * SaveToText writes the elements and attributes the Reader accepts, leaving out those equal to the
 * Reader's defaults. Enum values are stored as names looked up by position in fixed tables, so
 * each table's order must match its enum's.
 */
#include "report/ReportTemplate.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// A value past the table's end yields an empty string. That reads back as the default for Enum
// fields, and as an error for band types and item kinds.
template <typename E, std::size_t N>
QString NameOf(const char* const (&names)[N], E value) {
    const auto i = static_cast<std::size_t>(value);
    return i < N ? QString::fromLatin1(names[i]) : QString();
}

// -1 when the text names no value.
template <std::size_t N>
int IndexOf(const char* const (&names)[N], QStringView text) {
    // The match is exact and case-sensitive, so "Detail" does not match "detail".
    for (std::size_t i = 0; i < N; ++i)
        if (text == QLatin1String(names[i])) return int(i);
    return -1;
}

// Each table lists names in the order of its enum's values; NameOf and Enum convert by position.
const char* const kKinds[] = {"label", "dbtext", "systemvar", "line", "shape", "dbcalc"};
const char* const kSysVars[] = {"pageno", "pagenodesc", "pagecount", "printdate", "printtime", "printdatetime"};
const char* const kCalcs[] = {"sum", "count", "min", "max", "avg"};
const char* const kShapes[] = {"rectangle", "ellipse"};
// Band names run in print order, and EnsureBand relies on the same order through the enum's
// values.
const char* const kBands[] = {"title", "header", "detail", "footer", "summary"};
const char* const kAligns[] = {"left", "center", "right"};
const char* const kSQLTypes[] = {"sql1", "sql2"};

// Thrown by the Reader for any invalid content; LoadFromText catches it.
struct Bad {};

// Holds one stream reader over the whole text. Each Read method starts on its element's start tag
// and leaves the reader past that element's end tag.
class Reader {
public:
    explicit Reader(const QByteArray& xml) : x_(xml) {}

    void Read(TReportTemplate& t) {
        // The root must be report, with a version from 1 to kVersion. A missing version reads as
        // -1 and is refused.
        if (!x_.readNextStartElement() || x_.name() != QLatin1String("report")) throw Bad{};
        const int version = Int(QStringLiteral("version"), -1);
        if (version < 1 || version > TReportTemplate::kVersion) throw Bad{};
        // Starts from defaults, so attributes missing from the file keep the template's default
        // values.
        t.Clear();
        t.Title = Str(QStringLiteral("title"));
        // Unknown elements are skipped along with their contents.
        while (x_.readNextStartElement()) {
            const auto n = x_.name();
            if (n == QLatin1String("page")) ReadPage(t.Page);
            else if (n == QLatin1String("dataview")) t.DataViews.push_back(ReadView());
            else if (n == QLatin1String("band")) t.Bands.push_back(ReadBand());
            else x_.skipCurrentElement();
        }
        // readNextStartElement returns false both at the root's end and on a parse error, so the
        // error flag must be checked here.
        if (x_.hasError()) throw Bad{};
        // Nothing but blanks may follow the root.
        while (!x_.atEnd()) {
            x_.readNext();
            if (x_.isStartElement()) throw Bad{};
        }
        // Catches malformed text after the root, such as an unclosed tag.
        if (x_.hasError()) throw Bad{};
    }

private:
    // An attribute that is present but empty returns empty, not def.
    QString Str(const QString& name, const QString& def = {}) {
        const auto a = x_.attributes();
        return a.hasAttribute(name) ? a.value(name).toString() : def;
    }
    // A missing attribute gives def. One that is present but not a whole number, such as "12.5" or
    // "", throws.
    int Int(const QString& name, int def) {
        const auto a = x_.attributes();
        if (!a.hasAttribute(name)) return def;
        bool ok = false;
        const int v = a.value(name).toInt(&ok);
        if (!ok) throw Bad{};
        return v;
    }
    // Lengths: within a square metre, so later arithmetic cannot overflow.
    int Len(const QString& name, int def) {
        const int v = Int(name, def);
        if (v < -100000 || v > 100000) throw Bad{};
        return v;
    }
    // An empty value counts as missing and gives def.
    bool Bool(const QString& name, bool def) {
        const QString s = Str(name);
        if (s.isEmpty()) return def;
        if (s == QLatin1String("true") || s == QLatin1String("1")) return true;
        if (s == QLatin1String("false") || s == QLatin1String("0")) return false;
        throw Bad{};
    }
    // Maps a name to its position in names; with kAligns, "right" gives 2. An empty or missing
    // attribute keeps def, and an unknown name throws.
    template <typename E, std::size_t N>
    E Enum(const char* const (&names)[N], const QString& name, E def) {
        const QString s = Str(name);
        if (s.isEmpty()) return def;
        const int i = IndexOf(names, s);
        if (i < 0) throw Bad{};
        return static_cast<E>(i);
    }

    // Each attribute defaults to the page's current value, except orientation: a missing
    // orientation means landscape, and any value other than "landscape" means portrait.
    void ReadPage(TReportPageSetup& p) {
        p.PaperName = Str(QStringLiteral("paper"), p.PaperName);
        p.PaperWidth = Len(QStringLiteral("width"), p.PaperWidth);
        p.PaperHeight = Len(QStringLiteral("height"), p.PaperHeight);
        p.Landscape = Str(QStringLiteral("orientation"), QStringLiteral("landscape")) == QLatin1String("landscape");
        p.MarginLeft = Len(QStringLiteral("marginLeft"), p.MarginLeft);
        p.MarginTop = Len(QStringLiteral("marginTop"), p.MarginTop);
        p.MarginRight = Len(QStringLiteral("marginRight"), p.MarginRight);
        p.MarginBottom = Len(QStringLiteral("marginBottom"), p.MarginBottom);
        p.PageLimit = Int(QStringLiteral("pageLimit"), 0);
        // Margins are checked only against the length range, while size and page limit have their
        // own rules.
        if (p.PaperWidth <= 0 || p.PaperHeight <= 0 || p.PageLimit < 0) throw Bad{};
        // Skips any child elements and the end tag.
        x_.skipCurrentElement();
    }

    // A criterion's operator keeps TReportCriterion's default when absent. Each criterion element
    // is skipped once its attributes are read.
    TReportDataView ReadView() {
        TReportDataView v;
        v.Name = Str(QStringLiteral("name"), v.Name);
        v.DatabaseName = Str(QStringLiteral("databaseName"));
        v.SQLType = Enum(kSQLTypes, QStringLiteral("sqlType"), v.SQLType);
        while (x_.readNextStartElement()) {
            if (x_.name() == QLatin1String("sql")) {
                v.SQL = x_.readElementText();
            } else if (x_.name() == QLatin1String("criterion")) {
                TReportCriterion c;
                c.Field = Str(QStringLiteral("field"));
                c.Operator = Str(QStringLiteral("operator"), c.Operator);
                c.Value = Str(QStringLiteral("value"));
                c.Mandatory = Bool(QStringLiteral("mandatory"), false);
                v.AutoSearch.push_back(c);
                x_.skipCurrentElement();
            } else {
                x_.skipCurrentElement();
            }
        }
        return v;
    }

    // The band type is required, and so is each item's kind. A missing value fails IndexOf and
    // throws.
    TReportBand ReadBand() {
        TReportBand b;
        const int type = IndexOf(kBands, Str(QStringLiteral("type")));
        if (type < 0) throw Bad{};
        b.Type = static_cast<TReportBandType>(type);
        b.Height = Len(QStringLiteral("height"), b.Height);
        b.Visible = Bool(QStringLiteral("visible"), true);
        if (b.Height < 0) throw Bad{};
        while (x_.readNextStartElement()) {
            if (x_.name() != QLatin1String("item")) {
                x_.skipCurrentElement();
                continue;
            }
            TReportItem it;
            const int kind = IndexOf(kKinds, Str(QStringLiteral("kind")));
            if (kind < 0) throw Bad{};
            it.Kind = static_cast<TReportItemKind>(kind);
            it.Name = Str(QStringLiteral("name"));
            it.Left = Len(QStringLiteral("left"), 0);
            it.Top = Len(QStringLiteral("top"), 0);
            it.Width = Len(QStringLiteral("width"), it.Width);
            it.Height = Len(QStringLiteral("height"), it.Height);
            it.Caption = Str(QStringLiteral("caption"));
            it.DataField = Str(QStringLiteral("field"));
            it.DisplayFormat = Str(QStringLiteral("format"));
            it.SystemVar = Enum(kSysVars, QStringLiteral("var"), it.SystemVar);
            it.Calc = Enum(kCalcs, QStringLiteral("calc"), it.Calc);
            it.Shape = Enum(kShapes, QStringLiteral("shape"), it.Shape);
            it.FontName = Str(QStringLiteral("font"), it.FontName);
            // A missing fontSize keeps the item's default size, and that default must also be
            // above 0 and at most 500. The values "abc", "0" and "600" all throw.
            bool ok = true;
            const QString size = Str(QStringLiteral("fontSize"));
            if (!size.isEmpty()) it.FontSize = size.toDouble(&ok);
            if (!ok || it.FontSize <= 0 || it.FontSize > 500) throw Bad{};
            it.Bold = Bool(QStringLiteral("bold"), false);
            it.Italic = Bool(QStringLiteral("italic"), false);
            it.Align = Enum(kAligns, QStringLiteral("align"), it.Align);
            it.PenWidth = Len(QStringLiteral("pen"), it.PenWidth);
            b.Items.push_back(it);
            // Item children are ignored; the item element is consumed as a whole.
            x_.skipCurrentElement();
        }
        return b;
    }

    QXmlStreamReader x_;
};

}  // namespace

QString ReportBandTypeName(TReportBandType type) { return NameOf(kBands, type); }
QString ReportItemKindName(TReportItemKind kind) { return NameOf(kKinds, kind); }

// Returns the first band of the type, or nullptr. The const overload shares this search and
// changes nothing.
TReportBand* TReportTemplate::Band(TReportBandType type) {
    for (auto& b : Bands)
        if (b.Type == type) return &b;
    return nullptr;
}

const TReportBand* TReportTemplate::Band(TReportBandType type) const {
    return const_cast<TReportTemplate*>(this)->Band(type);
}

// Returns the existing band when there is one. Otherwise it inserts a default band before the
// first band of a later type. Example: with Header and Footer present, Detail goes between them.
TReportBand& TReportTemplate::EnsureBand(TReportBandType type) {
    if (TReportBand* b = Band(type)) return *b;
    TReportBand b;
    b.Type = type;
    // Bands stay in print order.
    auto at = Bands.begin();
    while (at != Bands.end() && at->Type < type) ++at;
    return *Bands.insert(at, b);
}

// True when any data view has at least one criterion, whether filled in or not.
bool TReportTemplate::HasAutoSearch() const {
    for (const auto& v : DataViews)
        if (!v.AutoSearch.empty()) return true;
    return false;
}

// Resets every member, including Page and Title, by assigning a fresh default template.
void TReportTemplate::Clear() { *this = TReportTemplate(); }

// Page setup stays at its defaults. Only header, detail and footer bands are added, in print
// order.
TReportTemplate TReportTemplate::Default() {
    TReportTemplate t;
    for (auto type : {TReportBandType::Header, TReportBandType::Detail, TReportBandType::Footer}) t.EnsureBand(type);
    return t;
}

// Open failures carry the system's error text. Parsing goes through LoadFromText, with the file
// name used in its messages.
void TReportTemplate::LoadFromFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EReportError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    LoadFromText(f.readAll(), fileName);
}

// Parses into a separate template, so this one is replaced only after every check passes. Any
// failure leaves it as it was.
void TReportTemplate::LoadFromText(const QByteArray& xml, const QString& fileNameForMessage) {
    TReportTemplate loaded;
    try {
        Reader(xml).Read(loaded);
        // What loads must save as text that loads again: a declared encoding (UTF-7) can
        // give texts no saved template holds, such as a lone surrogate.
        TReportTemplate again;
        // Saves the loaded template, reads that text back and saves again. Differing text means
        // some value did not survive saving.
        Reader(loaded.SaveToText()).Read(again);
        if (again.SaveToText() != loaded.SaveToText()) throw Bad{};
    } catch (const Bad&) {
        // Every parse error gives the same message naming the file; the Reader's details are not
        // kept.
        throw EReportError(QStringLiteral("Invalid report file %1").arg(fileNameForMessage));
    }
    *this = std::move(loaded);
}

// Writes with indentation and an XML declaration. Values equal to the Reader's defaults are left
// out: an empty title, name or format, a visible band, a non-mandatory criterion, and false bold
// or italic.
QByteArray TReportTemplate::SaveToText() const {
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("report"));
    w.writeAttribute(QStringLiteral("version"), QString::number(kVersion));
    if (!Title.isEmpty()) w.writeAttribute(QStringLiteral("title"), Title);
    auto num = [&](const char* name, int v) { w.writeAttribute(QLatin1String(name), QString::number(v)); };

    w.writeStartElement(QStringLiteral("page"));
    w.writeAttribute(QStringLiteral("paper"), Page.PaperName);
    num("width", Page.PaperWidth);
    num("height", Page.PaperHeight);
    // Orientation is always written, so the Reader's landscape default never applies to saved
    // files.
    w.writeAttribute(QStringLiteral("orientation"), Page.Landscape ? QStringLiteral("landscape") : QStringLiteral("portrait"));
    num("marginLeft", Page.MarginLeft);
    num("marginTop", Page.MarginTop);
    num("marginRight", Page.MarginRight);
    num("marginBottom", Page.MarginBottom);
    num("pageLimit", Page.PageLimit);
    w.writeEndElement();

    for (const auto& v : DataViews) {
        w.writeStartElement(QStringLiteral("dataview"));
        w.writeAttribute(QStringLiteral("name"), v.Name);
        w.writeAttribute(QStringLiteral("databaseName"), v.DatabaseName);
        // An out-of-range SQL type is written as empty text, which reads back as the default type.
        w.writeAttribute(QStringLiteral("sqlType"), NameOf(kSQLTypes, v.SQLType));
        w.writeTextElement(QStringLiteral("sql"), v.SQL);
        for (const auto& c : v.AutoSearch) {
            w.writeStartElement(QStringLiteral("criterion"));
            w.writeAttribute(QStringLiteral("field"), c.Field);
            w.writeAttribute(QStringLiteral("operator"), c.Operator);
            w.writeAttribute(QStringLiteral("value"), c.Value);
            if (c.Mandatory) w.writeAttribute(QStringLiteral("mandatory"), QStringLiteral("true"));
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    for (const auto& b : Bands) {
        w.writeStartElement(QStringLiteral("band"));
        w.writeAttribute(QStringLiteral("type"), NameOf(kBands, b.Type));
        num("height", b.Height);
        if (!b.Visible) w.writeAttribute(QStringLiteral("visible"), QStringLiteral("false"));
        for (const auto& it : b.Items) {
            w.writeStartElement(QStringLiteral("item"));
            w.writeAttribute(QStringLiteral("kind"), NameOf(kKinds, it.Kind));
            if (!it.Name.isEmpty()) w.writeAttribute(QStringLiteral("name"), it.Name);
            num("left", it.Left);
            num("top", it.Top);
            num("width", it.Width);
            num("height", it.Height);
            // Each kind writes only its own fields, so a label's DataField is not saved and loads
            // back as the default.
            switch (it.Kind) {
            case TReportItemKind::Label:
                w.writeAttribute(QStringLiteral("caption"), it.Caption);
                break;
            case TReportItemKind::DBText:
                w.writeAttribute(QStringLiteral("field"), it.DataField);
                break;
            case TReportItemKind::DBCalc:
                w.writeAttribute(QStringLiteral("field"), it.DataField);
                w.writeAttribute(QStringLiteral("calc"), NameOf(kCalcs, it.Calc));
                break;
            case TReportItemKind::SystemVar:
                w.writeAttribute(QStringLiteral("var"), NameOf(kSysVars, it.SystemVar));
                break;
            case TReportItemKind::Shape:
                w.writeAttribute(QStringLiteral("shape"), NameOf(kShapes, it.Shape));
                break;
            case TReportItemKind::Line:
                break;
            }
            if (!it.DisplayFormat.isEmpty()) w.writeAttribute(QStringLiteral("format"), it.DisplayFormat);
            w.writeAttribute(QStringLiteral("font"), it.FontName);
            // QString::number keeps six significant digits, so 10.1234567 is saved as 10.1235. The
            // round-trip check in LoadFromText compares these rounded texts.
            w.writeAttribute(QStringLiteral("fontSize"), QString::number(it.FontSize));
            if (it.Bold) w.writeAttribute(QStringLiteral("bold"), QStringLiteral("true"));
            if (it.Italic) w.writeAttribute(QStringLiteral("italic"), QStringLiteral("true"));
            w.writeAttribute(QStringLiteral("align"), NameOf(kAligns, it.Align));
            num("pen", it.PenWidth);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// QSaveFile writes to a temporary file and replaces the target only when commit succeeds, so a
// failed save leaves the old file intact. commit also fails if any earlier write failed.
void TReportTemplate::SaveToFile(const QString& fileName) const {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EReportError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    f.write(SaveToText());
    if (!f.commit())
        throw EReportError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString()));
}
