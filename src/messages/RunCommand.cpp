#include "messages/RunCommand.h"

#include "messages/MessageFiles.h"

#include "core/Paths.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <optional>

namespace {

// Lines joined by CR LF with no line end after the last, however the program ended them.
QString joinedLines(QString output)
{
    output.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (output.endsWith(QLatin1Char('\n')))
        output.chop(1);
    return output.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

// Runs the program, letting events run meanwhile; its output, or nothing when it could
// not be started. A program that fails or is killed gives the empty text.
std::optional<QString> runProgram(const QString &commandLine, std::chrono::milliseconds timeLimit)
{
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty())
        return std::nullopt;
    const QString resultFile = InstallationFile(QStringLiteral("RESULT.TXT"));
    QFile::remove(resultFile);   // a file left by an earlier run is not this run's output

    QProcess process;
    process.setProgram(arguments.takeFirst());
    process.setArguments(arguments);
    process.setWorkingDirectory(GetInstallationPath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        return std::nullopt;

    bool timedOut = false;
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        limit.start(timeLimit);
        loop.exec();
    }
    if (timedOut) {
        process.kill();
        process.waitForFinished();
        QFile::remove(resultFile);
        return QString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QFile::remove(resultFile);
        return QString();
    }
    QFile result(resultFile);
    if (!result.exists())
        return joinedLines(QString::fromLocal8Bit(process.readAllStandardOutput()));
    bool ok = false;
    const QString lines = ReadTextFile(resultFile, &ok);
    if (!ok)
        return std::nullopt;
    result.remove();
    return joinedLines(lines);
}

} // namespace

QString ExpandRunCommand(const QString &text, std::chrono::milliseconds timeLimit)
{
    const qsizetype start = text.indexOf(QLatin1String("[[Run"));
    if (start < 0)
        return text;
    const qsizetype end = text.indexOf(QLatin1String("]]"), start);
    if (end < 0)
        return text;
    const QString placeholder = text.mid(start, end + 2 - start);
    const qsizetype open = placeholder.indexOf(QLatin1Char('\''));
    const qsizetype close = open < 0 ? -1 : placeholder.indexOf(QLatin1Char('\''), open + 1);
    if (close < 0)
        return text;
    const std::optional<QString> output = runProgram(placeholder.mid(open + 1, close - open - 1), timeLimit);
    if (!output)
        return text;
    return QString(text).replace(placeholder, *output);
}
