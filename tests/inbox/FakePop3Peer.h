#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// A POP3 server on a loopback port, in its own thread, serving one connection at a time
// from an in-memory mailbox. Deletions take effect only at QUIT, as on a real server. A
// script may answer any command with its own bytes, hang, or drop the connection, so a
// test sees exactly what a misbehaving peer does to the client.
class FakePop3Peer
{
public:
    struct Message {
        QByteArray uidl;
        QByteArray text;  // CRLF lines, ending in CRLF
    };
    // Answer markers a script may return instead of bytes.
    static inline const QByteArray kNormal;                 // the mailbox's own answer
    static inline const QByteArray kDrop = "<drop>";        // close the connection
    static inline const QByteArray kStall = "<stall>";      // never answer
    // Called with each command line (the greeting as ""); returns kNormal, a marker or bytes.
    using Script = std::function<QByteArray(const QByteArray &command)>;

    FakePop3Peer();
    ~FakePop3Peer();

    int port() const { return m_port; }
    void setPassword(const QByteArray &password) { std::lock_guard lock(m_mutex); m_password = password; }
    void setOfferStls(bool offer) { std::lock_guard lock(m_mutex); m_offerStls = offer; }
    void setScript(Script script) { std::lock_guard lock(m_mutex); m_script = std::move(script); }
    void addMessage(const QByteArray &uidl, const QByteArray &text);

    QList<Message> messages() const;
    QList<QByteArray> commands() const;          // every command line received, in order
    qsizetype countCommands(const QByteArray &verb) const;
    int connections() const { return m_connections; }

private:
    void serve();
    void session(int fd);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    QByteArray m_password = "secret";
    bool m_offerStls = false;
    Script m_script;
    QList<Message> m_messages;
    QList<QByteArray> m_commands;
    std::thread m_thread;
};

// A message of exactly `size` octets with that subject (padded body lines).
QByteArray FakeMessageText(const QByteArray &subject, qsizetype size = 0);
