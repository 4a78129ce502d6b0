#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

// Delimited text files as people bring them: RFC 4180 records (a field in double quotes
// may hold the delimiter, doubled quotes and line breaks), "," or ";" or tab between
// fields, lines ended by CR LF, LF or CR.
//
// The character set is decided from the bytes, because these files carry no label: a
// UTF-8 byte-order mark, or bytes that are valid UTF-8 throughout, mean UTF-8; anything
// else is Windows-1252, the code page spreadsheet programs write "CSV" in. A 1252 file
// that happens to be valid UTF-8 needs two or more accented letters in a row of a rare
// kind, so the guess practically never misreads one.
enum class CsvEncoding { Utf8, Utf8WithBom, Windows1252 };

// Reads the device from its start to its end (in blocks, memory stays flat) and puts it
// back at its start.
CsvEncoding DetectCsvEncoding(QIODevice &in);

// The delimiter of a first line: the one of "," ";" and tab that occurs most outside
// quotes; "," when none does.
QChar GuessCsvDelimiter(const QString &firstLine);

class CsvReader
{
public:
    CsvReader(QIODevice &in, QChar delimiter, CsvEncoding encoding);

    // The next record; false at the end. A blank line is no record.
    bool ReadRecord(QStringList &fields);
    // The line on which the record just read starts, from 1.
    qint64 RecordLine() const { return m_recordLine; }
    // The record just read ended inside a quoted field (the file ends there).
    bool UnterminatedQuote() const { return m_unterminated; }
    // Bytes taken from the device so far, for progress.
    qint64 BytesRead() const { return m_bytesRead; }

private:
    bool fill();

    QIODevice &m_in;
    QChar m_delimiter;
    CsvEncoding m_encoding;
    QStringDecoder m_utf8{QStringDecoder::Utf8};
    QString m_buffer;
    qsizetype m_pos = 0;
    bool m_atEnd = false;
    bool m_skipLineFeed = false;  // a CR ended the last line; an LF right after belongs to it
    bool m_unterminated = false;
    qint64 m_line = 1;
    qint64 m_recordLine = 0;
    qint64 m_bytesRead = 0;
};

// One record: a field is quoted, its quotes doubled, when it holds the delimiter, a
// quote, a line break or blanks at its edges; ended by CR LF; UTF-8.
QByteArray CsvRecord(const QStringList &values, QChar delimiter = QLatin1Char(','));
