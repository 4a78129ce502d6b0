#pragma once

#include "lists/ContactListChoice.h"

#include <QDialog>

#include <optional>

class QDialogButtonBox;
class QTreeWidget;

// Chooses a group of a contact database or a contact folder from its tree; OK only while
// a node is chosen.
class DlgChooseContactList : public QDialog
{
    Q_OBJECT
public:
    DlgChooseContactList(const QString &title, const QList<ContactListNode> &nodes, QWidget *parent = nullptr);
    // The chosen node's table text; empty while none is chosen.
    QString ChosenTable() const;

    // Shows the tree's problem, or the dialog; the chosen table text, nothing when there
    // was nothing to choose or the user cancelled.
    static std::optional<QString> Choose(const QString &title, const ContactListTree &tree, QWidget *parent);

private:
    QTreeWidget *m_tree;
    QDialogButtonBox *m_buttons;
};
