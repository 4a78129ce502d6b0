/*
 * Runs one spam-trigger check. Start builds the message text and a CheckSpamTriggers command, then
 * hands them to a frmTidemark client that this object owns. The client's Finished leads to
 * onFinished, which emits Report only for a spam-trigger report answer. Both Finished and Cancel
 * end in end(), which releases the client and emits Ended. m_client marks a running check: while
 * it is set Start refuses, and once it is cleared end and onFinished do nothing.
 */
#include "delivery/SpamTriggerCheck.h"

#include "config/EmailAccounts.h"
#include "config/FollowUpMail.h"
#include "core/Prompts.h"
#include "core/ServiceWords.h"
#include "delivery/frmTidemark.h"
#include "messages/EmailCode.h"
#include "messages/KSTEmailMessage.h"
#include "messages/MessageBuilding.h"

QString SpamCheckMessageText(const std::shared_ptr<FollowUpList> &campaign, const std::shared_ptr<FollowUpMail> &message,
                             const std::shared_ptr<KSTEmailAccount> &account)
{
    const auto built = BuildMessageForRecipient(campaign, message, account, nullptr, QString(), true);
    // Whoever the message is addressed to, the check rates it as sent to one address.
    built->MsgToLine = QStringLiteral("<[Email]>");
    return CreateEmailCode(*built);
}

SpamTriggerCheck::SpamTriggerCheck(QObject *parent) : QObject(parent) {}

SpamTriggerCheck::~SpamTriggerCheck()
{
    // The client is a child and dies with this object; disconnecting first keeps its signals from
    // reaching a check that is being destroyed.
    if (m_client)
        m_client->disconnect(this);
}

bool SpamTriggerCheck::Start(const std::shared_ptr<FollowUpList> &campaign, const std::shared_ptr<FollowUpMail> &message)
{
    if (m_client || !message)
        return false;
    const auto account = GetAccountById(message->EmailAccount);
    SVXMLCommand command;
    command.Command = ServiceVerbText(ServiceVerb::CheckSpamTriggers);
    // Without an account the command goes out with no credentials and no sender address.
    if (account) {
        command.UserEmailAddress = account->EmailAddress;
        command.UserName = account->User;
        command.Password = account->Password;
    }
    command.Message = SpamCheckMessageText(campaign, message, account);
    if (command.Message.isEmpty()) {
        ShowMessage(QStringLiteral("Error in frmEmailDelivery.CheckForSpamTriggers: 5 The message could not be built."));
        return false;
    }
    frmTidemark *client = m_clientFactory ? m_clientFactory() : new frmTidemark();
    client->setParent(this);
    // The account's server applies only when the client has no server set already.
    if (account && !account->ServerToUse.isEmpty() && client->GetServerToUse().isEmpty())
        client->SetServerToUse(account->ServerToUse);
    client->EnableShowNotifications();
    connect(client, &frmTidemark::Finished, this, &SpamTriggerCheck::onFinished);
    connect(client, &frmTidemark::Cancel, this, &SpamTriggerCheck::end);
    m_client = client;
    client->SubmitCommand(command, false);
    return true;
}

void SpamTriggerCheck::onFinished()
{
    if (!m_client)
        return;
    const SVXMLResponse response = m_client->GetResponse();
    // A failed check says so in the client's status only; the user gets no box for it.
    if (ServiceAnswerFromText(response.ResponseString) == ServiceAnswer::SpamTriggerReport)
        Q_EMIT Report(response.MessageToUser);
    end();
}

void SpamTriggerCheck::end()
{
    if (!m_client)
        return;
    m_client->disconnect(this);
    // deleteLater is used because end usually runs inside one of the client's own signals.
    m_client->deleteLater();
    m_client.clear();
    Q_EMIT Ended();
}
