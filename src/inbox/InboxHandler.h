#pragma once

#include "core/NelMessage.h"

#include <QList>
#include <QString>

// What the classification says of one message: 0 not relevant, 1 a subscription or
// removal request, 6 undeliverable mail; and the campaigns it concerns.
struct MessageRelevance {
    qint16 processType = 0;
    QString relevantFor;
};

// Where the inbox check hands what it collected: the relevance test of each message, and
// the batches of relevant messages.
class InboxHandler
{
public:
    virtual ~InboxHandler() = default;
    virtual MessageRelevance IsRelevantMessage(const NelMessage &message, int mode) = 0;
    // True once the batch is processed for good: only then are its messages deleted on
    // the server and remembered as done.
    virtual bool ProcessMessages(const QList<NelMessage> &batch) = 0;
};

// The check's handler when its owner set none (the program sets the classifying one):
// every message is logged and no batch counts as processed, so nothing is deleted or
// remembered.
class LoggingInboxHandler : public InboxHandler
{
public:
    MessageRelevance IsRelevantMessage(const NelMessage &message, int mode) override;
    bool ProcessMessages(const QList<NelMessage> &batch) override;
};
