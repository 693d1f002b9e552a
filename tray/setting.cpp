/*
 * Edits the [mysqld] options of one option file in a dialog. The constructor builds the form, and
 * FormCreate fills it from the file. The Save button runs JfSpeedButton3Click, which writes the
 * fields and closes the dialog only on success. Key=value entries go through profile_, while bare
 * switches and commented-out InnoDB lines go through Rewrite. Rewrite reads the whole file, passes
 * every line after the section header to an edit callback and writes all lines back trimmed. The
 * save calls profile_.Flush() before each line rewrite and after writing a new InnoDB key, so the
 * two kinds of edits take turns on the same file.
 */
#include "tray/setting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/Exception.h"
#include "tray/msgbox.h"

namespace brenwick {

// A line counts as an InnoDB line when it contains any of these as a substring, whether commented
// out or not and with any value.
const std::vector<std::string> InnodbKeys{
    "innodb_data_file_path",     "innodb_data_home_dir",         "innodb_log_group_home_dir",
    "innodb_flush_log_at_trx_commit", "innodb_log_arch_dir",     "innodb_log_archive",
    "innodb_mirrored_log_groups", "innodb_log_files_in_group",   "innodb_log_file_size",
    "innodb_log_buffer_size",    "innodb_buffer_pool_size",      "innodb_additional_mem_pool_size",
    "innodb_file_io_threads",    "innodb_lock_wait_timeout",     "skip-innodb",
};

namespace {

// The keys are matched anywhere in the line: "innodb_data_home_dir=/x" and
// "#innodb_data_home_dir=/x" both match the key innodb_data_home_dir.
bool ContainsAny(const std::string& line, const std::vector<std::string>& keys) {
    for (const std::string& k : keys)
        if (line.find(k) != std::string::npos) return true;
    return false;
}

const QString DirHint = QStringLiteral(
    "Define PATH to MySQL executables (/usr/sbin \nafter installation with default settings).");

}  // namespace

TForm2::TForm2(const std::string& optionFile, const QString& serverDir, QWidget* parent)
    : QDialog(parent), file_(optionFile), serverDir_(serverDir), profile_(optionFile) {
    setWindowTitle(QStringLiteral("my.ini settings - ") + QString::fromStdString(optionFile));
    auto* grid = new QGridLayout;
    int row = 0;
    // Puts the caption in column 0, the widget in column 1 and an optional extra widget (the
    // browse button) in column 2, then moves to the next grid row.
    auto addRow = [&](const char* caption, QWidget* w, QWidget* extra = nullptr) {
        grid->addWidget(new QLabel(QString::fromLatin1(caption), this), row, 0);
        grid->addWidget(w, row, 1);
        if (extra) grid->addWidget(extra, row, 2);
        ++row;
    };
    baseDir_ = new QLineEdit(this);
    baseDir_->setToolTip(DirHint);
    auto* browse = new QToolButton(this);
    browse->setText(QStringLiteral("..."));
    // A cancelled folder dialog returns an empty string, which leaves the field unchanged.
    connect(browse, &QToolButton::clicked, this, [this] {
        const QString d = QFileDialog::getExistingDirectory(this, QStringLiteral("Base-dir"), baseDir_->text());
        if (!d.isEmpty()) baseDir_->setText(d);
    });
    addRow("Base-dir: ", baseDir_, browse);
    charset_ = new QComboBox(this);
    charset_->setEditable(true);
    addRow("Character-Set: ", charset_);
    port_ = new QLineEdit(this);
    addRow("Port: ", port_);
    innodb_ = new QCheckBox(this);
    addRow("InnoDB support:", innodb_);
    logBin_ = new QCheckBox(this);
    addRow("Binary Log support: ", logBin_);
    language_ = new QComboBox(this);
    language_->setEditable(true);
    addRow("Language:", language_);

    save_ = new QToolButton(this);
    save_->setText(QStringLiteral("&Save"));
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("&Close"));
    connect(save_, &QToolButton::clicked, this, [this] {
        // The dialog is accepted only when saving succeeded; on failure the error has been shown
        // and the dialog stays open.
        if (JfSpeedButton3Click()) accept();
    });
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_);
    buttons->addWidget(close);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(grid);
    lay->addLayout(buttons);
    // Called last because it fills the widgets created above.
    FormCreate();
}

template <typename F>
bool TForm2::Rewrite(const std::string& section, F edit) {
    // Lines before the header pass through only trimmed. The header is kept and not passed to
    // edit. Every later line, to the end of the file and so including later sections, goes through
    // edit. The result is always true.
    const std::vector<std::string> in = ReadTextLines(file_);
    std::vector<std::string> out;
    out.reserve(in.size());
    const std::string header = "[" + section + "]";
    bool inSection = false;
    for (const std::string& raw : in) {
        std::string line = TrimLine(raw);
        // Only the first exact header opens the section; a repeated copy of it is treated like any
        // other line and passed to edit.
        if (!inSection && line == header) {
            inSection = true;
        } else if (inSection && !edit(line)) {
            continue;
        }
        // The line is moved in as edit left it, possibly changed.
        out.push_back(std::move(line));
    }
    WriteTextLines(file_, out);
    return true;
}

bool TForm2::CheckStringExist(const std::string& section, const std::string& text) const {
    const std::string header = "[" + section + "]";
    bool inSection = false;
    for (const std::string& raw : ReadTextLines(file_)) {
        const std::string line = TrimLine(raw);
        // The whole trimmed line must equal text, so "log-bin=x" does not match "log-bin", and the
        // header line itself is never compared.
        if (!inSection) inSection = line == header;
        else if (line == text) return true;
    }
    return false;
}

void TForm2::DelString(const std::string& section, const std::string& text) {
    // Drops every line after the header that contains text anywhere: DelString(section, "log-bin")
    // also drops "#log-bin" and "log-bin=mysql-bin".
    Rewrite(section, [&](std::string& line) { return line.find(text) == std::string::npos; });
}

void TForm2::COString(const std::string& section, const std::vector<std::string>& keys) {
    Rewrite(section, [&](std::string& line) {
        // Each call adds one more mark, so "#innodb_x" becomes "##innodb_x"; UnCOString removes
        // them all.
        if (ContainsAny(line, keys)) line = "#" + line;
        return true;
    });
}

bool TForm2::UnCOString(const std::string& section, const std::vector<std::string>& keys) {
    bool found = false;
    Rewrite(section, [&](std::string& line) {
        if (ContainsAny(line, keys)) {
            found = true;
            // Every '#' in the line is removed, so any number of marks left by repeated COString
            // calls goes in one pass.
            line.erase(std::remove(line.begin(), line.end(), '#'), line.end());
        }
        return true;
    });
    // True when any line after the header holds one of the keys, whether it was commented out or
    // not.
    return found;
}

QStringList TForm2::GetDirList(const QString& folder) {
    QStringList out;
    const QDir d(folder);
    // Hidden entries are listed and then dropped by the name test below; the result comes sorted
    // by name.
    for (const QFileInfo& fi : d.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        const QString n = fi.fileName();
        if (n.startsWith(QLatin1Char('.')) || n == QLatin1String("charsets")) continue;
        out << d.filePath(n);
    }
    return out;
}

QStringList TForm2::GetFileList(const QString& folder) {
    QStringList out;
    const QDir d(folder);
    for (const QFileInfo& fi : d.entryInfoList({QStringLiteral("*.conf"), QStringLiteral("*.xml")},
                                               QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString n = fi.fileName();
        // For example, "latin1.xml" is kept (FormCreate later shows it as "latin1"), while
        // "Index.xml" has complete base name "Index" and is skipped.
        if (n.startsWith(QLatin1Char('.')) || n == QLatin1String("charsets") || fi.completeBaseName() == "Index")
            continue;
        out << d.filePath(n);
    }
    return out;
}

QString TForm2::ReplaceChar(const QString& text, QChar oldChar, QChar newChar) {
    QString s = text;
    // replace works on the copy s; the caller's text is left as it was.
    return s.replace(oldChar, newChar);
}

QString TForm2::ShareDir(const QString& baseDir) {
    if (baseDir.isEmpty()) return {};
    const QDir base(baseDir);
    QString firstExisting;
    // Candidates are tried in this order: the first that holds a "charsets" folder wins, else the
    // first that exists, else the result is empty. For example, share/mysql without charsets and
    // share/mariadb with charsets give share/mariadb.
    for (const char* sub : {"share/mysql", "share/mariadb", "share"}) {
        const QString p = base.filePath(QString::fromLatin1(sub));
        if (!QFileInfo(p).isDir()) continue;
        if (QFileInfo(p + QStringLiteral("/charsets")).isDir()) return p;
        if (firstExisting.isEmpty()) firstExisting = p;
    }
    return firstExisting;
}

void TForm2::FormCreate() {
    profile_.Flush();
    QString base = QString::fromStdString(profile_.ReadString(ServerSection, "basedir"));
    // For example, a server folder of "/usr/sbin" gives the base "/usr". cdUp fails when the
    // parent does not exist, which leaves the base empty.
    if (base.isEmpty() && !serverDir_.isEmpty()) {
        // The server folder is <basedir>/bin or /sbin: its parent is the base.
        QDir d(serverDir_);
        base = d.cdUp() ? d.path() : QString();
    }
    baseDir_->setText(base);
    std::string cs = profile_.ReadString(ServerSection, "character-set-server");
    // The older key is read only when character-set-server is absent.
    if (cs.empty()) cs = profile_.ReadString(ServerSection, "default-character-set");
    charset_->setEditText(QString::fromStdString(cs));
    port_->setText(QString::fromStdString(profile_.ReadString(ServerSection, "port")));

    bool innodb = false;
    // InnoDB shows as on only when no bare "skip-innodb" line exists and an innodb_data_file_path
    // key is present.
    if (!CheckStringExist(ServerSection, "skip-innodb")) innodb = profile_.KeyExists(ServerSection, "innodb_data_file_path");
    innodb_->setChecked(innodb);
    // Binary logging shows as on for either a bare "log-bin" line or a log-bin key.
    logBin_->setChecked(CheckStringExist(ServerSection, "log-bin") || profile_.KeyExists(ServerSection, "log-bin"));
    language_->setEditText(QString::fromStdString(profile_.ReadString(ServerSection, "language")));

    if (const QString share = ShareDir(base); !share.isEmpty()) {
        // Adding the first item to an empty editable combo box makes it current and replaces the
        // edit text, so the values read from the file are saved here and restored after the lists
        // are filled.
        const QString cs0 = charset_->currentText(), lang0 = language_->currentText();
        for (const QString& f : GetFileList(share + QStringLiteral("/charsets")))
            charset_->addItem(QFileInfo(f).completeBaseName());
        language_->addItems(GetDirList(share));
        charset_->setEditText(cs0);
        language_->setEditText(lang0);
    }
}

bool TForm2::JfSpeedButton3Click() {
    // Every field is trimmed, and an empty field deletes its key rather than writing an empty
    // value.
    const std::string base = baseDir_->text().trimmed().toStdString();
    const std::string lang = language_->currentText().trimmed().toStdString();
    const std::string cs = charset_->currentText().trimmed().toStdString();
    const std::string portText = port_->text().trimmed().toStdString();
    try {
        auto writeOrDelete = [this](const char* key, const std::string& v) {
            if (v.empty()) profile_.DeleteKey(ServerSection, key);
            else profile_.WriteString(ServerSection, key, v);
        };
        writeOrDelete("basedir", base);
        writeOrDelete("port", portText);
        if (logBin_->isChecked()) {
            // log-bin is written with an empty value through WriteString directly, because
            // writeOrDelete would delete a key with an empty value.
            profile_.WriteString(ServerSection, "log-bin", "");
        } else {
            profile_.DeleteKey(ServerSection, "log-bin");
            profile_.Flush();
            // The line scan then removes every line after [mysqld] that contains "log-bin",
            // including bare switch lines.
            DelString(ServerSection, "log-bin");
        }
        writeOrDelete("language", lang);
        // Servers refuse default-character-set in [mysqld]: the server's own key replaces it.
        profile_.DeleteKey(ServerSection, "default-character-set");
        writeOrDelete("character-set-server", cs);
        profile_.Flush();
        // Checked: the skip switch is removed and the commented InnoDB lines are restored.
        // Unchecked: the skip switch is removed as well and the InnoDB lines are commented out
        // instead.
        if (innodb_->isChecked()) {
            DelString(ServerSection, "skip-innodb");
            if (!UnCOString(ServerSection, InnodbKeys)) {
                // A default data file path is written only when no InnoDB key line existed at all,
                // so enabling InnoDB always leaves at least one InnoDB key.
                profile_.WriteString(ServerSection, "innodb_data_file_path", "ibdata1:250M");
                profile_.Flush();
            }
        } else {
            DelString(ServerSection, "skip-innodb");
            COString(ServerSection, InnodbKeys);
        }
    } catch (const Exception& e) {
        // Only Exception is caught here; its message is shown, and false keeps the dialog open.
        ShowMessageBox(e.what());
        return false;
    }
    return true;
}

}  // namespace brenwick
