#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccountStore.h"
#include "config/EmailAccounts.h"
#include "config/FollowUpList.h"
#include "core/DefaultSenderIdentity.h"
#include "core/Settings.h"

#include "ScopedHook.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kIdentity = QString::fromUtf8("Zoë Example <zoe@example.org>");

// The user's identity, as the start-up's reader would find it, behind the fall-back
// sender settings of a fresh data folder.
class DefaultSenderIdentityTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        AllEmailAccounts().Clear();
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
        AllEmailAccounts().Clear();
        identitySource.replace([this] { return identity; });
    }
    void TearDown() override { AllEmailAccounts().Clear(); }

    static void store(const char *key, const QString &value)
    {
        SaveSetting(kProductName, QStringLiteral("SMTP"), QString::fromLatin1(key), value);
    }

    // The account made from the older SMTP settings, if any.
    static std::shared_ptr<KSTEmailAccount> smtpAccount()
    {
        for (int i = 0; i < AllEmailAccounts().Count(); ++i) {
            if (AllEmailAccounts().item(i)->AccountType == kAccountTypePop)
                return AllEmailAccounts().item(i);
        }
        return nullptr;
    }

    ScriptedPrompts prompts;
    CampaignCollection campaigns;
    QString identity = kIdentity;
    // Empty while the configuration loads; the identity from then on.
    ScopedHook<std::function<QString()>> identitySource{SetDefaultSenderIdentitySource, nullptr};
};

TEST_F(DefaultSenderIdentityTest, TheCampaignsFallBackSenderIsTheIdentityUntilOneIsStored)
{
    FollowUpList campaign;
    campaign.SmtpEmailAddress = QStringLiteral("Own <own@example.org>");
    campaign.UseDefaultEmailDelivery = false;
    EXPECT_EQ(campaign.GetSMTPEmailAddress(), QStringLiteral("Own <own@example.org>"));

    campaign.UseDefaultEmailDelivery = true;
    EXPECT_EQ(campaign.GetSMTPEmailAddress(), kIdentity);
    // Asked each time, so a changed profile counts without a restart.
    identity.clear();
    EXPECT_EQ(campaign.GetSMTPEmailAddress(), QString());
    identity = kIdentity;
    // The reply address has no such default.
    EXPECT_EQ(campaign.GetSMTPReplyAddress(), QString());
    identitySource.replace(nullptr);
    EXPECT_EQ(campaign.GetSMTPEmailAddress(), QString());

    identitySource.replace([this] { return identity; });
    store("EditSMTPEmailAddress", QStringLiteral("Stored <stored@example.org>"));
    EXPECT_EQ(campaign.GetSMTPEmailAddress(), QStringLiteral("Stored <stored@example.org>"));
    // A sender stored as empty stays empty: the user cleared it.
    store("EditSMTPEmailAddress", QString());
    EXPECT_EQ(campaign.GetSMTPEmailAddress(), QString());
}

// The first accounts, made from the older settings: the SMTP one is only made when it has
// an address, and the identity gives it one when none is stored.
TEST_F(DefaultSenderIdentityTest, TheFirstSmtpAccountTakesTheIdentityForMissingAddresses)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        const char *address, *reply;   // nullptr: no SMTP account is made
    };
    // The stored sender comes last: settings are never removed, only overwritten.
    const Case cases[] = {
        {"nothing stored", [] {}, "Zoë Example <zoe@example.org>", "Zoë Example <zoe@example.org>"},
        {"no identity", [this] { identity.clear(); }, nullptr, nullptr},
        {"no reader", [this] { identitySource.replace(nullptr); }, nullptr, nullptr},
        {"sender stored", [] { store("EditSMTPEmailAddress", QStringLiteral("Shop <shop@example.org>")); }, "Shop <shop@example.org>",
         "Zoë Example <zoe@example.org>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        identity = kIdentity;
        identitySource.replace([this] { return identity; });
        c.prepare();
        InitEmailAccounts(campaigns);
        const auto account = smtpAccount();
        if (!c.address) {
            EXPECT_FALSE(account);
            continue;
        }
        ASSERT_TRUE(account);
        EXPECT_EQ(account->EmailAddress, QString::fromUtf8(c.address));
        EXPECT_EQ(account->ReplyAddress, QString::fromUtf8(c.reply));
        EXPECT_EQ(account->AccountName, QString::fromUtf8(c.address));
        EXPECT_TRUE(account->IsDefaultAccount);
    }
}

} // namespace
