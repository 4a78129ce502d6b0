/*
 * Checks Load Configuration on older configuration files. A file missing a table leaves the
 * configuration in use and shows one message; a complete file is imported and becomes the
 * configuration in use. prompts records messages instead of showing them. TearDown clears the
 * global email account list, so later tests do not start with accounts left over from this one.
 */
#include "config/CampaignStore.h"
#include "config/ConfigDatabase.h"
#include "config/EmailAccounts.h"
#include "core/Settings.h"
#include "ui/CampaignManager.h"

#include "JetFixture.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class AccessConfigurationLoadTest : public DataFolderTest
{
protected:
    void TearDown() override { AllEmailAccounts().Clear(); }

    ScriptedPrompts prompts;
};

// A Campaigns table with one row, ID 4 and the given ListName.
jetfixture::Table campaignsTable(const QString &name)
{
    return {QStringLiteral("Campaigns"),
            {{QStringLiteral("ID"), QStringLiteral("long")}, {QStringLiteral("ListName"), QStringLiteral("text")}},
            {{4, name}}};
}

// A table with only an ID column and no rows.
jetfixture::Table emptyTable(const char *name)
{
    return {QLatin1String(name), {{QStringLiteral("ID"), QStringLiteral("long")}}, {}};
}

// Load Configuration on an older Access configuration: imported and in use, or, when it
// cannot be read, told, with the configuration in use before taken up again.
TEST_F(AccessConfigurationLoadTest, LoadConfigurationImportsOrKeepsTheOneInUse)
{
    CampaignCollection campaigns;
    {
        // Loading a new configuration sets the setting to a file that must exist on disk. The
        // scope destroys the configuration object before the checks.
        CampaignConfiguration configuration(campaigns);
        LoadConfiguration(configuration);
    }
    const QString inUse = ConfigurationSetting();
    ASSERT_TRUE(QFile::exists(inUse));

    const QString broken = home.file(QStringLiteral("broken.stb"));
    // WriteFile returns an empty string on success. This file has no Mailings table.
    ASSERT_EQ(jetfixture::WriteFile(broken, {campaignsTable(QStringLiteral("Lost")), emptyTable("FollowUpMessages")}), QString());
    LoadConfigurationFile(campaigns, broken);
    EXPECT_EQ(prompts.texts(), QStringList{QStringLiteral("The configuration file '") + broken
                                           + QStringLiteral("' could not be imported: its table 'Mailings' is missing. "
                                                            "It was left unchanged.")});
    // After the failed import the setting, the empty campaign list and the existing accounts are
    // all unchanged.
    EXPECT_EQ(ConfigurationSetting(), inUse);
    EXPECT_TRUE(campaigns.isEmpty());
    EXPECT_FALSE(AllEmailAccounts().isEmpty());

    const QString older = home.file(QStringLiteral("older.stb"));
    // The euro sign checks that non-ASCII text survives the import.
    ASSERT_EQ(jetfixture::WriteFile(older, {campaignsTable(QStringLiteral("Garden \u20ac")), emptyTable("FollowUpMessages"),
                                            emptyTable("Mailings"), emptyTable("EmailAccounts")}),
              QString());
    LoadConfigurationFile(campaigns, older);
    // The import adds no further message.
    EXPECT_EQ(prompts.texts().size(), 1);
    // The imported configuration is stored as older1.stb in the home folder and becomes the
    // setting.
    EXPECT_EQ(ConfigurationSetting(), home.file(QStringLiteral("older1.stb")));
    ASSERT_EQ(campaigns.Count(), 1);
    EXPECT_EQ(campaigns.item(0)->ListName, QStringLiteral("Garden \u20ac"));
    // An older configuration without accounts gets the first ones, as a new one does.
    EXPECT_FALSE(AllEmailAccounts().isEmpty());
}

} // namespace
