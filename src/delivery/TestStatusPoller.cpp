/*
 * Polls the service for the delivery status of one test message, using two timers. One single-shot
 * timer fires each request, and a repeating timer runs the visible countdown next to it. Each
 * request goes out through a new client from the factory. When that client finishes, its answer
 * code either reschedules the next request with a new pause and count, or marks the status final.
 * SetRequest has to be called before Start, because RequestNow submits whatever command is stored.
 */
#include "delivery/TestStatusPoller.h"

#include "core/ServiceWords.h"
#include "delivery/frmTidemark.h"

TestStatusPoller::TestStatusPoller(std::function<frmTidemark *()> newClient, QObject *parent)
    : QObject(parent), m_newClient(std::move(newClient))
{
    // Single-shot, so a request only follows when schedule arms it again; calling schedule while
    // it is pending restarts the pause.
    m_requestTimer.setSingleShot(true);
    connect(&m_requestTimer, &QTimer::timeout, this, &TestStatusPoller::RequestNow);
    connect(&m_countdownTimer, &QTimer::timeout, this, &TestStatusPoller::onCountdown);
}

void TestStatusPoller::SetRequest(const SVXMLCommand &login, const QString &jobId)
{
    m_request = login;
    m_request.Command = ServiceVerbText(ServiceVerb::TestMessageStatus);
    m_request.JobID = jobId;
    m_request.OBVersion = TidemarkArchiveVersionText();
}

void TestStatusPoller::Start()
{
    schedule(m_intervals.firstMs, 5);
}

void TestStatusPoller::Stop()
{
    m_requestTimer.stop();
    m_countdownTimer.stop();
}

void TestStatusPoller::schedule(int intervalMs, int countdown)
{
    m_requestTimer.start(intervalMs);
    m_countdown = countdown;
    m_countdownTimer.start(m_intervals.tickMs);
}

void TestStatusPoller::onCountdown()
{
    // The first tick shows the full count, each later tick one less, and the tick after "1" clears
    // the text and stops: a count of 5 shows 5, 4, 3, 2, 1, then empty.
    if (m_countdown <= 0) {
        m_countdownTimer.stop();
        Q_EMIT CountdownChanged(QString());
        return;
    }
    Q_EMIT CountdownChanged(QStringLiteral("Next status update in %1 seconds.").arg(m_countdown));
    --m_countdown;
}

void TestStatusPoller::RequestNow()
{
    Q_EMIT Requesting();
    frmTidemark *client = m_newClient();
    // Each request connects to its own new client, so answers to earlier requests still arrive
    // through their own clients.
    connect(client, &frmTidemark::Finished, this, [this, client] { onFinished(client); });
    client->SubmitCommand(m_request);
}

void TestStatusPoller::onFinished(frmTidemark *client)
{
    const SVXMLResponse r = client->GetResponse();
    // An answer of another kind is dropped, and no further request is scheduled, so polling stops
    // there.
    if (ServiceAnswerFromText(r.ResponseString) != ServiceAnswer::TestMessageStatusResult)
        return;
    TestStatus status;
    status.jobId = r.JobID;
    status.text = r.MessageToUser;
    auto show = [&](const QString &text) {
        status.text = text;
        status.recipient = r.UserEmail;
        status.namesRecipient = true;
    };
    // The codes compare as texts, as the service has always sent them.
    const QString &code = r.MaxMails;
    if (code.isEmpty()) {
        show(QStringLiteral("Status: The test message has been queued for delivery to"));
        schedule(m_intervals.queuedMs, 5);
    } else if (code > QStringLiteral("250") && code < QStringLiteral("500")) {
        show(QStringLiteral("Status: Retrying the delivery of your message to"));
        schedule(m_intervals.retryMs, 60);
    } else {
        if (code == QStringLiteral("250"))
            show(QStringLiteral("Status: Your test email has been sent to"));
        else if (code > QStringLiteral("500"))
            show(QStringLiteral("Status: ") + r.MessageToUser);
        status.final = true;
    }
    Q_EMIT Answered(status);
}
