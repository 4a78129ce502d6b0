/*
 * Records the send dialog's delivery choice on a mailing. Each choice formats its date and time in
 * its own way, then passes them to setDeliveryChoice. That method stores the choice text as both
 * DeliveryParameters and Status and marks the mailing as not delivered.
 */
#include "config/KSTMailing.h"

QString SpreadDeliveryText(int days)
{
    // The day count goes into the text as it is, so 3 gives "Spread delivery over 3 days".
    return QStringLiteral("Spread delivery over ") + QString::number(days) + QStringLiteral(" days");
}

void KSTMailing::setDeliveryChoice(const QString &date, const QString &time, const QString &parameters)
{
    deliveryDate = date;
    deliveryTime = time;
    DeliveryParameters = parameters;
    // Status holds the choice text until something else overwrites it.
    Status = parameters;
    // Choosing again clears the delivered flag, even on a mailing that was already delivered.
    HasBeenDelivered = false;
}

void KSTMailing::ChooseImmediateDelivery(const QDateTime &now)
{
    // Month, day and year are unpadded, and so are hour and minute: 9:05 is stored as "9:5". The
    // later choices use the padded "HH:mm".
    setDeliveryChoice(now.toString(QStringLiteral("M/d/yyyy")), now.toString(QStringLiteral("H:m")), kImmediateDelivery);
}

// Later deliveries carry year, day, month, as the delivery service reads them.
void KSTMailing::ChooseScheduledDelivery(const QDateTime &when)
{
    setDeliveryChoice(when.toString(QStringLiteral("yyyy/dd/MM")), when.toString(QStringLiteral("HH:mm")), kScheduledDelivery);
}

void KSTMailing::ChooseSpreadDelivery(const QDateTime &start, int days)
{
    setDeliveryChoice(start.toString(QStringLiteral("yyyy/dd/MM")), start.toString(QStringLiteral("HH:mm")),
                      SpreadDeliveryText(days));
}
