#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class FollowUpList;
class FollowUpMail;
class KSTEmailAccount;
class frmTidemark;

// The message text a spam-trigger check rates: built once as for the first recipient of
// a job, but for no recipient at all, so the placeholders reach the service as written.
// The To line is always "<[Email]>"; the Cc and Bcc parts of the message's own To line
// are kept.
QString SpamCheckMessageText(const std::shared_ptr<FollowUpList> &campaign, const std::shared_ptr<FollowUpMail> &message,
                             const std::shared_ptr<KSTEmailAccount> &account);

// One spam-trigger check at the delivery service. The service's report arrives as
// Report; a check the service could not make ends without one, since the client has
// shown its status already. Every check ends with Ended.
class SpamTriggerCheck : public QObject
{
    Q_OBJECT
public:
    explicit SpamTriggerCheck(QObject *parent = nullptr);
    ~SpamTriggerCheck() override;

    // For tests: the service client to use instead of one on the network.
    void SetServiceClientFactory(std::function<frmTidemark *()> factory) { m_clientFactory = std::move(factory); }

    // Builds the message and hands the check to a service client; false (after the error
    // was reported) when nothing was sent.
    bool Start(const std::shared_ptr<FollowUpList> &campaign, const std::shared_ptr<FollowUpMail> &message);
    bool IsRunning() const { return !m_client.isNull(); }

Q_SIGNALS:
    void Report(const QString &text);
    void Ended();

private:
    void onFinished();
    void end();

    std::function<frmTidemark *()> m_clientFactory;
    QPointer<frmTidemark> m_client;
};
