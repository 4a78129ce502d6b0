/*
 * Tests vCard parsing and writing, the mapping of named contact fields onto vCard properties, and
 * ContactStore over a folder of card files or one shared file. card() wraps property lines into a
 * complete card and parseOne() expects exactly one card back. The read tests feed encoded, folded
 * and malformed input and compare the decoded values. The write tests parse what WriteVCards
 * produced and expect the same values again. The store tests change files on disk between Open and
 * Modify, or hold the store's lock from outside, to check that other programs' changes and locks
 * are respected.
 */
#include "mailclients/ContactStore.h"
#include "mailclients/VCard.h"
#include "mailclients/VCardFields.h"

#include "StoreFixtures.h"

#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each entry in lines must end with its own CR LF, because nothing is inserted between the last
// property and END:VCARD.
QByteArray card(const QByteArray &version, const QByteArray &lines)
{
    return "BEGIN:VCARD\r\nVERSION:" + version + "\r\n" + lines + "END:VCARD\r\n";
}

// A wrong count only records a failure. QList::value(0) then returns a default VCard instead of
// reading out of range, so the test can go on.
VCard parseOne(const QByteArray &data)
{
    const QList<VCard> cards = ParseVCards(data);
    EXPECT_EQ(cards.size(), 1);
    return cards.value(0);
}

} // namespace

// Each case runs one whole card through ParseVCards and reads one property as text. The
// description goes into the failure message, so a failing encoding is named.
TEST(VCardRead, ValuesComeBackDecodedWhateverTheirEncoding)
{
    struct Case {
        const char *what;
        QByteArray data;
        const char *property;
        const char *expected;
    };
    // In the folded case one leading blank is dropped from each continuation line. "\r\n  on" adds
    // " on" and "\r\n\tand" adds "and", which gives "...goes on and onand ends". The
    // quoted-printable soft break "=\r\n" joins lines, and the encoded CR LF comes back as a
    // single "\n".
    const Case cases[] = {
        {"folded 3.0 line", card("3.0", "NOTE:A long note that goes\r\n  on and on\r\n\tand ends\r\n"), "NOTE",
         "A long note that goes on and onand ends"},
        {"LF line ends", "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nEND:VCARD\n", "FN", "Ann Lee"},
        {"quoted-printable with soft break and charset",
         card("2.1", "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=E9 cr=E8me =\r\nbr=FBl=E9e=0D=0Asecond line\r\n"),
         "NOTE", "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e\nsecond line"},
        {"bare 2.1 quoted-printable, UTF-8", card("2.1", "FN;QUOTED-PRINTABLE;CHARSET=UTF-8:=E2=82=AC =F0=9F=98=80\r\n"),
         "FN", "\u20ac \U0001F600"},
        {"base64 text in a charset", card("3.0", "FN;ENCODING=b;CHARSET=windows-1251:" + QByteArray("\xc8\xe2\xe0\xed").toBase64() + "\r\n"),
         "FN", "\u0418\u0432\u0430\u043d"},
        {"escaped comma, semicolon, backslash, newline", card("4.0", "NOTE:a\\,b\\;c\\\\d\\ne\\Nf\r\n"), "NOTE",
         "a,b;c\\d\ne\nf"},
        {"unmarked Windows-1252 from an old exporter", card("2.1", "FN:M\xfcller\r\n"), "FN", "M\u00fcller"},
        {"grouped property", card("3.0", "item1.EMAIL;type=INTERNET:ann@example.org\r\n"), "EMAIL", "ann@example.org"},
    };
    for (const Case &c : cases) {
        const VCard parsed = parseOne(c.data);
        EXPECT_EQ(parsed.text(QString::fromLatin1(c.property)), QString::fromUtf8(c.expected)) << c.what;
    }
}

// Covers several cards in one stream, structured values and TYPE parameters. It also covers junk
// before the first BEGIN and a last card that has no END.
TEST(VCardRead, StructureTypesAndSeveralCards)
{
    // Only three cards are expected: the leading junk line gives none, and the unterminated third
    // card is still returned.
    const QByteArray data = "junk before\r\n"
        + card("2.1", "N:Lee;Ann;;Dr.;\r\nTEL;HOME;VOICE:111\r\nTEL;TYPE=work,voice:222\r\n")
        + card("4.0", "N:O\\;Brien;Se\\,n;;;\r\nADR;TYPE=home:;;1 Main St;Town;;12345;IE\r\n")
        + "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut short\r\n";
    const QList<VCard> cards = ParseVCards(data);
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0].version, QStringLiteral("2.1"));
    // N splits on unescaped semicolons and keeps empty components, so five components come back.
    EXPECT_EQ(cards[0].property(QStringLiteral("N"))->components(),
              (QStringList{"Lee", "Ann", "", "Dr.", ""}));
    // Bare 2.1 parameters (HOME;VOICE) and a 4.0-style TYPE list in lower case both come back as
    // the same upper-case list.
    EXPECT_EQ(cards[0].properties[1].types(), (QStringList{"HOME", "VOICE"}));
    EXPECT_EQ(cards[0].properties[2].types(), (QStringList{"WORK", "VOICE"}));
    // Escaped "\;" and "\," stay inside one component and are unescaped, instead of splitting it.
    EXPECT_EQ(cards[1].property(QStringLiteral("N"))->components().mid(0, 2), (QStringList{"O;Brien", "Se,n"}));
    // HomeAddressCity reads the ADR with TYPE=home. "Town" is its fourth component, after post
    // box, extended address and street.
    EXPECT_EQ(ContactFieldValue(cards[1], QStringLiteral("HomeAddressCity"), ContactFieldNames::Folder), QStringLiteral("Town"));
    EXPECT_EQ(cards[2].text(QStringLiteral("FN")), QStringLiteral("Cut short"));
}

// Writes text that needs escaping, folding and multi-byte UTF-8, then checks each written line's
// length and encoding and parses the output back.
TEST(VCardWrite, EveryCharacterSurvivesARoundTrip)
{
    // The long values force folding. 200 copies of U+00E9 are 400 UTF-8 bytes, so several folds
    // must fall between two-byte pairs. The last value places three-byte and four-byte characters
    // near a fold.
    const QStringList values = {
        QStringLiteral("Caf\u00e9 \u00e0 l'\u00e9t\u00e9 \u00df"), QStringLiteral("\u20ac 5,00; net"),
        QStringLiteral("\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432"),
        QStringLiteral("\U0001F600\U0001F44D emoji"), QStringLiteral("O'Brien \"quoted\" back\\slash"),
        QStringLiteral("line one\nline two"), QStringLiteral("a;b,c:d=e"),
        QString(200, QChar(0x00e9)),   // folded through two-byte characters
        QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87") + QString(60, QLatin1Char('x')) + QStringLiteral("\U0001F600\U0001F600"),
    };
    VCard original;
    for (const QString &value : values) {
        VCardProperty note;
        note.name = QStringLiteral("NOTE");
        note.setText(value);
        original.properties.append(note);
    }
    VCardProperty n;
    n.name = QStringLiteral("N");
    // The family and given name contain ';' and ',', which must be escaped inside components and
    // restored on reading.
    n.setComponents({QStringLiteral("M\u00fcller;Smith"), QStringLiteral("J\u00fcrgen, Jr"), QString(), QString(), QString()});
    original.properties.append(n);

    // Lines are split on '\n', so each piece keeps its CR. That is why the limit below is 76
    // rather than 75.
    const QByteArray written = WriteVCards({original});
    for (const QByteArray &line : written.split('\n')) {
        EXPECT_LE(line.size(), 76) << line.constData();   // 75 octets and the CR
        EXPECT_TRUE(QString::fromUtf8(line).toUtf8() == line) << "a character cut by folding";
    }
    const VCard back = parseOne(written);
    // The card was built with no VERSION, and the writer emits 3.0.
    EXPECT_EQ(back.version, QStringLiteral("3.0"));
    QStringList notes;
    for (const VCardProperty &p : back.properties) {
        if (p.name == QLatin1String("NOTE"))
            notes.append(p.text());
    }
    EXPECT_EQ(notes, values);
    EXPECT_EQ(back.property(QStringLiteral("N"))->components(), n.components());
    // The added FN is the given name, a space, then the family name, taken from the N components
    // as written.
    EXPECT_EQ(back.text(QStringLiteral("FN")), QStringLiteral("J\u00fcrgen, Jr M\u00fcller;Smith"));   // added, as 3.0 needs one
}

// A round trip must keep X- properties, quoted parameters, groups, binary PHOTO data and
// properties the reader has no meaning for.
TEST(VCardWrite, UnknownPropertiesAndBinaryValuesAreKept)
{
    // The PNG bytes include CR, LF, NUL and 0xFF, so any text handling of the binary value would
    // change them.
    const QByteArray photo = QByteArray("\x89PNG\r\n\x1a\n\0\x01\xff", 11);
    const QByteArray data = card("3.0", "FN:Ann\r\nX-CUSTOM;X-PARAM=\"a:b\";TYPE=x:one\\,two\\;three\r\n"
                                        "item2.X-ABLabel:_$!<Other>!$_\r\n"
                                        "PHOTO;ENCODING=b;TYPE=PNG:" + photo.toBase64() + "\r\n"
                                        "CLIENTPIDMAP:1;urn:uuid:abc\r\n");
    const VCard first = parseOne(data);
    // The parsed card is written again and reparsed, so every check below applies to the second
    // generation.
    const VCard back = parseOne(WriteVCards({first}));
    ASSERT_EQ(back.properties.size(), first.properties.size() + 1);   // and N
    const VCardProperty *custom = back.property(QStringLiteral("X-CUSTOM"));
    ASSERT_TRUE(custom);
    // The raw value of an unknown property keeps its backslash escapes rather than decoded text.
    EXPECT_EQ(custom->value, QStringLiteral("one\\,two\\;three"));
    // The quoted parameter value comes back without quotes, and the colon inside it does not end
    // the parameter section.
    EXPECT_EQ(custom->parameters.first(), (QPair<QString, QString>{"X-PARAM", "a:b"}));
    // The property is looked up as X-ABLABEL although it was written as X-ABLabel, and its item2
    // group is kept.
    EXPECT_EQ(back.property(QStringLiteral("X-ABLABEL"))->group, QStringLiteral("item2"));
    EXPECT_TRUE(back.property(QStringLiteral("PHOTO"))->isBinary);
    EXPECT_EQ(back.property(QStringLiteral("PHOTO"))->binary, photo);
    EXPECT_EQ(back.text(QStringLiteral("CLIENTPIDMAP")), QStringLiteral("1;urn:uuid:abc"));
}

// Each case sets one field through SetContactFieldValue, writes the card, reads the field back,
// looks for the expected property line, then clears the field. The table covers both field-name
// sets, ContactFieldNames::Folder and ContactFieldNames::Database.
TEST(VCardFieldsTest, NamedFieldsLandInTheirPropertiesAndTheRestInExtensions)
{
    struct Case {
        ContactFieldNames names;
        const char *field;
        const char *value;
        const char *line;   // what the written card holds
    };
    // Email2Address first writes an empty EMAIL so that the address lands second. Unknown names
    // become X- properties: "Customer ID" becomes X-CUSTOMER-ID, and "ID/Status" becomes
    // X-ID-STATUS. A name with no property of its own goes into an extension property with an
    // X-NAME parameter. The last case shows that Database lookups also accept Folder names.
    const Case cases[] = {
        {ContactFieldNames::Folder, "FirstName", "J\u00fcrgen", "N:;J\u00fcrgen;;;"},
        {ContactFieldNames::Folder, "Email2Address", "second@example.org", "EMAIL:\r\nEMAIL:second@example.org"},
        {ContactFieldNames::Folder, "Mobile Phone", "+49 1", "TEL;TYPE=CELL:+49 1"},
        {ContactFieldNames::Folder, "BusinessAddressCity", "K\u00f6ln", "ADR;TYPE=WORK:;;;K\u00f6ln;;;"},
        {ContactFieldNames::Folder, "CompanyName", "Smith; Sons, Ltd", "ORG:Smith\\; Sons\\, Ltd;"},
        {ContactFieldNames::Folder, "Customer ID", "C-17", "X-CUSTOMER-ID:C-17"},
        {ContactFieldNames::Folder, "Garden FollowUpProgress", "2", "X-ORBELLE-FIELD;X-NAME=Garden FollowUpProgress:2"},
        {ContactFieldNames::Database, "Title", "Buyer", "TITLE:Buyer"},
        {ContactFieldNames::Database, "Alt. Zip", "1010", "ADR;TYPE=HOME:;;;;;1010;"},
        {ContactFieldNames::Database, "ID/Status", "Lead", "X-ID-STATUS:Lead"},
        {ContactFieldNames::Database, "FirstName", "Ann", "N:;Ann;;;"},   // the folder names work too
    };
    for (const Case &c : cases) {
        VCard card;
        const QString field = QString::fromUtf8(c.field);
        // Each case starts from an empty VCard, so the expected line is the only content the field
        // produces.
        SetContactFieldValue(card, field, QString::fromUtf8(c.value), c.names);
        const VCard back = parseOne(WriteVCards({card}));
        EXPECT_EQ(ContactFieldValue(back, field, c.names), QString::fromUtf8(c.value)) << c.field;
        // The line is matched together with its CR LF, so a longer line that merely starts the
        // same way does not pass.
        EXPECT_TRUE(QString::fromUtf8(WriteVCards({card})).contains(QString::fromUtf8(c.line) + QStringLiteral("\r\n")))
            << c.field << "\n" << WriteVCards({card}).constData();
        // Setting an empty string clears the field, and it then reads back empty from the same
        // card without a write.
        SetContactFieldValue(card, field, QString(), c.names);
        EXPECT_EQ(ContactFieldValue(card, field, c.names), QString()) << c.field;
    }

    // Two telephone numbers of one card stay apart by their types; a user field shows.
    VCard typed = parseOne(card("3.0", "TEL;TYPE=HOME,VOICE:1\r\nTEL;TYPE=WORK,VOICE:2\r\nX-JABBER:ann@im\r\n"));
    // Both TEL lines carry VOICE. Only HOME or WORK decides which named phone field each one
    // answers.
    EXPECT_EQ(ContactFieldValue(typed, QStringLiteral("Home Phone"), ContactFieldNames::Folder), QStringLiteral("1"));
    EXPECT_EQ(ContactFieldValue(typed, QStringLiteral("BusinessTelephoneNumber"), ContactFieldNames::Folder), QStringLiteral("2"));
    SetContactFieldValue(typed, QStringLiteral("Step"), QStringLiteral("3"), ContactFieldNames::Folder);
    SetContactFieldValue(typed, QStringLiteral("Customer ID"), QStringLiteral("9"), ContactFieldNames::Folder);
    // Only fields without a named property count as user fields, so "Customer ID", stored as
    // X-CUSTOMER-ID, is left out. Fields already on the card come before newly added ones.
    EXPECT_EQ(ContactUserFieldNames(typed, ContactFieldNames::Folder), (QStringList{"X-JABBER", "Step"}));
}

// Each test gets a fresh temporary directory, and QTemporaryDir removes it when the fixture is
// destroyed.
class ContactStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
};

// With Layout::Folder, each .vcf file holds one card. A change goes onto the file as it is on disk
// at that moment, not onto the copy read at Open.
TEST_F(ContactStoreTest, AFolderKeepsOneCardPerFileAndWhatOthersWroteMeanwhile)
{
    const QString folder = path(QStringLiteral("contacts/friends"));
    // X-OTHER must survive the store's rewrite of the card.
    WriteFixtureFile(folder + QStringLiteral("/a.vcf"), card("3.0", "UID:a\r\nFN:Ann\r\nEMAIL:ann@example.org\r\nX-OTHER:kept\r\n"));
    WriteFixtureFile(folder + QStringLiteral("/b.vcf"), card("4.0", "UID:b\r\nFN:Bob\r\n"));
    // The .txt file is neither loaded as an entry nor removed later.
    WriteFixtureFile(folder + QStringLiteral("/notes.txt"), "not a card");
    ContactStore store;
    ASSERT_TRUE(store.Open(folder, ContactStore::Layout::Folder));
    // Only the two .vcf files count as entries.
    ASSERT_EQ(store.Entries().size(), 2);

    // Another program changes Ann's card after we read it; our edit goes onto its version.
    WriteFixtureFile(folder + QStringLiteral("/a.vcf"), card("3.0", "UID:a\r\nFN:Ann\r\nEMAIL:ann@example.org\r\nNOTE:added elsewhere\r\nX-OTHER:kept\r\n"));
    // Modify must re-read a.vcf, because the NOTE checked below exists only in the version written
    // after Open.
    ASSERT_TRUE(store.Modify(0, [](VCard &c) { c.setText(QStringLiteral("TITLE"), QStringLiteral("Buyer")); }));
    const VCard a = parseOne(ReadFixtureFile(folder + QStringLiteral("/a.vcf")));
    EXPECT_EQ(a.text(QStringLiteral("NOTE")), QStringLiteral("added elsewhere"));
    EXPECT_EQ(a.text(QStringLiteral("TITLE")), QStringLiteral("Buyer"));
    EXPECT_EQ(a.text(QStringLiteral("X-OTHER")), QStringLiteral("kept"));

    VCard added;
    added.setText(QStringLiteral("FN"), QStringLiteral("Cy"));
    // Add appends, so the new card gets the next index after the two loaded ones.
    const qsizetype at = store.Add(added);
    ASSERT_EQ(at, 2);
    const QString file = store.Entries().at(at).fileName;
    EXPECT_TRUE(file.endsWith(QLatin1String(".vcf")));
    // The card written to disk and the one kept in Entries carry the same UID, although the added
    // card was built without one.
    EXPECT_EQ(parseOne(ReadFixtureFile(folder + QLatin1Char('/') + file)).uid(), store.Entries().at(at).card.uid());
    // Removing entry 1 deletes that card's file, b.vcf, and leaves the other files in place.
    ASSERT_TRUE(store.Remove(1));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/b.vcf")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/notes.txt")));
}

// With Layout::File, all cards share one file. A card must be found again after another program
// inserts cards before it, even when the card has no UID.
TEST_F(ContactStoreTest, AFileFindsItsCardAgainAfterOthersRewroteIt)
{
    const QString file = path(QStringLiteral("all.vcf"));
    // The first card has no UID, so only its content can identify it after the rewrite.
    WriteFixtureFile(file, card("3.0", "FN:No Uid\r\nCATEGORIES:Customers\r\n") + card("3.0", "UID:2\r\nFN:Two\r\n"));
    ContactStore store;
    ASSERT_TRUE(store.Open(file, ContactStore::Layout::File));
    ASSERT_EQ(store.Entries().size(), 2);

    // The other program puts a card in front and edits the second.
    WriteFixtureFile(file, card("3.0", "UID:new\r\nFN:Newcomer\r\n") + card("3.0", "FN:No Uid\r\nCATEGORIES:Customers\r\n")
                               + card("3.0", "UID:2\r\nFN:Two\r\nNOTE:theirs\r\n"));
    // Index 0 still means the "No Uid" card, which has moved to second place in the file.
    ASSERT_TRUE(store.Modify(0, [](VCard &c) { c.setText(QStringLiteral("NOTE"), QStringLiteral("ours")); }));
    // Index 1 is the UID 2 card. The change keeps the NOTE that the other program added.
    ASSERT_TRUE(store.Modify(1, [](VCard &c) { c.setText(QStringLiteral("TITLE"), QStringLiteral("Boss")); }));
    // Once given a UID by the first change, the card is found again after a second one.
    ASSERT_TRUE(store.Modify(0, [](VCard &c) { c.setText(QStringLiteral("TITLE"), QStringLiteral("Chef")); }));

    // The file holds the newcomer followed by both edited cards. Neither edit lost the other
    // program's changes or the new card.
    const QList<VCard> cards = ParseVCards(ReadFixtureFile(file));
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0].text(QStringLiteral("FN")), QStringLiteral("Newcomer"));
    EXPECT_EQ(cards[1].text(QStringLiteral("NOTE")), QStringLiteral("ours"));
    EXPECT_EQ(cards[1].text(QStringLiteral("TITLE")), QStringLiteral("Chef"));
    EXPECT_FALSE(cards[1].uid().isEmpty());
    EXPECT_EQ(cards[2].text(QStringLiteral("NOTE")), QStringLiteral("theirs"));
    EXPECT_EQ(cards[2].text(QStringLiteral("TITLE")), QStringLiteral("Boss"));

    // Removing one card rewrites the shared file with the two others kept.
    ASSERT_TRUE(store.Remove(0));
    EXPECT_EQ(ParseVCards(ReadFixtureFile(file)).size(), 2);
}

// The test holds the store's lock file from outside and checks how Open reacts through its
// callback. The assertion that tryLock(0) succeeds requires that the first store's Open leaves the
// lock free once it returns.
TEST_F(ContactStoreTest, ALockHeldElsewhereMakesTheStoreBusyUntilReleased)
{
    const QString file = path(QStringLiteral("all.vcf"));
    WriteFixtureFile(file, card("3.0", "UID:1\r\nFN:One\r\n"));
    ContactStore store;
    ASSERT_TRUE(store.Open(file, ContactStore::Layout::File));

    auto other = std::make_unique<QLockFile>(store.LockPath());
    ASSERT_TRUE(other->tryLock(0));
    int asked = 0;
    ContactStore waiting;
    // Cancel: the open fails and says why.
    EXPECT_FALSE(waiting.Open(file, ContactStore::Layout::File, [&](const QString &) { ++asked; return false; }));
    // The callback ran once, for the one busy attempt, before the cancel.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(waiting.ErrorText().contains(QLatin1String("in use by another program")));
    // Try again after the other side let go: it opens.
    EXPECT_TRUE(waiting.Open(file, ContactStore::Layout::File, [&](const QString &) {
        // This second Open asks once more, so asked reaches 2 below.
        ++asked;
        // Dropping the QLockFile releases the lock before returning true, so the retry that
        // follows can take it.
        other.reset();
        return true;
    }));
    // A second question would have raised the count to 3. Exactly 2 shows the retry succeeded
    // without asking again.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(waiting.Entries().size(), 1);
}
