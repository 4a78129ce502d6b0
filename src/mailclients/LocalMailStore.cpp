#include "mailclients/LocalMailStore.h"

#include "mailclients/FolderPaths.h"
#include "mailclients/FolderTree.h"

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
    return openFolderAt(FolderPathOf(reached), node->location, error);
}
