#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>

#include <memory>

class FollowUpList;
class KSTMailing;

// What the send options decide about a new mailing: when and under which name it goes
// out, to whom, and whether opens and clicks are counted.
struct DeliveryChoice {
    enum class Kind { Immediate, OnDate, Spread };
    Kind kind = Kind::Immediate;
    QDate date;        // local date and time as picked
    QTime time;
    int spreadDays = 1;
    QString mailingName;
    QString query;     // empty: every recipient of the list
    bool trackOpens = false;
    bool trackClicks = false;   // counted only together with opens
    bool allowDuplicates = false;
};

// The delivery service reads later deliveries in its own clock (UTC). The offset is the
// zone's at that very instant, so a date across a change of daylight time or in a
// half-hour zone converts right.
QDateTime ServiceDeliveryTime(QDate date, QTime time, const QTimeZone &zone = QTimeZone::systemTimeZone());

// Sets the mailing's delivery fields for the choice; a later delivery is stored in the
// service's clock. An empty or blank name leaves the mailing's name alone.
void ApplyDeliveryChoice(KSTMailing &mailing, const DeliveryChoice &choice, const QDateTime &now,
                         const QTimeZone &zone = QTimeZone::systemTimeZone());

// Creates and stores a new mailing of the campaign from a message (subject, HTML, plain
// text, attachments, To line, importance, sending account, and the records deselected
// by hand with their selection mode): the delivery choice, the query, tracking of the
// HTML when asked for, its log name, and the campaign saved with it. Nothing is
// delivered here; the caller hands the mailing to the delivery engine (or "orbelle send"
// does later). nullptr when it could not be stored; the store has reported why.
std::shared_ptr<KSTMailing> CreateMailing(const std::shared_ptr<FollowUpList> &campaign, const KSTMailing &message,
                                          const DeliveryChoice &choice,
                                          const QDateTime &now = QDateTime::currentDateTime(),
                                          const QTimeZone &zone = QTimeZone::systemTimeZone());
