/*
 * A table-driven check of ParseIncomingMessage on four raw messages: LF line ends, encoded words
 * with a quoted-printable ISO-8859-1 body, nested multipart, and headers with no From or Subject.
 * Every field the check hands on is compared per case, and the case name is attached to each
 * failure.
 */
#include "inbox/InboxMessageParser.h"

#include <gtest/gtest.h>

namespace {

TEST(InboxMessageParser, FillsTheFieldsTheCheckHandsOn)
{
    struct Case {
        const char *name;
        const char *raw;
        const char *fromName, *fromAddress, *subject, *to, *type, *text;
    };
    // In the multipart case the text is the first text/plain leaf ("first", inside the nested
    // alternative) while the type stays the outer multipart/mixed; a missing To gives an empty
    // string and a missing Content-Type gives text/plain.
    const Case cases[] = {
        {"plain text, LF lines",
         "From: Pat <pat@example.org>\nTo: a@x.org, B <b@y.org>\nSubject: subscribe\n\nPlease add me\n",
         "Pat", "pat@example.org", "subscribe", "a@x.org, B <b@y.org>", "text/plain", "Please add me\n"},
        {"encoded words and quoted-printable",
         "From: =?ISO-8859-1?Q?Ren=E9?= <rene@example.fr>\r\nSubject: =?UTF-8?B?w4RuZGVydW5n?=\r\n"
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nBitte l=F6schen\r\n",
         "Ren\u00e9", "rene@example.fr", "\u00c4nderung", "", "text/plain", "Bitte l\u00f6schen\r\n"},
        {"multipart: the text of part 1, nested",
         "From: <bounce@example.net>\r\nSubject: Undeliverable\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
         "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
         "--i\r\nContent-Type: text/html\r\n\r\n<p>second</p>\r\n--i--\r\n--o\r\nContent-Type: text/plain\r\n\r\nthird\r\n--o--\r\n",
         "", "bounce@example.net", "Undeliverable", "", "multipart/mixed", "first"},
        {"no sender, no subject", "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n",
         "", "", "", "", "text/plain", "body\r\n"},
    };
    for (const Case &c : cases) {
        NelMessage message;
        // A failed parse stops the loop, since the later fields would mean nothing.
        ASSERT_TRUE(ParseIncomingMessage(QByteArray(c.raw), message)) << c.name;
        EXPECT_EQ(message.MsgOrigName, QString::fromUtf8(c.fromName)) << c.name;
        EXPECT_EQ(message.MsgOrigAddress, QString::fromUtf8(c.fromAddress)) << c.name;
        EXPECT_EQ(message.MsgSubject, QString::fromUtf8(c.subject)) << c.name;
        EXPECT_EQ(message.MsgTo, QString::fromUtf8(c.to)) << c.name;
        EXPECT_EQ(message.MsgType.toString(), QString::fromUtf8(c.type)) << c.name;
        // Both sides are trimmed, so "\r\n" against "\n" or a missing line end does not matter.
        EXPECT_EQ(message.MsgText.trimmed(), QString::fromUtf8(c.text).trimmed()) << c.name;
    }
}

} // namespace
