#pragma once

#include <QString>

class FollowUpList;
class QTextStream;
class QWidget;

// Pictures of the incoming-mail settings of a campaign, on a copy so that nothing is
// stored: the subscription rules parsing an analysed sample receipt (rules-subscription.png),
// the sample dialog (rules-analyze-receipt.png), the removal rules (rules-removal.png) and
// the returned-mail words (rules-badmail.png), each also listed into out. False when a
// file cannot be written.
bool WriteIncomingRuleScreenshots(const FollowUpList &campaign, QWidget *parent, const QString &folder, QTextStream &out);
