#pragma once

#include "config/FollowUpMail.h"
#include "config/KSTMailing.h"

#include <memory>

class Recordset;

// A follow-up message or mailing from the current row of its configuration table,
// belonging to the campaign with that Identifier.
std::shared_ptr<FollowUpMail> FollowUpMailFromRow(const Recordset &row, int campaignIdentifier);
std::shared_ptr<KSTMailing> MailingFromRow(const Recordset &row, int campaignIdentifier);
