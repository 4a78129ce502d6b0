#pragma once

#include "mailclients/LocalMailStore.h"

#include <QString>

struct FolderNode;

// A tree of mbox files: every mailbox is a file, its subfolders sit in the directory
// "<name>.sbd" beside it. Read and unread live in each message's "Status:" header ("R").
// Changes rewrite the whole file under an fcntl lock and a dot-lock, through a temporary
// file renamed over it; a file that another program changed since it was read is left
// alone and the change is abandoned.
class MboxStore : public LocalMailStore
{
public:
    explicit MboxStore(const QString &root);

    // "EudoraOptions"/"MailRoot" when set, else ~/Mail, else ~/mail.
    static QString DefaultRoot();

    bool Exists() const override;
    // The "In" mailbox ("Inbox" where there is no "In").
    std::unique_ptr<LocalMailFolder> OpenIncoming(QString &error) const override;

    // How long a rewrite waits for another program's lock before it gives up.
    static void SetLockTimeout(int milliseconds);

protected:
    std::unique_ptr<FolderNode> buildTree() const override;
    std::unique_ptr<StagedMailFolder> folderAt(const QString &path, const QString &location) const override;
};
