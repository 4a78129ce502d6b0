/*
 * Reads a Maildir tree as a local mail store. buildTree collects the folders: the root itself as
 * the incoming folder, the Maildir++ dot folders with names decoded from modified UTF-7, then
 * nested Maildirs found by addNested, and sorts them. folderAt hands each folder to a
 * MaildirFolder. Its load lists new/ and cur/ in order of arrival, and its Commit removes deleted
 * files, renames the others into cur/ with updated flags, and then lists again. A message is known
 * by the key before the colon in its file name, so a file that another program renamed is still
 * found.
 */
#include "mailclients/MaildirStore.h"

#include "core/Settings.h"
#include "mailclients/FolderPaths.h"
#include "mailclients/FolderTree.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Nested folders deeper than this are not followed: a loop of bind mounts or a
// pathological tree must not hang the start-up walk.
constexpr int kMaxDepth = 24;

// Either subdirectory is enough; tmp/ alone does not make a mail folder.
bool isMaildir(const QString &dir)
{
    return QFileInfo(dir + QStringLiteral("/cur")).isDir() || QFileInfo(dir + QStringLiteral("/new")).isDir();
}

// Hidden entries are included because Maildir++ folders start with a dot; the names come sorted.
QStringList subdirectories(const QString &dir)
{
    // Symbolic links are not followed, so every folder stays inside the root.
    return QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
}

// Walks plain subdirectories depth-first and adds a node for each one that is a Maildir or holds
// one further down. Dot entries are skipped because buildTree reads them as Maildir++ folders, and
// cur, new and tmp are a Maildir's own parts.
void addNested(FolderNode &parent, const QString &dir, int depth)
{
    if (depth > kMaxDepth)
        return;
    for (const QString &entry : subdirectories(dir)) {
        if (entry.startsWith(QLatin1Char('.')) || entry == QLatin1String("cur") || entry == QLatin1String("new")
            || entry == QLatin1String("tmp") || !IsListableFolderName(entry))
            continue;
        const QString path = dir + QLatin1Char('/') + entry;
        FolderNode &node = parent.ensureChild(entry);
        // A node that already has a location keeps it.
        if (node.location.isEmpty() && isMaildir(path))
            node.location = path;
        addNested(node, path, depth + 1);
        // Checked after the recursion, so a directory stays when any mail folder lies below it.
        if (node.location.isEmpty() && node.children.empty())
            parent.children.pop_back();  // a plain directory holding no mail folder
    }
}

// The flags of a Maildir file name ("key:2,FS" → "FS"), and its key.
QString keyOf(const QString &fileName)
{
    // Example: "k1.M2P3.host:2,FS" gives the key "k1.M2P3.host". A name without a colon, as files
    // in new/ usually have, is its own key.
    const qsizetype colon = fileName.indexOf(QLatin1Char(':'));
    return colon < 0 ? fileName : fileName.left(colon);
}

QString flagsOf(const QString &fileName)
{
    // Only the ":2," info form yields flags: "key:2,FS" gives "FS", while "key" or "key:1,x" gives
    // none.
    const qsizetype info = fileName.indexOf(QStringLiteral(":2,"));
    return info < 0 ? QString() : fileName.mid(info + 3);
}

// Read marks and deletions are staged in m_messages until Commit writes them to the files. m_files
// holds each message's file, relative to the folder, at the same index as its listed entry.
class MaildirFolder : public StagedMailFolder
{
public:
    MaildirFolder(QString path, QString directory) : StagedMailFolder(std::move(path)), m_directory(std::move(directory)) {}

    bool load() override
    {
        clearListing();
        m_files.clear();
        struct Entry {
            QString subdir, name;
            qint64 size;
            QDateTime modified;
        };
        QList<Entry> entries;
        for (const QString &subdir : {QStringLiteral("new"), QStringLiteral("cur")}) {
            QDir dir(m_directory + QLatin1Char('/') + subdir);
            if (!dir.exists())
                continue;
            const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
            for (const QFileInfo &file : files)
                entries.append({subdir, file.fileName(), file.size(), file.lastModified()});
        }
        // Checked after the listing: a folder with no messages still loads, but one with neither
        // cur/ nor new/ is an error.
        if (!QFileInfo(m_directory + QStringLiteral("/cur")).isDir() && !QFileInfo(m_directory + QStringLiteral("/new")).isDir()) {
            m_error = QStringLiteral("The mail folder %1 cannot be read.").arg(m_directory);
            return false;
        }
        // In order of arrival, as a mail program lists them.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            // Equal modification times fall back to the key, so repeated loads give the same
            // order.
            return a.modified != b.modified ? a.modified < b.modified : keyOf(a.name) < keyOf(b.name);
        });
        for (const Entry &entry : entries) {
            // Files in new/ always count as unread, whatever their name.
            const bool read = entry.subdir == QLatin1String("cur") && flagsOf(entry.name).contains(QLatin1Char('S'));
            addListed({keyOf(entry.name), entry.size, read, false});
            m_files.append(entry.subdir + QLatin1Char('/') + entry.name);
        }
        return true;
    }

    std::optional<QByteArray> Read(qsizetype index) override
    {
        if (index < 0 || index >= m_messages.size())
            return std::nullopt;
        QFile file(currentFile(index));
        if (!file.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("The message %1 of %2 cannot be read.").arg(m_messages[index].key, m_directory);
            return std::nullopt;
        }
        return file.readAll();
    }

    // Each changed message is either removed or renamed into cur/ with its S flag set or cleared;
    // its other flags are kept and sorted. Example: "k:2,FS" marked unread becomes "k:2,F".
    // Failures are gathered by key, and the folder is listed again whatever the outcome.
    bool Commit() override
    {
        QStringList failures;
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (!isChanged(i))
                continue;
            const StoredMessage &message = m_messages[i];
            const QString file = currentFile(i);
            if (!QFileInfo::exists(file))
                continue;  // another program removed it meanwhile
            if (message.deleted) {
                if (!QFile::remove(file))
                    failures << message.key;
                continue;
            }
            QString flags = flagsOf(QFileInfo(file).fileName());
            flags.remove(QLatin1Char('S'));
            if (message.read)
                flags += QLatin1Char('S');
            std::sort(flags.begin(), flags.end());
            const QString target = m_directory + QStringLiteral("/cur/") + message.key + QStringLiteral(":2,") + flags;
            // No rename when the name is unchanged, as for a message already in cur/ whose flags
            // stay the same.
            if (target != file && ::rename(QFile::encodeName(file).constData(), QFile::encodeName(target).constData()) != 0)
                failures << message.key;
        }
        // Listing again drops the staged changes and picks up the new file names.
        load();
        if (!failures.isEmpty()) {
            m_error = QStringLiteral("These messages of %1 could not be changed: %2").arg(m_directory, failures.join(QStringLiteral(", ")));
            return false;
        }
        return true;
    }

private:
    // The message's file now: another program may have moved it to cur/ or changed its
    // flags since the listing, which keeps its key.
    QString currentFile(qsizetype index) const
    {
        const QString listed = m_directory + QLatin1Char('/') + m_files[index];
        if (QFileInfo::exists(listed))
            return listed;
        // cur/ is searched before new/. When no file carries the key, the listed path is returned
        // and the later open or rename fails on it.
        const QString &key = m_messages[index].key;
        for (const QString &subdir : {QStringLiteral("cur"), QStringLiteral("new")}) {
            const QDir dir(m_directory + QLatin1Char('/') + subdir);
            for (const QString &name : dir.entryList(QDir::Files | QDir::NoSymLinks)) {
                if (keyOf(name) == key)
                    return dir.filePath(name);
            }
        }
        return listed;
    }

    QString m_directory;
    QStringList m_files;
};

} // namespace

MaildirStore::MaildirStore(const QString &root) : LocalMailStore(root) {}

QString MaildirStore::DefaultRoot()
{
    const QString configured = GetSetting(kProgramTitle, QStringLiteral("OutlookOptions"), QStringLiteral("MailRoot"));
    return configured.isEmpty() ? EnvironmentRoot() : configured;
}

QString MaildirStore::EnvironmentRoot()
{
    const QString fromEnvironment = qEnvironmentVariable("MAILDIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QDir::homePath() + QStringLiteral("/Maildir");
}

const QString &MaildirStore::IncomingName()
{
    static const QString name = QStringLiteral("Inbox");
    return name;
}

bool MaildirStore::Exists() const
{
    return QFileInfo(m_root).isDir();
}

std::unique_ptr<FolderNode> MaildirStore::buildTree() const
{
    auto top = std::make_unique<FolderNode>();
    if (!Exists())
        return top;
    // The root becomes the incoming folder only when it has cur/ or new/; its other folders are
    // read either way.
    if (isMaildir(m_root))
        top->ensureChild(IncomingName()).location = m_root;
    // Maildir++: ".a.b" is folder b inside a; the names are modified UTF-7.
    for (const QString &entry : subdirectories(m_root)) {
        if (!entry.startsWith(QLatin1Char('.')) || entry.size() < 2)
            continue;
        QStringList names;
        bool usable = true;
        // Example: ".Work.Old" splits into "Work" and "Old", giving folder Old inside Work.
        for (const QString &piece : entry.mid(1).split(QLatin1Char('.'))) {
            std::optional<QString> name = DecodeModifiedUtf7(piece);
            // Servers set to UTF-8 names store them as they are.
            if (!name && !piece.contains(QLatin1Char('&')))
                name = piece;
            // One piece that cannot be decoded or listed drops the whole entry, not just that
            // level.
            if (!name || !IsListableFolderName(*name)) {
                usable = false;
                break;
            }
            names << *name;
        }
        const QString path = m_root + QLatin1Char('/') + entry;
        if (!usable || !isMaildir(path))
            continue;
        FolderNode *node = top.get();
        for (const QString &name : names)
            node = &node->ensureChild(name);
        if (node->location.isEmpty())
            node->location = path;
    }
    // Nested Maildirs come after the Maildir++ pass, so where both name the same folder the
    // Maildir++ location stays.
    addNested(*top, m_root, 0);
    top->sortChildren();
    return top;
}

std::unique_ptr<StagedMailFolder> MaildirStore::folderAt(const QString &path, const QString &location) const
{
    return std::make_unique<MaildirFolder>(path, location);
}

std::unique_ptr<LocalMailFolder> MaildirStore::OpenIncoming(QString &error) const
{
    // Only the root's own Maildir serves as the incoming folder; its folder path is the single
    // name IncomingName.
    if (!isMaildir(m_root)) {
        error = QStringLiteral("There is no mail folder at %1.").arg(m_root);
        return nullptr;
    }
    return openFolderAt(FolderPathOf({IncomingName()}), m_root, error);
}
