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
    if (file.readLine().trimmed() != m_owner)
        return;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty())
            m_uidls.insert(line);
    }
}

bool ProcessedUidls::Save() const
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
    return file.commit();
}
