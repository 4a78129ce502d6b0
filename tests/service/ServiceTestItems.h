#pragma once

#include "Delivery.h"
#include "MimeCheck.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// One recipient of job 4 whose mailbox is gone, as the delivery workers are handed it.
inline WorkItem GoneRecipientItem(const QString &envelopeFrom = QStringLiteral("shop@example.org"))
{
    static const auto message = MessageTemplate::parse(
        QString::fromLatin1(ClientMessage(QStringLiteral("[Email]"), QString(), QStringLiteral("Hi"), QStringLiteral("Hello"), QString())),
        nullptr);
    WorkItem w;
    w.recipient.jobId = 4;
    w.recipient.seq = 2;
    w.recipient.address = QStringLiteral("gone@example.net");
    w.recipient.values = {QStringLiteral("gone@example.net")};
    w.message = message;
    w.fieldNames = {QStringLiteral("Email")};
    w.envelopeFrom = envelopeFrom;
    w.messageId = QStringLiteral("4.2.x@skyvernd.test");
    w.uniqueName = QStringLiteral("skyvernd.J4R2");
    w.accepted = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    return w;
}

// What dkimpy says of a message checked against a DNS record: 0 when the signature
// verifies, 1 when it fails; its words go to *output.
inline int VerifyWithDkimpy(const QByteArray &message, const QString &record, QByteArray *output)
{
    const QTemporaryDir dir;
    QFile m(dir.filePath(QStringLiteral("message.eml"))), r(dir.filePath(QStringLiteral("record.txt")));
    EXPECT_TRUE(m.open(QIODevice::WriteOnly) && r.open(QIODevice::WriteOnly));
    m.write(message);
    r.write(record.toUtf8());
    m.close();
    r.close();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(DKIM_VERIFY_PATH), m.fileName(), r.fileName()});
    EXPECT_TRUE(p.waitForFinished(30000));
    *output = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
