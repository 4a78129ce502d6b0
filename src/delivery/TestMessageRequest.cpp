/*
 * Asks for a test address and sends one message to it. Send sets up the engine and fills m_names
 * and m_values with the campaign's fields and defaults. It then loops: editForm lets the user
 * change the address and the values, and ConfirmSend checks the address against the negative and
 * bounced lists and the address rules. Once ConfirmSend answers Send, BuildRecord makes a record
 * from the names and values, with the address in the campaign's address field, and the engine
 * sends it. Typed addresses are kept in the settings as a '|'-ended list, and the last accepted
 * one is stored separately.
 */
#include "delivery/TestMessageRequest.h"

#include "config/FollowUpList.h"
#include "config/FollowUpMail.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "delivery/frmEmailDelivery.h"
#include "lists/AddressRules.h"
#include "lists/KSTField.h"
#include "lists/QueryText.h"
#include "lists/SuppressionLists.h"

namespace {

const QString kMainSection = QStringLiteral("Main");
const QString kLastAddressKey = QStringLiteral("TestAddress");
const QString kAddressesSection = QStringLiteral("TestAdrs");
const QString kAddressesKey = QStringLiteral("Adres");
const QChar kAddressEnd(QLatin1Char('|'));

} // namespace

TestMessageRequest::TestMessageRequest(std::shared_ptr<FollowUpList> campaign) : m_campaign(std::move(campaign))
{
    Initialize();
}

void TestMessageRequest::Initialize()
{
    m_names.clear();
    m_values.clear();
    m_address = LastAddress();
}

bool TestMessageRequest::SetDefault(const QStringList &fieldNames, const QString &defaultValues)
{
    if (fieldNames.isEmpty())
        return false;
    // Missing pieces become empty values: with names A, B and C and defaults holding only x and y,
    // the values are x, y and an empty text. Extra pieces are ignored.
    const QStringList pieces = defaultValues.split(kDefaultValueEnd);
    m_names = fieldNames;
    m_values.clear();
    for (qsizetype i = 0; i < fieldNames.size(); ++i) {
        const QString piece = pieces.value(i);
        m_values.append(piece == QString(kEmptyDefaultValue) ? QString() : piece);
    }
    return true;
}

bool TestMessageRequest::SetDefaultFromCampaign()
{
    if (!m_campaign)
        return false;
    return SetDefault(m_campaign->DatabaseTableList, m_campaign->DefaultValues);
}

void TestMessageRequest::SetValue(qsizetype row, const QString &value)
{
    // A row outside the values is ignored, not appended.
    if (row >= 0 && row < m_values.size())
        m_values[row] = value;
}

QString TestMessageRequest::LastAddress()
{
    return GetSetting(kProductName, kMainSection, kLastAddressKey);
}

QStringList TestMessageRequest::RememberedAddresses()
{
    // Empty pieces, such as the one after the last '|', are skipped.
    return GetSetting(kProductName, kAddressesSection, kAddressesKey).split(kAddressEnd, Qt::SkipEmptyParts);
}

void TestMessageRequest::Remember(const QString &address)
{
    // Duplicates are checked without regard to case, so an address typed in another case is not
    // stored twice.
    if (address.isEmpty() || RememberedAddresses().contains(address, Qt::CaseInsensitive))
        return;
    const QString stored = GetSetting(kProductName, kAddressesSection, kAddressesKey);
    SaveSetting(kProductName, kAddressesSection, kAddressesKey, stored + address + kAddressEnd);
}

TestMessageRequest::Outcome TestMessageRequest::ConfirmSend()
{
    const QString address = m_address.trimmed();
    m_address = address;
    // The address is remembered before the checks below, whatever they decide.
    Remember(address);
    if (address.isEmpty())
        return Outcome::End;

    const QString campaignName = m_campaign ? m_campaign->ListName : QString();
    if (IsOnNegativeList(address, campaignName)) {
        // Any answer but Yes, whether No or Cancel, returns to the form with the address kept.
        if (ShowMessage(QStringLiteral("The email address '") + address
                            + QStringLiteral("' is listed as negative. Would you like to remove it from the negative list?"),
                        PromptIcon::Question, PromptButtons::YesNoCancel)
            != PromptAnswer::Yes)
            return Outcome::AskAgain;
        RemoveFromNegativeList(address, campaignName);
    }
    if (IsOnBouncedList(address, campaignName)) {
        // The question names the negative list although it is the bounced list that changes;
        // users know the text as it is.
        if (ShowMessage(QStringLiteral("The email address '") + address
                            + QStringLiteral("' is listed as bounced. Would you like to remove it from the negative list?"),
                        PromptIcon::Question, PromptButtons::YesNoCancel)
            != PromptAnswer::Yes)
            return Outcome::AskAgain;
        RemoveFromBouncedList(address, campaignName);
    }
    if (CleanEmailAddress(address) == kInvalidAddressResult) {
        ShowMessage(QStringLiteral("The email address '") + address + QStringLiteral("' is invalid. Please enter a correct email address."),
                    PromptIcon::Warning);
        return Outcome::AskAgain;
    }
    // The last address is saved only when it has passed every check.
    SaveSetting(kProductName, kMainSection, kLastAddressKey, address);
    return Outcome::Send;
}

std::shared_ptr<KSTRecord> TestMessageRequest::BuildRecord() const
{
    auto record = std::make_shared<KSTRecord>();
    for (qsizetype i = 0; i < m_names.size(); ++i)
        record->Add(std::make_shared<KSTField>(m_names[i], 10, m_values.value(i)));
    const QString emailField = m_campaign ? m_campaign->FollowUpAddress : QString();
    // Without a campaign or an address field, the record carries no recipient address.
    if (emailField.isEmpty())
        return record;
    // The typed address replaces any value the defaults gave the address field.
    if (auto field = record->myFields.item(emailField))
        field->SetValue(m_address);
    else
        record->Add(std::make_shared<KSTField>(emailField, 10, m_address));
    return record;
}

bool TestMessageRequest::Send(frmEmailDelivery &engine, std::shared_ptr<FollowUpMail> message,
                              const std::function<bool(TestMessageRequest &)> &editForm,
                              const std::function<void(const QString &)> &statusBar)
{
    if (!message || message->EmailAccount == 0) {
        ShowMessage(QStringLiteral("Please select a FROM email account before sending a test message."), PromptIcon::Warning);
        return false;
    }
    engine.EnableShowSuccessNotification();
    engine.SetMailingList(m_campaign);
    engine.SetMessage(message);

    Initialize();
    // With no campaign or no field names, the send ends without a message to the user.
    if (!SetDefaultFromCampaign())
        return false;
    // A refused address shows the form again with what the user typed, so a slip is
    // corrected rather than retyped.
    for (;;) {
        // A missing form, or a form the user cancels, ends the send.
        if (!editForm || !editForm(*this))
            return false;
        const Outcome outcome = ConfirmSend();
        if (outcome == Outcome::End)
            return false;
        if (outcome == Outcome::Send)
            break;
    }

    if (statusBar)
        statusBar(QStringLiteral("Sending test message to '") + m_address + QStringLiteral("'..."));
    engine.HideProgressControls();
    // BuildRecord runs after the loop, so the record carries the address and values as they were
    // last confirmed.
    engine.SendModalSingleMessage(message, BuildRecord());
    if (statusBar)
        statusBar(QStringLiteral("Send Mail "));
    return true;
}
