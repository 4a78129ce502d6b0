#pragma once

#include "config/FollowUpList.h"

// The loaded configuration as text for a terminal: campaigns with their list settings,
// follow-up messages in sequence and mailings, then the e-mail accounts. Passwords are
// never part of it.
QString DescribeConfiguration(const QString &path, const CampaignCollection &campaigns);
