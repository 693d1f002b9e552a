#pragma once
// TForm2: edits a few options of the server's option file: base folder, port,
// character set, message language, binary logging and InnoDB. Key=value entries
// of [mysqld] go through TProfileFile; bare switches and commenting lines in and
// out go through whole-file line rewrites.
#include <string>
#include <vector>

#include <QDialog>
#include <QStringList>

#include "tray/ProfileFile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace brenwick {

inline constexpr const char* ServerSection = "mysqld";

// The InnoDB entries that unchecking InnoDB comments out, and checking it back in.
extern const std::vector<std::string> InnodbKeys;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // optionFile: the file edited; serverDir: the main form's server folder, whose
    // parent stands in for a missing basedir. Loads the file once.
    TForm2(const std::string& optionFile, const QString& serverDir, QWidget* parent = nullptr);

    const std::string& OptionFile() const { return file_; }

    // Line scans. The section runs from the first line equal to "[section]"
    // (exactly, after trimming) to the end of the file; rewrites write every line
    // trimmed.
    bool CheckStringExist(const std::string& section, const std::string& text) const;
    void DelString(const std::string& section, const std::string& text);
    void COString(const std::string& section, const std::vector<std::string>& keys);
    bool UnCOString(const std::string& section, const std::vector<std::string>& keys);

    // Full paths of the subfolders, and of the character-set files (".conf" or
    // ".xml"), of folder; names beginning with "." and "charsets" are left out,
    // and so is the "Index" file.
    static QStringList GetDirList(const QString& folder);
    static QStringList GetFileList(const QString& folder);
    static QString ReplaceChar(const QString& text, QChar oldChar, QChar newChar);
    // The folder below basedir that holds the server's shared files, or empty.
    static QString ShareDir(const QString& baseDir);

    // Reads the fields from the file.
    void FormCreate();
    // Saves; False (after showing the error) when the file could not be written.
    bool JfSpeedButton3Click();

    QLineEdit* baseDir() const { return baseDir_; }
    QComboBox* JfComboBox1() const { return charset_; }
    QLineEdit* port() const { return port_; }
    QCheckBox* JfCbInnodb() const { return innodb_; }
    QCheckBox* logfilecheck() const { return logBin_; }
    QComboBox* JfComboBox2() const { return language_; }
    QToolButton* SaveButton() const { return save_; }

private:
    // Rewrites the file with every line trimmed; edit gets each line of the
    // section and returns False to drop it.
    template <typename F>
    bool Rewrite(const std::string& section, F edit);

    std::string file_;
    QString serverDir_;
    TProfileFile profile_;
    QLineEdit* baseDir_;
    QComboBox* charset_;
    QLineEdit* port_;
    QCheckBox* innodb_;
    QCheckBox* logBin_;
    QComboBox* language_;
    QToolButton* save_;
};

}  // namespace brenwick
