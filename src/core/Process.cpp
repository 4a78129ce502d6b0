/*
 * Waits for a started QProcess by running a local event loop until it stops, then reports failure
 * or returns its exit code.
 */
#include "core/Process.h"

#include "core/ErrorReport.h"

#include <QEventLoop>
#include <QProcess>

int WaitForProcess(QProcess &process)
{
    // A process that has already stopped emits no further stateChanged, so waiting on it would
    // never end.
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::stateChanged, &loop, [&loop](QProcess::ProcessState state) {
            if (state == QProcess::NotRunning)
                loop.quit();
        });
        loop.exec();
    }
    // error() stays UnknownError unless something went wrong, and a crash gives CrashExit.
    if (process.error() != QProcess::UnknownError || process.exitStatus() != QProcess::NormalExit) {
        ReportError(ErrorPrefix(13533), {static_cast<int>(process.error()), process.errorString()});
        return 0;
    }
    return process.exitCode();
}
