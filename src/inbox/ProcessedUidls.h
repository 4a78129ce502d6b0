#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// The unique IDs of the messages of one mailbox that were processed already, kept in the
// data folder so that a check does not process again what an earlier one did (mail is
// left on the server unless the account deletes it, and a deletion counts only once the
// session ended normally). Tied to the server and user: another mailbox starts afresh.
class ProcessedUidls
{
public:
    ProcessedUidls(const QString &folder, int accountId, const QString &server, const QString &user);

    bool Contains(const QByteArray &uidl) const { return m_uidls.contains(uidl); }
    void Insert(const QByteArray &uidl);
    // Forgets the IDs no longer on the server.
    void KeepOnly(const QSet<QByteArray> &onServer) { m_uidls.intersect(onServer); }
    qsizetype Count() const { return m_uidls.size(); }
    // Appends the IDs inserted since the last write: cheap after every batch of a large
    // mailbox, where rewriting the whole list each time would grow with its square.
    [[nodiscard]] bool Flush();
    // Written as a whole and renamed into place, so a crash leaves the old or the new list.
    [[nodiscard]] bool Save();

private:
    QString m_path;
    QByteArray m_owner;
    QSet<QByteArray> m_uidls;
    QList<QByteArray> m_unwritten;
    bool m_fileIsOurs = false;  // the file exists and names this mailbox
};
