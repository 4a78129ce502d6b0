#pragma once

#include <QList>
#include <QString>

// One subscription the delivery service collected from a form on its pages.
struct ServiceSubscriber {
    QString subject;
    QString date;   // as the service wrote it; not used further
    QString ip;     // the submitter's address; not used further
    QString text;   // the submitted fields
};

// The subscriber list of a "HereAreNewSubscribers" answer: items separated by CR LF and
// "----------END-OF-ITEM------------", parts by CR LF and "#delimit#" (subject, date, IP,
// text, each part but the text behind its "Name: " label). Items of fewer than two parts
// are passed over.
QList<ServiceSubscriber> ParseServiceSubscribers(const QString &listText);
