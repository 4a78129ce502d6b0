#include "TransmitFile.h"
#include "WireFormat.h"

#include <QBuffer>
#include <QDir>

#include <cstddef>
#include <cstdint>

// One input drives the three readers of outside data: the request framer fed in
// pieces, the request parser, and both recipient-list decoders on the parsed fields.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    RequestFramer framer(1 << 16);
    const qsizetype step = size > 0 ? qsizetype(data[0] % 17) + 1 : 1;
    // Half the inputs send their recipient list to a file after a few bytes.
    if (size > 1 && data[1] & 1)
        framer.spoolRecipientList(QDir::tempPath(), 8);
    for (qsizetype i = 0; i < bytes.size(); i += step)
        framer.append(bytes.mid(i, step));
    framer.commandName();
    framer.endsLikeShortRequest();

    ServiceCommand command;
    QString error;
    if (ParseRequest(bytes, command, &error)) {
        RecipientList list;
        ParseRecipientLines(command.RecipientList, FieldNamesOfFieldsLine(command.Fields), list, &error);
        DecodeTransmitArchive(command.RecipientList, 1 << 16, list, &error);
        DeliverySchedule schedule;
        ParseScheduleText(command.NewPassword, schedule, &error);
        WriteRequest(command);
    }
    // Raw bytes as an archive too, so the zip reader meets damaged archives directly.
    RecipientList list;
    DecodeTransmitArchive(QString::fromLatin1(bytes.toBase64()), 1 << 16, list, &error);
    QBuffer text;
    text.setData(bytes);
    text.open(QIODevice::ReadOnly);
    QBuffer decoded;
    decoded.open(QIODevice::WriteOnly);
    DecodeArchiveStream(text, decoded, &error);
    ServiceResponse response;
    ParseResponse(bytes, response, &error);
    return 0;
}
