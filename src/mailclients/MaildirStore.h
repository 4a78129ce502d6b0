#pragma once

#include "mailclients/LocalMailStore.h"

#include <QString>

struct FolderNode;

// A Maildir tree: the root's own cur/new/tmp is the incoming folder ("Inbox"), its
// Maildir++ folders (".a.b", names in modified UTF-7) and nested Maildirs (a/b/cur) are
// the folders beside it. A message is read when its file name's flags hold "S".
class MaildirStore : public LocalMailStore
{
public:
    explicit MaildirStore(const QString &root);

    // "OutlookOptions"/"MailRoot" when set, else $MAILDIR, else ~/Maildir.
    static QString DefaultRoot();
    // The root when no setting names one: $MAILDIR, else ~/Maildir.
    static QString EnvironmentRoot();
    static const QString &IncomingName();

    bool Exists() const override;
    std::unique_ptr<LocalMailFolder> OpenIncoming(QString &error) const override;

protected:
    std::unique_ptr<FolderNode> buildTree() const override;
    std::unique_ptr<StagedMailFolder> folderAt(const QString &path, const QString &location) const override;
};
