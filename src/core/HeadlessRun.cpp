/*
 * Runs the automatic processes one after another under a data-folder lock. Each gets its own
 * nested event loop that waits for it to signal its end, and their failures become the exit
 * status.
 */
#include "core/HeadlessRun.h"

#include "core/AutomaticProcess.h"
#include "core/RunLock.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdio>
#include <memory>

namespace {

void printStatus(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace

int RunAutomaticTasksOnce(const std::vector<std::function<AutomaticProcess *()>> &processes, int busyStatus)
{
    DataFolderLock lock(kAutomaticRunLockName);
    if (!lock.tryAcquire()) {
        printStatus(QStringLiteral("An automatic run is already in progress for this data folder."));
        return busyStatus;
    }
    bool failed = false;
    for (const auto &create : processes) {
        std::unique_ptr<AutomaticProcess> process(create());
        // A factory may give no process; it is skipped and does not count as a failure.
        if (!process)
            continue;
        QEventLoop loop;
        QObject::connect(process.get(), &AutomaticProcess::printSignal, printStatus);
        // Queued, so an end signalled already inside StartProcess is delivered once exec runs,
        // instead of being lost before the loop starts.
        QObject::connect(process.get(), &AutomaticProcess::processEnded, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        process->StartProcess();
        loop.exec();
        failed = failed || process->HasFailed();
    }
    printStatus(failed ? QStringLiteral("The automatic run ended with errors.")
                       : QStringLiteral("The automatic run is complete."));
    return failed ? 1 : 0;
}
