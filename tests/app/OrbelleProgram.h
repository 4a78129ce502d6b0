#pragma once

#include "core/CsvFormat.h"

#include <QBuffer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// What a run of the orbelle program printed and how it ended (-1 when it crashed).
struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built program on a data folder of its own, without a display.
inline CommandResult runOrbelle(const QString &home, const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORBELLE_HOME"), home);
    environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORBELLE_BINARY), arguments);
    EXPECT_TRUE(process.waitForFinished(timeoutMs));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// The records of a comma-separated file the program wrote, as a user's reader takes them.
inline QList<QStringList> readCsv(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    CsvReader reader(buffer, QLatin1Char(','), DetectCsvEncoding(buffer));
    QList<QStringList> records;
    QStringList record;
    while (reader.ReadRecord(record))
        records << record;
    return records;
}
