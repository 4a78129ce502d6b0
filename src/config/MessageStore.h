#pragma once

#include "config/FollowUpMail.h"
#include "config/KSTMailing.h"

#include <memory>

class ConfigRowReader;

// A follow-up message or mailing from a row of its configuration table, belonging to the
// campaign with that Identifier.
std::shared_ptr<FollowUpMail> FollowUpMailFromRow(const ConfigRowReader &row, int campaignIdentifier);
std::shared_ptr<KSTMailing> MailingFromRow(const ConfigRowReader &row, int campaignIdentifier);
