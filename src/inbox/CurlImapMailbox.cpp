#include "inbox/CurlImapMailbox.h"

#include "config/KSTEmailAccount.h"
#include "inbox/CurlPop3Mailbox.h"

#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

// Listings longer than this are not a mailbox but a peer flooding us.
constexpr qsizetype kMaxListingBytes = 64 * 1024 * 1024;
constexpr qsizetype kMaxAnswerBytes = 1024 * 1024;

// The words of a parenthesised list, quoted strings kept whole (quotes removed).
QList<QByteArray> imapWords(const QByteArray &text)
{
    QList<QByteArray> words;
    QByteArray word;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted) {
            if (c == '\\' && i + 1 < text.size())
                word += text.at(++i);
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ' || c == '(' || c == ')') {
            if (any || !word.isEmpty())
                words << word;
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any || !word.isEmpty())
        words << word;
    return words;
}

// A number of a STATUS answer; -1 when missing.
qint64 statusItem(const QByteArray &statusAnswer, const char *item)
{
    const QList<QByteArray> words = imapWords(statusAnswer.simplified());
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        if (words.at(i).compare(item, Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 value = words.at(i + 1).toLongLong(&ok);
            return ok && value >= 0 ? value : -1;
        }
    }
    return -1;
}

// libcurl counts a command's untagged answers as response headers and refuses more than
// 300 KB of them in one transfer, which a listing of a few hundred messages reaches: the
// listing is asked for in pieces.
constexpr qint64 kListingChunk = 100;

} // namespace

QByteArray EncodeImapFolderName(const QString &name)
{
    QByteArray out;
    QString pending;  // characters waiting for a base64 run
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        QByteArray utf16;
        for (const QChar c : std::as_const(pending)) {
            utf16 += char(c.unicode() >> 8);
            utf16 += char(c.unicode() & 0xff);
        }
        QByteArray b64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
        b64.replace('/', ',');
        out += '&' + b64 + '-';
        pending.clear();
    };
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u >= 0x20 && u <= 0x7e) {
            flush();
            out += u == '&' ? QByteArray("&-") : QByteArray(1, char(u));
        } else {
            pending += c;
        }
    }
    flush();
    return out;
}

QByteArray QuoteImapString(const QByteArray &text)
{
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray ImapUidSet(QList<qint64> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    QByteArray set;
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype j = i;
        while (j + 1 < uids.size() && uids.at(j + 1) == uids.at(j) + 1)
            ++j;
        if (!set.isEmpty())
            set += ',';
        set += QByteArray::number(uids.at(i));
        if (j > i)
            set += ':' + QByteArray::number(uids.at(j));
        i = j + 1;
    }
    return set;
}

bool ParseImapListing(const QByteArray &answer, const QByteArray &uidValidity, QList<Pop3Listing> &messages,
                      QSet<qint64> *unseen)
{
    messages.clear();
    QSet<qint64> seen;
    for (const QByteArray &rawLine : answer.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith("* "))
            continue;
        const QList<QByteArray> head = line.mid(2, 40).split(' ');
        if (head.size() < 2 || head.at(1).compare("FETCH", Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open) {
            messages.clear();
            return false;
        }
        QByteArray items = line.mid(open + 1, close - open - 1);
        // FLAGS holds a list of its own: taken out before the pairs are read.
        bool hasFlags = false, isSeen = false;
        const qsizetype flagsAt = items.toUpper().indexOf("FLAGS (");
        if (flagsAt >= 0) {
            const qsizetype flagsEnd = items.indexOf(')', flagsAt);
            if (flagsEnd < 0) {
                messages.clear();
                return false;
            }
            const QByteArray flags = items.mid(flagsAt + 7, flagsEnd - flagsAt - 7);
            hasFlags = true;
            isSeen = flags.toLower().split(' ').contains("\\seen");
            items.remove(flagsAt, flagsEnd - flagsAt + 1);
        }
        const QList<QByteArray> words = imapWords(items);
        qint64 uid = -1, size = -1;
        for (qsizetype i = 0; i + 1 < words.size(); i += 2) {
            bool ok = false;
            const qint64 value = words.at(i + 1).toLongLong(&ok);
            if (!ok)
                continue;
            if (words.at(i).compare("UID", Qt::CaseInsensitive) == 0)
                uid = value;
            else if (words.at(i).compare("RFC822.SIZE", Qt::CaseInsensitive) == 0)
                size = value;
        }
        if (uid <= 0 && size < 0 && hasFlags)
            continue;  // an unsolicited flag change
        if (uid <= 0 || size < 0) {
            messages.clear();
            return false;
        }
        // An unsolicited FETCH may repeat a message: the first one counts.
        if (seen.contains(uid))
            continue;
        seen.insert(uid);
        messages.append({uid, size, uidValidity + '.' + QByteArray::number(uid)});
        if (unseen && hasFlags && !isSeen)
            unseen->insert(uid);
    }
    return true;
}

QString FindImapTrashFolder(const QByteArray &listAnswer)
{
    for (const QByteArray &rawLine : listAnswer.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith("* LIST ") && !line.startsWith("* list "))
            continue;
        const qsizetype open = line.indexOf('('), close = line.indexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> flags = line.mid(open + 1, close - open - 1).split(' ');
        const bool isTrash = std::any_of(flags.cbegin(), flags.cend(),
                                         [](const QByteArray &f) { return f.compare("\\Trash", Qt::CaseInsensitive) == 0; });
        const bool selectable = std::none_of(flags.cbegin(), flags.cend(), [](const QByteArray &f) {
            return f.compare("\\Noselect", Qt::CaseInsensitive) == 0 || f.compare("\\NonExistent", Qt::CaseInsensitive) == 0;
        });
        if (!isTrash || !selectable)
            continue;
        // After the flags: the separator and the name, each an atom or a quoted string.
        const QList<QByteArray> words = imapWords(line.mid(close + 1).trimmed());
        if (words.size() >= 2 && !words.last().isEmpty())
            return QString::fromLatin1(words.last());
    }
    return {};
}

std::unique_ptr<Pop3Mailbox> NewCurlMailbox(const QString &protocol)
{
    if (protocol.trimmed().compare(kMailProtocolImap, Qt::CaseInsensitive) == 0)
        return std::make_unique<CurlImapMailbox>();
    return std::make_unique<CurlPop3Mailbox>();
}

CurlImapMailbox::~CurlImapMailbox()
{
    Disconnect();
}

bool CurlImapMailbox::command(const QByteArray &path, const QByteArray &text, QByteArray *answer)
{
    QByteArray ignored;
    QByteArray &into = answer ? *answer : ignored;
    into.clear();
    return m_session.Perform(path, text, true, CollectInto(into, answer ? kMaxListingBytes : kMaxAnswerBytes));
}

bool CurlImapMailbox::Connect(const Pop3Endpoint &endpoint)
{
    Disconnect();
    m_toDelete.clear();
    m_trash.clear();
    m_unseen.clear();
    m_readUnseen.clear();
    if (!m_session.Open(endpoint, {"imap", "imaps", 143, 993}))
        return false;
    const QString folder = endpoint.folder.trimmed().isEmpty() ? QStringLiteral("INBOX") : endpoint.folder.trimmed();
    const QByteArray wireName = EncodeImapFolderName(folder);
    // The URL names the folder percent-encoded; libcurl quotes it for SELECT.
    m_folderPath = QUrl::toPercentEncoding(QString::fromLatin1(wireName), "/");

    QByteArray status;
    if (!command({}, "STATUS " + QuoteImapString(wireName) + " (UIDVALIDITY MESSAGES)", &status)) {
        const int code = m_session.errorCode == Pop3ErrorCode::StartTlsRefused ? int(Pop3ErrorCode::ImapStartTlsRefused)
                                                                               : m_session.errorCode;
        const QString detail = m_session.errorDetail;
        Disconnect();
        return m_session.Fail(code, detail);
    }
    const qint64 uidValidity = statusItem(status, "UIDVALIDITY");
    const qint64 messageCount = statusItem(status, "MESSAGES");
    m_uidValidity = uidValidity > 0 ? QByteArray::number(uidValidity) : QByteArray();
    if (m_uidValidity.isEmpty() || messageCount < 0) {
        Disconnect();
        return m_session.Fail(Pop3ErrorCode::InvalidResponse, QStringLiteral("no UIDVALIDITY for ") + folder);
    }

    // A server without SPECIAL-USE refuses the RETURN option: then there is no Trash.
    QByteArray list;
    if (command({}, "LIST \"\" \"*\" RETURN (SPECIAL-USE)", &list)) {
        m_trash = FindImapTrashFolder(list);
        if (m_trash.compare(QString::fromLatin1(wireName), Qt::CaseInsensitive) == 0)
            m_trash.clear();  // reading the Trash itself: deleting there is expunging
    }
    m_session.ClearError();

    // Messages that arrive after STATUS are read by the next check.
    m_messages.clear();
    for (qint64 from = 1; from <= messageCount; from += kListingChunk) {
        const qint64 to = std::min(messageCount, from + kListingChunk - 1);
        QByteArray listing;
        QList<Pop3Listing> piece;
        if (!command(m_folderPath, "FETCH " + QByteArray::number(from) + ':' + QByteArray::number(to) + " (UID RFC822.SIZE FLAGS)",
                     &listing)) {
            Disconnect();
            return false;
        }
        if (!ParseImapListing(listing, m_uidValidity, piece, &m_unseen)) {
            Disconnect();
            return m_session.Fail(Pop3ErrorCode::InvalidResponse, QStringLiteral("malformed FETCH answer"));
        }
        m_messages += piece;
    }
    return true;
}

bool CurlImapMailbox::Retrieve(qint64 uid, const Sink &sink)
{
    if (uid <= 0)
        return m_session.Fail(Pop3ErrorCode::InvalidMessage, QString::number(uid));
    // UIDVALIDITY in the URL makes libcurl refuse a folder that was renumbered meanwhile.
    const bool read = m_session.Perform(m_folderPath + ";UIDVALIDITY=" + m_uidValidity + "/;UID=" + QByteArray::number(uid),
                                        {}, true, sink);
    // libcurl fetches BODY[], which marks the message read; it was not the user who read it.
    if (m_unseen.contains(uid))
        m_readUnseen.append(uid);
    return read;
}

bool CurlImapMailbox::restoreUnseen()
{
    while (!m_readUnseen.isEmpty() && m_session.IsOpen()) {
        const QList<qint64> piece = m_readUnseen.mid(0, kListingChunk);
        if (!command(m_folderPath, "UID STORE " + ImapUidSet(piece) + " -FLAGS.SILENT (\\Seen)"))
            return false;
        m_readUnseen.remove(0, piece.size());
    }
    return true;
}

bool CurlImapMailbox::Delete(qint64 uid)
{
    if (uid <= 0)
        return m_session.Fail(Pop3ErrorCode::InvalidMessage, QString::number(uid));
    m_toDelete.append(uid);
    return true;
}

bool CurlImapMailbox::CommitDeletions()
{
    if (!m_session.IsOpen())
        return m_toDelete.isEmpty();
    if (!restoreUnseen())
        m_session.ClearError();
    // In pieces, like the listing: a set of scattered UIDs grows with the count, and
    // servers refuse command lines past some tens of kilobytes.
    while (!m_toDelete.isEmpty()) {
        const QList<qint64> piece = m_toDelete.mid(0, kListingChunk);
        if (!commitPiece(ImapUidSet(piece)))
            return false;
        m_toDelete.remove(0, piece.size());
    }
    return true;
}

bool CurlImapMailbox::commitPiece(const QByteArray &set)
{
    bool done = false;
    if (!m_trash.isEmpty()) {
        const QByteArray trash = QuoteImapString(m_trash.toLatin1());
        done = command(m_folderPath, "UID MOVE " + set + ' ' + trash);
        // Without MOVE: copy, then delete as below.
        if (!done && !command(m_folderPath, "UID COPY " + set + ' ' + trash))
            return false;
    }
    if (!done) {
        m_session.ClearError();
        if (!command(m_folderPath, "UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"))
            return false;
        // Only the messages of this set: a plain EXPUNGE would also remove what the user
        // flagged. Without UIDPLUS they stay flagged for the user's own program.
        if (!command(m_folderPath, "UID EXPUNGE " + set))
            m_session.ClearError();
    }
    return true;
}

bool CurlImapMailbox::Reset()
{
    m_toDelete.clear();
    return true;
}

void CurlImapMailbox::Disconnect()
{
    if (m_session.IsOpen() && (!m_toDelete.isEmpty() || !m_readUnseen.isEmpty())) {
        const int code = m_session.errorCode;
        const QString detail = m_session.errorDetail;
        CommitDeletions();
        restoreUnseen();
        m_session.errorCode = code;
        m_session.errorDetail = detail;
    }
    m_toDelete.clear();
    m_readUnseen.clear();
    m_session.Close();
    m_messages.clear();
}
