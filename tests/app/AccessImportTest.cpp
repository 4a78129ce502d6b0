/*
 * Drives the orbelle command-line program on Access files built by jetfixture in the test's home
 * folder. The tests cover a 2000-row import into a new "Shop" campaign with an export and listing
 * of it, choosing tables by name along with the errors for bad tables, columns and files, and the
 * same header giving the same output from a CSV and an Access file. A further check builds
 * AddressListOptions for an Access-backed list and for a list file that starts with the SQLite
 * header.
 */
#include "JetFixture.h"
#include "OrbelleProgram.h"
#include "TempHome.h"

#include "config/FollowUpList.h"
#include "core/CsvFormat.h"
#include "lists/AddressListSetup.h"

#include <QBuffer>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

// An Access file a user brings, imported headless into a new campaign's list and
// exported again; its tables chosen with --table; a cut file refused naming it.

namespace {

// Every import goes into the campaign "Shop", so each test calls newCampaign first; writeJet
// returns the path of the file it wrote under home.
class AccessImportTest : public DataFolderTest
{
protected:
    QString writeJet(const QString &name, const QList<jetfixture::Table> &tables)
    {
        return jetfixture::WrittenFile(home.file(name), tables);
    }

    void newCampaign()
    {
        const CommandResult created = runOrbelle(home.path(), {QStringLiteral("campaign"), QStringLiteral("new"), QStringLiteral("Shop")});
        // An ASSERT inside a void helper only returns from the helper, so the calling test keeps
        // running after a failed creation.
        ASSERT_EQ(created.exitCode, 0) << qPrintable(created.err);
    }

    CommandResult import(const QStringList &arguments)
    {
        return runOrbelle(home.path(), QStringList{QStringLiteral("import"), QStringLiteral("Shop")} + arguments);
    }
};

TEST_F(AccessImportTest, TwoThousandInternationalRowsGoInAndComeOutAgain)
{
    // Each row takes a name from this list in turn (every 8 rows): an apostrophe, a semicolon,
    // Cyrillic, an emoji outside the Basic Multilingual Plane, quote marks, a line break, CJK and
    // surrounding spaces. Together they exercise CSV quoting and encoding on the way out.
    const QStringList firstNames = {QStringLiteral("O'Brien"),      QString::fromUtf8("Zoë; Ann"), QString::fromUtf8("Пётр"),
                                    QString::fromUtf8("😀 Joy"),     QString::fromUtf8("€uro \"Bob\""), QStringLiteral("Line\nTwo"),
                                    QString::fromUtf8("李雷"),        QStringLiteral(" Pad ")};
    // "Joined" and "Notes" match no field of the list, and the import output is expected to say
    // so.
    jetfixture::Table people{QStringLiteral("Customers"),
                             {{QStringLiteral("Email Address"), QStringLiteral("text"), 100},
                              {QStringLiteral("First Name"), QStringLiteral("text"), 40},
                              {QStringLiteral("LAST NAME"), QStringLiteral("text"), 40},
                              {QStringLiteral("Joined"), QStringLiteral("datetime")},
                              {QStringLiteral("Notes"), QStringLiteral("memo")}},
                             {}};
    QSet<QString> expected;
    // Example: rows 13 and 14 have a null and an empty last name, row 15 has "N15"; the memo text
    // repeats 1 to 200 times, so some values are long.
    for (int i = 0; i < 2000; ++i) {
        const QString address = QStringLiteral("cust%1@shop.example").arg(i);
        const QString first = firstNames[i % firstNames.size()];
        // Empty and null last names both store nothing.
        const QVariant last = i % 10 == 3 ? QVariant() : i % 10 == 4 ? QVariant(QString()) : QVariant(QStringLiteral("N%1").arg(i));
        people.rows << QVariantList{address, first, last, QDateTime(QDate(2020, 1 + i % 12, 1), QTime(9, 0)),
                                    QString::fromUtf8("Grüße ").repeated(1 + i % 200)};
        // Rows saved record by record get the list's placeholders for its date and status.
        expected.insert(QStringList{address, first, last.toString(), QStringLiteral("1/1/2000"), QStringLiteral("0")}
                            .join(QChar(0x1F)));
    }
    const QString file = writeJet(QStringLiteral("people.mdb"), {people});
    newCampaign();

    const CommandResult imported = import({file});
    ASSERT_EQ(imported.exitCode, 0) << qPrintable(imported.err);
    EXPECT_EQ(imported.out, QStringLiteral("Column \"Email Address\" goes into field \"EmailAddress\".\n"
                                           "Column \"First Name\" goes into field \"FirstName\".\n"
                                           "Column \"LAST NAME\" goes into field \"LastName\".\n"
                                           "Column \"Joined\" is not imported: the list has no field of that name.\n"
                                           "Column \"Notes\" is not imported: the list has no field of that name.\n"
                                           "Read 2000 rows: 2000 added, 0 refused.\n"));

    const QString exportPath = home.file(QStringLiteral("out.csv"));
    const CommandResult exported = runOrbelle(home.path(), {QStringLiteral("export"), QStringLiteral("Shop"), exportPath});
    ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);
    EXPECT_EQ(exported.out, QStringLiteral("Exported 2000 rows to %1.\n").arg(exportPath));
    QFile written(exportPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray exportedBytes = written.readAll();
    QList<QStringList> records = readCsv(exportedBytes);
    // One header record plus the 2000 rows.
    ASSERT_EQ(records.size(), 2001);
    EXPECT_EQ(records.takeFirst(), (QStringList{QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("LastName"),
                                                QStringLiteral("NextMailingDate"), QStringLiteral("FollowUpStatus")}));
    QSet<QString> found;
    for (const QStringList &record : std::as_const(records))
        found.insert(record.join(QChar(0x1F)));
    EXPECT_EQ(found.size(), 2000) << "no row twice";
    EXPECT_TRUE(found == expected);
    // Reports only the first unexpected row, with '|' in place of the separator so it is readable.
    for (const QString &row : std::as_const(found)) {
        if (!expected.contains(row)) {
            ADD_FAILURE() << "unexpected row " << qPrintable(QString(row).replace(QChar(0x1F), u'|'));
            break;
        }
    }

    const CommandResult listed = runOrbelle(home.path(), {QStringLiteral("list"), QStringLiteral("Shop")});
    ASSERT_EQ(listed.exitCode, 0) << qPrintable(listed.err);
    // Compared byte for byte, so quoting and line endings must match as well.
    EXPECT_TRUE(listed.out.toUtf8() == exportedBytes) << "orbelle list prints what was exported";
}

TEST_F(AccessImportTest, TablesAreChosenByNameAndBadFilesAreRefused)
{
    // "Archive" comes first and its columns match no field of the list, which is why an import
    // without --table fails below.
    const jetfixture::Table archive{QStringLiteral("Archive"),
                                    {{QStringLiteral("Mail"), QStringLiteral("text")}, {QStringLiteral("Who"), QStringLiteral("text")}},
                                    {{QStringLiteral("old@shop.example"), QString::fromUtf8("Åsa")}}};
    const jetfixture::Table current{QStringLiteral("People"),
                                    {{QStringLiteral("EmailAddress"), QStringLiteral("text")}},
                                    {{QStringLiteral("a@shop.example")}, {QStringLiteral("b@shop.example")}}};
    // Not named .mdb: the file's first bytes make it an Access file.
    const QString file = writeJet(QStringLiteral("export.dat"), {archive, current});
    newCampaign();

    // The lower-case "people" is expected to find the table "People", so table names are expected
    // to match regardless of case.
    CommandResult result = import({file, QStringLiteral("--table"), QStringLiteral("people")});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    EXPECT_TRUE(result.out.endsWith(QStringLiteral("Read 2 rows: 2 added, 0 refused.\n"))) << qPrintable(result.out);

    // The first table unless one is named; its columns sent where --map says.
    result = import({file});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, QStringLiteral("orbelle: No column of the file matches a field of the list.\n"));
    // "mail" is expected to match the column "Mail", the same case-blind way as table names.
    result = import({file, QStringLiteral("--map"), QStringLiteral("mail=EmailAddress"), QStringLiteral("--map"), QStringLiteral("Who=FirstName")});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.err);
    EXPECT_EQ(result.out, QStringLiteral("Column \"Mail\" goes into field \"EmailAddress\".\n"
                                         "Column \"Who\" goes into field \"FirstName\".\n"
                                         "Read 1 rows: 1 added, 0 refused.\n"));

    struct Case { QStringList arguments; QString err; };
    const QString cut = home.file(QStringLiteral("cut.mdb"));
    {
        QFile whole(file);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile part(cut);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        // Only the first 4096 bytes are copied; closing the block closes both files, so the cut
        // file is complete on disk before it is imported.
        part.write(whole.read(4096));
    }
    const Case cases[] = {
        {{file, QStringLiteral("--table"), QStringLiteral("Nope")},
         QStringLiteral("orbelle: %1 has no table \"Nope\"; its tables are: Archive, People.\n").arg(file)},
        {{file, QStringLiteral("--table"), QStringLiteral("People"), QStringLiteral("--map"), QStringLiteral("Phone=EmailAddress")},
         QStringLiteral("orbelle: The file has no column named \"Phone\".\n")},
        {{cut}, QStringLiteral("orbelle: Unrecognized database format '%1'.\n").arg(cut)},
        {{home.file(QStringLiteral("plain.csv")), QStringLiteral("--table"), QStringLiteral("People")}, QString()},
    };
    // Only the path is needed when the cases are built; the file itself has to exist before the
    // loop runs.
    QFile csv(home.file(QStringLiteral("plain.csv")));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("EmailAddress\r\nc@shop.example\r\n");
    csv.close();
    for (const Case &c : cases) {
        result = import(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << qPrintable(c.arguments.join(u' '));
        if (!c.err.isEmpty()) {
            EXPECT_TRUE(result.err.endsWith(c.err)) << qPrintable(result.err);
        } else {
            EXPECT_TRUE(result.err.contains(QStringLiteral("--table is for Access files"))) << qPrintable(result.err);
        }
    }

    const CommandResult listed = runOrbelle(home.path(), {QStringLiteral("list"), QStringLiteral("Shop")});
    ASSERT_EQ(listed.exitCode, 0) << qPrintable(listed.err);
    // Three addresses: two from "People" and one from "Archive" through --map. None of the refused
    // imports is expected to have added anything.
    EXPECT_EQ(listed.out.count(QStringLiteral("@shop.example")), 3) << qPrintable(listed.out);
}

// A header matches the list's fields the same way whether it heads a text file or an
// Access table: the same columns go into the same fields, and the same mistakes fail.
TEST_F(AccessImportTest, TheSameHeaderMatchesAlikeInTextAndAccessFiles)
{
    newCampaign();
    struct Case {
        const char *what;
        QStringList header;
        QStringList maps;
        int exitCode;
    };
    const Case cases[] = {
        {"names case- and space-blind, the address by its email guess", {"Home E-Mail", "first name", "Shoe Size"}, {}, 0},
        {"mappings outrank names", {"Mail", "Who", "FirstName"}, {"mail=EmailAddress", "Who=FirstName"}, 0},
        {"two columns of one field", {"EmailAddress", "Email Address"}, {}, 1},
        {"a column mapped twice", {"Mail", "Who"}, {"Who=FirstName", "who=LastName"}, 1},
        {"a mapping to a missing column", {"Mail"}, {"Phone=EmailAddress"}, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        ++n;
        QList<jetfixture::Column> columns;
        QVariantList values;
        QByteArray csv = c.header.join(QLatin1Char(',')).toUtf8() + "\r\n";
        for (qsizetype i = 0; i < c.header.size(); ++i) {
            columns << jetfixture::Column{c.header[i], QStringLiteral("text")};
            const QString value = QStringLiteral("v%1-%2@shop.example").arg(n).arg(i);
            values << value;
            csv += (i ? "," : "") + value.toUtf8();
        }
        csv += "\r\n";
        const QString textFile = home.file(QStringLiteral("same%1.csv").arg(n));
        QFile text(textFile);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(csv);
        text.close();
        // The Access file holds a "People" table with the same columns and the single row of the
        // same values.
        const QString accessFile = writeJet(QStringLiteral("same%1.mdb").arg(n), {{QStringLiteral("People"), columns, {values}}});
        QStringList maps;
        for (const QString &map : c.maps)
            maps << QStringLiteral("--map") << map;
        const CommandResult fromText = import(QStringList{textFile} + maps);
        const CommandResult fromAccess = import(QStringList{accessFile} + maps);
        EXPECT_EQ(fromText.exitCode, c.exitCode) << c.what << qPrintable(fromText.err);
        EXPECT_EQ(fromAccess.exitCode, c.exitCode) << c.what << qPrintable(fromAccess.err);
        // Compared as std::string so that a mismatch prints both texts.
        EXPECT_EQ(fromAccess.out.toStdString(), fromText.out.toStdString()) << c.what;
        EXPECT_EQ(fromAccess.err.toStdString(), fromText.err.toStdString()) << c.what;
    }
}

TEST_F(AccessImportTest, AnAccessFileAsAListUsesTheNegativeList)
{
    const QString file = writeJet(QStringLiteral("people.mdb"), {{QStringLiteral("People"), {{QStringLiteral("Email"), QStringLiteral("text")}}, {}}});
    FollowUpList access;
    access.DatabaseFile = file;
    access.DatabaseTable = QStringLiteral("People");
    access.FollowUpAddress = QStringLiteral("Email");
    // The list's file is an Access file, so the options are expected to force the negative list
    // even after it is switched off and accepted.
    AddressListOptions options(access);
    EXPECT_TRUE(options.NegativeListForced());
    options.UseNegativeList = false;
    ASSERT_TRUE(options.Accept(access));
    EXPECT_TRUE(access.UseNegativeList);

    // Our own list file of the same name is SQLite and can be written.
    FollowUpList own = access;
    own.DatabaseFile = home.file(QStringLiteral("own.mdb"));
    QFile sqlite(own.DatabaseFile);
    ASSERT_TRUE(sqlite.open(QIODevice::WriteOnly));
    // The length 16 keeps the trailing NUL of the SQLite header, which the literal alone would
    // drop.
    sqlite.write(QByteArray("SQLite format 3\0", 16));
    sqlite.close();
    EXPECT_FALSE(AddressListOptions(own).NegativeListForced());
}

} // namespace
