/*
 * Shows a campaign's contact lists as a tree and returns the table text stored with the chosen
 * node. Choose is the entry point: a tree that carries a problem is reported instead of shown, the
 * dialog runs modally, and a value comes back only when it is accepted with a node that has a
 * table text. Nodes without a table text can be shown but never chosen.
 */
#include "ui/DlgChooseContactList.h"

#include "core/Prompts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Top-level nodes go straight into the tree and children under their parent's item, to any depth;
// each item keeps its table text under UserRole of column 0, where ChosenTable reads it.
void addNodes(const QList<ContactListNode> &nodes, QTreeWidgetItem *parent, QTreeWidget *tree)
{
    for (const ContactListNode &node : nodes) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, node.name);
        item->setData(0, Qt::UserRole, node.tableText);
        addNodes(node.children, item, tree);
    }
}

} // namespace

DlgChooseContactList::DlgChooseContactList(const QString &title, const QList<ContactListNode> &nodes, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DlgChooseContactList"));
    setWindowTitle(title);
    resize(380, 320);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Choose the contacts of the campaign:"), this));
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("tvwLists"));
    m_tree->setHeaderHidden(true);
    addNodes(nodes, nullptr, m_tree);
    m_tree->expandAll();
    layout->addWidget(m_tree, 1);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(m_buttons);
    // OK starts disabled because no item is current yet; it is enabled only while the current item
    // has a table text.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this] { m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!ChosenTable().isEmpty()); });
    // A double-click accepts only a node with a table, so double-clicking a node without one does
    // not close the dialog.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (!ChosenTable().isEmpty())
            accept();
    });
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString DlgChooseContactList::ChosenTable() const
{
    const QTreeWidgetItem *item = m_tree->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

std::optional<QString> DlgChooseContactList::Choose(const QString &title, const ContactListTree &tree, QWidget *parent)
{
    if (!tree.problem.isEmpty()) {
        ShowMessage(tree.problem);
        return std::nullopt;
    }
    DlgChooseContactList dialog(title, tree.nodes, parent);
    // The table is checked again after exec, so an accepted dialog whose current item has no table
    // text still gives no value.
    if (dialog.exec() != QDialog::Accepted || dialog.ChosenTable().isEmpty())
        return std::nullopt;
    return dialog.ChosenTable();
}
