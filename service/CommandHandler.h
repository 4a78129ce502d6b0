#pragma once

#include "Delivery.h"
#include "ServiceStore.h"
#include "WireFormat.h"

#include <QString>

// What the service does for each protocol command; one command in, one response out.
class CommandHandler
{
public:
    struct Limits
    {
        qint64 maxTransmitBytes = 256LL * 1024 * 1024;   // unpacked transmit file
    };

    CommandHandler(ServiceStore &store, DeliveryQueue *queue, Deliverer *systemMail, const Limits &limits)
        : m_store(store), m_queue(queue), m_systemMail(systemMail), m_limits(limits) {}

    ServiceResponse handle(const ServiceCommand &command);

    // The answer to a request that could not be read at all.
    static ServiceResponse refusal(const QString &commandName, const QString &reason);

private:
    ServiceResponse retrieveInfo(const Account &account);
    ServiceResponse send(const ServiceCommand &command, const Account &account);
    ServiceResponse testMessageStatus(const ServiceCommand &command, const Account &account);
    ServiceResponse retrieveReport(const ServiceCommand &command, const Account &account);
    ServiceResponse cancelJob(const ServiceCommand &command, const Account &account);
    ServiceResponse retrieveSubscribers(const Account &account);
    ServiceResponse retrievePassword(const ServiceCommand &command);
    ServiceResponse checkSpam(const ServiceCommand &command);

    ServiceStore &m_store;
    DeliveryQueue *m_queue;
    Deliverer *m_systemMail;
    Limits m_limits;
};

// The report of a job: one CSV line per recipient.
QString ReportCsv(const QList<RecipientRow> &rows, qint64 jobId);
