#pragma once

#include "core/NelMessage.h"

#include <QList>
#include <QString>
#include <QStringList>

// How final a delivery failure is, decoded once from its status code.
enum class BounceSeverity {
    Hard,   // 5.x.x: the address does not take mail
    Soft,   // 4.x.x, or a delay: it may take mail later
};

// Where an address's failure was read from.
enum class BounceEvidence { DeliveryReport, ReturnPath, FailedRecipientLine };

struct FailedRecipient {
    QString address;
    BounceSeverity severity = BounceSeverity::Hard;
    QString status;       // "5.1.1", empty when the report gives none
    QString diagnostic;   // the remote server's words, for the invalid-address log
    BounceEvidence evidence = BounceEvidence::DeliveryReport;
};

// The severity of an RFC 3463 status ("5.1.1") or a bare SMTP reply code ("550").
// Unknown or empty codes count as hard: a report that says "failed" means it.
BounceSeverity SeverityOfStatus(const QString &status);

// The failed recipients of the machine-readable part of a delivery status notification
// (RFC 3464): per-recipient groups with Final-Recipient (or Original-Recipient), Action
// and Status. Recipients whose action is delivered, relayed or expanded are left out; a
// "delayed" one is soft whatever its status says.
QList<FailedRecipient> ParseDeliveryReport(const QString &report);

// The recipient a VERP return address stands for: "list+joe=example.org@sender.com"
// names joe@example.org, when "list@sender.com" is one of the given own addresses.
QString DecodeVerpAddress(const QString &returnAddress, const QStringList &ownAddresses);

// Every failed recipient a bounce gives evidence for: its delivery report first, else
// its VERP return address, else the failed-recipient lines of its text (severity from
// the SMTP code found with the address). Own addresses are never among them.
QList<FailedRecipient> FailedRecipientsOf(const NelMessage &message, const QStringList &ownAddresses);
