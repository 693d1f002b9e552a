#pragma once
// The persistent helper settings of an export: data formats, row colour styles and mail.
#include <string>

#include "export/ExportTypes.h"
#include "platform/Format.h"

// How dates, times, numbers and Booleans are written. A run turns these into one
// TFormatSettings (RunFormatSettings) used for every text it produces or parses.
class TZqEDataFormats {
public:
    TZqEDataFormats();  // separators and year/zero flags from the program's default formats

    TZqEDateOrder DateOrder() const { return dateOrder_; }
    void SetDateOrder(TZqEDateOrder v) { dateOrder_ = v; }
    char DateSeparator() const { return dateSeparator_; }
    void SetDateSeparator(char v) { dateSeparator_ = v; }
    char TimeSeparator() const { return timeSeparator_; }
    void SetTimeSeparator(char v) { timeSeparator_ = v; }
    bool FourDigitYear() const { return fourDigitYear_; }
    void SetFourDigitYear(bool v) { fourDigitYear_ = v; }
    bool LeadingZerosInDate() const { return leadingZerosInDate_; }
    void SetLeadingZerosInDate(bool v) { leadingZerosInDate_ = v; }
    char ThousandSeparator() const { return thousandSeparator_; }
    void SetThousandSeparator(char v) { thousandSeparator_ = v; }
    char DecimalSeparator() const { return decimalSeparator_; }
    void SetDecimalSeparator(char v) { decimalSeparator_ = v; }
    const std::string& CurrencyString() const { return currencyString_; }
    void SetCurrencyString(const std::string& v) { currencyString_ = v; }
    const std::string& BooleanTrue() const { return booleanTrue_; }
    void SetBooleanTrue(const std::string& v) { booleanTrue_ = v; }
    const std::string& BooleanFalse() const { return booleanFalse_; }
    void SetBooleanFalse(const std::string& v) { booleanFalse_ = v; }

    // Patterns in the letters M, D, Y, H, N, S: "M/D/YYYY", "HH:NN:SS", both with a blank.
    std::string DateFormatText() const;
    std::string TimeFormatText() const;
    std::string DateTimeFormatText() const;
    // The same patterns as masks of FormatDateTime ("m/d/yyyy", "hh:nn:ss").
    std::string DateMask() const;
    std::string TimeMask() const;
    // Separators, short date (the date pattern) and long time (the time pattern).
    TFormatSettings RunFormatSettings() const;

    void Assign(const TZqEDataFormats& from) { *this = from; }

private:
    TZqEDateOrder dateOrder_ = TZqEDateOrder::doMDY;
    char dateSeparator_;
    char timeSeparator_;
    bool fourDigitYear_;
    bool leadingZerosInDate_;
    char thousandSeparator_;
    char decimalSeparator_;
    std::string currencyString_;
    std::string booleanTrue_ = "True";
    std::string booleanFalse_ = "False";
};

// Alternating row colours.
class TZqExportStyle {
public:
    TZqEStyle Style() const { return style_; }
    // A different style sets both colours from the style's table.
    void SetStyle(TZqEStyle v);
    TColor OddColor() const { return oddColor_; }
    void SetOddColor(TColor v) { oddColor_ = v; }
    TColor EvenColor() const { return evenColor_; }
    void SetEvenColor(TColor v) { evenColor_ = v; }
    void Assign(const TZqExportStyle& from);

private:
    TZqEStyle style_ = TZqEStyle::esNormal;
    TColor oddColor_ = clBlack;
    TColor evenColor_ = clBlack;
};

// Where a mailed export goes.
class TZqESendTo {
public:
    const QString& EMailRecipient() const { return recipient_; }
    void SetEMailRecipient(const QString& v) { recipient_ = v; }
    const QString& EMailSubject() const { return subject_; }
    void SetEMailSubject(const QString& v) { subject_ = v; }
    const QString& EMailBody() const { return body_; }
    void SetEMailBody(const QString& v) { body_ = v; }
    bool EMailOpenBeforeSend() const { return openBeforeSend_; }
    void SetEMailOpenBeforeSend(bool v) { openBeforeSend_ = v; }
    void Assign(const TZqESendTo& from) { *this = from; }

private:
    QString recipient_, subject_, body_;
    bool openBeforeSend_ = true;
};
