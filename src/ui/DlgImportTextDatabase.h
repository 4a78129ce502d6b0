#pragma once

#include "tabledb/SchemaIni.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QTableWidget;

// The two pages that describe a delimited text file before it is read as a list: the
// delimiter, whether the first row names the columns and the character set (preset to
// what the file's bytes are), then the columns' names and
// types. Next on the second page writes the file's section of schema.ini (replacing one
// it already has) and accepts.
class DlgImportTextDatabase : public QDialog
{
    Q_OBJECT
public:
    explicit DlgImportTextDatabase(const QString &file, QWidget *parent = nullptr);

    // True when the file can be read as a list: its folder's schema.ini names it, or the
    // user described it on the pages.
    static bool DescribeTextFile(const QString &file, QWidget *parent = nullptr);

    QChar GetDelimiter() const;
    SchemaIniSection::CharacterSet CharacterSet() const;
    QList<SchemaColumn> Columns() const { return m_columns; }
    int currentPage() const;

    // Page one.
    void ChooseDelimiter(const QString &choice, const QString &otherText = QString());
    void SetFirstRowFieldNames(bool names);
    void ChooseCharacterSet(SchemaIniSection::CharacterSet characterSet);
    QTableWidget *sampleGrid() const { return m_sample; }
    // Page two.
    QTableWidget *fieldGrid() const { return m_fields; }
    void SelectColumn(int column);
    void SetColumnName(const QString &name);
    void SetColumnType(const QString &type);

    void Next();
    void Back();

private:
    void rebuildSample();
    void evaluateFile();
    bool writeSection();

    QString m_file;
    QStackedWidget *m_pages = nullptr;
    QList<QRadioButton *> m_choices;
    QLineEdit *m_other = nullptr;
    QCheckBox *m_header = nullptr;
    QComboBox *m_characterSet = nullptr;
    QTableWidget *m_sample = nullptr;
    QTableWidget *m_fields = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_type = nullptr;
    QList<SchemaColumn> m_columns;
    int m_column = -1;
    bool m_updating = false;
};
