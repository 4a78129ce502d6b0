#pragma once

#include <QString>

#include <memory>

class AutomaticProcess;
class QLockFile;

// A lock file in the data folder, held by one process at a time; it is released when
// the object goes, and a lock left by a crashed process is taken over.
class DataFolderLock
{
public:
    explicit DataFolderLock(const QString &fileName);
    ~DataFolderLock();
    bool tryAcquire();
    bool isHeld() const;

private:
    std::unique_ptr<QLockFile> m_lock;
};

// Lock file of `orbelle run`: one automatic run per data folder at a time.
inline const QString kAutomaticRunLockName = QStringLiteral("automatic-run.lock");

// One follow-up run at a time per data folder, whoever starts it (countdown, tray
// command, inbox check, another process): two runs over the same records would send
// the same message twice.
class FollowUpRunGate
{
public:
    // What a refused start tells the user.
    static inline const QString kBusyText = QStringLiteral("A follow-up run is still in progress; the new run was not started.");
    // Admits the process when no follow-up run is active and holds the gate closed
    // until the process ends or is destroyed; false leaves the process unstarted.
    static bool admit(AutomaticProcess *process);
    static bool isBusy();
};
