#pragma once
// What the table window needs of the export and import components: set the dataset, the
// file and the profile, then Execute (true: with the setup dialog or wizard). The window
// makes one through the factory below; while none is installed it hides its export and
// import buttons.
#include <functional>
#include <memory>
#include <vector>

#include <QString>

class TAdmExportProfile;
class TAdmImportProfile;
class TMySQLDatasetBase;

class TTableExportComponent {
public:
    virtual ~TTableExportComponent() = default;
    TMySQLDatasetBase* DataSet = nullptr;  // not owned
    QString FileName;
    TAdmExportProfile* Profile = nullptr;  // not owned
    // Fields of DataSet in a set that the connection's page (PageReplacedPage) cannot hold
    // whole: a value with a "?" may have lost characters on the way (see
    // TZqExportBaseComponent::SetPageReplacedFields).
    std::vector<QString> PageReplacedFields;
    int PageReplacedPage = 0;
    virtual void Execute(bool showDialog) = 0;
    // Reads the saved settings of Profile (a registry error is raised to the caller).
    virtual void LoadSpecification() {}
    // The outcome of the last Execute: 0 not run, 1 done, 2 cancelled, 3 failed.
    virtual int Status() const { return 0; }
    // Its message, and the message's end that names the values the format could not
    // hold ("" when none).
    virtual QString StatusText() const { return QString(); }
    virtual QString LossText() const { return QString(); }
};

class TTableImportComponent {
public:
    virtual ~TTableImportComponent() = default;
    TMySQLDatasetBase* DataSet = nullptr;  // not owned
    QString SourceFileName;
    TAdmImportProfile* Profile = nullptr;  // not owned
    virtual void Execute(bool showDialog) = 0;
};

// Counts a profile as open in a window while a component shows it (a profile's
// OpenInWindows; null counts nothing).
class TProfileOpenInWindow {
public:
    explicit TProfileOpenInWindow(int* counter) : counter_(counter) {
        if (counter_) ++*counter_;
    }
    ~TProfileOpenInWindow() {
        if (counter_) --*counter_;
    }
    TProfileOpenInWindow(const TProfileOpenInWindow&) = delete;
    TProfileOpenInWindow& operator=(const TProfileOpenInWindow&) = delete;

private:
    int* counter_;
};

using TTableExportFactory = std::function<std::unique_ptr<TTableExportComponent>()>;
using TTableImportFactory = std::function<std::unique_ptr<TTableImportComponent>()>;
// Each returns the previous factory; an empty function removes it.
TTableExportFactory SetTableExportFactory(TTableExportFactory factory);
TTableImportFactory SetTableImportFactory(TTableImportFactory factory);
const TTableExportFactory& TableExportFactory();
const TTableImportFactory& TableImportFactory();
