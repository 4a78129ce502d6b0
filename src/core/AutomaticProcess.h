#pragma once

#include <QObject>
#include <QString>

// A process that runs by itself on its own timers once started: the inbox check and
// the follow-up engine, as the tray window and the headless run drive them.
class AutomaticProcess : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Arms the process's own timers and returns at once.
    virtual void StartProcess() = 0;
    // Asks the run to end at its next safe point; processEnded still follows. A process
    // without such a point simply runs to its end.
    virtual void RequestStop() {}
    // Whether the run met an error that its caller should hear of (exit status).
    bool HasFailed() const { return m_failed; }

Q_SIGNALS:
    void printSignal(const QString &text);
    // After each message run and at the end of the whole run.
    void hasFinished();
    // The process is over, normally or not; raised exactly once.
    void processEnded();

protected:
    void setFailed() { m_failed = true; }

private:
    bool m_failed = false;
};
