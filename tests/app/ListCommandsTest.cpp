/*
 * Drives the list commands of the built program end to end against a temporary data folder:
 * campaign new, import, cleanup, export and list. The large test builds a semicolon CSV and,
 * alongside it, the set of rows expected to survive, then checks each command's counts and
 * compares the exported CSV, the list output and a dBase export read back through KSTDataSource
 * against that set. The second test checks that failing command lines exit with 1 or 2 and leave
 * the list empty, then that --map and --replace-apostrophes shape what import stores.
 */
#include "OrbelleProgram.h"
#include "core/CsvFormat.h"

#include "TempHome.h"
#include "lists/KSTDataSource.h"
#include "lists/ListExport.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

namespace {

class ListCommandsTest : public DataFolderTest {};

// A shop's customers from a spreadsheet: 10,000 rows, some entered twice with the
// address in other letters, some with no valid address, names from many countries.
TEST_F(ListCommandsTest, NewCampaignImportCleanUpAndExport)
{
    // Eight first names, cycled by i % 8, carry the delimiter, quotes, a line break, non-Latin
    // letters, an emoji and blanks at both ends, so the CSV writer must quote each of them and the
    // reader must undo it.
    const QStringList firstNames = {QStringLiteral("O'Brien"),   QString::fromUtf8("Zoë; Ann"), QString::fromUtf8("Пётр"),
                                    QString::fromUtf8("😀 Joy"), QString::fromUtf8("€uro \"Bob\""), QStringLiteral("Line\nTwo"),
                                    QString::fromUtf8("李雷"),    QStringLiteral(" Pad ")};
    QByteArray file = CsvRecord({QStringLiteral("Email"), QStringLiteral("First Name"), QStringLiteral("Last Name")},
                                QLatin1Char(';'));
    // Each kept row is held as its five list values joined with U+001F, a character none of the
    // values contains, so whole rows compare as single strings; the two empty strings stand for
    // NextMailingDate and FollowUpStatus, which import leaves empty.
    QSet<QString> expected;
    for (int i = 0; i < 10000; ++i) {
        QString address = QStringLiteral("cust%1@shop.example").arg(i);
        bool kept = true;
        // Every 20th row from i = 7 repeats row i - 7 in other letter case, 500 rows in all; only
        // the earlier copy is in expected, so cleanup must keep the first one entered.
        if (i % 20 == 7) {
            address = QStringLiteral("CUST%1@Shop.Example").arg(i - 7);  // the same customer again
            kept = false;
        } else if (i % 50 == 13) {
            address = QStringLiteral("cust%1.shop.example").arg(i);
            kept = false;
        }
        const QStringList row = {address, firstNames[i % firstNames.size()], QStringLiteral("N%1").arg(i)};
        file += CsvRecord(row, QLatin1Char(';'));
        if (kept)
            expected.insert(QStringList(row + QStringList{QString(), QString()}).join(QChar(0x1F)));
    }
    // Only two fields against the header's three, so import refuses this one row.
    file += "short@shop.example;Al\r\n";
    const QString csvPath = home.file(QStringLiteral("customers.csv"));
    {
        QFile out(csvPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file);
    }

    const CommandResult created = runOrbelle(home.path(), {QStringLiteral("campaign"), QStringLiteral("new"), QStringLiteral("Shop")});
    ASSERT_EQ(created.exitCode, 0) << qPrintable(created.err);

    const CommandResult imported = runOrbelle(home.path(), {QStringLiteral("import"), QStringLiteral("Shop"), csvPath});
    ASSERT_EQ(imported.exitCode, 0) << qPrintable(imported.err);
    // Lines, not records: the 1,250 names with a line break in them take two each.
    EXPECT_TRUE(imported.out.contains(QStringLiteral("Line 11252 refused: it has 2 fields where the first line has 3.\n")))
        << qPrintable(imported.out);
    // 10001 rows are the 10,000 from the loop plus the short one; duplicates and bad addresses are
    // still added here and only removed by cleanup.
    EXPECT_TRUE(imported.out.endsWith(QStringLiteral("Read 10001 rows: 10000 added, 1 refused.\n"))) << qPrintable(imported.out);

    // --duplicates names the field whose values are compared; 500 duplicates means the comparison
    // ignores letter case, and 200 invalid records are the addresses without @.
    const CommandResult cleaned = runOrbelle(home.path(), {QStringLiteral("cleanup"), QStringLiteral("Shop"), QStringLiteral("--duplicates"),
                                              QStringLiteral("EmailAddress"), QStringLiteral("--invalid")});
    ASSERT_EQ(cleaned.exitCode, 0) << qPrintable(cleaned.err);
    EXPECT_EQ(cleaned.out, QStringLiteral("Orbelle has deleted 500 duplicate records and 200 invalid records and 0 negative entries.\n"));

    const QString exportPath = home.file(QStringLiteral("out.csv"));
    const CommandResult exported = runOrbelle(home.path(), {QStringLiteral("export"), QStringLiteral("Shop"), exportPath});
    ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);
    // 9300 = 10,000 - 500 - 200, the size of expected.
    EXPECT_EQ(exported.out, QStringLiteral("Exported 9300 rows to %1.\n").arg(exportPath));
    QFile written(exportPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray exportedBytes = written.readAll();

    const QList<QStringList> records = readCsv(exportedBytes);
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.first(), (QStringList{QStringLiteral("EmailAddress"), QStringLiteral("FirstName"), QStringLiteral("LastName"),
                                            QStringLiteral("NextMailingDate"), QStringLiteral("FollowUpStatus")}));
    QSet<QString> found;
    for (qsizetype i = 1; i < records.size(); ++i)
        found.insert(records[i].join(QChar(0x1F)));
    // records.size() - 1 skips the header; matching both it and found.size() to expected fails if
    // a row was exported twice, since the set would fold the repeat away.
    EXPECT_EQ(records.size() - 1, expected.size());
    EXPECT_EQ(found.size(), expected.size()) << "no row twice";
    EXPECT_TRUE(found == expected);
    // Names the first unexpected row, as the set comparison alone prints nothing useful; rows
    // missing from the export show only through the counts.
    for (const QString &row : found) {
        if (!expected.contains(row)) {
            ADD_FAILURE() << "unexpected row " << qPrintable(row);
            break;
        }
    }

    const CommandResult listed = runOrbelle(home.path(), {QStringLiteral("list"), QStringLiteral("Shop")});
    ASSERT_EQ(listed.exitCode, 0) << qPrintable(listed.err);
    // Compared as UTF-8 bytes, so quoting and line endings in the list output must match the file
    // exactly.
    EXPECT_TRUE(listed.out.toUtf8() == exportedBytes) << "orbelle list prints what was exported";

    // The same rows as a dBase table: the names too long for its columns are told, and the
    // table opens as a list holding what the CSV holds.
    const QString dbasePath = home.file(QStringLiteral("out.dbf"));
    const CommandResult dbase = runOrbelle(home.path(), {QStringLiteral("export"), QStringLiteral("Shop"), dbasePath});
    ASSERT_EQ(dbase.exitCode, 0) << qPrintable(dbase.err);
    EXPECT_EQ(dbase.out, QStringLiteral("Exported 9300 rows to %1.\n").arg(dbasePath));
    // Column names are cut to ten characters here: EmailAddress, 12 letters, becomes EmailAddre,
    // while FirstName, 9, and LastName, 8, fit and get no note.
    for (const char *note : {"orbelle: Field \"EmailAddress\" is column \"EmailAddre\" in the dBase table.\n",
                             "orbelle: Field \"NextMailingDate\" is column \"NextMailin\" in the dBase table.\n",
                             "orbelle: Field \"FollowUpStatus\" is column \"FollowUpSt\" in the dBase table.\n"})
        EXPECT_TRUE(dbase.err.contains(QString::fromUtf8(note))) << note << qPrintable(dbase.err);
    // Reads the exported file back through the list data source as a dBASE IV table named after
    // the file without its extension.
    KSTDataSource table;
    table.Location = dbasePath;
    table.Table = QStringLiteral("out");
    table.DatabaseType = QStringLiteral("dBASE IV");
    ASSERT_TRUE(table.OpenDtb(QString()));
    QBuffer fromTable;
    fromTable.open(QIODevice::WriteOnly);
    // WriteListCsv returns how many rows it wrote, 9300 here; the first record it writes is the
    // header, which removeFirst drops below.
    EXPECT_EQ(WriteListCsv(table, fromTable), 9300);
    table.CloseDatabase();
    QList<QStringList> tableRecords = readCsv(fromTable.data());
    ASSERT_FALSE(tableRecords.isEmpty());
    tableRecords.removeFirst();
    QSet<QString> inTable;
    for (const QStringList &record : std::as_const(tableRecords))
        inTable.insert(record.join(QChar(0x1F)));
    // The format pads its fields with blanks, so blanks at a value's end do not come back.
    QSet<QString> expectedInTable;
    // Trims only trailing blanks, so " Pad " is expected back as " Pad" with its leading blank
    // kept.
    for (const QString &row : std::as_const(expected)) {
        QStringList values = row.split(QChar(0x1F));
        for (QString &value : values) {
            while (value.endsWith(u' '))
                value.chop(1);
        }
        expectedInTable.insert(values.join(QChar(0x1F)));
    }
    EXPECT_TRUE(inTable == expectedInTable);
    for (const QString &row : std::as_const(inTable)) {
        if (!expectedInTable.contains(row)) {
            // U+001F is replaced by | so the printed row shows where each value ends.
            ADD_FAILURE() << "unexpected row in the dBase table " << qPrintable(QString(row).replace(QChar(0x1F), u'|'));
            break;
        }
    }
}

TEST_F(ListCommandsTest, FailuresExitWithTheirStatusAndChangeNothing)
{
    // Creates the campaign the cases act on; the first case then tries to create it again.
    ASSERT_EQ(runOrbelle(home.path(), {QStringLiteral("campaign"), QStringLiteral("new"), QStringLiteral("Shop")}).exitCode, 0);
    const QString csvPath = home.file(QStringLiteral("c.csv"));
    {
        QFile out(csvPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Comma-delimited with CRLF endings; the Name column matches no list field, which the
        // --map cases rely on.
        out.write("Email,Name\r\na@x.org,Ann\r\n");
    }
    // Exit 2 marks a malformed command line, such as --map without = or a two-character delimiter;
    // exit 1 marks a well-formed command that fails, such as a missing campaign, file, field or
    // folder.
    const struct {
        QStringList arguments;
        int exitCode;
        const char *error;
    } cases[] = {
        {{QStringLiteral("campaign"), QStringLiteral("new"), QStringLiteral("Shop")}, 1, "already exists"},
        {{QStringLiteral("import"), QStringLiteral("Nowhere"), csvPath}, 1, "There is no campaign named \"Nowhere\"."},
        {{QStringLiteral("import"), QStringLiteral("Shop"), home.file(QStringLiteral("missing.csv"))}, 1, "Cannot read"},
        {{QStringLiteral("import"), QStringLiteral("Shop"), csvPath, QStringLiteral("--map"), QStringLiteral("Mail")}, 2,
         "--map takes FILECOLUMN=LISTFIELD"},
        {{QStringLiteral("import"), QStringLiteral("Shop"), csvPath, QStringLiteral("--map"), QStringLiteral("Name=Mobile")}, 1,
         "The list has no field named \"Mobile\"."},
        {{QStringLiteral("import"), QStringLiteral("Shop"), csvPath, QStringLiteral("--delimiter"), QStringLiteral(";;")}, 2,
         "--delimiter takes one character"},
        {{QStringLiteral("cleanup"), QStringLiteral("Shop")}, 1, "Choose at least one of"},
        {{QStringLiteral("cleanup"), QStringLiteral("Shop"), QStringLiteral("--duplicates"), QStringLiteral("Phone")}, 1,
         "The address list has no field named \"Phone\"."},
        {{QStringLiteral("export"), QStringLiteral("Shop"), home.file(QStringLiteral("no/such/folder/out.csv"))}, 1, "Cannot write"},
        {{QStringLiteral("export"), QStringLiteral("Shop"), home.file(QStringLiteral("out.xlsx"))}, 1,
         "a list is exported as CSV (.csv or .txt) or as a dBase table (.dbf)."},
        {{QStringLiteral("export"), QStringLiteral("Shop"), home.file(QStringLiteral("no/such/folder/out.dbf"))}, 1, "Cannot write"},
    };
    for (const auto &c : cases) {
        const CommandResult run = runOrbelle(home.path(), c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << qPrintable(c.arguments.join(u' '));
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.error))) << qPrintable(c.arguments.join(u' ')) << ": " << qPrintable(run.err);
    }
    // Only the header line comes back, so none of the failing runs, the refused imports included,
    // stored a row.
    const CommandResult listed = runOrbelle(home.path(), {QStringLiteral("list"), QStringLiteral("Shop")});
    EXPECT_EQ(listed.out, QStringLiteral("EmailAddress,FirstName,LastName,NextMailingDate,FollowUpStatus\r\n"));

    // With --map the columns go where the user says, apostrophes and all.
    const CommandResult mapped = runOrbelle(home.path(), {QStringLiteral("import"), QStringLiteral("Shop"), csvPath, QStringLiteral("--map"),
                                             QStringLiteral("Name=LastName")});
    ASSERT_EQ(mapped.exitCode, 0) << qPrintable(mapped.err);
    EXPECT_EQ(runOrbelle(home.path(), {QStringLiteral("list"), QStringLiteral("Shop")}).out,
              QStringLiteral("EmailAddress,FirstName,LastName,NextMailingDate,FollowUpStatus\r\na@x.org,,Ann,,\r\n"));

    // Apostrophes become grave accents only when asked.
    const QString quoted = home.file(QStringLiteral("quoted.csv"));
    {
        QFile file(quoted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // LF endings and headers that already are list field names, so no --map is needed.
        file.write("EmailAddress,LastName\nb@x.org,O'Brien\n");
    }
    ASSERT_EQ(runOrbelle(home.path(), {QStringLiteral("import"), QStringLiteral("Shop"), quoted, QStringLiteral("--replace-apostrophes")})
                  .exitCode,
              0);
    EXPECT_TRUE(runOrbelle(home.path(), {QStringLiteral("list"), QStringLiteral("Shop")}).out.endsWith(QStringLiteral("b@x.org,,O`Brien,,\r\n")));
}

} // namespace
