#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One content line of a card. The value is kept as it stands on the line once its
// transfer encoding and character set are undone, backslash escapes included, so a
// property the program does not understand is written back exactly as it was read.
struct VCardProperty {
    QString group;                                // "item1" of "item1.EMAIL"; usually empty
    QString name;                                 // upper case
    QList<QPair<QString, QString>> parameters;    // name upper case; a bare 2.1 value is a TYPE
    QString value;                                // escaped text
    QByteArray binary;                            // base64 values of PHOTO, LOGO, SOUND, KEY
    bool isBinary = false;

    // The value with its escapes undone.
    QString text() const;
    void setText(const QString &text);
    // The parts of a structured value (N, ADR, ORG) split at unescaped ";".
    QStringList components() const;
    void setComponents(const QStringList &parts);
    // The TYPE parameter's values, upper case, whether given as TYPE=a,b, as several
    // TYPE parameters or as bare 2.1 words.
    QStringList types() const;
};

class VCard
{
public:
    QList<VCardProperty> properties;   // in file order, without BEGIN, END and VERSION
    QString version = QStringLiteral("3.0");

    // The first property of that name (case-blind), or nullptr.
    const VCardProperty *property(const QString &name) const;
    VCardProperty *property(const QString &name);
    // The text of the first property of that name; the empty text for none.
    QString text(const QString &name) const;
    // Sets the text of the first property of that name, adding one at the end when the
    // card has none; the empty text removes every property of that name.
    void setText(const QString &name, const QString &text);
    void removeAll(const QString &name);
    QString uid() const { return text(QStringLiteral("UID")); }
};

// Every BEGIN:VCARD ... END:VCARD block of the data, vCard 2.1, 3.0 and 4.0: folded lines,
// quoted-printable (with soft line breaks) and base64 values, CHARSET parameters. Lines
// outside a card and malformed lines are passed over.
QList<VCard> ParseVCards(const QByteArray &data);

// The cards as vCard 3.0 in UTF-8, CRLF line ends, lines folded at 75 octets. A card
// without FN or N gets them, as 3.0 requires.
QByteArray WriteVCards(const QList<VCard> &cards);

// Writes the cards to the file in one step (QSaveFile): a reader sees the old file or
// the new one, never a part. False with a reason when it cannot.
[[nodiscard]] bool SaveVCardFile(const QString &path, const QList<VCard> &cards, QString *error = nullptr);
