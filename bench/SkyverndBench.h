#pragma once

// What the benchmarks that drive a running skyvernd share: the demo account's requests,
// a transmit archive, and the peak memory of a process.

#include "WireFormat.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QString>

#include <quazip.h>
#include <quazipfile.h>

// A request of the demo account the benchmarks create.
inline ServiceCommand BenchLogin(const char *name)
{
    ServiceCommand c;
    c.Command = QString::fromLatin1(name);
    c.UserName = QStringLiteral("demo");
    c.Password = QStringLiteral("s3cret");
    c.UserEmailAddress = QStringLiteral("demo@example.org");
    c.OBVersion = QStringLiteral(" OB 7.6.0 (CompNoEnc)");
    return c;
}

// The transmit file as the program uploads it: one zip entry "Transmit.txt".
inline QByteArray ZipTransmit(const QByteArray &transmit, int level = 6)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QuaZip archive(&buffer);
    archive.open(QuaZip::mdCreate);
    QuaZipFile out(&archive);
    out.open(QIODevice::WriteOnly, QuaZipNewInfo(QStringLiteral("Transmit.txt")), nullptr, 0, Z_DEFLATED, level);
    out.write(transmit);
    out.close();
    archive.close();
    return bytes;
}

// A figure of /proc/PID/status in KB ("VmHWM:", "VmRSS:"), 0 when it cannot be read.
inline qint64 ProcessStatusKb(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return 0;
}
