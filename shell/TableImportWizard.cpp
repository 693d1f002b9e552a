/*
 * Adapts the import wizard to the table window's import component. The constructor fixes the
 * wizard's formats and data formats once. Execute hands it the data set, source file and profile
 * on each run and keeps its result. InstallTableImportWizard registers a factory that builds a
 * fresh wrapper for every request.
 */
#include "shell/TableImportWizard.h"

#include "import/gui/ImportWizard.h"
#include "model/AdmLists.h"

TTableImportWizard::TTableImportWizard() : wizard_(std::make_unique<TZqIWizardDlg>()) {
    TZqIWizardDlg& w = *wizard_;
    w.Formats = {TTableTypeImport::teParadox, TTableTypeImport::teDBase, TTableTypeImport::teText,
                 TTableTypeImport::teHTML,    TTableTypeImport::teXLS,   TTableTypeImport::teWKS,
                 TTableTypeImport::teQuattro, TTableTypeImport::teXML,   TTableTypeImport::teAccess};
    w.AnimatedStatus = true;
    w.TitleStatus = QStringLiteral("Importing...");
    TZqIDataFormats& d = w.DataFormats;
    d.DateSeparator = QLatin1Char('/');
    d.TimeSeparator = QLatin1Char(':');
    d.FourDigitYear = true;
    d.LeadingZerosInDate = false;
    d.ThousandSeparator = QLatin1Char(',');
    d.DecimalSeparator = QLatin1Char('.');
    d.CurrencyString = QStringLiteral("$");
    d.BooleanTrue = QStringLiteral("True");
    d.BooleanFalse = QStringLiteral("False");
}

TTableImportWizard::~TTableImportWizard() = default;

void TTableImportWizard::Execute(bool showDialog) {
    wizard_->SetDataSet(DataSet);
    wizard_->SourceFileName = SourceFileName;
    wizard_->Profile = Profile;
    // The hook runs after the inputs are set, so a test sees the same state the wizard will run
    // with.
    if (BeforeExecute) BeforeExecute(*wizard_);
    // The guard lives until Execute returns, so it spans the wizard's run. It gets the profile's
    // OpenInWindows only when a dialog is shown and a profile is set.
    TProfileOpenInWindow open(showDialog && Profile ? &Profile->OpenInWindows : nullptr);
    Result = wizard_->Execute(showDialog);
}

void InstallTableImportWizard() {
    SetTableImportFactory([] { return std::make_unique<TTableImportWizard>(); });
}
