#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
struct AutomaticTaskPreferences;

// Opens the preferences of automatic tasks modally; true when the user pressed OK.
bool ShowPreferences(QWidget *parent);

// The preferences dialog (object name "DlgOptions"): OK saves through
// AutomaticTaskPreferences and hides, Cancel hides without writing, Help opens the
// "automatedtasks" topic. Controls carry their design names (CheckActive, EditInterval, ...).
class DlgPreferences : public QDialog
{
    Q_OBJECT
public:
    explicit DlgPreferences(QWidget *parent = nullptr);

    AutomaticTaskPreferences preferences() const;
    void accept() override;

private:
    QCheckBox *m_active;
    QLineEdit *m_interval;
    QCheckBox *m_checkExit;
    QCheckBox *m_askFrauds;
    QCheckBox *m_askSubscribers;
    QCheckBox *m_askRemovers;
    QCheckBox *m_review;
    QCheckBox *m_extensiveLogging;
};
