#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The folders a store found on disk, as a tree walked by name. A node without a location
// only groups its children (a Maildir++ ".a.b" without ".a", an mbox "X.sbd" without X).
struct FolderNode {
    QString name;
    QString location;  // file or directory on disk; empty for a grouping node
    std::vector<std::unique_ptr<FolderNode>> children;

    FolderNode *child(const QString &childName) const;
    FolderNode &ensureChild(const QString &childName);
    // Paths of the nodes with a location below this one, children before their parent.
    void collectPaths(const QString &path, QStringList &out) const;
    // Follows the names from this node: a name that is not found leaves the walk where
    // it is. The deepest node reached that has a location, or nullptr; reached gets the
    // names that lead to it.
    const FolderNode *walk(const QStringList &names, QStringList *reached = nullptr) const;
    // Children in name order (letter case aside), so lists do not depend on disk order.
    void sortChildren();
};
