/*
 * Shared helpers for the message tests: a record built from name/type/value triples, a conditional
 * block written the way the editor embeds it, a company setting, a file written with its folders,
 * and an account of a given type with a fixed sender address. MessageTest gives each test a
 * campaign whose list name, address field, subscribe and unsubscribe subjects and list address
 * feed the named placeholders. messageFor ties a message to that campaign and to a record.
 */
#pragma once

#include "messages/KSTEmailMessage.h"

#include "config/FollowUpList.h"
#include "config/KSTEmailAccount.h"
#include "core/Paths.h"
#include "core/Settings.h"
#include "lists/KSTField.h"
#include "lists/QueryText.h"
#include "tabledb/FieldTypes.h"

#include "ConditionText.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <initializer_list>

struct FieldEntry {
    const char *name;
    // One of the FieldType values, stored as a plain int.
    int type;
    QVariant value;
};

// Fields are added in the order given, and the used-field and default-value tests depend on that
// order.
inline std::shared_ptr<KSTRecord> MakeRecord(std::initializer_list<FieldEntry> fields)
{
    auto record = std::make_shared<KSTRecord>();
    for (const FieldEntry &f : fields)
        record->Add(std::make_shared<KSTField>(QString::fromUtf8(f.name), f.type, f.value));
    return record;
}

// A conditional block as the editor writes it into a message; the condition readable as
// for Conditions(): clauses separated by "|", parts by ";", "-" for no conjunction.
inline QString ConditionalBlock(const QString &readableCondition, const QString &content)
{
    // The start and end markers are image paragraphs that point into the installation folder. The
    // condition between them ends in "&>", and the block text closes with "<!END OF CONDITION>".
    return QStringLiteral("<P><img hspace=0 src=\"") + QDir::toNativeSeparators(GetInstallationPath())
        + QStringLiteral("/EStationary/images/beginconditional.gif\" align=baseline border=0></P>")
        + QStringLiteral("<!CONDITION:") + Conditions(readableCondition) + QStringLiteral("&>") + content
        + QStringLiteral("<!END OF CONDITION>")
        + QStringLiteral("<P><img hspace=0 src=\"") + QDir::toNativeSeparators(GetInstallationPath())
        + QStringLiteral("/EStationary/images/endconditional.gif\" align=baseline border=0></P>");
}

inline void SetCompany(const char *key, const QString &value)
{
    // Stores the value under the product's "EStationary" settings, where the company placeholders
    // such as [YourCompanyNameWillBePlacedHere] get their text.
    SaveSetting(kProductName, QStringLiteral("EStationary"), QLatin1String(key), value);
}

inline void WriteBytes(const QString &path, const QByteArray &bytes)
{
    // Creates any missing parent folders first, so the write can go to a new nested path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

inline std::shared_ptr<KSTEmailAccount> Account(const QString &type)
{
    auto account = std::make_shared<KSTEmailAccount>();
    account->AccountType = type;
    // This address is what FromLine and ReplyTo return for messages built with this account.
    account->EmailAddress = QStringLiteral("Shop <shop@example.com>");
    return account;
}

// A data folder with a campaign and prompts that record what the user would see.
class MessageTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        campaign = std::make_shared<FollowUpList>();
        // The list name, the subjects and the list address fill named placeholders in the
        // personalisation tests.
        campaign->ListName = QStringLiteral("Garden News");
        campaign->FollowUpAddress = QStringLiteral("EmailAddress");
        campaign->SubjectToSubscribe = QStringLiteral("subscribe garden");
        campaign->SubjectToUnsubscribe = QStringLiteral("leave garden");
        campaign->SmtpEmailAddress = QStringLiteral("list@example.com");
    }

    KSTEmailMessage messageFor(std::shared_ptr<KSTRecord> record)
    {
        KSTEmailMessage message;
        message.mailingList = campaign;
        message.Record = std::move(record);
        return message;
    }

    ScriptedPrompts prompts;
    std::shared_ptr<FollowUpList> campaign;
};
