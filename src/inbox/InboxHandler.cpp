/*
 * Fallback inbox handler: every message is classed as type 1 with no campaigns named, and every
 * batch is only written to the application log and answered false, so nothing is deleted.
 */
#include "inbox/InboxHandler.h"

#include "core/Logs.h"

MessageRelevance LoggingInboxHandler::IsRelevantMessage(const NelMessage &, int)
{
    return {1, QString()};
}

bool LoggingInboxHandler::ProcessMessages(const QList<NelMessage> &batch)
{
    for (const NelMessage &message : batch)
        WriteApplicationLog(QStringLiteral("Inbox: account ") + message.OrigAccount + QStringLiteral(" from <")
                            + message.MsgOrigAddress + QStringLiteral("> subject \"") + message.MsgSubject
                            + QStringLiteral("\" (not processed: no handler for incoming mail)"));
    return false;
}
