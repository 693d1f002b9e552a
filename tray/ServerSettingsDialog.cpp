/*
 * Builds the option-file dialog and edits the file through TOptionFile. The constructor lays out
 * the fields and then calls FormCreate. FormCreate loads the file once, fills the character-set
 * and language lists from the share folder below the base folder, and records in shown_ what the
 * fields then hold. JfSpeedButton3Click compares each field with shown_ and, through Edit, loads
 * the file afresh, changes only the settings that differ and saves; on success shown_ takes the
 * saved values, so a second save with no edits changes no setting. The section helpers each do one
 * load, change and save of their own.
 */
#include "tray/ServerSettingsDialog.h"

#include <QCheckBox>
#include <algorithm>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/Exception.h"
#include "tray/ServerProcess.h"
#include "tray/TrayMessageBox.h"

namespace brenwick {

// Compared through OptionName in AnyOf, so "skip-innodb" here also matches a line written as
// skip_innodb.
const std::vector<std::string> InnodbKeys{
    "innodb_data_file_path",     "innodb_data_home_dir",         "innodb_log_group_home_dir",
    "innodb_flush_log_at_trx_commit", "innodb_log_arch_dir",     "innodb_log_archive",
    "innodb_mirrored_log_groups", "innodb_log_files_in_group",   "innodb_log_file_size",
    "innodb_log_buffer_size",    "innodb_buffer_pool_size",      "innodb_additional_mem_pool_size",
    "innodb_file_io_threads",    "innodb_lock_wait_timeout",     "skip-innodb",
};

// FormCreate merges these with the file names found in the share folder's charsets, drops
// duplicates and sorts the whole list.
const std::vector<std::string> BuiltInCharsets{
    "armscii8", "ascii",  "big5",   "binary", "cp1250", "cp1251", "cp1256",  "cp1257",  "cp850", "cp852",
    "cp866",    "cp932",  "dec8",   "eucjpms", "euckr", "gb2312", "gbk",     "geostd8", "greek", "hebrew",
    "hp8",      "keybcs2", "koi8r", "koi8u",  "latin1", "latin2", "latin5",  "latin7",  "macce", "macroman",
    "sjis",     "swe7",   "tis620", "ucs2",   "ujis",   "utf16",  "utf16le", "utf32",   "utf8mb3", "utf8mb4",
};

namespace {

// Shown as the tooltip of the base folder field.
const QString DirHint = QStringLiteral(
    "Define PATH to MySQL executables (/usr/sbin \nafter installation with default settings).");

}  // namespace

TForm2::TForm2(const std::string& optionFile, const QString& serverDir, QWidget* parent)
    : QDialog(parent), file_(optionFile), serverDir_(serverDir) {
    // The title carries the option file's full path; the strut set below makes room for it.
    setWindowTitle(QStringLiteral("my.ini settings - ") + QString::fromStdString(optionFile));
    auto* grid = new QGridLayout;
    int row = 0;
    // Captures row by reference, so each call fills the next grid row: caption in column 0, field
    // in column 1, an optional button in column 2.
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
    // The folder dialog opens at the field's current text; a cancelled dialog returns an empty
    // string, which leaves the field as it was.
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
    // The dialog closes only when the save succeeded; on a refused port or a file error the
    // message has been shown and the dialog stays open.
    connect(save_, &QToolButton::clicked, this, [this] {
        if (JfSpeedButton3Click()) accept();
    });
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_);
    buttons->addWidget(close);
    auto* lay = new QVBoxLayout(this);
    // As the message boxes: wide enough that the window manager does not cut the title
    // (the option file's path), within the screen.
    int titleWidth = TitleBarWidth(this);
    // The cap is 90% of the primary screen's free width: on a screen 1920 pixels wide, the title
    // width is held to at most 1728.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        titleWidth = std::min(titleWidth, screen->availableGeometry().width() * 9 / 10);
    // The strut gives the vertical layout, and so the dialog, that minimum width.
    lay->addStrut(titleWidth);
    lay->addLayout(grid);
    lay->addLayout(buttons);
    // A value longer than an edit's usual 32,767 characters is shown whole, not cut.
    for (QLineEdit* e : {baseDir_, port_, charset_->lineEdit(), language_->lineEdit()})
        e->setMaxLength(static_cast<int>(MaxOptionFileBytes));
    // Runs last because it writes into every widget made above.
    FormCreate();
}

// Every change starts from the file as it is now, not as FormCreate read it, so lines changed by
// others in the meantime stay. A file that cannot be loaded throws EReadError carrying Load's
// message, before edit runs.
template <typename F>
void TForm2::Edit(F edit) {
    TOptionFile f;
    std::string error;
    if (!f.Load(file_, &error)) throw EReadError(error);
    edit(f);
    f.Save();
}

namespace {

// The section is trimmed and lowercased once, when the filter is made; each group is then compared
// with it whole, so "mysqld" does not match "mysqld2".
TOptionFile::TGroupFilter Named(const std::string& section) {
    return [s = QString::fromStdString(section).trimmed().toLower().toStdString()](const std::string& g) {
        return g == s;
    };
}

// The option a commented line would set ("#  log-bin=x" gives log_bin), else empty.
std::string CommentedOption(const std::string& text) {
    // Only lines whose first non-blank character is '#' count; a line of nothing but '#' and
    // blanks gives empty.
    const auto b = text.find_first_not_of(" \t");
    if (b == std::string::npos || text[b] != '#') return {};
    const auto rest = text.find_first_not_of("# \t", b);
    if (rest == std::string::npos) return {};
    // The text after the "#" run is parsed as a one-line file, so the option's name comes out in
    // the same form as the names of real option lines.
    TOptionFile one;
    one.Parse(text.substr(rest));
    const auto& l = one.Lines().front();
    return l.Kind == TOptionFile::TKind::Option ? l.Name : std::string();
}

// The line without the "#" run in front of it; the rest stays as it is.
std::string Uncommented(const std::string& text) {
    // Blanks before the '#' are kept: "  ##port=1" gives "  " and "port=1", that is "  port=1".
    const auto hash = text.find('#');
    const auto rest = text.find_first_not_of('#', hash);
    return text.substr(0, hash) + (rest == std::string::npos ? std::string() : text.substr(rest));
}

// Each key goes through OptionName first, so name is expected in the form the parsed lines carry;
// "skip-innodb" in keys matches a line named skip_innodb.
bool AnyOf(const std::string& name, const std::vector<std::string>& keys) {
    for (const std::string& k : keys)
        if (OptionName(k) == name) return true;
    return false;
}

}  // namespace

bool TForm2::CheckStringExist(const std::string& section, const std::string& text) const {
    // Reads the file anew on each call, so the answer reflects the file as it is now, not as the
    // dialog last read it.
    TOptionFile f;
    f.Load(file_);
    return !f.Find(text, Named(section)).empty();
}

void TForm2::DelString(const std::string& section, const std::string& text) {
    Edit([&](TOptionFile& f) {
        // The matches are taken from the back of the list, so with indices in ascending order
        // removing one line does not shift the indices still waiting.
        for (auto at = f.Find(text, Named(section)); !at.empty(); at.pop_back()) f.Remove(at.back());
    });
}

void TForm2::COString(const std::string& section, const std::vector<std::string>& keys) {
    Edit([&](TOptionFile& f) {
        const auto in = Named(section);
        for (size_t i = 0; i < f.Lines().size(); ++i) {
            const auto& l = f.Lines()[i];
            // SetLine keeps the number of lines, so i stays valid. Lines already commented are of
            // kind Comment and are skipped, so a second call adds no second '#'.
            if (l.Kind == TOptionFile::TKind::Option && in(l.Group) && AnyOf(l.Name, keys)) f.SetLine(i, "#" + l.Text);
        }
    });
}

bool TForm2::UnCOString(const std::string& section, const std::vector<std::string>& keys) {
    bool found = false;
    Edit([&](TOptionFile& f) {
        const auto in = Named(section);
        for (size_t i = 0; i < f.Lines().size(); ++i) {
            const auto& l = f.Lines()[i];
            if (!in(l.Group)) continue;
            // found is set for a key that is already active too, not only for one brought back.
            if (l.Kind == TOptionFile::TKind::Option && AnyOf(l.Name, keys)) {
                found = true;
            } else if (l.Kind == TOptionFile::TKind::Comment && AnyOf(CommentedOption(l.Text), keys)) {
                found = true;
                f.SetLine(i, Uncommented(l.Text));
            }
        }
    });
    return found;
}

QStringList TForm2::GetDirList(const QString& folder) {
    QStringList out;
    const QDir d(folder);
    // Hidden entries are listed but dot names are skipped below anyway; the result is sorted by
    // name and holds full paths, which the language list shows as they are.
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
        // completeBaseName of "Index.xml" is "Index", so the index file is left out; the
        // comparison is case-sensitive.
        if (n.startsWith(QLatin1Char('.')) || n == QLatin1String("charsets") || fi.completeBaseName() == "Index")
            continue;
        out << d.filePath(n);
    }
    return out;
}

QString TForm2::ReplaceChar(const QString& text, QChar oldChar, QChar newChar) {
    // Works on a copy: every oldChar becomes newChar and text stays as it was.
    QString s = text;
    return s.replace(oldChar, newChar);
}

QString TForm2::ShareDir(const QString& baseDir) {
    if (baseDir.isEmpty()) return {};
    const QDir base(baseDir);
    QString firstExisting;
    // The first folder that has a charsets subfolder wins; else the first that exists. With
    // /usr/share/mysql lacking charsets and /usr/share/mariadb/charsets present, base /usr gives
    // /usr/share/mariadb.
    for (const char* sub : {"share/mysql", "share/mariadb", "share"}) {
        const QString p = base.filePath(QString::fromLatin1(sub));
        if (!QFileInfo(p).isDir()) continue;
        if (QFileInfo(p + QStringLiteral("/charsets")).isDir()) return p;
        if (firstExisting.isEmpty()) firstExisting = p;
    }
    return firstExisting;
}

void TForm2::FormCreate() {
    TOptionFile f;
    std::string error;
    // A file that cannot be loaded is reported and the dialog still opens, filled from whatever f
    // then holds.
    if (!f.Load(file_, &error)) ShowMessageBox(error);
    QString base = QString::fromStdString(f.Value("basedir"));
    if (base.isEmpty() && !serverDir_.isEmpty()) {
        // The server folder is <basedir>/bin or /sbin: its parent is the base.
        QDir d(serverDir_);
        // /usr/sbin gives /usr; when cdUp fails the base stays empty and no share folder is
        // searched.
        base = d.cdUp() ? d.path() : QString();
    }
    shown_.base = base;
    // character-set-server wins; default-character-set is read only as the fallback value for when
    // it is not set.
    const std::string cs = f.Value("character-set-server", f.Value("default-character-set"));
    shown_.charset = QString::fromStdString(cs);
    shown_.port = QString::fromStdString(f.Value("port"));
    // What the server does: InnoDB runs unless the file turns it off; the binary
    // log runs once the file asks for it.
    shown_.innodb = f.Switch("innodb", true);
    shown_.logBin = f.Switch("log-bin", false);
    shown_.language = QString::fromStdString(f.Value("language"));

    charset_->clear();
    language_->clear();
    QStringList sets;
    for (const std::string& c : BuiltInCharsets) sets << QString::fromStdString(c);
    const QString share = ShareDir(base);
    if (!share.isEmpty()) {
        for (const QString& file : GetFileList(share + QStringLiteral("/charsets")))
            if (const QString n = QFileInfo(file).completeBaseName(); !sets.contains(n)) sets << n;
        language_->addItems(GetDirList(share));
    }
    // Sorted after the merge, so file names and built-in names interleave alphabetically.
    sets.sort();
    charset_->addItems(sets);

    baseDir_->setText(shown_.base);
    charset_->setEditText(shown_.charset);
    port_->setText(shown_.port);
    innodb_->setChecked(shown_.innodb);
    logBin_->setChecked(shown_.logBin);
    language_->setEditText(shown_.language);
    // What the fields hold, which a save compares with: a value the file holds in a
    // form the fields cannot (bytes that are not UTF-8, say) counts as untouched.
    shown_.base = baseDir_->text();
    shown_.charset = charset_->currentText();
    shown_.port = port_->text();
    shown_.language = language_->currentText();
}

bool TForm2::JfSpeedButton3Click() {
    // Taken once before any check; these untrimmed values become shown_ when the save succeeds.
    const TShown now{baseDir_->text(), charset_->currentText(), port_->text(), language_->currentText(),
                     innodb_->isChecked(), logBin_->isChecked()};
    const QString base = now.base.trimmed();
    const QString lang = now.language.trimmed();
    const QString cs = now.charset.trimmed();
    const QString portText = now.port.trimmed();
    // Trimmed on both sides, so only adding or removing blanks around a value does not count as a
    // change.
    auto changed = [](const QString& field, const QString& shown) { return field.trimmed() != shown.trimmed(); };
    // The server takes any number as its port and quietly uses another: a changed
    // port is a whole number from 1 to 65535, or empty (the server's own).
    if (changed(now.port, shown_.port) && !portText.isEmpty()) {
        bool ok = false;
        const uint n = portText.toUInt(&ok, 10);
        // "0" fails n < 1, "70000" fails n > 65535, and a leading sign such as "+80" fails the
        // digit check; portText is not empty here, so front() has a character.
        if (!ok || n < 1 || n > 65535 || !portText.front().isDigit()) {
            ShowMessageBox(("The port \"" + portText + "\" is not valid: enter a whole number from 1 to 65535.")
                               .toStdString());
            port_->setFocus();
            port_->selectAll();
            return false;
        }
    }
    // An emptied field removes every line of the key, so the server falls back to its own default
    // instead of reading an empty value.
    auto setOrRemove = [](TOptionFile& f, const char* key, const QString& v) {
        if (v.isEmpty()) f.RemoveAll(key);
        else f.Set(key, v.toStdString());
    };
    try {
        // Only what the user changed: every other setting stays as the file has it,
        // byte for byte. A changed line the server could not read whole is refused.
        Edit([&](TOptionFile& f) {
            if (changed(now.base, shown_.base)) setOrRemove(f, "basedir", base);
            if (changed(now.port, shown_.port)) setOrRemove(f, "port", portText);
            if (changed(now.language, shown_.language)) setOrRemove(f, "language", lang);
            if (changed(now.charset, shown_.charset)) {
                // Servers refuse default-character-set in [mysqld]: the server's own key replaces it.
                f.RemoveAll("default-character-set");
                setOrRemove(f, "character-set-server", cs);
            }
            if (innodb_->isChecked() != shown_.innodb) {
                // An innodb=... line is turned over in place; else skip-innodb goes last, where it wins.
                const size_t line = f.Effective("innodb");
                if (innodb_->isChecked()) {
                    for (const char* off : {"skip-innodb", "disable-innodb", "loose-skip-innodb", "loose-disable-innodb"})
                        f.RemoveAll(off);
                    // Removing the skip lines may not be enough: a line such as innodb=OFF still
                    // holds it off, so that line is set ON or, with no such line, innodb=ON is
                    // appended.
                    if (!f.Switch("innodb", true)) {
                        if (const size_t at = f.Effective("innodb"); at != std::string::npos) f.SetValue(at, "ON");
                        else f.Append("innodb=ON");
                    }
                } else if (line != std::string::npos && f.Lines()[line].HasValue) {
                    f.SetValue(line, "OFF");
                    // Should the file still read as on after that line is set to OFF, a
                    // skip-innodb is appended as well.
                    if (f.Switch("innodb", true)) f.Append("skip-innodb");
                } else {
                    f.Append("skip-innodb");
                }
            }
            if (logBin_->isChecked() != shown_.logBin) {
                if (logBin_->isChecked()) {
                    for (const char* off : {"skip-log-bin", "disable-log-bin", "loose-skip-log-bin"}) f.RemoveAll(off);
                    // After the skip lines are gone log-bin may already be on; only otherwise is a
                    // line brought back or added.
                    if (!f.Switch("log-bin", false)) {
                        // A log-bin line commented out before comes back with its path.
                        size_t commented = std::string::npos;
                        // The loop keeps the last matching commented line of a server group, so
                        // the latest commented path is the one restored.
                        for (size_t i = 0; i < f.Lines().size(); ++i)
                            if (f.Lines()[i].Kind == TOptionFile::TKind::Comment && IsServerGroup(f.Lines()[i].Group) &&
                                CommentedOption(f.Lines()[i].Text) == "log_bin")
                                commented = i;
                        if (commented != std::string::npos) f.SetLine(commented, Uncommented(f.Lines()[commented].Text));
                        else f.Append("log-bin");
                    }
                } else {
                    // Commented out, not deleted: the log's path stays in the file.
                    for (const char* on : {"log-bin", "loose-log-bin", "enable-log-bin"})
                        for (size_t i : f.Find(on)) f.SetLine(i, "#" + f.Lines()[i].Text);
                }
            }
        });
    } catch (const Exception& e) {
        ShowMessageBox(e.what());
        return false;
    }
    // The new baseline for the next save, so the same change is not written again.
    shown_ = now;
    return true;
}

}  // namespace brenwick
