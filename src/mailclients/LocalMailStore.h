#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct FolderNode;

// One message of an opened folder, as its listing gives it.
struct StoredMessage {
    QString key;          // the message's name within its folder (file name, or offset in an mbox)
    qint64 size = 0;      // octets
    bool read = false;    // as the store holds it, or as staged since
    bool deleted = false; // staged for deletion
};

// An opened folder of a local store. Read marks and deletions are staged and written
// together by Commit, so a caller that stops half-way (a cancelled check) changes nothing;
// after Commit the listing is read again.
class LocalMailFolder
{
public:
    virtual ~LocalMailFolder() = default;

    // The folder's path (U+0001 form).
    virtual QString Path() const = 0;
    virtual const QList<StoredMessage> &Messages() const = 0;
    // The message's raw Internet text; nothing when it cannot be read (ErrorText says why).
    virtual std::optional<QByteArray> Read(qsizetype index) = 0;
    virtual void SetRead(qsizetype index, bool read) = 0;
    virtual void Delete(qsizetype index) = 0;
    virtual bool HasPendingChanges() const = 0;
    // Writes the staged changes. False when something could not be written; ErrorText then
    // says what, and what was not written is still in the store as it was.
    [[nodiscard]] virtual bool Commit() = 0;
    virtual QString ErrorText() const = 0;
};

// The staging every local folder shares: the listing with its marks as changed since,
// beside the read marks the store holds. A kind of folder lists and commits.
class StagedMailFolder : public LocalMailFolder
{
public:
    explicit StagedMailFolder(QString path) : m_path(std::move(path)) {}

    // Reads the listing afresh, dropping what was staged; false (ErrorText says why) when
    // the folder cannot be read.
    virtual bool load() = 0;

    QString Path() const override { return m_path; }
    const QList<StoredMessage> &Messages() const override { return m_messages; }
    void SetRead(qsizetype index, bool read) override;
    void Delete(qsizetype index) override;
    bool HasPendingChanges() const override;
    QString ErrorText() const override { return m_error; }

protected:
    // Whether the message is to be deleted or its read mark written.
    bool isChanged(qsizetype index) const;
    // Appends a message as the store lists it.
    void addListed(const StoredMessage &message);
    void clearListing();

    QList<StoredMessage> m_messages;
    QString m_error;

private:
    QString m_path;
    QList<bool> m_storedRead;
};

// A tree of mail folders on disk, read in-process. A kind of store says how its tree
// is found and how one folder is opened; listing and opening by path are the same for all.
class LocalMailStore
{
public:
    explicit LocalMailStore(const QString &root);
    virtual ~LocalMailStore() = default;

    QString Root() const { return m_root; }
    // Whether the root holds a store at all.
    virtual bool Exists() const = 0;
    // Every mail folder's path, each folder's children before the folder itself.
    QStringList Folders() const;
    // Opens a folder by its stored path ("/"- or U+0001-separated). A name that is not
    // found leaves the walk at the folder reached so far; when none is found, the store's
    // incoming folder is opened. Nothing (with error set) for a refused path or a folder
    // that cannot be read.
    std::unique_ptr<LocalMailFolder> OpenFolder(const QString &storedPath, QString &error) const;
    // The store's incoming folder.
    virtual std::unique_ptr<LocalMailFolder> OpenIncoming(QString &error) const = 0;

protected:
    // The folders on disk as they are now, read afresh on every call.
    virtual std::unique_ptr<FolderNode> buildTree() const = 0;
    // A folder of this kind stored at location (a node's), under its path (U+0001 form);
    // its listing is not read yet.
    virtual std::unique_ptr<StagedMailFolder> folderAt(const QString &path, const QString &location) const = 0;
    // The same with its listing read; nothing (with error set) when it cannot be read.
    std::unique_ptr<LocalMailFolder> openFolderAt(const QString &path, const QString &location, QString &error) const;

    const QString m_root;
};
