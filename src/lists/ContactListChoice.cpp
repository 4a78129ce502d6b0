/*
 * Builds the trees of contact groups and contact folders a campaign can choose from, and points a
 * campaign at the chosen one. Group trees come from a contact database's category paths, and
 * folder trees from a walk below the folder root. In both trees each node carries the table text
 * the campaign will store. UseContactGroup and UseContactFolder first open the chosen list and
 * change the campaign only when it yields field names.
 */
#include "lists/ContactListChoice.h"

#include "core/Prompts.h"
#include "lists/AddressListSetup.h"
#include "lists/KSTActAccess.h"
#include "lists/KSTDataSource.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr QChar kTableSeparator(0x0001);
// Deeper than any address book nests; a bound all the same, as links can loop.
constexpr int kMaxFolderDepth = 8;

void sortByName(QList<ContactListNode> &nodes)
{
    // Sorts each level without regard to case, recursing into children.
    std::sort(nodes.begin(), nodes.end(), [](const ContactListNode &a, const ContactListNode &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    for (ContactListNode &node : nodes)
        sortByName(node.children);
}

ContactListNode &childNamed(QList<ContactListNode> &nodes, const QString &name)
{
    // An existing node is reused, so "Sales/East" and "Sales/West" share one Sales node with two
    // children; a new node starts without table text.
    for (ContactListNode &node : nodes) {
        if (node.name == name)
            return node;
    }
    nodes.append(ContactListNode{name, QString(), {}});
    return nodes.last();
}

void addFolders(const QString &folder, const QString &tableText, int depth, QList<ContactListNode> &nodes)
{
    // The root's folders are at depth 1, so at most eight levels appear in the tree.
    if (depth > kMaxFolderDepth)
        return;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        // Hidden folders are the sync tools' own state, never an address book; a link is
        // not followed, so the walk stays under the root.
        if (entry.fileName().startsWith(QLatin1Char('.')) || entry.isSymLink())
            continue;
        // A top-level folder's text is its own name; a deeper one appends to its parent's text,
        // e.g. "Friends", then "Friends" U+0001 "Work".
        const QString text = tableText.isEmpty() ? entry.fileName() : tableText + kTableSeparator + entry.fileName();
        ContactListNode node{entry.fileName(), text, {}};
        addFolders(entry.filePath(), text, depth + 1, node.children);
        nodes.append(node);
    }
}

// Opens the list the campaign would have and gives its field names; empty after the
// list's own message.
QStringList fieldsOfList(const QString &type, const QString &file, const QString &tableText)
{
    KSTDataSource list;
    list.DatabaseType = type;
    list.Location = file;
    list.Table = tableText;
    // An open that fails gives no fields. Callers treat empty as refusal, so a list that opens
    // with no fields is refused too.
    if (!list.OpenDtb(QString()))
        return {};
    const QStringList fields = list.FieldNames();
    list.CloseDatabase();
    return fields;
}

void useContacts(FollowUpList &campaign, const QString &type, const QString &file, const QString &tableText,
                 const QStringList &fields, const QString &addressField)
{
    campaign.DatabaseType = type;
    campaign.DatabaseFile = file;
    campaign.DatabaseTable = tableText;
    // Any stored password is dropped on switching to a contact source.
    campaign.DatabasePassword.clear();
    campaign.DatabaseTableList = fields;
    campaign.FollowUpAddress = addressField;
    campaign.FollowUpProgress = kAutomaticField;
    campaign.NextFollowUp = kAutomaticField;
}

} // namespace

QList<ContactListNode> ContactGroupTree(const QStringList &categories)
{
    QList<ContactListNode> roots;
    for (const QString &category : categories) {
        const QStringList parts = category.split(QLatin1Char('/'));
        if (parts.contains(QString()))
            continue;  // "/x", "x/" or "a//b" name no group the list can open
        QList<ContactListNode> *level = &roots;
        QString path;
        for (const QString &part : parts) {
            ContactListNode &node = childNamed(*level, part);
            // Each node gets its text from the path above it, so a group named only as a parent
            // still has a text the list can open.
            node.tableText = path.isEmpty() ? KSTActAccess::GroupTableText(part)
                                            : KSTActAccess::SubgroupTableText(path, part);
            path = path.isEmpty() ? part : path + QLatin1Char('/') + part;
            level = &node.children;
        }
    }
    sortByName(roots);
    return roots;
}

ContactListTree ListContactGroups(const QString &file)
{
    ContactListTree tree;
    // On a missing file only the problem is set and the tree stays empty.
    if (!QFileInfo(file).isFile()) {
        tree.problem = QStringLiteral("Could not open '%1'").arg(QDir::toNativeSeparators(file));
        return tree;
    }
    tree.nodes = ContactGroupTree(KSTActAccess::Groups(file));
    if (tree.nodes.isEmpty())
        tree.problem = QStringLiteral("Your ACT! database does not contain any group. Please create a group and assign records to it.");
    return tree;
}

ContactListTree ListContactFolders(const QString &root)
{
    ContactListTree tree;
    if (!QFileInfo(root).isDir()) {
        tree.problem = QStringLiteral("The folder of contact folders '%1' does not exist. Please choose it in the Outlook options.")
                           .arg(QDir::toNativeSeparators(root));
        return tree;
    }
    addFolders(root, QString(), 1, tree.nodes);
    if (tree.nodes.isEmpty())
        tree.problem = QStringLiteral("There is no contact folder in '%1'. Please create one with your address book.")
                           .arg(QDir::toNativeSeparators(root));
    return tree;
}

QString ShownContactTable(const QString &tableText)
{
    QString shown = tableText;
    // Replaces on the local copy; the stored text keeps U+0001.
    return shown.replace(kTableSeparator, QLatin1Char('/'));
}

bool UseContactGroup(FollowUpList &campaign, const QString &file, const QString &tableText)
{
    // Groups use the database file as location; folders pass the source name as both type and
    // location.
    const QStringList fields = fieldsOfList(kActSourceName, file, tableText);
    if (fields.isEmpty())
        return false;
    useContacts(campaign, kActSourceName, file, tableText, fields, QStringLiteral("EmailAddress"));
    return true;
}

bool UseContactFolder(FollowUpList &campaign, const QString &tableText)
{
    const QStringList fields = fieldsOfList(kOutlookSourceName, kOutlookSourceName, tableText);
    if (fields.isEmpty())
        return false;
    useContacts(campaign, kOutlookSourceName, kOutlookSourceName, tableText, fields, QStringLiteral("Email1Address"));
    return true;
}
