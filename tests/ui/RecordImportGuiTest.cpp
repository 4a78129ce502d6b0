/*
 * Walks contact-list imports and list maintenance through their dialogs, inside the DataFolderTest
 * fixture whose home gives the paths that files are written to. Modal dialogs opened inside a call
 * are driven by callbacks registered with whenModalShows, which receive the dialog and click its
 * buttons by object name; prompts are answered and recorded through ScriptedPrompts. Tests that
 * need a campaign create one with newCampaign, and rowsOf reads the campaign's list back as text
 * so whole tables can be compared at once. The other tests build the text-import pages, the field
 * editor and the clean-up wizard directly and call their methods.
 */
#include "GuiTestSupport.h"
#include "RawSql.h"
#include "ScriptedPrompts.h"
#include "TempHome.h"

#include "config/FollowUpList.h"
#include "lists/KSTDataSource.h"
#include "lists/SuppressionLists.h"
#include "tabledb/Recordset.h"
#include "tabledb/TableDatabase.h"
#include "tabledb/SchemaIni.h"
#include "ui/CampaignManager.h"
#include "ui/DlgCleanUpDatasource.h"
#include "ui/DlgImportTextDatabase.h"
#include "ui/DlgManageFields.h"
#include "ui/DlgMatchFields.h"
#include "ui/ListScreenshots.h"
#include "ui/RecordImport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>

namespace {

// Answers every question CreateCampaign asks without any UI: a new list, the offered fields plus
// City, no existing data to reuse, and confirmation. Fields take the same name±type form that
// GetFieldDefinitions returns.
class NewListCreation : public CampaignCreationView
{
public:
    ContactSource ChooseContactSource(const QString &) override { return ContactSource::NewList; }
    std::optional<QStringList> EditFields(const QStringList &offered) override
    {
        return offered + QStringList{QStringLiteral("City\u00b1Text")};
    }
    bool ChooseExistingData(FollowUpList &) override { return false; }
    bool ConfirmCreation(const FollowUpList &) override { return true; }
};

// An ASSERT inside a void helper returns only from the helper, so a failed open records a fatal
// failure but the calling test keeps running.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Returns empty bytes when the file cannot be opened, so a missing schema.ini compares as empty
// instead of failing here.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks the button up by object name, not by caption, and returns null if there is no such child.
QPushButton *buttonNamed(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QString::fromLatin1(name));
}

class RecordImportGuiTest : public DataFolderTest
{
protected:
    // The campaign's name is queued first because CreateCampaign is expected to ask for it as the
    // next input prompt.
    std::shared_ptr<FollowUpList> newCampaign(const QString &name)
    {
        NewListCreation view;
        prompts.queueInput(name);
        return CreateCampaign(campaigns, view);
    }

    // "EmailAddress|FirstName|LastName|City" of every row, in order, one a line.
    static std::string rowsOf(const FollowUpList &campaign)
    {
        KSTDataSource list;
        list.Location = campaign.DatabaseFile;
        list.Table = campaign.DatabaseTable;
        list.DatabaseType = campaign.DatabaseType;
        EXPECT_TRUE(list.OpenDtb(QString()));
        QStringList rows;
        for (list.MoveFirst(); !list.Eof(); list.MoveNext()) {
            QStringList values;
            for (const char *field : {"EmailAddress", "FirstName", "LastName", "City"})
                values << list.Fields().item(QString::fromLatin1(field))->Text();
            rows << values.join(QLatin1Char('|'));
        }
        list.CloseDatabase();
        // Returned as std::string so that it can be compared with the std::string literals the
        // tests expect.
        return rows.join(QLatin1Char('\n')).toStdString();
    }

    ScriptedPrompts prompts;
    CampaignCollection campaigns;
};

// A semicolon file with international values goes through the text pages and the
// matching dialog into a new campaign's list.
TEST_F(RecordImportGuiTest, CsvFileThroughTheDialogsIntoANewCampaignsList)
{
    const auto campaign = newCampaign(QStringLiteral("Shop"));
    ASSERT_TRUE(campaign);
    const QString csv = home.file(QStringLiteral("customers.csv"));
    // The captions differ from the list's field names in case and spelling, and every line ends in
    // CR LF.
    writeFile(csv, QByteArray("\xEF\xBB\xBF"
                              "EMail;FIRSTNAME;Last_Name;Town\r\n"
                              "zoe@x.org;Zo\xC3\xAB;M\xC3\xBCller;Z\xC3\xBCrich \xE2\x82\xAC\r\n"
                              "ivan@x.ru;\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD;Petrov \xF0\x9F\x98\x80;Moskva\r\n"
                              "pat@x.ie;Pat;O'Brien;Cork\r\n"));

    QStringList presets;
    // Fires when the text-import pages open inside ImportFileIntoCampaign. It registers the
    // matching callback itself, so that dialog is handled only after both text pages have been
    // passed.
    whenModalShows(QStringLiteral("DlgImportTextDatabase"), [&](QWidget *modal) {
        auto *pages = static_cast<DlgImportTextDatabase *>(modal);
        pages->ChooseDelimiter(QStringLiteral("Semicolon"));
        pages->SetFirstRowFieldNames(true);
        buttonNamed(modal, "next1")->click();
        buttonNamed(modal, "next2")->click();
        whenModalShows(QStringLiteral("DlgMatchFields"), [&](QWidget *matching) {
            auto *dialog = static_cast<DlgMatchFields *>(matching);
            // Records, for each list field, the import column preset before any change: only
            // EmailAddress and FirstName get one, and FIRSTNAME matching FirstName shows that case
            // is ignored.
            for (int row = 0; row < dialog->grid()->rowCount(); ++row)
                presets << dialog->grid()->item(row, 1)->text() + QStringLiteral("<-") + dialog->importCell(row)->currentText();
            // Neither has a name that matches: the user picks them.
            dialog->importCell(2)->setCurrentText(QStringLiteral("Last_Name"));
            dialog->importCell(3)->setCurrentText(QStringLiteral("Town"));
            buttonNamed(matching, "next")->click();
        });
    });
    // A null third argument; the import reports its count through a prompt, which is checked at
    // the end.
    EXPECT_TRUE(ImportFileIntoCampaign(*campaign, csv, nullptr));

    EXPECT_EQ(presets.join(QLatin1Char(',')).toStdString(),
              "EmailAddress<-EMail,FirstName<-FIRSTNAME,LastName<-,City<-,NextMailingDate<-,FollowUpStatus<-");
    // The import leaves a schema.ini section named after the file in upper case, holding the
    // detected character set and the chosen delimiter.
    EXPECT_TRUE(readFile(home.file(QStringLiteral("schema.ini"))).contains("[CUSTOMERS.CSV]\r\nCharacterSet=65001\r\nFormat=Delimited(;)"));
    EXPECT_EQ(rowsOf(*campaign), std::string(
              "zoe@x.org|Zo\u00eb|M\u00fcller|Z\u00fcrich \u20ac\n"
                                                "ivan@x.ru|\u0418\u0432\u0430\u043d|Petrov \U0001F600|Moskva\n"
                                                "pat@x.ie|Pat|O'Brien|Cork"));
    ASSERT_FALSE(prompts.texts().isEmpty());
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Orbelle has imported 3 records."));
}

TEST_F(RecordImportGuiTest, TextPagesDescribeTheFileOrAskForNames)
{
    // Each case writes list.csv, sets the delimiter and the header flag on the first page, steps
    // through both pages and compares the whole schema.ini section.
    struct Case {
        const char *what;
        QByteArray content;
        const char *delimiter;
        bool header;
        QByteArray section;
        const char *message;  // shown on the first page's Next, or empty
    };
    // When there is no header, or the header is refused, the section lists the columns as Field1
    // and Field2 of type Text in place of ColNameHeader.
    const Case cases[] = {
        {"comma with a header", "Email,Name\r\na@x.org,Ann\r\n", "Comma", true,
         "[LIST.CSV]\r\nCharacterSet=ANSI\r\nFormat=CSVDelimited\r\nColNameHeader=True\r\nMaxScanRows=0\r\n", ""},
        {"tab without a header, bare LF lines", "a@x.org\tAnn\nb@x.org\tBob\n", "Tab", false,
         "[LIST.CSV]\r\nCharacterSet=ANSI\r\nFormat=TabDelimited\r\nCol1=\"Field1\" Text\r\nCol2=\"Field2\" Text\r\n", ""},
        {"a caption with a space", "E Mail,Name\r\na@x.org,Ann\r\n", "Comma", true,
         "[LIST.CSV]\r\nCharacterSet=ANSI\r\nFormat=CSVDelimited\r\nCol1=\"Field1\" Text\r\nCol2=\"Field2\" Text\r\n",
         "You have selected that the first line of your sheet contains the field names, however, some of these items "
         "contain invalid characters. Please enter field names manually."},
        // Quoted captions are names like any other once their quotes are gone.
        {"quoted captions", "\"Email\";\"Name\"\r\n\"a@x.org\";\"Ann; Bo\"\r\n", "Semicolon", true,
         "[LIST.CSV]\r\nCharacterSet=ANSI\r\nFormat=Delimited(;)\r\nColNameHeader=True\r\nMaxScanRows=0\r\n", ""},
        {"UTF-8 without a byte-order mark", "Email,Name\r\na@x.org,Zo\xC3\xAB\r\n", "Comma", true,
         "[LIST.CSV]\r\nCharacterSet=65001\r\nFormat=CSVDelimited\r\nColNameHeader=True\r\nMaxScanRows=0\r\n", ""},
    };
    for (const Case &c : cases) {
        // Removed first, so the section read back comes from this case alone.
        QFile::remove(home.file(QStringLiteral("schema.ini")));
        const QString file = home.file(QStringLiteral("list.csv"));
        writeFile(file, c.content);
        DlgImportTextDatabase pages(file);
        pages.ChooseDelimiter(QString::fromLatin1(c.delimiter));
        pages.SetFirstRowFieldNames(c.header);
        // With a header the sample shows one data row; without one it shows both lines.
        EXPECT_EQ(pages.sampleGrid()->rowCount(), c.header ? 1 : 2) << c.what;
        EXPECT_EQ(pages.sampleGrid()->columnCount(), 2) << c.what;
        // Only prompts shown during this Next count, so earlier ones are cut off with mid. An
        // empty message means no prompt at all, since joining no texts gives an empty string.
        const qsizetype shown = prompts.texts().size();
        pages.Next();
        EXPECT_EQ(pages.currentPage(), 1) << c.what;
        EXPECT_EQ(prompts.texts().mid(shown).join(QString()), QString::fromLatin1(c.message)) << c.what;
        pages.Next();
        EXPECT_EQ(pages.result(), QDialog::Accepted) << c.what;
        EXPECT_EQ(readFile(home.file(QStringLiteral("schema.ini"))), c.section) << c.what;
        EXPECT_TRUE(CheckSchemeIni(file)) << c.what;
    }

    // Names typed on the second page lose what a field name may not hold.
    const QString file = home.file(QStringLiteral("other.txt"));
    writeFile(file, "a@x.org;Ann\r\n");
    DlgImportTextDatabase pages(file);
    // Other: with no delimiter character is refused with a prompt; the test then supplies ';' and
    // calls Next again.
    pages.ChooseDelimiter(QStringLiteral("Other:"));
    const qsizetype shown = prompts.texts().size();
    pages.Next();
    EXPECT_EQ(prompts.texts().mid(shown), QStringList{QStringLiteral("Please specify the delimiter in you database file.")});
    pages.ChooseDelimiter(QStringLiteral("Other:"), QStringLiteral(";"));
    pages.Next();
    pages.SelectColumn(1);
    // Read back, 'First Name' becomes FirstName, a prompt names the space, and the change to Memo
    // is kept.
    pages.SetColumnName(QStringLiteral("First Name"));
    pages.SetColumnType(QStringLiteral("Memo"));
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("The field name may not contain the character ' '."));
    pages.Next();
    EXPECT_TRUE(readFile(home.file(QStringLiteral("schema.ini")))
                    .contains("[OTHER.TXT]\r\nCharacterSet=ANSI\r\nFormat=Delimited(;)\r\nCol1=\"Field1\" Text\r\nCol2=\"FirstName\" Memo\r\n"));

    // The character set starts as the bytes suggest; the user's choice is what the sample
    // shows and what the section names.
    const QString names = home.file(QStringLiteral("names.csv"));
    writeFile(names, "Name\r\nZo\xC3\xAB\r\n");
    DlgImportTextDatabase chosen(names);
    EXPECT_EQ(chosen.CharacterSet(), SchemaIniSection::CharacterSet::Utf8);
    chosen.SetFirstRowFieldNames(true);
    ASSERT_TRUE(chosen.sampleGrid()->item(0, 0));
    EXPECT_EQ(chosen.sampleGrid()->item(0, 0)->text(), QStringLiteral("Zo\u00eb"));
    chosen.ChooseCharacterSet(SchemaIniSection::CharacterSet::Ansi);
    // Choosing ANSI decodes the same file again, so each of the letter's two bytes shows as a
    // character of its own.
    EXPECT_EQ(chosen.sampleGrid()->item(0, 0)->text(), QStringLiteral("Zo\u00c3\u00ab"));
    chosen.Next();
    chosen.Next();
    EXPECT_TRUE(readFile(home.file(QStringLiteral("schema.ini"))).contains("[NAMES.CSV]\r\nCharacterSet=ANSI\r\n"));
}

TEST_F(RecordImportGuiTest, FieldEditorRefusesWhatCannotBeStoredAndKeepsTheAddressRow)
{
    DlgManageFields editor;
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Orbelle - Address Lists Fields"));
    editor.SetFields(DefaultListFields());
    // Row 0 is the address row: its name cell is not editable, and DeleteField on it leaves all
    // three rows.
    EXPECT_FALSE(editor.grid()->item(0, 0)->flags() & Qt::ItemIsEditable);
    editor.grid()->setCurrentCell(0, 0);
    editor.DeleteField();
    EXPECT_EQ(editor.grid()->rowCount(), 3);

    struct Case {
        const char *typed;
        bool kept;
    };
    // Each name is tried on row 2 in turn. An accepted name replaces the one before, so a refused
    // name leaves 'Last Name', the last one accepted before the refusals.
    const Case cases[] = {
        {"Zip-Code.2_b", true},
        {"Stra\u00dfe", true},          // names reach the table only quoted: letters of any script
        {"Last Name", true},
        {"Bad\tName", false},
        {"Quote\"d", false},
    };
    for (const Case &c : cases) {
        const qsizetype shown = prompts.texts().size();
        // A refused name returns false and shows exactly one prompt; an accepted name shows none.
        EXPECT_EQ(editor.SetFieldName(2, QString::fromUtf8(c.typed)), c.kept) << c.typed;
        EXPECT_EQ(prompts.texts().size() - shown, c.kept ? 0 : 1) << c.typed;
        if (!c.kept) {
            EXPECT_EQ(prompts.texts().last(), QStringLiteral("The field name contains invalid Characters."));
            EXPECT_EQ(editor.grid()->item(2, 0)->text(), QStringLiteral("Last Name"));
        }
    }
    editor.AddField();
    editor.SetFieldName(3, QStringLiteral("Joined"));
    // The type is chosen through the combo box the editor puts in column 1 of the row.
    qobject_cast<QComboBox *>(editor.grid()->cellWidget(3, 1))->setCurrentText(QStringLiteral("Date"));
    EXPECT_EQ(editor.GetFieldDefinitions(), (QStringList{QStringLiteral("EmailAddress\u00b1Text"), QStringLiteral("FirstName\u00b1Text"),
                                                        QStringLiteral("Last Name\u00b1Text"), QStringLiteral("Joined\u00b1Date")}));
    editor.grid()->setCurrentCell(1, 0);
    // Row 1 is an ordinary field, so unlike row 0 it can be deleted, leaving three definitions.
    editor.DeleteField();
    EXPECT_EQ(editor.GetFieldDefinitions().size(), 3);
}

TEST_F(RecordImportGuiTest, CleanUpWizardRunsThePassesAndReportsThem)
{
    const auto campaign = newCampaign(QStringLiteral("Shop"));
    ASSERT_TRUE(campaign);
    {
        KSTDataSource list;
        list.Location = campaign->DatabaseFile;
        list.Table = campaign->DatabaseTable;
        ASSERT_TRUE(list.OpenDtb(QString()));
        // One address differs from another only in case, two rows have no address, one address is
        // malformed, and one is put on the negative list below. The third value goes into City,
        // and empty values are skipped so those fields stay unset.
        const std::vector<std::array<const char *, 3>> rows = {
            {"ann@x.org", "Ann", "O'Brien"},   {"ANN@x.org", "Ann", "Dup"},      {"", "Empty", "One"},
            {"", "Empty", "Two"},              {"not-an-address", "Bad", "Row"}, {"stop@x.org", "Neg", "Row"},
            {"kim@x.org", "K'im", "D'Arcy's"}, {"lee@x.org", "Lee", "Plain"},
        };
        for (const auto &row : rows) {
            list.AddNew();
            for (int i = 0; i < 3; ++i)
                if (*row[i])
                    list.PushData(QStringList{QStringLiteral("EmailAddress"), QStringLiteral("FirstName"),
                                              QStringLiteral("City")}[i],
                                  QString::fromUtf8(row[i]));
            list.Update();
        }
        list.CloseDatabase();
    }
    // Lists one row's address under this campaign's name, so the negative-list pass has exactly
    // one match.
    ASSERT_TRUE(AddToNegativeList(QStringLiteral("stop@x.org"), QStringLiteral("Shop")));

    DlgCleanUpDatasource wizard;
    wizard.SetFollowUpList(*campaign);
    // Duplicates and invalid entries start ticked, negative list and apostrophes unticked; the
    // test ticks the last two.
    EXPECT_TRUE(wizard.duplicatesOption()->isChecked());
    EXPECT_TRUE(wizard.invalidOption()->isChecked());
    EXPECT_FALSE(wizard.negativeOption()->isChecked());
    EXPECT_FALSE(wizard.apostrophesOption()->isChecked());
    EXPECT_EQ(wizard.fieldList()->count(), campaign->DatabaseTableList.size());
    wizard.TickField(QStringLiteral("EmailAddress"));
    wizard.negativeOption()->setChecked(true);
    wizard.apostrophesOption()->setChecked(true);
    buttonNamed(&wizard, "cleanUp")->click();

    EXPECT_TRUE(wizard.GetResult());
    EXPECT_EQ(wizard.Counts().duplicates, 1);
    EXPECT_EQ(wizard.Counts().invalid, 1);
    EXPECT_EQ(wizard.Counts().negative, 1);
    // Three values held apostrophes, one of them two.
    EXPECT_EQ(wizard.FixedValues(), 3);
    const QStringList shown = prompts.texts().mid(prompts.texts().size() - 2);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Orbelle has deleted 1 duplicate records and 1 invalid records and 1 negative entries."),
                                  QStringLiteral("Orbelle has fixed 3 items.")}));
    // The case-variant duplicate, the malformed address and the negative entry are gone, both
    // address-less rows stay, and every apostrophe is now a backtick.
    EXPECT_EQ(rowsOf(*campaign), std::string(
              "ann@x.org|Ann||O`Brien\n"
                                                "|Empty||One\n"
                                                "|Empty||Two\n"
                                                "kim@x.org|K`im||D`Arcy`s\n"
                                                "lee@x.org|Lee||Plain"));
}

TEST_F(RecordImportGuiTest, DbaseFileIntoACampaignsList)
{
    const auto campaign = newCampaign(QStringLiteral("Shop"));
    ASSERT_TRUE(campaign);
    const QString folder = home.file(QStringLiteral("dbase"));
    {
        TableDatabase db;
        OpenOptions dbase;
        dbase.connect = QStringLiteral("dBASE IV;");
        ASSERT_FALSE(db.Create(folder, dbase));
        TableDef table{QStringLiteral("Leads"), {}, {}};
        table.fields << MakeField(QStringLiteral("Email"), FieldType::Text, 50) << MakeField(QStringLiteral("Town"), FieldType::Text, 60);
        ASSERT_FALSE(db.CreateTable(table));
        Recordset rows;
        ASSERT_FALSE(db.OpenRecordset(QStringLiteral("Leads"), rows));
        for (const auto &[email, town] : {std::pair{"ann@x.org", "K\u00f8benhavn"}, std::pair{"bob@x.org", "O'Fallon"}}) {
            ASSERT_FALSE(rows.AddNew());
            ASSERT_FALSE(rows.SetValue(0, QString::fromUtf8(email)));
            ASSERT_FALSE(rows.SetValue(1, QString::fromUtf8(town)));
            ASSERT_FALSE(rows.Update());
        }
    }
    // Only the matching dialog is handled here; Email is matched to EmailAddress without help,
    // while Town has to be picked for City.
    whenModalShows(QStringLiteral("DlgMatchFields"), [](QWidget *matching) {
        auto *dialog = static_cast<DlgMatchFields *>(matching);
        dialog->importCell(3)->setCurrentText(QStringLiteral("Town"));
        buttonNamed(matching, "next")->click();
    });
    EXPECT_TRUE(ImportFileIntoCampaign(*campaign, QDir(folder).filePath(QStringLiteral("Leads.dbf")), nullptr));
    // FirstName and LastName stay empty because the file has no columns for them.
    EXPECT_EQ(rowsOf(*campaign), "ann@x.org|||K\u00f8benhavn\nbob@x.org|||O'Fallon");
}

} // namespace

namespace {

TEST_F(RecordImportGuiTest, ListToolsArePictured)
{
    const auto campaign = newCampaign(QStringLiteral("Shop"));
    ASSERT_TRUE(campaign);
    // Screenshots go to the folder an environment variable names when it is set, otherwise to a
    // folder under the test's home.
    const QString folder = qEnvironmentVariableIsSet("ORBELLE_LIST_SHOTS") ? qEnvironmentVariable("ORBELLE_LIST_SHOTS")
                                                                          : home.file(QStringLiteral("shots"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QString described;
    QTextStream out(&described);
    // The descriptions are written into a string the test does not inspect; a null parent is
    // passed.
    EXPECT_TRUE(WriteListScreenshots(*campaign, nullptr, folder, out));
    // Each expected picture must be larger than 1000 bytes; a missing file has size 0 and fails
    // too.
    for (const char *name : {"list-text-import-1.png", "list-text-import-2.png", "list-match-fields.png", "list-manage-fields.png",
                             "list-cleanup.png"})
        EXPECT_GT(QFileInfo(QDir(folder).filePath(QString::fromLatin1(name))).size(), 1000) << name;
    // The sample file and its layout are not left behind.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("schema.ini"))));
}

} // namespace
