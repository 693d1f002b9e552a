/*
 * Turns code page numbers into display names from a fixed table and fills combo boxes with the
 * pages that table lists and that are installed, led by a "Default" entry whose value is 0.
 * AddEncodingSelector adds an encoding row to a widget-based QFileDialog. That row keeps the
 * chosen page in a dynamic property of the dialog, which DialogCodePage reads back once the dialog
 * closes, and it reports each change through the optional callback. The order of kNames sets the
 * order of every list built here.
 */
#include "widgets/EncodingFileDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

#include "platform/CodePages.h"

namespace {

// Padded left-justifies the number to six characters before the description. SingleBlank puts
// exactly one blank after the number. NoDescription marks entries whose description is empty.
enum TNameForm { Padded, SingleBlank, NoDescription };

struct TCodePageName {
    int CodePage;
    TNameForm Form;
    const char* Description;
};

// The display names of the code pages the program offers.
const TCodePageName kNames[] = {
    {37, Padded, "IBM EBCDIC - U.S./Canada"},
    {437, Padded, "OEM - United States"},
    {500, Padded, "IBM EBCDIC - International"},
    {708, SingleBlank, "Arabic - ASMO"},
    {720, SingleBlank, "Arabic - Transparent ASMO"},
    {737, SingleBlank, "OEM - Greek 437G"},
    {775, SingleBlank, "OEM - Baltic"},
    {850, Padded, "OEM - Multilingual Latin I"},
    {852, SingleBlank, "OEM - Latin II"},
    {855, SingleBlank, "OEM - Cyrillic"},
    {857, SingleBlank, "OEM - Turkish"},
    {858, SingleBlank, "OEM - Multilingual Latin I + Euro"},
    {860, Padded, "OEM - Portuguese"},
    {861, Padded, "OEM - Icelandic"},
    {862, SingleBlank, "OEM - Hebrew"},
    {863, Padded, "OEM - Canadian French"},
    {864, SingleBlank, "OEM - Arabic"},
    {865, Padded, "OEM - Nordic"},
    {866, SingleBlank, "OEM - Russian"},
    {869, SingleBlank, "OEM - Modern Greek"},
    {870, SingleBlank, "IBM EBCDIC - Multilingual/ROECE (Latin-2)"},
    {874, Padded, "ANSI/OEM - Thai"},
    {875, SingleBlank, "IBM EBCDIC - Modern Greek"},
    {932, Padded, "ANSI/OEM - Japanese Shift-JIS"},
    {936, Padded, "ANSI/OEM - Simplified Chinese GBK"},
    {949, Padded, "ANSI/OEM - Korean"},
    {950, Padded, "ANSI/OEM - Traditional Chinese Big5"},
    {1026, SingleBlank, "IBM EBCDIC - Turkish (Latin-5)"},
    {1047, SingleBlank, "IBM EBCDIC - Latin-1/Open System"},
    {1140, SingleBlank, "IBM EBCDIC - U.S./Canada (37 + Euro)"},
    {1141, SingleBlank, "IBM EBCDIC - Germany (20273 + Euro)"},
    {1142, SingleBlank, "IBM EBCDIC - Denmark/Norway (20277 + Euro)"},
    {1143, SingleBlank, "IBM EBCDIC - Finland/Sweden (20278 + Euro)"},
    {1144, SingleBlank, "IBM EBCDIC - Italy (20280 + Euro)"},
    {1145, SingleBlank, "IBM EBCDIC - Latin America/Spain (20284 + Euro)"},
    {1146, SingleBlank, "IBM EBCDIC - United Kingdom (20285 + Euro)"},
    {1147, SingleBlank, "IBM EBCDIC - France (20297 + Euro)"},
    {1148, SingleBlank, "IBM EBCDIC - International (500 + Euro)"},
    {1149, SingleBlank, "IBM EBCDIC - Icelandic (20871 + Euro)"},
    {1250, Padded, "ANSI - Central Europe"},
    {1251, Padded, "ANSI - Cyrillic"},
    {1252, Padded, "ANSI - Latin I"},
    {1253, Padded, "ANSI - Greek"},
    {1254, Padded, "ANSI - Turkish"},
    {1255, Padded, "ANSI - Hebrew"},
    {1256, Padded, "ANSI - Arabic"},
    {1257, Padded, "ANSI - Baltic"},
    {1258, Padded, "ANSI/OEM - Viet Nam"},
    {1361, SingleBlank, "Korean (Johab)"},
    {10000, Padded, "MAC - Roman"},
    {10001, Padded, "MAC - Japanese"},
    {10002, Padded, "MAC - Traditional Chinese Big5"},
    {10003, Padded, "MAC - Korean"},
    {10004, Padded, "MAC - Arabic"},
    {10005, Padded, "MAC - Hebrew"},
    {10006, Padded, "MAC - Greek I"},
    {10007, Padded, "MAC - Cyrillic"},
    {10008, Padded, "MAC - Simplified Chinese GB 2312"},
    {10010, Padded, "MAC - Romania"},
    {10017, Padded, "MAC - Ukraine"},
    {10021, Padded, "MAC - Thai"},
    {10029, Padded, "MAC - Latin II"},
    {10079, Padded, "MAC - Icelandic"},
    {10081, Padded, "MAC - Turkish"},
    {10082, Padded, "MAC - Croatia"},
    {20000, Padded, "CNS - Taiwan"},
    {20001, Padded, "TCA - Taiwan"},
    {20002, Padded, "Eten - Taiwan"},
    {20003, Padded, "IBM5550 - Taiwan"},
    {20004, Padded, "TeleText - Taiwan"},
    {20005, Padded, "Wang - Taiwan"},
    {20105, Padded, "IA5 IRV International Alphabet No.5"},
    {20106, Padded, "IA5 German"},
    {20107, Padded, "IA5 Swedish"},
    {20108, Padded, "IA5 Norwegian"},
    {20127, Padded, "US-ASCII"},
    {20261, Padded, "T.61"},
    {20269, Padded, "ISO 6937 Non-Spacing Accent"},
    {20273, Padded, "IBM EBCDIC - Germany"},
    {20277, Padded, "IBM EBCDIC - Denmark/Norway"},
    {20278, Padded, "IBM EBCDIC - Finland/Sweden"},
    {20280, Padded, "IBM EBCDIC - Italy"},
    {20284, Padded, "IBM EBCDIC - Latin America/Spain"},
    {20285, Padded, "IBM EBCDIC - United Kingdom"},
    {20290, Padded, "IBM EBCDIC - Japanese Katakana Extended"},
    {20297, Padded, "IBM EBCDIC - France"},
    {20420, Padded, "IBM EBCDIC - Arabic"},
    {20423, Padded, "IBM EBCDIC - Greek"},
    {20424, Padded, "IBM EBCDIC - Hebrew"},
    {20833, Padded, "IBM EBCDIC - Korean Extended"},
    {20838, Padded, "IBM EBCDIC - Thai"},
    {20866, Padded, "Russian - KOI8"},
    {20871, Padded, "IBM EBCDIC - Icelandic"},
    {20880, Padded, "IBM EBCDIC - Cyrillic (Russian)"},
    {20905, Padded, "IBM EBCDIC - Turkish"},
    {20924, Padded, "IBM EBCDIC - Latin-1/Open System (1047 + Euro)"},
    {20932, Padded, "JIS X 0208-1990 & 0212-1990"},
    {20936, Padded, "Simplified Chinese (GB2312)"},
    {20949, NoDescription, ""},
    {21025, Padded, "IBM EBCDIC - Cyrillic (Serbian, Bulgarian)"},
    {21027, Padded, "Ext Alpha Lowercase"},
    {21866, Padded, "Ukrainian (KOI8-U)"},
    {28591, Padded, "ISO 8859-1 Latin I"},
    {28592, Padded, "ISO 8859-2 Central Europe"},
    {28593, Padded, "ISO 8859-3 Latin 3"},
    {28594, Padded, "ISO 8859-4 Baltic"},
    {28595, Padded, "ISO 8859-5 Cyrillic"},
    {28596, Padded, "ISO 8859-6 Arabic"},
    {28597, Padded, "ISO 8859-7 Greek"},
    {28598, Padded, "ISO 8859-8 Hebrew: Visual Ordering"},
    {28599, Padded, "ISO 8859-9 Latin 5"},
    {28605, Padded, "ISO 8859-15 Latin 9"},
    {38598, Padded, "ISO 8859-8 Hebrew: Logical Ordering"},
    {50220, NoDescription, ""},
    {50221, NoDescription, ""},
    {50222, NoDescription, ""},
    {50225, NoDescription, ""},
    {50227, NoDescription, ""},
    {50229, NoDescription, ""},
    {51949, NoDescription, ""},
    {52936, NoDescription, ""},
    {57002, NoDescription, ""},
    {57003, NoDescription, ""},
    {57004, NoDescription, ""},
    {57005, NoDescription, ""},
    {57006, NoDescription, ""},
    {57007, NoDescription, ""},
    {57008, NoDescription, ""},
    {57009, NoDescription, ""},
    {57010, NoDescription, ""},
    {57011, NoDescription, ""},
    {65000, Padded, "UTF-7"},
    {65001, Padded, "UTF-8"},
};

// A linear search that returns the first entry with that number; a number absent from the table
// gives null.
const TCodePageName* FindName(int codePage) {
    for (const TCodePageName& n : kNames)
        if (n.CodePage == codePage) return &n;
    return nullptr;
}

// The name of the dynamic property on the dialog that holds the current code page.
const char* const kTagProperty = "Tag";

}  // namespace

// A number missing from the table comes back bare, for example "12345", with no parentheses.
QString CodePageName(int codePage) {
    const TCodePageName* n = FindName(codePage);
    QString number = QString::number(codePage);
    if (!n) return number;
    // SingleBlank: "708" becomes "708 ". Padded: "37" becomes "37" plus four blanks, and "10000"
    // becomes "10000 ". A NoDescription entry takes the padded path too.
    if (n->Form == SingleBlank)
        number += QLatin1Char(' ');
    else
        number = number.leftJustified(6, QLatin1Char(' '));
    // leftJustified does not truncate, so this applies only to a six-character number with no
    // trailing blank, which then gets one before the parenthesis.
    if (number.size() == 6 && !number.endsWith(QLatin1Char(' '))) number += QLatin1Char(' ');
    // Example: 708 gives "708 (Arabic - ASMO)". An entry with an empty description, such as 50220,
    // gives "50220 ()".
    return number + QLatin1Char('(') + QString::fromUtf8(n->Description) + QLatin1Char(')');
}

// Every page in the table, in table order, whether installed or not.
std::vector<int> CodePageNameTable() {
    std::vector<int> pages;
    for (const TCodePageName& n : kNames) pages.push_back(n.CodePage);
    return pages;
}

// Keeps the table's order and drops pages that IsCodePageInstalled rejects.
std::vector<int> InstalledCodePageList() {
    std::vector<int> pages;
    for (const TCodePageName& n : kNames)
        if (IsCodePageInstalled(n.CodePage)) pages.push_back(n.CodePage);
    return pages;
}

// Appends to whatever the combo already holds. With no filter, every installed page is added;
// otherwise only those the filter accepts.
void FillCodePageList(QComboBox* combo, const std::function<bool(int)>& offered) {
    if (!combo) return;
    combo->addItem(QStringLiteral("Default"), 0);
    for (int page : InstalledCodePageList())
        if (!offered || offered(page)) combo->addItem(CodePageName(page), page);
}

// A page the list lacks, such as one no longer installed, is appended with its display name, so a
// stored setting still shows and stays selectable.
void SelectCodePageKept(QComboBox* combo, int codePage) {
    if (!combo) return;
    int at = combo->findData(codePage);
    if (at < 0) {
        combo->addItem(CodePageName(codePage), codePage);
        at = combo->count() - 1;
    }
    combo->setCurrentIndex(at);
}

// Returns 0 both when nothing is selected and for the "Default" entry.
int SelectedCodePage(const QComboBox* combo) {
    if (!combo || combo->currentIndex() < 0) return 0;
    return combo->currentData().toInt();
}

void AddEncodingSelector(QFileDialog* dialog, int codePage, std::function<void(int)> onChange) {
    if (!dialog) return;
    // Only the widget-based dialog can take one more row.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());

    auto* label = new QLabel(QStringLiteral("Encoding:"), dialog);
    auto* combo = new QComboBox(dialog);
    combo->setObjectName(QStringLiteral("EncodingCombo"));
    label->setBuddy(combo);
    FillCodePageList(combo);
    combo->setCurrentIndex(0);
    // Scans down to index 1 and never reaches 0, so "Default" stays current when codePage is 0 or
    // not in the list.
    for (int i = combo->count() - 1; i > 0; --i) {
        if (combo->itemData(i).toInt() == codePage) {
            combo->setCurrentIndex(i);
            break;
        }
    }
    // The property starts as the requested page, even when the combo could not find it and shows
    // "Default".
    dialog->setProperty(kTagProperty, codePage);

    if (grid) {
        const int row = grid->rowCount();
        grid->addWidget(label, row, 0);
        // Goes on a new row below the dialog's grid. With more than two columns, the combo spans
        // all but the first; with a three-column grid, it covers columns 1 and 2.
        grid->addWidget(combo, row, 1, 1, grid->columnCount() > 2 ? grid->columnCount() - 1 : 1);
    } else if (dialog->layout()) {
        dialog->layout()->addWidget(label);
        dialog->layout()->addWidget(combo);
    }

    // The dialog is the connection's context, so the lambda is disconnected when the dialog is
    // destroyed. Each change updates the property first, then calls onChange with the same page.
    QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), dialog,
                     [dialog, combo, onChange](int) {
                         const int page = SelectedCodePage(combo);
                         dialog->setProperty(kTagProperty, page);
                         if (onChange) onChange(page);
                     });
}

// A null dialog, or one that never got a selector, gives 0, because an unset property converts to
// 0.
int DialogCodePage(const QFileDialog* dialog) {
    return dialog ? dialog->property(kTagProperty).toInt() : 0;
}
