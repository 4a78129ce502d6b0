#pragma once

#include "core/NelMessage.h"

#include <QByteArray>

// Reads one raw Internet message (as retrieved, CRLF or LF lines) into the fields the
// inbox check hands on: sender name and address, subject, To text, date, content type,
// and the text (for a multipart message the text of its first part). False when the
// bytes are no message at all.
bool ParseIncomingMessage(const QByteArray &raw, NelMessage &message);
