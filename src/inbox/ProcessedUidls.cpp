/*
 * Keeps the IDs of processed messages in a per-account file whose first line names the owner, the
 * percent-encoded server and user. The constructor loads the IDs only when that line matches.
 * Insert queues new IDs in memory, Flush appends the queue to a matching file, and Save rewrites
 * the whole file when it is absent or names another mailbox.
 */
#include "inbox/ProcessedUidls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

ProcessedUidls::ProcessedUidls(const QString &folder, int accountId, const QString &server, const QString &user)
    : m_path(QDir(folder).filePath(QStringLiteral("processed-%1.uidl").arg(accountId)))
    , m_owner((server.trimmed().toLower() + QLatin1Char(' ') + user.trimmed()).toUtf8().toPercentEncoding())
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A file of another mailbox loads nothing and m_fileIsOurs stays false, so the first Flush
    // goes to Save and rewrites it rather than append to a foreign list.
    if (file.readLine().trimmed() != m_owner)
        return;
    m_fileIsOurs = true;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty())
            m_uidls.insert(line);
    }
}

void ProcessedUidls::Insert(const QByteArray &uidl)
{
    // Empty and known IDs are not queued, so each ID is written once.
    if (uidl.isEmpty() || m_uidls.contains(uidl))
        return;
    m_uidls.insert(uidl);
    m_unwritten.append(uidl);
}

bool ProcessedUidls::Flush()
{
    if (m_unwritten.isEmpty())
        return true;
    if (!m_fileIsOurs)
        return Save();
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QByteArray text;
    for (const QByteArray &uidl : std::as_const(m_unwritten))
        text += uidl + '\n';
    if (file.write(text) != text.size())
        return false;
    // The queue is cleared only after a full write; after a short one it is written again by the
    // next Flush.
    m_unwritten.clear();
    return true;
}

bool ProcessedUidls::Save()
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray text = m_owner + '\n';
    for (const QByteArray &uidl : m_uidls)
        text += uidl + '\n';
    file.write(text);
    if (!file.commit())
        return false;
    m_fileIsOurs = true;
    m_unwritten.clear();
    return true;
}
