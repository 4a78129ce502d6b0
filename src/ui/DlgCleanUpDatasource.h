#pragma once

#include "lists/ListCleanup.h"

#include <QDialog>

class FollowUpList;
class QCheckBox;
class QListWidget;

// The clean-up wizard: which passes to run over a campaign's list (duplicates in the
// ticked fields, invalid addresses, negative-list entries, apostrophes), then the passes
// under a progress window with Cancel, and the summary.
class DlgCleanUpDatasource : public QDialog
{
    Q_OBJECT
public:
    explicit DlgCleanUpDatasource(QWidget *parent = nullptr);

    void SetFollowUpList(const FollowUpList &campaign);
    bool GetResult() const { return m_result; }

    // What the last run did.
    const CleanupCounts &Counts() const { return m_counts; }
    qint64 FixedValues() const { return m_fixed; }

    QCheckBox *duplicatesOption() const { return m_duplicates; }
    QCheckBox *invalidOption() const { return m_invalid; }
    QCheckBox *negativeOption() const { return m_negative; }
    QCheckBox *apostrophesOption() const { return m_apostrophes; }
    QListWidget *fieldList() const { return m_fields; }
    // Ticks the named field of the duplicates list.
    void TickField(const QString &name);

private:
    void cleanUp();

    QCheckBox *m_duplicates, *m_invalid, *m_negative, *m_apostrophes;
    QListWidget *m_fields;
    CleanupList m_list;
    CleanupCounts m_counts;
    qint64 m_fixed = 0;
    bool m_result = false;
};
