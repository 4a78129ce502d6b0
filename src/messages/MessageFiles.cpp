/*
 * Turns stored and data-folder paths into this computer's form, and reads text files in either of
 * two encodings.
 */
#include "messages/MessageFiles.h"

#include "core/Paths.h"
#include "core/Windows1252.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

QString InstallationFile(const QString &relativePath)
{
    return QDir::toNativeSeparators(GetInstallationPath() + QLatin1Char('/') + relativePath);
}

QString LocalFilePath(const QString &storedPath)
{
    QString path = ExpandMyPath(storedPath);
#ifndef Q_OS_WIN
    // Backslashes from stored Windows paths become separators on other systems.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    if (QDir::isRelativePath(path))
        path = GetInstallationPath() + QLatin1Char('/') + path;
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

QString ReadTextFile(const QString &path, bool *ok)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    if (!opened)
        return QString();
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    // The whole file is decoded strictly as UTF-8; any invalid sequence makes all of it decode as
    // code page 1252 instead.
    return utf8.hasError() ? DecodeWindows1252(bytes) : text;
}
