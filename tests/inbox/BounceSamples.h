#pragma once

#include <QByteArray>

// Bounces and look-alikes as mail servers write them, for the classification tests and
// the mailbox of the end-to-end test. The sender of the original mail is
// news@shop.example; every address that must not be taken for a failed one is named in
// the texts too.
namespace BounceSamples {

// A delivery status notification in multipart/report form.
inline QByteArray Dsn(const QByteArray &from, const QByteArray &subject, const QByteArray &notice, const QByteArray &status)
{
    return "From: " + from + "\r\n"
           "To: news@shop.example\r\n"
           "Subject: " + subject + "\r\n"
           "Date: Sun, 13 Dec 2026 10:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b1\"\r\n"
           "\r\n"
           "--b1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "\r\n" + notice + "\r\n"
           "--b1\r\n"
           "Content-Type: message/delivery-status\r\n"
           "\r\n" + status + "\r\n"
           "--b1\r\n"
           "Content-Type: message/rfc822\r\n"
           "\r\n"
           "From: News <news@shop.example>\r\n"
           "To: everyone@customers.example\r\n"
           "Cc: boss@shop.example\r\n"
           "Subject: Our December offers\r\n"
           "\r\n"
           "Write to help@shop.example or call us.\r\n"
           "--b1--\r\n";
}

inline QByteArray Postfix()
{
    return Dsn("MAILER-DAEMON@mx.customers.example (Mail Delivery System)", "Undelivered Mail Returned to Sender",
               "This is the mail system at host mx.customers.example.\r\n\r\n"
               "I'm sorry to have to inform you that your message could not\r\n"
               "be delivered to one or more recipients.\r\n\r\n"
               "                   The mail system\r\n\r\n"
               "<bob@customers.example>: host mx.customers.example said: 550 5.1.1\r\n"
               "    <bob@customers.example>: Recipient address rejected: User unknown\r\n",
               "Reporting-MTA: dns; mx.customers.example\r\n"
               "X-Postfix-Queue-ID: 4F1AB2C3D4\r\n"
               "Arrival-Date: Sun, 13 Dec 2026 09:59:58 +0000 (UTC)\r\n"
               "\r\n"
               "Final-Recipient: rfc822; bob@customers.example\r\n"
               "Original-Recipient: rfc822;bob@customers.example\r\n"
               "Action: failed\r\n"
               "Status: 5.1.1\r\n"
               "Remote-MTA: dns; mx.customers.example\r\n"
               "Diagnostic-Code: smtp; 550 5.1.1 <bob@customers.example>: Recipient address\r\n"
               "    rejected: User unknown in local recipient table\r\n");
}

inline QByteArray Exim()
{
    return Dsn("Mail Delivery System <Mailer-Daemon@relay.example.net>", "Mail delivery failed: returning message to sender",
               "This message was created automatically by mail delivery software.\r\n\r\n"
               "A message that you sent could not be delivered to one or more of its\r\n"
               "recipients. This is a permanent error. The following address(es) failed:\r\n\r\n"
               "  zoë@exämple.de\r\n"
               "    host mx.exämple.de [192.0.2.7]\r\n"
               "    SMTP error from remote mail server after RCPT TO:<zoë@exämple.de>:\r\n"
               "    550 mailbox unavailable\r\n",
               "Reporting-MTA: dns; relay.example.net\r\n"
               "\r\n"
               "Action: failed\r\n"
               "Final-Recipient: rfc822;zoë@exämple.de\r\n"
               "Status: 5.0.0\r\n"
               "Remote-MTA: dns; mx.exämple.de\r\n"
               "Diagnostic-Code: smtp; 550 mailbox unavailable\r\n");
}

inline QByteArray Microsoft()
{
    return Dsn("Microsoft Outlook <postmaster@contoso.example>", "Undeliverable: Our December offers",
               "Your message to ivan@contoso.example couldn't be delivered.\r\n"
               "ivan wasn't found at contoso.example.\r\n"
               "news      Office 365      ivan\r\n"
               "Action Required                Recipient\r\n"
               "Unknown To address\r\n",
               "Reporting-MTA: dns;AM0PR01MB1234.eurprd01.prod.outlook.example\r\n"
               "Received-From-MTA: dns;shop.example\r\n"
               "Arrival-Date: Sun, 13 Dec 2026 09:59:57 +0000\r\n"
               "\r\n"
               "Final-Recipient: rfc822;ivan@contoso.example\r\n"
               "Action: failed\r\n"
               "Status: 5.1.10\r\n"
               "Diagnostic-Code: smtp;550 5.1.10 RESOLVER.ADR.RecipientNotFound; Recipient not found by SMTP address lookup\r\n"
               "X-Display-Name: Ivan\r\n");
}

inline QByteArray GmailDelay()
{
    return Dsn("Mail Delivery Subsystem <mailer-daemon@googlemail.example>", "Delivery Status Notification (Delay)",
               "** Delivery incomplete **\r\n\r\n"
               "There was a temporary problem delivering your message to ann@slow.example.\r\n"
               "Gmail will retry for 46 more hours. You'll be notified if the delivery fails permanently.\r\n",
               "Reporting-MTA: dns; googlemail.example\r\n"
               "Arrival-Date: Sun, 13 Dec 2026 02:00:00 -0800 (PST)\r\n"
               "\r\n"
               "Final-Recipient: rfc822; ann@slow.example\r\n"
               "Action: delayed\r\n"
               "Status: 4.4.1\r\n"
               "Remote-MTA: dns; mx.slow.example. (192.0.2.9, the server for the domain slow.example.)\r\n"
               "Diagnostic-Code: smtp; The recipient server did not accept our requests to connect.\r\n"
               "Last-Attempt-Date: Sun, 13 Dec 2026 04:00:00 -0800 (PST)\r\n"
               "Will-Retry-Until: Tue, 15 Dec 2026 02:00:00 -0800 (PST)\r\n");
}

// A plain-text bounce without a report: the failed address stands at a line start; the
// text names the postmaster, and the returned message quotes other people.
inline QByteArray QmailText()
{
    return "From: MAILER-DAEMON@mail.old.example\r\n"
           "To: news@shop.example\r\n"
           "Subject: failure notice\r\n"
           "\r\n"
           "Hi. This is the qmail-send program at mail.old.example.\r\n"
           "I'm afraid I wasn't able to deliver your message to the following addresses.\r\n"
           "This is a permanent error; I've given up. Sorry it didn't work out.\r\n"
           "Questions go to postmaster@mail.old.example, not to me.\r\n"
           "\r\n"
           "<carol@old.example>:\r\n"
           "Sorry, no mailbox here by that name. (#5.1.1)\r\n"
           "\r\n"
           "--- Below this line is a copy of the message.\r\n"
           "\r\n"
           "Return-Path: <news@shop.example>\r\n"
           "From: News <news@shop.example>\r\n"
           "To: carol@old.example\r\n"
           "Cc: dave@old.example\r\n"
           "\r\n"
           "Forward this to friend@elsewhere.example!\r\n";
}

inline QByteArray OutOfOffice()
{
    return "From: Erin <erin@customers.example>\r\n"
           "To: news@shop.example\r\n"
           "Subject: Automatic reply: Our December offers\r\n"
           "Auto-Submitted: auto-replied\r\n"
           "\r\n"
           "I am out of the office until January. For urgent matters write to frank@customers.example.\r\n";
}

} // namespace BounceSamples
