#pragma once

#include <QDialog>

class QListWidget;

// The subject words that mark a returned e-mail. OK stores the list as shown; Cancel
// keeps the stored words.
class DlgBadmail : public QDialog
{
    Q_OBJECT
public:
    explicit DlgBadmail(QWidget *parent = nullptr);
    QStringList words() const;
    void accept() override;
    // Asks for a new entry; an empty answer adds nothing.
    void addWord();

private:
    QListWidget *m_list;
};
