/*
 * A POP3 server on a loopback port chosen by the kernel, running on its own thread, for tests of a
 * mail client. The constructor binds, listens and starts serve, which accepts one connection at a
 * time and runs session on it. The destructor sets m_stop, joins the thread and closes the
 * listener. The message list, recorded commands, password, script and STLS offer are shared with
 * the test thread under m_mutex. Each session works on a snapshot of the mailbox taken at its
 * start, and its deletions are written back only at QUIT after a login.
 */
#include "FakePop3Peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSet>

namespace {

// Loops because send may write only part of the bytes; an error or a zero-byte send returns false.
// MSG_NOSIGNAL keeps a closed client from raising SIGPIPE.
bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

} // namespace

// Pads to at least size bytes: 78 x's plus CRLF while 80 or more are missing, then one line of y's
// for the rest. With 10 missing, 8 y's and CRLF hit the size exactly; with 1 missing, CRLF alone
// overshoots by one. A size of 0 or less returns the headers and body unpadded.
QByteArray FakeMessageText(const QByteArray &subject, qsizetype size)
{
    QByteArray text = "From: Pat Sender <pat@example.org>\r\nTo: list@example.com\r\nSubject: " + subject
        + "\r\n\r\nHello\r\n";
    while (size > 0 && text.size() < size) {
        const qsizetype missing = size - text.size();
        text += missing >= 80 ? QByteArray(78, 'x') + "\r\n" : QByteArray(std::max<qsizetype>(missing - 2, 0), 'y') + "\r\n";
    }
    return text;
}

FakePop3Peer::FakePop3Peer()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back into m_port.
    address.sin_port = 0;
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 4);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The thread starts only after m_port is set.
    m_thread = std::thread([this] { serve(); });
}

FakePop3Peer::~FakePop3Peer()
{
    // serve and session check m_stop every 20 ms poll, so join returns shortly after the flag is
    // set.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

// The next session sees the new message. A running session leaves it out of its snapshot, but
// keeps it when QUIT rewrites the list.
void FakePop3Peer::addMessage(const QByteArray &uidl, const QByteArray &text)
{
    std::lock_guard lock(m_mutex);
    m_messages.append({uidl, text});
}

QList<FakePop3Peer::Message> FakePop3Peer::messages() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock.
    return m_messages;
}

QList<QByteArray> FakePop3Peer::commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

// Counts commands equal to the verb or starting with it and a space: "LIST" matches "LIST 2" but
// not "LISTX". Case must match.
qsizetype FakePop3Peer::countCommands(const QByteArray &verb) const
{
    std::lock_guard lock(m_mutex);
    qsizetype count = 0;
    for (const QByteArray &command : m_commands)
        count += command == verb || command.startsWith(verb + ' ') ? 1 : 0;
    return count;
}

void FakePop3Peer::serve()
{
    while (!m_stop) {
        pollfd waiting{m_listener, POLLIN, 0};
        // A 20 ms timeout lets the loop notice m_stop without a connection arriving.
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        // Counts accepted connections.
        ++m_connections;
        // Sessions run one after another; a second client waits in the backlog of 4 until the
        // current one ends.
        session(fd);
        ::close(fd);
    }
}

void FakePop3Peer::session(int fd)
{
    QList<Message> snapshot;
    {
        std::lock_guard lock(m_mutex);
        // Message numbers and sizes stay fixed for the whole session, even if the test adds
        // messages meanwhile.
        snapshot = m_messages;
    }
    // Numbers marked by DELE, 1-based as in POP3. They are hidden from STAT, LIST, UIDL and RETR,
    // and applied only at QUIT.
    QSet<qsizetype> deleted;
    bool loggedIn = false;
    QByteArray user;
    QByteArray buffer;

    // The script's answer for a command, or the mailbox's own.
    const auto answer = [&](const QByteArray &command) -> QByteArray {
        Script script;
        QByteArray password;
        bool offerStls;
        {
            // Copied under the lock for each command, so a test can change them during a session.
            std::lock_guard lock(m_mutex);
            script = m_script;
            password = m_password;
            offerStls = m_offerStls;
        }
        // A non-empty scripted reply replaces the built-in one, and an empty one falls through.
        // The empty command stands for the greeting.
        if (script) {
            const QByteArray scripted = script(command);
            if (!scripted.isEmpty())
                return scripted;
        }
        if (command.isEmpty())
            return "+OK fake POP3 ready\r\n";
        const qsizetype space = command.indexOf(' ');
        // The verb is upper-cased, so commands match in any case; the argument is everything after
        // the first space.
        const QByteArray verb = command.left(space < 0 ? command.size() : space).toUpper();
        const QByteArray argument = space < 0 ? QByteArray() : command.mid(space + 1);
        bool numeric = false;
        const qsizetype number = argument.toLongLong(&numeric);
        // With two messages and number 2 deleted, only 1 is valid; 0, 3 and non-numbers are not.
        const bool validNumber = numeric && number >= 1 && number <= snapshot.size() && !deleted.contains(number);
        if (verb == "CAPA")
            return QByteArray("+OK\r\nUSER\r\nUIDL\r\n") + (offerStls ? "STLS\r\n" : "") + ".\r\n";
        if (verb == "USER") {
            user = argument;
            return "+OK\r\n";
        }
        if (verb == "PASS") {
            // Any USER is accepted and only the password decides. A wrong PASS logs out a session
            // that was already logged in.
            loggedIn = argument == password;
            return loggedIn ? "+OK logged in\r\n" : "-ERR [AUTH] Authentication failed.\r\n";
        }
        if (verb == "QUIT") {
            // Without a login, QUIT deletes nothing.
            if (loggedIn) {
                std::lock_guard lock(m_mutex);
                QList<Message> kept;
                for (qsizetype i = 0; i < snapshot.size(); ++i)
                    if (!deleted.contains(i + 1))
                        kept.append(snapshot.at(i));
                // Messages that arrived during the session stay too.
                for (qsizetype i = snapshot.size(); i < m_messages.size(); ++i)
                    kept.append(m_messages.at(i));
                m_messages = kept;
            }
            return "+OK bye\r\n";
        }
        // Only the greeting, CAPA, USER, PASS and QUIT work before login.
        if (!loggedIn)
            return "-ERR not logged in\r\n";
        if (verb == "NOOP")
            return "+OK\r\n";
        if (verb == "STAT") {
            qsizetype count = 0, octets = 0;
            for (qsizetype i = 0; i < snapshot.size(); ++i)
                if (!deleted.contains(i + 1))
                    ++count, octets += snapshot.at(i).text.size();
            // The octet count is the sum of the stored text sizes of the messages not deleted.
            return "+OK " + QByteArray::number(count) + ' ' + QByteArray::number(octets) + "\r\n";
        }
        if (verb == "LIST" || verb == "UIDL") {
            const auto line = [&](qsizetype i) {
                return QByteArray::number(i + 1) + ' '
                    + (verb == "LIST" ? QByteArray::number(snapshot.at(i).text.size()) : snapshot.at(i).uidl);
            };
            // With an argument, one line for that message. Without one, a multiline list ending in
            // a dot line, which skips deleted messages but keeps their numbers.
            if (!argument.isEmpty())
                return validNumber ? "+OK " + line(number - 1) + "\r\n" : "-ERR no such message\r\n";
            QByteArray text = "+OK\r\n";
            for (qsizetype i = 0; i < snapshot.size(); ++i)
                if (!deleted.contains(i + 1))
                    text += line(i) + "\r\n";
            return text + ".\r\n";
        }
        if (verb == "RETR") {
            if (!validNumber)
                return "-ERR no such message\r\n";
            QByteArray text = "+OK message follows\r\n";
            // Splitting on LF leaves each CR at its row end, so a CRLF blank line survives as
            // "\r"; only truly empty rows, such as the one after the last LF, are dropped. Rows
            // starting with a dot get another dot, as POP3 requires.
            for (const QByteArray &row : snapshot.at(number - 1).text.split('\n')) {
                if (row.isEmpty())
                    continue;
                text += (row.startsWith('.') ? "." : "") + row + "\n";
            }
            return text + ".\r\n";
        }
        if (verb == "DELE") {
            if (!validNumber)
                return "-ERR no such message\r\n";
            deleted.insert(number);
            return "+OK deleted\r\n";
        }
        if (verb == "RSET") {
            // RSET undoes every DELE of the session.
            deleted.clear();
            return "+OK\r\n";
        }
        return "-ERR unknown command\r\n";
    };

    // Returns false to end the session: on kDrop without sending, on kStall after waiting, when a
    // send fails, or after answering QUIT.
    const auto reply = [&](const QByteArray &command) {
        const QByteArray bytes = answer(command);
        if (bytes == kDrop)
            return false;
        if (bytes == kStall) {
            // Hangs until the client gives up and closes, or the peer stops.
            char sink[512];
            while (!m_stop) {
                pollfd waiting{fd, POLLIN, 0};
                // A recv of 0 or less means the client closed; any data received is discarded.
                if (::poll(&waiting, 1, 20) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0)
                    break;
            }
            return false;
        }
        return sendAll(fd, bytes) && !command.toUpper().startsWith("QUIT");
    };

    // The greeting goes first, as the answer to the empty command.
    if (!reply(QByteArray()))
        return;
    while (!m_stop) {
        // Only CRLF ends a command, so input with a bare LF waits in the buffer.
        const qsizetype end = buffer.indexOf("\r\n");
        if (end >= 0) {
            const QByteArray command = buffer.left(end);
            buffer.remove(0, end + 2);
            {
                std::lock_guard lock(m_mutex);
                // Each command is recorded before it is answered, passwords included.
                m_commands.append(command);
            }
            if (!reply(command))
                return;
            continue;
        }
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // If the client closes or fails, the session ends without QUIT, so its deletions are
        // dropped.
        if (n <= 0)
            return;
        buffer.append(chunk, n);
    }
}
