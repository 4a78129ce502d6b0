#pragma once

#include <QDialog>

#include <functional>

class QListWidget;
class QListWidgetItem;
class QRadioButton;

// "Select a template": how a new message starts: blank, from a file on this computer,
// or from a stationery of the library.
class DlgSelectTemplate : public QDialog
{
    Q_OBJECT
public:
    explicit DlgSelectTemplate(QWidget *parent = nullptr);

    bool GetResult() const { return m_result; }
    // "Blank Email", a file's path, or a stationery's name.
    QString GetSelection() const { return m_selection; }
    bool GetMergeStationery() const { return m_mergeStationery; }

    // Asks for a file: initial folder, filter and preset name; the chosen path or empty.
    using FileChooser = std::function<QString(const QString &folder, const QString &filter, const QString &preset)>;
    void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    void accept() override;

private:
    void chooseStationery(QListWidgetItem *item);

    QRadioButton *m_blank;
    QRadioButton *m_file;
    QRadioButton *m_stationery;
    QListWidget *m_stationeries;
    FileChooser m_chooseFile;
    bool m_result = false;
    bool m_mergeStationery = false;
    QString m_selection;
};

// A name the file choice accepts: no wildcard, and something before its first ".".
bool IsAcceptableTemplateFile(const QString &fileName);
