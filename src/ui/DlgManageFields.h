#pragma once

#include <QDialog>
#include <QStringList>

class QTableWidget;

// The fields of a new address list, laid out before the list is created: one row per
// field with its name and one of the type names. The first row is the address field and
// stays as it is. Names are checked as they are typed; a refused character does not
// reach the grid. Empty or repeated names are left for list creation to report.
class DlgManageFields : public QDialog
{
    Q_OBJECT
public:
    explicit DlgManageFields(QWidget *parent = nullptr);

    // "name" + U+00B1 + "type name" per field, in order.
    void SetFields(const QStringList &definitions);
    QStringList GetFieldDefinitions() const;
    bool GetResult() const { return m_result; }
    void accept() override;

    void AddField();
    void DeleteField();
    // The name typed into a row's name cell; false when it holds a refused character
    // (the user is told, and the cell keeps its text).
    bool SetFieldName(int row, const QString &name);

    QTableWidget *grid() const { return m_grid; }

private:
    void addRow(const QString &name, const QString &type);

    QTableWidget *m_grid;
    bool m_result = false;
    bool m_filling = false;
};
