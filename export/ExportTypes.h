#pragma once
// The enumerations, sets and plain values every export component and writer shares.
#include <cstdint>

#include <QString>

// The export format of a run; the order is stored in profiles, so it never changes.
enum class TTableTypeExport {
    teParadox, teDBase, teText, teHTML, teXLS, teExcel, teWord, teSYLK, teDIF, teWKS,
    teQuattro, teSQL, teXML, teAccess, teClipboard, teRTF, teSPSS, tePDF, teLDIF
};
inline constexpr int ExportFormatCount = 19;

// A set of formats: bit 1 << format.
using TExportFormatTypes = std::uint32_t;
inline constexpr TExportFormatTypes FormatBit(TTableTypeExport t) { return 1u << static_cast<int>(t); }
inline constexpr TExportFormatTypes AllExportFormats = (1u << ExportFormatCount) - 1;

// The type of every exported cell.
enum class TCellType { ctBlank, ctInteger, ctDouble, ctString, ctDateTime, ctDate, ctCurrency, ctTime };

// Options as bits of TZqOptions.
enum TZqOption : unsigned {
    soFieldMask = 1u << 0,              // field texts through display formats, Booleans as words
    soShowMessage = 1u << 1,            // result and error messages
    soBlankRowAfterCaptions = 1u << 2,  // a blank row after the title row
    soMergeData = 1u << 3,              // append to an existing file or table
    soWaitCursor = 1u << 4,             // busy cursor during a run
    soDisableControls = 1u << 5,        // the dataset's controls are held back during a run
    soUseFieldNameAsCaption = 1u << 6,  // titles show field names
    soColLines = 1u << 7,               // grid lines (read by table writers)
    soRowLines = 1u << 8,
};
using TZqOptions = unsigned;

enum class TColumnSource { csDBGrid, csDataSet, csDataEngine };
enum class TZqELayout { elColumnar, elReversedColumnar, elTabularForm };
enum class TActionAfterExport { aeNone, aeOpenView, aeEMail };
enum class TCharacterSet { csANSI_WINDOWS, csASCII_MSDOS };
enum class TZqEStyle {
    esNormal, esPriceList, esMSMoney, esBrick, esDesert, esEggplant, esLilac, esMaple, esMarine,
    esRose, esSpruce, esWheat
};
enum class TZqEDateOrder { doMDY, doDMY, doYMD, doYDM, doDYM, doMYD };

// Colours as $00BBGGRR. The system colours have fixed values here.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clWindow = 0xFFFFFF;
inline constexpr TColor cl3DLight = 0xE3E3E3;

// A font as the writers read it (not a display font).
struct TZqEFont {
    QString Name = QStringLiteral("MS Sans Serif");
    int Size = 8;
    TColor Color = clBlack;
    int Charset = 1;  // the default character set
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool operator==(const TZqEFont&) const = default;
};
