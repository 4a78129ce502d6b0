#pragma once

#include <QDialog>

class QLineEdit;
class QListWidget;

// "Block Competitors": the addresses and domain fragments no mailing is ever sent to.
// OK rewrites the list in the order shown; Cancel keeps the file as it was.
class DlgBlockCompetitors : public QDialog
{
    Q_OBJECT
public:
    explicit DlgBlockCompetitors(QWidget *parent = nullptr);
    QStringList entries() const;
    void accept() override;

private:
    void addEntry();

    QListWidget *m_list;
    QLineEdit *m_entry;
};
