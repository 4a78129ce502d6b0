#pragma once

#include "config/Configuration.h"
#include "config/FollowUpList.h"

// The campaign collection and the e-mail accounts as a whole configuration: what
// LoadConfiguration and SaveConfigurationToDatabase load and write.
class CampaignConfiguration : public ConfigurationContent
{
public:
    explicit CampaignConfiguration(CampaignCollection &campaigns) : m_campaigns(campaigns) {}

    [[nodiscard]] std::optional<ErrorInfo> LoadFromDatabase(const QString &path) override;
    [[nodiscard]] std::optional<ErrorInfo> LoadTextConfiguration(const QString &path) override;
    void InitEmailAccounts() override;
    [[nodiscard]] std::optional<ErrorInfo> SaveToDatabase() override;

private:
    void rekeyByIdentity();

    CampaignCollection &m_campaigns;
    bool m_keyedByText = false;   // keys from a text configuration, until saved
};
