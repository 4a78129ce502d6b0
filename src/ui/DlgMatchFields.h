#pragma once

#include "lists/FieldMatching.h"

#include <QDialog>

class FollowUpList;
class QCheckBox;
class QComboBox;
class QTableWidget;

// "Match Fields": which field of the records to import goes into each field of the
// campaign's list. Each row's "Import" cell starts with the preset of PresetFieldMatches
// and can be changed to any source field or left empty.
class DlgMatchFields : public QDialog
{
    Q_OBJECT
public:
    enum class Result { Cancel, Back, Next };

    explicit DlgMatchFields(QWidget *parent = nullptr);

    void Initialize(const FollowUpList &target, const FollowUpList &source);
    // target field -> source field, one entry per target field with a name.
    FieldMapping GetResultSet() const;
    Result GetResult() const { return m_result; }
    bool ReplaceApostrophes() const;

    QTableWidget *grid() const { return m_grid; }
    QComboBox *importCell(int row) const;

private:
    void finish(Result result);

    QTableWidget *m_grid;
    QCheckBox *m_apostrophes;
    QStringList m_candidates;
    Result m_result = Result::Cancel;
};
