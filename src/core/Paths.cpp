/*
 * Finds the per-user data folder, keeps it in the "Main"/"InstallationPath" setting and resolves
 * stored paths against that setting. Paths may use either separator, so folder and file name are
 * split at the last '\' or '/'. ExpandMyPath swaps a leading "*mypath" for GetInstallationPath
 * before FindFile lists the folder for a matching name. UniqueFileName calls FindFile again and
 * again until a numbered name is free.
 */
#include "core/Paths.h"

#include "core/Settings.h"

#include <QDir>
#include <QStandardPaths>

namespace {

const QString kMyPathToken = QStringLiteral("*mypath");

qsizetype lastSeparator(const QString &path)
{
    // lastIndexOf gives -1 for a missing separator, so the result is -1 when neither occurs;
    // "C:\a/b.txt" gives max(2, 4) = 4.
    return std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
}

QString withForwardSlashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

QString DataFolder()
{
    const QString home = qEnvironmentVariable("ORBELLE_HOME");
    QString folder = home.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : home;
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.local/share/") + kProductName;
    // absolutePath resolves a relative ORBELLE_HOME against the current folder; cleanPath then
    // drops "." and ".." parts and doubled separators.
    return QDir::cleanPath(QDir(folder).absolutePath());
}

bool EnsureDataFolder()
{
    return QDir().mkpath(DataFolder());
}

void RecordInstallationFolder()
{
    const QString folder = QDir::toNativeSeparators(DataFolder());
    // Writes only when the stored value differs, so a start with an unchanged folder leaves the
    // settings file as it was.
    if (GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("InstallationPath")) != folder)
        SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("InstallationPath"), folder);
}

QString GetInstallationPath()
{
    QString folder = GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("InstallationPath"),
                                QDir::toNativeSeparators(DataFolder()));
    // size() > 1 keeps a lone root separator; "C:\Data\" with one or more trailing separators
    // becomes "C:\Data".
    while (folder.size() > 1 && (folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'))))
        folder.chop(1);
    return folder;
}

QString FolderOfPath(const QString &path)
{
    // Keeps the separator: "lists/a.txt" gives "lists/", and a bare name gives "" because -1 + 1 =
    // 0.
    return path.left(lastSeparator(path) + 1);
}

QString FileNameOfPath(const QString &path)
{
    return path.mid(lastSeparator(path) + 1);
}

QString ExpandMyPath(const QString &path)
{
    if (!path.startsWith(kMyPathToken))
        return path;
    QString expanded = path;
    expanded.replace(kMyPathToken, GetInstallationPath());
    // Example: "*mypath\lists\a.txt" with installation "/home/u/data" becomes
    // "/home/u/data/lists/a.txt", then native separators.
    return QDir::toNativeSeparators(withForwardSlashes(expanded));
}

QString FindFile(const QString &path)
{
    const QString expanded = withForwardSlashes(ExpandMyPath(path));
    const QString pattern = FileNameOfPath(expanded);
    // A path ending in a separator names no file, so nothing is searched.
    if (pattern.isEmpty())
        return QString();
    QString folder = FolderOfPath(expanded);
    if (folder.isEmpty())
        folder = QStringLiteral(".");
    // Name filters ignore case, as the file names of lists made on Windows expect.
    const QStringList matches = QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
    return matches.isEmpty() ? QString() : matches.first();
}

QString UniqueFileName(const QString &base, const QString &extension)
{
    QString candidate = base + QLatin1Char('.') + extension;
    // Example: with list.txt and list1.txt present, n = 1 is taken, n = 2 is free and list2.txt is
    // returned. A base without a folder is looked up in the current folder.
    for (int n = 1; !FindFile(candidate).isEmpty(); ++n)
        candidate = base + QString::number(n) + QLatin1Char('.') + extension;
    return candidate;
}
