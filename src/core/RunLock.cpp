/*
 * Guards exclusive runs with lock files in the data folder. DataFolderLock wraps a QLockFile that
 * never waits. FollowUpRunGate records the one admitted AutomaticProcess and the lock it holds, so
 * a run must pass admit before it starts and the gate reopens when that process ends or is
 * destroyed.
 */
#include "core/RunLock.h"

#include "core/AutomaticProcess.h"
#include "core/Paths.h"

#include <QLockFile>

DataFolderLock::DataFolderLock(const QString &fileName)
    : m_lock(std::make_unique<QLockFile>(DataFolder() + QLatin1Char('/') + fileName))
{
    m_lock->setStaleLockTime(0);  // only a dead owner makes a lock stale
}

DataFolderLock::~DataFolderLock() = default;

bool DataFolderLock::tryAcquire()
{
    EnsureDataFolder();
    // A timeout of 0 makes this return at once instead of waiting for the holder.
    return m_lock->tryLock(0);
}

bool DataFolderLock::isHeld() const
{
    return m_lock->isLocked();
}

namespace {

const QString kFollowUpLockName = QStringLiteral("followup-run.lock");
AutomaticProcess *activeFollowUpRun = nullptr;
std::unique_ptr<DataFolderLock> activeFollowUpLock;

void release(const QObject *process)
{
    // Both connections call this, so the second call finds the gate already cleared and returns.
    if (activeFollowUpRun != process)
        return;
    activeFollowUpRun = nullptr;
    activeFollowUpLock.reset();
}

} // namespace

bool FollowUpRunGate::isBusy()
{
    if (activeFollowUpRun)
        return true;
    // The probe's lock goes with the probe when this returns, so checking never closes the gate.
    DataFolderLock probe(kFollowUpLockName);
    return !probe.tryAcquire();
}

bool FollowUpRunGate::admit(AutomaticProcess *process)
{
    if (activeFollowUpRun)
        return false;
    auto lock = std::make_unique<DataFolderLock>(kFollowUpLockName);
    if (!lock->tryAcquire())
        return false;
    activeFollowUpRun = process;
    activeFollowUpLock = std::move(lock);
    QObject::connect(process, &AutomaticProcess::processEnded, process, [process] { release(process); });
    QObject::connect(process, &QObject::destroyed, [process] { release(process); });
    return true;
}
