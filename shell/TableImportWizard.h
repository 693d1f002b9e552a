#pragma once
// The import wizard as the table data window's import component: the wizard with the
// table window's settings (nine formats, "/" and ":" in dates, four-digit years).
#include <functional>
#include <memory>

#include "windows/TableTransfer.h"

class TZqIWizardDlg;

class TTableImportWizard : public TTableImportComponent {
public:
    TTableImportWizard();
    ~TTableImportWizard() override;
    void Execute(bool showDialog) override;
    // The last run's result: 1 done, 2 abandoned, 3 failed.
    int Result = 0;
    TZqIWizardDlg& Wizard() { return *wizard_; }
    // Runs on every new wizard before it starts (tests drive the window through it).
    static inline std::function<void(TZqIWizardDlg&)> BeforeExecute;

private:
    std::unique_ptr<TZqIWizardDlg> wizard_;
};

// Makes the table data window's import button open the wizard.
void InstallTableImportWizard();
