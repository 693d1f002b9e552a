#include "export/ExportMonitor.h"

#include "client/MySQLDataset.h"
#include "export/ExportHelpers.h"
#include "export/ExportToSQL.h"
#include "export/ExportWriters.h"
#include "platform/UserPrompts.h"

TExportSetupDialog TZqExportMonitor::SetupDialog;

TZqExportMonitor::TZqExportMonitor() { SetTableType(TTableTypeExport::teText); }

void TZqExportMonitor::Assign(const TZqECustomBaseComponent& from) {
    TZqExportBaseComponent::Assign(from);
    if (auto* m = dynamic_cast<const TZqExportMonitor*>(&from)) {
        formats_ = m->formats_;
        sqlNameQuote_ = m->sqlNameQuote_;
    }
}

void TZqExportMonitor::Execute(bool showDialog) {
    lossText_.clear();
    try {
        Run(showDialog);
    } catch (const std::exception& e) {
        ReportFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportFailure(QStringLiteral("Unknown error"));
    }
    // The progress form shows the outcome only as it closes: the user who ran the export
    // is told in a box of its own what the file does not hold as it was. Without the
    // form the run's own box already says it.
    if (showDialog && status_ == esDone && !lossText_.isEmpty() && HasOption(soShowMessage) && AnimatedStatus())
        ShowMessageBox(LossMessage(FileName(), lossText_));
}

QString LossMessage(const QString& fileName, const QString& lossText) {
    return QStringLiteral("The export into %1 ended, but not every value is in it as it was:").arg(fileName) +
           lossText;
}

void TZqExportMonitor::Run(bool showDialog) {
    TExportSetupChoice c;
    if (ColumnSource() == TColumnSource::csDataSet) c.Selection = 2;
    else if (SelectedRecord()) c.Selection = GridKind(DBGrid()) == TGridKind::SelectedStrings ? 2 : 1;
    c.FileName = FileName();
    if (!TableName().isEmpty()) {
        c.TableName = TableName();
    } else {
        TDataSet* source = ColumnSource() == TColumnSource::csDataSet ? DataSet() : GridDataset(DBGrid());
        c.TableName = GetSourceTableName(source);
    }
    c.TableType = TableType();
    c.CharacterSet = CharacterSet();
    c.Separator = Separator();
    c.AddTitle = AddTitle();
    c.Fixed = Fixed();
    c.BlankIfZero = BlankIfZero();
    c.OrigEncode = OrigEncode();
    auto* my = dynamic_cast<TMySQLDatasetBase*>(DataSet());
    c.OrigEncodeEnabled = !my || my->EncodingMode() != TTntStringFieldEncodingMode::emNone;

    // Without a dialog to show (no display, or the forms not installed) the user could
    // not confirm, so the run ends as a Cancel would.
    if (showDialog && (!SetupDialog || !SetupDialog(*this, c, formats_))) return;

    SetTableType(c.TableType);
    SetFileName(c.FileName);
    SetTableName(c.TableName);
    SetCharacterSet(c.CharacterSet);
    SetSeparator(c.Separator);
    SetAddTitle(c.AddTitle);
    SetFixed(c.Fixed);
    SetBlankIfZero(c.BlankIfZero);
    SetOrigEncode(c.OrigEncode);
    SetSelectedRecord(c.Selection > 0);

    if (OrigEncode() && my) {
        // Text fields then give the server's bytes; the window sets the mode back.
        my->SetEncodingMode(TTntStringFieldEncodingMode::emNone);
        my->ApplyFieldEncoding();
    }

    std::unique_ptr<TZqExportBaseComponent> writer = CreateExportWriter(TableType());
    if (!writer) {
        const int id = 29 + static_cast<int>(TableType());
        ReportFailure(QStringLiteral("The format \"%1\" is not available").arg(LanguageText(id)));
        return;
    }
    writer->Assign(*this);
    writer->SetOrigEncode(OrigEncode());
    if (auto* sql = dynamic_cast<TZqExportToSQL*>(writer.get()); sql && sqlNameQuote_ != '\0')
        sql->SetNameQuote(sqlNameQuote_);
    writer->Execute();
    status_ = writer->Status();
    statusText_ = writer->StatusText();
    lossText_ = writer->LossText();
}

void ApplyKelvaneMonitorSettings(TZqExportMonitor& m) {
    m.SetAnimatedStatus(true);
    TZqEDataFormats& df = m.DataFormats();
    df.SetDateSeparator('/');
    df.SetTimeSeparator(':');
    df.SetFourDigitYear(true);
    df.SetLeadingZerosInDate(false);
    df.SetDecimalSeparator('.');
    df.SetBooleanTrue("True");
    df.SetBooleanFalse("False");
    m.SetKeyGenerator(QStringLiteral("Kelvane"));
    m.SetSelectedRecord(false);
    m.SetBlankIfZero(false);
    m.SetRightToLeft(false);
    m.SetFixed(false);
    m.Columns().Clear();
    m.SetColumnSource(TColumnSource::csDataSet);
    m.SetFormats(AllExportFormats);
    m.SetRecordSeparator("\r\n");
    m.SetTableType(TTableTypeExport::teText);
    m.SetAddTitle(true);
    m.SetCharacterSet(TCharacterSet::csANSI_WINDOWS);
    m.ExportStyle().SetStyle(TZqEStyle::esNormal);
    m.ExportStyle().SetOddColor(clBlack);
    m.ExportStyle().SetEvenColor(clBlack);
    m.SetOptions(soShowMessage | soWaitCursor | soDisableControls | soColLines | soRowLines);
    m.SetSeparator('\t');
    m.SetExportIfEmpty(true);
    // Scripts are loaded into MySQL servers, which read "..." as a string, not a name.
    m.SetSQLNameQuote('`');
}
