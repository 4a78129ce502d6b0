#pragma once

#include "ScopedEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

// Builds store fixtures on disk inside a test's temporary folder.
inline void WriteFixtureFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

inline QByteArray ReadFixtureFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A Maildir (cur, new, tmp) at the path.
inline void MakeMaildir(const QString &path)
{
    for (const char *sub : {"cur", "new", "tmp"})
        QDir().mkpath(path + QLatin1Char('/') + QLatin1String(sub));
}

// A small message with a subject.
inline QByteArray FixtureMessage(const char *from, const char *subject)
{
    return QByteArray("From: ") + from + "\nTo: list@example.org\nSubject: " + subject + "\n\nHello.\n";
}

