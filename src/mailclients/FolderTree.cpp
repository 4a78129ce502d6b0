/*
 * Builds and queries the in-memory folder tree. A store adds nodes by name through ensureChild,
 * sortChildren fixes their order, and collectPaths and walk read the tree back. Each node owns its
 * children through unique_ptr, so a node's address stays valid while siblings are added.
 */
#include "mailclients/FolderTree.h"

#include "mailclients/FolderPaths.h"

#include <algorithm>

FolderNode *FolderNode::child(const QString &childName) const
{
    for (const auto &node : children) {
        // Names match exactly, letter case included; the search is linear.
        if (node->name == childName)
            return node.get();
    }
    return nullptr;
}

FolderNode &FolderNode::ensureChild(const QString &childName)
{
    if (FolderNode *existing = child(childName))
        return *existing;
    children.push_back(std::make_unique<FolderNode>());
    children.back()->name = childName;
    return *children.back();
}

void FolderNode::collectPaths(const QString &path, QStringList &out) const
{
    for (const auto &node : children) {
        const QString childPath = path + kFolderPathSeparator + node->name;
        // The recursion comes before the append, so a folder follows all its descendants, and a
        // grouping node adds only its descendants.
        node->collectPaths(childPath, out);
        if (!node->location.isEmpty())
            out << childPath;
    }
}

const FolderNode *FolderNode::walk(const QStringList &names, QStringList *reached) const
{
    const FolderNode *current = this;
    const FolderNode *found = nullptr;
    QStringList path;
    for (const QString &name : names) {
        // An unknown name is skipped, not stopped at. With {"a", "x", "b"}, where a has a location
        // and a/b only groups, the result is a, and reached is {"a"}.
        if (const FolderNode *next = current->child(name)) {
            current = next;
            path << name;
            if (!current->location.isEmpty()) {
                found = current;
                if (reached)
                    *reached = path;
            }
        }
    }
    return found;
}

void FolderNode::sortChildren()
{
    std::sort(children.begin(), children.end(), [](const auto &a, const auto &b) {
        const int folded = QString::compare(a->name, b->name, Qt::CaseInsensitive);
        // Names that are equal apart from case fall back to a case-sensitive comparison, so
        // "Inbox" and "inbox" always come out in the same order.
        return folded != 0 ? folded < 0 : a->name < b->name;
    });
    for (const auto &node : children)
        node->sortChildren();
}
