/*
 * Reads a tree of mbox files as a local mail store. addMailboxes lists each file that is empty or
 * starts with a "From " line, and ".sbd" directories give the folders below. An MboxFolder keeps a
 * descriptor on the file it listed, finds each message's span with the GMime mbox parser, and
 * reads messages from that descriptor. Commit copies the mailbox into a temporary file beside it,
 * with staged read marks and deletions applied, and renames that file over the mailbox. It does
 * this under a dot-lock and an fcntl lock, and only while the file is still exactly what was
 * listed.
 */
#include "mailclients/MboxStore.h"

#include "core/Settings.h"
#include "mailclients/FolderPaths.h"
#include "mailclients/FolderTree.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gmime/gmime.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxDepth = 24;
// Shared by every folder and set by SetLockTimeout. One deadline bounds the wait for both locks of
// a rewrite together.
std::atomic<int> lockTimeoutMs{10000};
// A dot-lock older than this was left by a program that died holding it.
constexpr qint64 kStaleDotLockSeconds = 300;

void initGMime()
{
    // g_mime_init runs once per process, even when folders load on several threads.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

bool looksLikeMbox(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(5);
    // An empty file counts as an mbox holding no messages.
    return head.isEmpty() || head == "From ";
}

// Example: "Work.sbd/Old" under the root gives a node Work with a child Old. A .sbd directory that
// leads to no mailbox is removed again, and .lock files are passed over.
void addMailboxes(FolderNode &parent, const QString &dir, int depth)
{
    if (depth > kMaxDepth)
        return;
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString fileName = entry.fileName();
        if (entry.isDir()) {
            if (!fileName.endsWith(QLatin1String(".sbd")))
                continue;
            const QString name = fileName.chopped(4);
            if (!IsListableFolderName(name))
                continue;
            FolderNode &node = parent.ensureChild(name);
            addMailboxes(node, entry.filePath(), depth + 1);
            if (node.location.isEmpty() && node.children.empty())
                parent.children.pop_back();
        } else if (IsListableFolderName(fileName) && !fileName.endsWith(QLatin1String(".lock")) && looksLikeMbox(entry.filePath())) {
            parent.ensureChild(fileName).location = entry.filePath();
        }
    }
}

// Identity, size, modification time and a SHA-256 of the whole content. rewrite compares the state
// taken at load with the state under lock, so any change by another program stops the write, even
// one that keeps the size and time.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    QByteArray digest;

    bool operator==(const FileState &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
               && digest == other.digest;
    }
};

// Reads with pread in 1 MiB pieces from offset 0, leaving the descriptor's position alone.
// Interrupted reads are retried and other errors fail.
bool readState(int fd, FileState &state)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.size = info.st_size;
    state.modified = info.st_mtim;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), size_t(buffer.size()), offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), got));
        offset += got;
    }
    state.digest = hash.result();
    return true;
}

// Fills out with the bytes from..to. Reaching the end of file before to counts as failure, so a
// span beyond a shrunk file is refused.
bool readRange(int fd, qint64 from, qint64 to, QByteArray &out)
{
    out.resize(to - from);
    qint64 done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + done, size_t(out.size() - done), off_t(from + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Loops because write may take less than asked; a zero or failing write gives false.
bool writeAll(int fd, const QByteArray &data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

// The message with its "Status:" header saying read or unread. The header keeps its
// other flags; a message without one gets it at the end of its header.
QByteArray withStatus(const QByteArray &message, bool read)
{
    qsizetype lineStart = message.indexOf('\n');  // after the "From " line
    // Without any newline there is no header to edit, so the message comes back unchanged.
    if (lineStart < 0)
        return message;
    // The new Status line takes the line ending of the "From " line.
    const QByteArray eol = lineStart > 0 && message.at(lineStart - 1) == '\r' ? QByteArray("\r\n") : QByteArray("\n");
    ++lineStart;
    qsizetype statusStart = -1, statusEnd = -1, headerEnd = message.size();
    while (lineStart < message.size()) {
        qsizetype lineEnd = message.indexOf('\n', lineStart);
        lineEnd = lineEnd < 0 ? message.size() : lineEnd + 1;
        const QByteArray line = message.mid(lineStart, lineEnd - lineStart);
        // The first blank line ends the header. Without one the whole message is header, and a new
        // Status line goes at its end.
        if (line == "\n" || line == "\r\n") {
            headerEnd = lineStart;
            break;
        }
        // Only the first Status line is edited, and its name matches in any case.
        if (statusStart < 0 && line.size() >= 7 && qstrnicmp(line.constData(), "Status:", 7) == 0) {
            statusStart = lineStart;
            statusEnd = lineEnd;
        }
        lineStart = lineEnd;
    }
    QByteArray flags;
    if (statusStart >= 0)
        flags = message.mid(statusStart + 7, statusEnd - statusStart - 7).trimmed();
    flags.replace('R', QByteArray());
    if (read)
        flags.prepend('R');
    if (!flags.contains('O'))
        flags.append('O');
    const QByteArray header = "Status: " + flags + eol;
    QByteArray result = message;
    if (statusStart >= 0)
        result.replace(statusStart, statusEnd - statusStart, header);
    else
        result.insert(headerEnd, header);
    return result;
}

// The dot-lock "<mailbox>.lock" that mail delivery programs also take.
class DotLock
{
public:
    // Held from a successful acquire until release or destruction; only a lock this object made is
    // ever removed.
    explicit DotLock(const QString &mailbox) : m_path(QFile::encodeName(mailbox + QStringLiteral(".lock"))) {}
    ~DotLock() { release(); }

    // With O_EXCL, creating the file is the test: only one program can make it, and the file holds
    // this process's id. A lock file older than kStaleDotLockSeconds is removed and creation is
    // tried again at once. Otherwise acquire polls every 50 ms until the deadline.
    bool acquire(const QDeadlineTimer &deadline)
    {
        for (;;) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
                (void)writeAll(fd, pid);
                ::close(fd);
                m_held = true;
                return true;
            }
            // Any error other than an existing lock, such as a folder without write permission,
            // marks the lock as refused so the error can say so.
            if (errno != EEXIST) {
                m_refused = true;  // no lock can be made here at all
                return false;
            }
            struct stat info {};
            if (::stat(m_path.constData(), &info) == 0 && ::time(nullptr) - info.st_mtime > kStaleDotLockSeconds) {
                ::unlink(m_path.constData());
                continue;
            }
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
    }
    bool refused() const { return m_refused; }
    void release()
    {
        if (m_held)
            ::unlink(m_path.constData());
        m_held = false;
    }

private:
    QByteArray m_path;
    bool m_held = false;
    bool m_refused = false;
};

// A write lock over the whole file, since a zero l_len reaches to its end. It is tried without
// blocking every 50 ms until the deadline; errors other than a held lock fail at once.
bool lockWrite(int fd, const QDeadlineTimer &deadline)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_SETLK, &lock) == 0)
            return true;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

// Byte offsets in the mailbox. end is the next message's start, or the file size for the last
// message.
struct MessageSpan {
    qint64 start = 0;  // the "From " line
    qint64 body = 0;   // the message's first header line
    qint64 end = 0;
};

// m_fd stays open from load until the next load or destruction. m_state, m_spans and the listing
// all describe the file behind it.
class MboxFolder : public StagedMailFolder
{
public:
    MboxFolder(QString path, QString file) : StagedMailFolder(std::move(path)), m_file(std::move(file)) {}
    ~MboxFolder() override { closeFile(); }

    bool load() override
    {
        closeFile();
        clearListing();
        m_spans.clear();
        m_fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0 || !readState(m_fd, m_state)) {
            m_error = QStringLiteral("The mailbox %1 cannot be read.").arg(m_file);
            return false;
        }
        initGMime();
        // The GMime file stream closes the descriptor it is given, so it gets a duplicate and m_fd
        // stays open.
        const int parserFd = ::dup(m_fd);
        if (parserFd < 0) {
            m_error = QStringLiteral("The mailbox %1 cannot be read.").arg(m_file);
            return false;
        }
        GMimeStream *stream = g_mime_stream_fs_new(parserFd);
        GMimeParser *parser = g_mime_parser_new_with_stream(stream);
        g_object_unref(stream);
        g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
        while (!g_mime_parser_eos(parser)) {
            GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
            if (!message)
                break;
            MessageSpan span;
            // Each message's key is the offset of its "From " line, for example "0" for the first
            // message.
            span.start = g_mime_parser_get_mbox_marker_offset(parser);
            const char *status = g_mime_object_get_header(GMIME_OBJECT(message), "Status");
            const bool read = status && std::strchr(status, 'R');
            g_object_unref(message);
            // A message ends where the next one's marker starts; the last one is closed at the
            // file size after the loop.
            if (!m_spans.isEmpty())
                m_spans.last().end = span.start;
            m_spans.append(span);
            // The size is filled in below, once each span's end is known.
            addListed({QString::number(span.start), 0, read, false});
        }
        g_object_unref(parser);
        if (!m_spans.isEmpty())
            m_spans.last().end = m_state.size;
        for (qsizetype i = 0; i < m_spans.size(); ++i) {
            MessageSpan &span = m_spans[i];
            QByteArray head;
            // The first 4096 bytes are enough to find the end of the "From " line, and size leaves
            // that line out. Example: span 0..1000 with a 40-byte marker line including its
            // newline gives body 40 and size 960.
            readRange(m_fd, span.start, std::min(span.end, span.start + 4096), head);
            const qsizetype fromEnd = head.indexOf('\n');
            span.body = fromEnd < 0 ? span.end : span.start + fromEnd + 1;
            m_messages[i].size = span.end - span.body;
        }
        return true;
    }

    // Returns the message without its "From " line, the bytes from body to end.
    std::optional<QByteArray> Read(qsizetype index) override
    {
        if (index < 0 || index >= m_spans.size())
            return std::nullopt;
        // The descriptor still reaches the file as it was listed, even when another
        // program has replaced the mailbox since.
        QByteArray raw;
        if (!readRange(m_fd, m_spans[index].body, m_spans[index].end, raw)) {
            m_error = QStringLiteral("A message of the mailbox %1 cannot be read.").arg(m_file);
            return std::nullopt;
        }
        return raw;
    }

    bool Commit() override
    {
        // Nothing staged: the file is not touched.
        if (!HasPendingChanges())
            return true;
        const bool written = rewrite();
        // Read again either way: after an abandoned rewrite the listing shows what the
        // other program left, and the staged changes are gone.
        const QString error = m_error;
        // load can overwrite m_error, so the rewrite's message is kept and restored.
        load();
        m_error = error;
        return written;
    }

private:
    // The order is dot-lock, open, fcntl lock, then state check, so that programs honouring either
    // lock cannot change the file between the check and the rename. Each failure leaves the
    // mailbox as it was and appends notWritten to m_error.
    bool rewrite()
    {
        const QString notWritten = QStringLiteral(" Its read marks and deletions were not written; no message was lost.");
        const QDeadlineTimer deadline(lockTimeoutMs.load());
        DotLock dotLock(m_file);
        if (!dotLock.acquire(deadline)) {
            m_error = (dotLock.refused() ? QStringLiteral("The mailbox %1 cannot be locked.")
                                         : QStringLiteral("The mailbox %1 is locked by another program."))
                          .arg(m_file)
                      + notWritten;
            return false;
        }
        const QByteArray fileName = QFile::encodeName(m_file);
        const int fd = ::open(fileName.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            m_error = QStringLiteral("The mailbox %1 cannot be opened for writing.").arg(m_file) + notWritten;
            return false;
        }
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }  // also drops the fcntl lock
        } closer{fd};
        if (!lockWrite(fd, deadline)) {
            m_error = QStringLiteral("The mailbox %1 is locked by another program.").arg(m_file) + notWritten;
            return false;
        }
        FileState now;
        // A changed file means the spans no longer fit it, so nothing is written.
        if (!readState(fd, now) || !(now == m_state)) {
            m_error = QStringLiteral("The mailbox %1 was changed by another program after it was read.").arg(m_file) + notWritten;
            return false;
        }

        const QFileInfo info(m_file);
        // The temporary file sits in the same folder, hidden by its leading dot, so the rename
        // stays within one file system; mkstemp fills in the XXXXXX.
        QByteArray tempName = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
        const int temp = ::mkstemp(tempName.data());
        if (temp < 0) {
            m_error = QStringLiteral("No temporary file can be made beside the mailbox %1.").arg(m_file) + notWritten;
            return false;
        }
        bool ok = true;
        struct stat mode {};
        // The copy takes the mailbox's permission bits.
        if (::fstat(fd, &mode) == 0)
            ::fchmod(temp, mode.st_mode & 07777);
        QByteArray chunk;
        // Bytes before the first "From " line are copied as they are; when no message was found,
        // that is the whole file.
        const qint64 firstStart = m_spans.isEmpty() ? m_state.size : m_spans.first().start;
        if (firstStart > 0)
            ok = readRange(fd, 0, firstStart, chunk) && writeAll(temp, chunk);
        for (qsizetype i = 0; ok && i < m_spans.size(); ++i) {
            // Deleted messages are left out. Unchanged ones are copied byte for byte, and changed
            // ones get their Status header rewritten.
            if (m_messages[i].deleted)
                continue;
            ok = readRange(fd, m_spans[i].start, m_spans[i].end, chunk);
            if (ok && isChanged(i))
                chunk = withStatus(chunk, m_messages[i].read);
            ok = ok && writeAll(temp, chunk);
        }
        // The content is synced before the rename. The folder is synced afterwards so the rename
        // itself reaches the disk.
        ok = ok && ::fsync(temp) == 0;
        ::close(temp);
        if (ok)
            ok = ::rename(tempName.constData(), fileName.constData()) == 0;
        if (!ok) {
            ::unlink(tempName.constData());
            m_error = QStringLiteral("The mailbox %1 could not be written.").arg(m_file) + notWritten;
            return false;
        }
        // Failing to open or sync the folder does not undo a rename that has already happened.
        const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        m_error.clear();
        return true;
    }

    void closeFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    QString m_file;
    int m_fd = -1;
    FileState m_state;
    QList<MessageSpan> m_spans;
};

} // namespace

MboxStore::MboxStore(const QString &root) : LocalMailStore(root) {}

// "EudoraOptions"/"MailRoot" when set; otherwise ~/Mail when it is a folder, else ~/mail even if
// that is missing.
QString MboxStore::DefaultRoot()
{
    const QString configured = GetSetting(kProgramTitle, QStringLiteral("EudoraOptions"), QStringLiteral("MailRoot"));
    if (!configured.isEmpty())
        return configured;
    const QString upper = QDir::homePath() + QStringLiteral("/Mail");
    if (QFileInfo(upper).isDir())
        return upper;
    return QDir::homePath() + QStringLiteral("/mail");
}

void MboxStore::SetLockTimeout(int milliseconds)
{
    lockTimeoutMs = milliseconds;
}

bool MboxStore::Exists() const
{
    return QFileInfo(m_root).isDir();
}

std::unique_ptr<FolderNode> MboxStore::buildTree() const
{
    auto top = std::make_unique<FolderNode>();
    // A missing root gives an empty tree.
    if (Exists())
        addMailboxes(*top, m_root, 0);
    top->sortChildren();
    return top;
}

std::unique_ptr<StagedMailFolder> MboxStore::folderAt(const QString &path, const QString &location) const
{
    return std::make_unique<MboxFolder>(path, location);
}

std::unique_ptr<LocalMailFolder> MboxStore::OpenIncoming(QString &error) const
{
    // Builds the tree afresh and opens the first top-level mailbox named In, Inbox or INBOX that
    // has a file; a node without a location is passed over.
    const auto top = buildTree();
    for (const QString &name : {QStringLiteral("In"), QStringLiteral("Inbox"), QStringLiteral("INBOX")}) {
        if (const FolderNode *node = top->child(name); node && !node->location.isEmpty())
            return openFolderAt(FolderPathOf({name}), node->location, error);
    }
    error = QStringLiteral("There is no incoming mailbox in %1.").arg(m_root);
    return nullptr;
}
