#pragma once

#include "delivery/SVXMLCommand.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class frmTidemark;

struct TestStatusIntervals
{
    int firstMs = 10000;    // first request after the job was accepted
    int retryMs = 60000;    // while the service retries the delivery
    int queuedMs = 5000;    // while the test message is still queued
    int tickMs = 1000;      // the "Next status update in" countdown
};

// One answer about a test message, in the words the progress window shows.
struct TestStatus
{
    QString jobId;
    QString text;
    // The address the message went to; only some answers name it.
    QString recipient;
    bool namesRecipient = false;
    // No further request follows.
    bool final = false;
};

// Asks the service after an accepted test message until its delivery is known: a request
// after a pause, a countdown to the next one, and the answer's code deciding whether to
// ask again. Each request goes through a client from newClient, which belongs to whoever
// made it; the poller only listens to it.
class TestStatusPoller : public QObject
{
    Q_OBJECT
public:
    explicit TestStatusPoller(std::function<frmTidemark *()> newClient, QObject *parent = nullptr);

    void SetIntervals(const TestStatusIntervals &intervals) { m_intervals = intervals; }
    // login: a command carrying the account's login; the poller makes it a status request.
    void SetRequest(const SVXMLCommand &login, const QString &jobId);
    // The first request follows after the first pause, counted down.
    void Start();
    void RequestNow();
    void Stop();
    QString JobId() const { return m_request.JobID; }

Q_SIGNALS:
    void Requesting();
    void Answered(const TestStatus &status);
    // "Next status update in N seconds.", then empty once the count is over.
    void CountdownChanged(const QString &text);

private:
    void schedule(int intervalMs, int countdown);
    void onCountdown();
    void onFinished(frmTidemark *client);

    std::function<frmTidemark *()> m_newClient;
    TestStatusIntervals m_intervals;
    SVXMLCommand m_request;
    QTimer m_requestTimer;
    QTimer m_countdownTimer;
    int m_countdown = 0;
};
