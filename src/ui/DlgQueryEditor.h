#pragma once

#include "lists/QueryEditing.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QTableWidget;

// "Query Editor": the query's name and a grid of conditions (conjunction, field,
// operator, value). The model holds what the grid shows; OK writes the grid back.
class DlgQueryEditor : public QDialog
{
    Q_OBJECT
public:
    explicit DlgQueryEditor(QueryEditorModel &model, QWidget *parent = nullptr);
    void accept() override;

    // Runs the dialog for a model, as AddCampaignQuery and EditCampaignQuery want it.
    static bool Run(QueryEditorModel &model);

    QTableWidget *grid() const { return m_grid; }
    QLineEdit *nameBox() const { return m_name; }

private:
    void fillRow(int row, const QueryEditorRow &condition);
    QueryEditorRow rowAt(int row) const;
    QComboBox *combo(int row, int column) const;

    QueryEditorModel &m_model;
    QLineEdit *m_name;
    QTableWidget *m_grid;
};
