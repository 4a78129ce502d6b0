/*
 * Implements the folder opening shared by all local stores and the change staging shared by their
 * folders. OpenFolder checks the stored path, walks a freshly built tree and passes the located
 * node to the subclass's folderAt, then loads that folder's listing. A folder keeps each message's
 * read mark as listed in m_storedRead, beside m_messages, so staged changes are measured against
 * what the store held.
 */
#include "mailclients/LocalMailStore.h"

#include "mailclients/FolderPaths.h"
#include "mailclients/FolderTree.h"

#include <QDir>

// The root is normalized once: "/mail/./box/" becomes "/mail/box".
LocalMailStore::LocalMailStore(const QString &root) : m_root(QDir::cleanPath(root)) {}

QStringList LocalMailStore::Folders() const
{
    QStringList paths;
    buildTree()->collectPaths(QString(), paths);
    return paths;
}

std::unique_ptr<LocalMailFolder> LocalMailStore::OpenFolder(const QString &storedPath, QString &error) const
{
    const std::optional<QStringList> names = SplitStoredFolderPath(storedPath, &error);
    if (!names)
        return nullptr;
    const auto top = buildTree();
    QStringList reached;
    const FolderNode *node = top->walk(*names, &reached);
    if (!node)
        return OpenIncoming(error);
    // The path is built from the names actually reached, so a request for Inbox/Gone opens Inbox
    // under Inbox's own path.
    return openFolderAt(FolderPathOf(reached), node->location, error);
}

std::unique_ptr<LocalMailFolder> LocalMailStore::openFolderAt(const QString &path, const QString &location,
                                                              QString &error) const
{
    std::unique_ptr<StagedMailFolder> folder = folderAt(path, location);
    if (!folder->load()) {
        error = folder->ErrorText();
        return nullptr;
    }
    return folder;
}

void StagedMailFolder::SetRead(qsizetype index, bool read)
{
    // Out-of-range indexes are ignored, here and in Delete.
    if (index >= 0 && index < m_messages.size())
        m_messages[index].read = read;
}

void StagedMailFolder::Delete(qsizetype index)
{
    if (index >= 0 && index < m_messages.size())
        m_messages[index].deleted = true;
}

bool StagedMailFolder::isChanged(qsizetype index) const
{
    // The index must be in range. A read mark set back to its stored value counts as unchanged,
    // while a deletion stays staged until the listing is read again.
    return m_messages[index].deleted || m_messages[index].read != m_storedRead[index];
}

bool StagedMailFolder::HasPendingChanges() const
{
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (isChanged(i))
            return true;
    }
    return false;
}

void StagedMailFolder::addListed(const StoredMessage &message)
{
    // The two lists are appended and cleared together, so one index names the same message in
    // both; isChanged depends on this.
    m_messages.append(message);
    m_storedRead.append(message.read);
}

void StagedMailFolder::clearListing()
{
    m_messages.clear();
    m_storedRead.clear();
}
