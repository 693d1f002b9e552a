#pragma once
// TForm2: edits a few options of the server's option file: base folder, port,
// character set, message language, binary logging and InnoDB. The fields show
// what the server will take from the file; a save writes only the settings the
// user changed and leaves every other byte of the file as it was.
#include <string>
#include <vector>

#include <QDialog>
#include <QStringList>

#include "tray/OptionFile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace brenwick {

inline constexpr const char* ServerSection = "mysqld";

// The InnoDB entries of the option file.
extern const std::vector<std::string> InnodbKeys;
// The character sets compiled into the server (no file in charsets/ needed).
extern const std::vector<std::string> BuiltInCharsets;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    // optionFile: the file edited; serverDir: the main form's server folder, whose
    // parent stands in for a missing basedir. Loads the file once.
    TForm2(const std::string& optionFile, const QString& serverDir, QWidget* parent = nullptr);

    const std::string& OptionFile() const { return file_; }

    // Line edits of the option lines of every [section] of the file (section name
    // case aside); options match by whole name, "-" and "_" as one. Every other
    // line stays as it is.
    // True when an option named text is set in the section.
    bool CheckStringExist(const std::string& section, const std::string& text) const;
    // Removes the option lines named text.
    void DelString(const std::string& section, const std::string& text);
    // Comments the option lines of the keys out ("#" in front).
    void COString(const std::string& section, const std::vector<std::string>& keys);
    // Takes the "#" off the commented lines of the keys; True when a line of one
    // of the keys exists, commented or not.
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
    // Saves the fields the user changed since FormCreate; False (after showing the
    // error) when the file could not be read or written.
    bool JfSpeedButton3Click();

    QLineEdit* baseDir() const { return baseDir_; }
    QComboBox* JfComboBox1() const { return charset_; }
    QLineEdit* port() const { return port_; }
    QCheckBox* JfCbInnodb() const { return innodb_; }
    QCheckBox* logfilecheck() const { return logBin_; }
    QComboBox* JfComboBox2() const { return language_; }
    QToolButton* SaveButton() const { return save_; }

private:
    // Loads the file, lets edit change it, saves it when it changed.
    template <typename F>
    void Edit(F edit);

    // The fields as FormCreate filled them.
    struct TShown {
        QString base, charset, port, language;
        bool innodb = true, logBin = false;
    };

    std::string file_;
    QString serverDir_;
    TShown shown_;
    QLineEdit* baseDir_;
    QComboBox* charset_;
    QLineEdit* port_;
    QCheckBox* innodb_;
    QCheckBox* logBin_;
    QComboBox* language_;
    QToolButton* save_;
};

}  // namespace brenwick
