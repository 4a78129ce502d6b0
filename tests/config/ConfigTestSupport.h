/*
 * Provides shared helpers for the configuration tests. Ok turns a DbStatus into a gtest result
 * that carries the error's number and description. ConfigurationInUse and UseConfiguration read
 * and write the Main/Configuration setting that the code under test follows. ConfigTest builds
 * data-folder paths and records the prompts the code shows.
 */
#pragma once

#include "RawSql.h"
#include "ScopedHook.h"

#include "config/ConfigDatabase.h"
#include "config/Configuration.h"
#include "core/Settings.h"

#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

inline ::testing::AssertionResult Ok(const DbStatus &status)
{
    if (!status)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << status->number << " " << status->description.toStdString();
}

inline QString ConfigurationInUse()
{
    return GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Configuration"));
}

inline void UseConfiguration(const QString &path)
{
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Configuration"), path);
}

inline QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // In this void helper a failed ASSERT returns only from the helper, not from the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class ConfigTest : public DataFolderTest
{
protected:
    // Data-folder paths as the program builds them.
    QString inFolder(const QString &name) const { return QDir::toNativeSeparators(home.file(name)); }

    ScriptedPrompts prompts;
};
