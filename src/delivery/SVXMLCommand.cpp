/*
 * Turns an SVXMLCommand into request bytes, and received bytes into an SVXMLResponse. Each
 * struct's WireFields gives its field order, so encoding and decoding walk one array instead of
 * naming each field. A request is built as three parts around the recipient list, which stays a
 * byte array and is only trimmed and escaped. mid reads any byte range of the joined parts, and
 * EncodeSVXMLRequest joins them outright. DecodeSVXMLResponse uses IsCompleteSVXMLResponse to
 * check for the end marker before it reads any field.
 */
#include "delivery/SVXMLCommand.h"

#include "core/StringTokenizer.h"
#include "core/Windows1252.h"

#include <QStringList>

namespace {

const QChar kDegree(0xB0);
constexpr char kRequestStart[] = "<SVCMD>";
constexpr char kRequestEnd[] = "<FinishedXMLStream>";
constexpr int kSkippedResponseHead = 7;

// The service may end its answer with a line break after the marker.
QByteArrayView withoutTrailingSpace(const QByteArray &bytes)
{
    QByteArrayView view(bytes);
    // This works on a view, so the received bytes are not copied; "<FinishedXML>\r\n" ends with
    // the marker once its last two bytes are cut.
    while (!view.isEmpty() && QChar::isSpace(uchar(view.back())))
        view.chop(1);
    return view;
}

} // namespace

std::array<const QString *, kSVXMLCommandFieldCount> SVXMLCommand::WireFields() const
{
    // The nullptr stands at index 12, kRecipientListField, which is where EncodeSVXMLRequestParts
    // switches from the head to the tail.
    return {&Command, &UserName, &Password, &UserEmailAddress, &Fields, &Logfile, &Message,
            &MACaddress, &Name, &NewPassword, &JobID, &RecipientCount, nullptr, &OBVersion};
}

std::array<QString *, kSVXMLResponseFieldCount> SVXMLResponse::WireFields()
{
    return {&MaxMails, &MaxSize, &EmailsSent, &RemainingMails, &ResponseString, &Report,
            &MessageToUser, &UserName, &JobID, &AccountFlag, &Logfile, &UserEmail, &Pwd};
}

SVXMLRequestParts EncodeSVXMLRequestParts(const SVXMLCommand &command)
{
    // Each field is encoded on its own: a separator never splits a character, so the
    // bytes are those of the whole request encoded at once.
    SVXMLRequestParts parts;
    QByteArray list = command.RecipientList;
    qsizetype from = 0, to = list.size();
    // Only spaces are cut from the ends of the list, not other blanks.
    while (from < to && list.at(from) == ' ')
        ++from;
    while (to > from && list.at(to - 1) == ' ')
        --to;
    if (from > 0 || to < list.size())
        list = list.mid(from, to - from);
    // A raw 0xB0 byte is the degree sign in Windows-1252 and would end a field early, so it
    // becomes the escape text, as the degree signs in the text fields do.
    if (list.contains('\xB0'))
        list.replace('\xB0', kSVXMLEscapedSeparator.toLatin1());
    parts.recipientList = std::move(list);

    QByteArray *part = &parts.head;
    *part += kRequestStart;
    bool first = true;
    for (const QString *field : command.WireFields()) {
        // The blank before the recipient list is written before the part switches, so it ends the
        // head, and the list's closing degree sign starts the tail.
        if (!first)
            *part += ' ';
        first = false;
        if (field) {
            QString value = TrimBlanks(*field);
            value.replace(kDegree, kSVXMLEscapedSeparator);
            *part += EncodeWindows1252(value);
        } else {
            part = &parts.tail;
        }
        *part += '\xB0';
    }
    *part += kRequestEnd;
    return parts;
}

QByteArray SVXMLRequestParts::mid(qsizetype from, qsizetype length) const
{
    QByteArray out;
    out.reserve(qMax<qsizetype>(0, qMin(length, size() - from)));
    for (const QByteArray *part : {&head, &recipientList, &tail}) {
        if (length <= 0)
            break;
        // With a 10-byte head, a 5-byte list and a 3-byte tail, mid(12, 4) skips the head (leaving
        // from at 2), takes 3 bytes of the list, and then takes 1 byte of the tail.
        if (from >= part->size()) {
            from -= part->size();
            continue;
        }
        const qsizetype take = qMin(length, part->size() - from);
        out.append(part->constData() + from, take);
        length -= take;
        from = 0;
    }
    return out;
}

QByteArray EncodeSVXMLRequest(const SVXMLCommand &command)
{
    const SVXMLRequestParts parts = EncodeSVXMLRequestParts(command);
    return parts.head + parts.recipientList + parts.tail;
}

bool IsCompleteSVXMLResponse(const QByteArray &received)
{
    return withoutTrailingSpace(received).endsWith(kSVXMLResponseEnd);
}

bool DecodeSVXMLResponse(const QByteArray &received, SVXMLResponse &response, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!IsCompleteSVXMLResponse(received))
        return fail(QStringLiteral("The response does not end with <FinishedXML>."));
    const QString text = DecodeWindows1252(withoutTrailingSpace(received).chopped(kSVXMLResponseEnd.size()).toByteArray());
    if (text.size() < kSkippedResponseHead)
        return fail(QStringLiteral("The response is too short."));
    // After the 7 skipped characters the text splits at every "?"; more than 13 parts still pass,
    // and only the first 13 are read.
    const QStringList parts = text.mid(kSkippedResponseHead).split(QLatin1Char('?'));
    if (parts.size() < kSVXMLResponseFieldCount)
        return fail(QStringLiteral("The response has %1 fields instead of %2.")
                        .arg(parts.size()).arg(kSVXMLResponseFieldCount));
    SVXMLResponse decoded;
    const auto targets = decoded.WireFields();
    for (int i = 0; i < kSVXMLResponseFieldCount; ++i) {
        // Every field, not only the report, log reference and address: a "?" in a spam
        // report or a subscriber's text arrives escaped like any other.
        QString value = parts[i].trimmed();
        value.replace(kSVXMLEscapedSeparator, QStringLiteral("?"));
        *targets[i] = value;
    }
    response = std::move(decoded);
    return true;
}
