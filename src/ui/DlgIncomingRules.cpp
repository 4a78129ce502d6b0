/*
 * Edits a campaign's rules for incoming mail: which messages count as subscription or removal
 * requests, the account and folder they arrive in, and, for subscriptions, how a new record is
 * built and how duplicates are handled. The free functions convert between an IncomingRule and the
 * campaign's three "|"-separated text fields. DlgIncomingRules creates the shared widgets; each
 * subclass lays them out with ruleBox and accountRows, loads them from the campaign, and on OK
 * writes back through storeCommon and then its own fields. The campaign is held by reference and
 * is written only in accept, so Cancel leaves it as it was.
 */
#include "ui/DlgIncomingRules.h"

#include "config/EmailAccounts.h"
#include "config/KSTEmailAccount.h"
#include "ui/DlgAnalyzeReceipt.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Splits a stored field on "|" and trims each piece, dropping empty or blank pieces; for example "
// join | sub||" gives ["join", "sub"].
QStringList wordsOf(const QString &stored)
{
    QStringList words;
    for (const QString &word : stored.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        if (!word.trimmed().isEmpty())
            words.append(word.trimmed());
    }
    return words;
}

// Each kept word is followed by "|", so ["join", "a|b"] gives "join|ab|". An empty or all-blank
// list gives an empty string, and RuleOf reads that back as no rule of this kind.
QString storedWords(const QStringList &words)
{
    QString stored;
    for (const QString &word : words) {
        // A "|" inside a word would split it when the rule is read.
        const QString clean = QString(word).remove(QLatin1Char('|')).trimmed();
        if (!clean.isEmpty())
            stored += clean + QLatin1Char('|');
    }
    return stored;
}

// The named delimiter constants come first, then single punctuation characters, then the
// form-entry separator and "^". The boxes built from this list are editable, so these are
// suggestions and any other text can be typed.
QStringList delimiterChoices()
{
    QStringList choices = {kDefaultDelimiter, kEndOfLine, kEmptyLine, kSpaceDelimiter, kTabDelimiter};
    for (const char *c : {"(", ")", "[", "]", ":", ";", ".", ",", "\\", "/", "-", "=", "_", "'", "#", "+", "*", "~", "?"})
        choices.append(QString::fromLatin1(c));
    choices.append(QString(kFormEntrySeparator));
    choices.append(QStringLiteral("^"));
    return choices;
}

// Because the box is editable, setCurrentText shows a value even when it is not among the choices,
// so a stored custom delimiter or field survives a reload.
QComboBox *choiceBox(const QStringList &choices, const QString &value)
{
    auto *box = new QComboBox;
    box->setEditable(true);
    box->addItems(choices);
    box->setCurrentText(value);
    return box;
}

// Reads the combo box text when the cell holds a widget, otherwise the plain item's text, and
// returns an empty string when the cell has neither.
QString cellText(const QTableWidget *grid, int row, int column)
{
    if (const auto *box = qobject_cast<QComboBox *>(grid->cellWidget(row, column)))
        return box->currentText();
    const QTableWidgetItem *item = grid->item(row, column);
    return item ? item->text() : QString();
}

} // namespace

// The three fields are checked in a fixed order: a subject of exactly "*" means all mail, then a
// non-blank subject, then the message text, then the To line. For example, an empty subject with
// text "buy|" and To "list|" yields TextWords ["buy"], and the To line is ignored. When all three
// are blank the result is the default, SubjectWords with no words.
IncomingRule RuleOf(const FollowUpList &campaign, bool removal)
{
    const QString subject = (removal ? campaign.SubjectToUnsubscribe : campaign.SubjectToSubscribe).trimmed();
    const QString text = removal ? campaign.UnsubscribeMessageKeywords : campaign.SubscribeMessageKeywords;
    const QString to = removal ? campaign.UnsubscribeToLine : campaign.SubscribeToLine;
    if (subject == QLatin1String("*"))
        return {RuleKind::AllMail, {}};
    if (!subject.isEmpty())
        return {RuleKind::SubjectWords, wordsOf(subject)};
    if (!text.trimmed().isEmpty())
        return {RuleKind::TextWords, wordsOf(text)};
    if (!to.trimmed().isEmpty())
        return {RuleKind::ToText, wordsOf(to)};
    return {};
}

// All three fields of the chosen direction are cleared first, so only the field for the rule's
// kind holds a value afterwards and RuleOf's order cannot pick up a stale one. AllMail is stored
// as the bare "*" that RuleOf tests for.
void StoreRule(FollowUpList &campaign, bool removal, const IncomingRule &rule)
{
    QString &subject = removal ? campaign.SubjectToUnsubscribe : campaign.SubjectToSubscribe;
    QString &text = removal ? campaign.UnsubscribeMessageKeywords : campaign.SubscribeMessageKeywords;
    QString &to = removal ? campaign.UnsubscribeToLine : campaign.SubscribeToLine;
    subject.clear();
    text.clear();
    to.clear();
    switch (rule.kind) {
    case RuleKind::AllMail: subject = QStringLiteral("*"); break;
    case RuleKind::SubjectWords: subject = storedWords(rule.words); break;
    case RuleKind::TextWords: text = storedWords(rule.words); break;
    case RuleKind::ToText: to = storedWords(rule.words); break;
    }
}

// An id of zero or less is not looked up, so its type is empty and the folder is cleared. The
// folder is kept, trimmed, only for the two store account types tested here. For removals an
// account of kAccountTypeMapi is stored as 0, while subscriptions keep the id whatever its type.
void StoreRuleAccount(FollowUpList &campaign, bool removal, int accountId, const QString &folder)
{
    const auto account = accountId > 0 ? GetAccountById(accountId) : nullptr;
    const QString type = account ? account->AccountType : QString();
    const bool store = type == kAccountTypeOutlook || type == kAccountTypeEudora;
    if (removal) {
        campaign.EmailAccountForRemovals = type == kAccountTypeMapi ? 0 : accountId;
        campaign.EmailFolderForRemovals = store ? folder.trimmed() : QString();
    } else {
        campaign.EmailAccountForSubscriptions = accountId;
        campaign.EmailFolderForSubscriptions = store ? folder.trimmed() : QString();
    }
}

// Modes run from 0 to 3, and anything outside that range becomes 0. Modes 2 and 3 are kept only
// when the form is parsed: (false, 3) gives 0, (true, 3) gives 3, and (true, 5) gives 0.
int AllowedDuplicateMode(bool parseForm, int mode)
{
    if (mode < 0 || mode > 3)
        return 0;
    return !parseForm && mode >= 2 ? 0 : mode;
}

// Item 0 of the account box is "(none)" with data 0, which setAccountId falls back to. Each
// account is listed by name, or by its address when the name is empty, with its ID as data. The
// rule buttons are added to m_ruleGroup later by ruleBox, with ids that match RuleKind.
DlgIncomingRules::DlgIncomingRules(FollowUpList &campaign, bool removal, QWidget *parent)
    : QDialog(parent), m_campaign(campaign), m_removal(removal)
{
    m_account = new QComboBox;
    m_account->setObjectName(QStringLiteral("account"));
    m_account->addItem(QStringLiteral("(none)"), 0);
    for (qsizetype i = 0; i < AllEmailAccounts().Count(); ++i) {
        const auto account = AllEmailAccounts().item(i);
        if (account)
            m_account->addItem(account->AccountName.isEmpty() ? account->EmailAddress : account->AccountName, account->ID);
    }
    m_folder = new QLineEdit(removal ? campaign.EmailFolderForRemovals : campaign.EmailFolderForSubscriptions);
    m_folder->setObjectName(QStringLiteral("folder"));
    m_ruleGroup = new QButtonGroup(this);
    m_words = new QPlainTextEdit;
    m_words->setObjectName(QStringLiteral("words"));
    m_words->setPlaceholderText(QStringLiteral("One word or phrase per line"));
    m_words->setMaximumHeight(70);
}

// With no rule button checked, checkedId is -1 and qMax turns it into AllMail. Words are read only
// for the word kinds, one trimmed line each, with blank lines skipped.
IncomingRule DlgIncomingRules::rule() const
{
    IncomingRule result;
    result.kind = RuleKind(qMax(0, m_ruleGroup->checkedId()));
    if (result.kind != RuleKind::AllMail) {
        for (const QString &line : m_words->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!line.trimmed().isEmpty())
                result.words.append(line.trimmed());
        }
    }
    return result;
}

// A kind with no matching button leaves the check unchanged. The words are set for every kind, and
// rule() ignores them for AllMail.
void DlgIncomingRules::setRule(const IncomingRule &rule)
{
    if (QAbstractButton *button = m_ruleGroup->button(int(rule.kind)))
        button->setChecked(true);
    m_words->setPlainText(rule.words.join(QLatin1Char('\n')));
}

int DlgIncomingRules::accountId() const
{
    return m_account->currentData().toInt();
}

// An id not in the box, such as a deleted account, selects "(none)", so the next store writes
// account 0.
void DlgIncomingRules::setAccountId(int id)
{
    const int index = m_account->findData(id);
    m_account->setCurrentIndex(index < 0 ? 0 : index);
}

QString DlgIncomingRules::folder() const
{
    return m_folder->text();
}

// Both accept overrides call this before writing their own fields.
void DlgIncomingRules::storeCommon()
{
    StoreRule(m_campaign, m_removal, rule());
    StoreRuleAccount(m_campaign, m_removal, accountId(), folder());
}

namespace {

// Button i gets id i, so checkedId() converts directly to RuleKind: id 0 is AllMail, 1 subject, 2
// text, 3 To line.
QGroupBox *ruleBox(QButtonGroup *group, QPlainTextEdit *words, const QString &allText)
{
    auto *box = new QGroupBox(QStringLiteral("Which incoming emails"));
    auto *layout = new QVBoxLayout(box);
    const QStringList texts = {allText, QStringLiteral("Emails whose subject contains one of these words"),
                               QStringLiteral("Emails whose message text contains one of these words"),
                               QStringLiteral("Emails sent to one of these addresses (To line; [blank] for none)")};
    for (int i = 0; i < texts.size(); ++i) {
        auto *radio = new QRadioButton(texts.at(i));
        radio->setObjectName(QStringLiteral("rule%1").arg(i));
        group->addButton(radio, i);
        layout->addWidget(radio);
    }
    layout->addWidget(words);
    // idToggled fires for both the unchecked and the newly checked button, and the lambda reads
    // the current checkedId, so the words are disabled exactly while AllMail is chosen.
    QObject::connect(group, &QButtonGroup::idToggled, words, [group, words] { words->setEnabled(group->checkedId() != 0); });
    return box;
}

QFormLayout *accountRows(QComboBox *account, QLineEdit *folder)
{
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Email account:"), account);
    form->addRow(QStringLiteral("Mail program folder:"), folder);
    return form;
}

} // namespace

DlgSubscriptionRules::DlgSubscriptionRules(FollowUpList &campaign, const QStringList &columns, QWidget *parent)
    : DlgIncomingRules(campaign, false, parent), m_columns(columns)
{
    setWindowTitle(QStringLiteral("Automatic Contact Import - ") + campaign.ListName);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(accountRows(m_account, m_folder));
    layout->addWidget(ruleBox(m_ruleGroup, m_words, QStringLiteral("Import records from all emails in my inbox")));

    auto *data = new QGroupBox(QStringLiteral("What the new record holds"));
    auto *dataLayout = new QVBoxLayout(data);
    m_dataGroup = new QButtonGroup(this);
    auto *simple = new QRadioButton(
        QStringLiteral("Add a new record to the Address List that only contains the sender's name and email address."));
    auto *parse = new QRadioButton(QStringLiteral("Parse recipients details from the message text and put it into the Address List"));
    simple->setObjectName(QStringLiteral("simple"));
    parse->setObjectName(QStringLiteral("parse"));
    m_dataGroup->addButton(simple, 0);
    m_dataGroup->addButton(parse, 1);
    dataLayout->addWidget(simple);
    auto *fields = new QFormLayout;
    m_addressField = new QComboBox;
    m_addressField->setObjectName(QStringLiteral("addressField"));
    m_nameField = new QComboBox;
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_addressField->addItems(columns);
    // The empty first entry lets the name be stored into no field.
    m_nameField->addItem(QString());
    m_nameField->addItems(columns);
    // This box is not editable, so a stored field name missing from the columns selects nothing
    // new and the first column stays current.
    m_addressField->setCurrentText(campaign.ExtractEmailAddressField.isEmpty() ? campaign.FollowUpAddress : campaign.ExtractEmailAddressField);
    m_nameField->setCurrentText(campaign.ExtractSenderNameField);
    fields->addRow(QStringLiteral("Sender's address into:"), m_addressField);
    fields->addRow(QStringLiteral("Sender's name into:"), m_nameField);
    dataLayout->addLayout(fields);
    dataLayout->addWidget(parse);
    m_grid = new QTableWidget(0, 4);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Look For"), QStringLiteral("Delimiter"), QStringLiteral("Save Into Field"),
                                       QStringLiteral("End Delimiter")});
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_grid->verticalHeader()->hide();
    m_grid->setMinimumHeight(170);
    dataLayout->addWidget(m_grid, 1);
    auto *gridRow = new QHBoxLayout;
    auto *addRow = new QPushButton(QStringLiteral("Add Row"));
    auto *removeRow = new QPushButton(QStringLiteral("Remove Row"));
    auto *analyze = new QPushButton(QStringLiteral("Configure automatically from a sample..."));
    analyze->setObjectName(QStringLiteral("analyze"));
    m_delimiter = new QLineEdit(campaign.FormHandler.Delimiter.isEmpty() ? QStringLiteral(":") : campaign.FormHandler.Delimiter);
    m_delimiter->setObjectName(QStringLiteral("defaultDelimiter"));
    m_delimiter->setMaximumWidth(60);
    gridRow->addWidget(addRow);
    gridRow->addWidget(removeRow);
    gridRow->addWidget(new QLabel(QStringLiteral("Default delimiter:")));
    gridRow->addWidget(m_delimiter);
    gridRow->addStretch(1);
    gridRow->addWidget(analyze);
    dataLayout->addLayout(gridRow);
    layout->addWidget(data, 1);

    auto *duplicates = new QGroupBox(QStringLiteral("When the address list already holds the record"));
    auto *dupLayout = new QVBoxLayout(duplicates);
    m_duplicateGroup = new QButtonGroup(this);
    const QStringList modes = {QStringLiteral("Do not import the new record"), QStringLiteral("Add the new record as a duplicate entry to the address list"),
                               QStringLiteral("Replace the old record by the new one"),
                               QStringLiteral("Update fields in of the existing record with new values")};
    for (int i = 0; i < modes.size(); ++i) {
        auto *radio = new QRadioButton(modes.at(i));
        radio->setObjectName(QStringLiteral("duplicate%1").arg(i));
        m_duplicateGroup->addButton(radio, i);
        dupLayout->addWidget(radio);
    }
    m_duplicateField = new QComboBox;
    m_duplicateField->setObjectName(QStringLiteral("duplicateField"));
    m_duplicateField->addItems(columns);
    m_duplicateField->setCurrentText(campaign.HandleDuplicateField.isEmpty() ? campaign.FollowUpAddress : campaign.HandleDuplicateField);
    auto *dupField = new QFormLayout;
    dupField->addRow(QStringLiteral("Records are the same when they share:"), m_duplicateField);
    dupLayout->addLayout(dupField);
    layout->addWidget(duplicates);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    // Adding a row reads every row and rebuilds the grid so that the new row gets the same
    // combo-box cells as the others.
    connect(addRow, &QPushButton::clicked, this, [this] {
        QList<FormHandlerItem> current = items();
        current.append(FormHandlerItem());
        setItems(current);
    });
    connect(removeRow, &QPushButton::clicked, this, [this] {
        if (m_grid->currentRow() >= 0)
            m_grid->removeRow(m_grid->currentRow());
    });
    connect(analyze, &QPushButton::clicked, this, &DlgSubscriptionRules::analyzeReceipt);
    connect(m_dataGroup, &QButtonGroup::idToggled, this, [this] { updateDuplicateChoices(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &DlgSubscriptionRules::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // setParseForm must come before setDuplicateMode, because AllowedDuplicateMode reads
    // parseForm(): a stored mode 3 loaded while "simple" is still checked would drop to 0. The
    // duplicate group has nothing checked yet, so setParseForm's refresh does not touch it.
    setAccountId(campaign.EmailAccountForSubscriptions);
    setRule(RuleOf(campaign, false));
    setItems(FormItemsOf(campaign.FormHandler));
    setParseForm(campaign.FormHandler.isActivated);
    setDuplicateMode(campaign.HandleDuplicateMode);
    resize(660, 860);
}

bool DlgSubscriptionRules::parseForm() const
{
    return m_dataGroup->checkedId() == 1;
}

// Checking a button that is already checked emits no idToggled, so the refresh is called directly
// to set the enabled states in every case.
void DlgSubscriptionRules::setParseForm(bool parse)
{
    m_dataGroup->button(parse ? 1 : 0)->setChecked(true);
    updateDuplicateChoices();
}

// With no duplicate button checked, the result is 0.
int DlgSubscriptionRules::duplicateMode() const
{
    return qMax(0, m_duplicateGroup->checkedId());
}

void DlgSubscriptionRules::setDuplicateMode(int mode)
{
    m_duplicateGroup->button(AllowedDuplicateMode(parseForm(), mode))->setChecked(true);
}

// Parsing enables the grid and the default delimiter and disables the sender address and name
// fields; modes 2 and 3 are enabled only when parsing. Re-applying the checked mode moves a
// checked 2 or 3 to 0 when the user switches to simple mode.
void DlgSubscriptionRules::updateDuplicateChoices()
{
    const bool parse = parseForm();
    m_grid->setEnabled(parse);
    m_delimiter->setEnabled(parse);
    m_addressField->setEnabled(!parse);
    m_nameField->setEnabled(!parse);
    for (int mode : {2, 3})
        m_duplicateGroup->button(mode)->setEnabled(parse);
    if (m_duplicateGroup->checkedId() >= 0)
        setDuplicateMode(m_duplicateGroup->checkedId());
}

QList<FormHandlerItem> DlgSubscriptionRules::items() const
{
    QList<FormHandlerItem> result;
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        FormHandlerItem item;
        item.LookFor = cellText(m_grid, row, 0);
        item.BeginDelimiter = cellText(m_grid, row, 1);
        item.TargetField = cellText(m_grid, row, 2);
        item.EndDelimiter = cellText(m_grid, row, 3);
        result.append(item);
    }
    return result;
}

// Clearing to zero rows first removes the old items and cell widgets before the grid is resized.
// Each target box starts with an empty entry so that a row can name no field.
void DlgSubscriptionRules::setItems(const QList<FormHandlerItem> &items)
{
    m_grid->setRowCount(0);
    m_grid->setRowCount(int(items.size()));
    QStringList targets = m_columns;
    targets.prepend(QString());
    for (int row = 0; row < items.size(); ++row) {
        const FormHandlerItem &item = items.at(row);
        m_grid->setItem(row, 0, new QTableWidgetItem(item.LookFor));
        m_grid->setCellWidget(row, 1, choiceBox(delimiterChoices(), item.BeginDelimiter));
        m_grid->setCellWidget(row, 2, choiceBox(targets, item.TargetField));
        m_grid->setCellWidget(row, 3, choiceBox(delimiterChoices(), item.EndDelimiter));
    }
}

// An empty field falls back to ":", and the text is not trimmed, so a typed space stays a space.
QString DlgSubscriptionRules::formDelimiter() const
{
    return m_delimiter->text().isEmpty() ? QStringLiteral(":") : m_delimiter->text();
}

// The sample is applied only when the dialog is accepted and also reports a result.
void DlgSubscriptionRules::analyzeReceipt()
{
    DlgAnalyzeReceipt dialog(formDelimiter(), this);
    if (dialog.exec() == QDialog::Accepted && dialog.GetResult())
        applySample(dialog.sample(), dialog.delimiter());
}

// An XML receipt puts kXmlReceipt in the default delimiter field, while the rows are still built
// with the delimiter that was chosen. The grid is replaced and parse mode is switched on.
void DlgSubscriptionRules::applySample(const QString &sample, const QString &delimiter)
{
    m_delimiter->setText(IsXmlReceipt(sample) ? kXmlReceipt : delimiter);
    setItems(ItemsForSample(sample, delimiter, m_columns));
    setParseForm(true);
}

// The shared rule and account are stored first, then the form handler, then the duplicate
// settings, with the mode checked again against the chosen data option.
void DlgSubscriptionRules::accept()
{
    storeCommon();
    const bool parse = parseForm();
    m_campaign.FormHandler.isActivated = parse;
    m_campaign.FormHandler.Delimiter = formDelimiter();
    QList<FormHandlerItem> kept;
    for (const FormHandlerItem &item : items()) {
        // A row is kept only when it names something to look for or a target field; a row holding
        // only delimiters is dropped.
        if (!item.LookFor.trimmed().isEmpty() || !item.TargetField.trimmed().isEmpty())
            kept.append(item);
    }
    StoreFormItems(m_campaign.FormHandler, kept);
    // When parsing, the sender address and name fields keep their earlier values.
    if (!parse) {
        m_campaign.ExtractEmailAddressField = m_addressField->currentText();
        m_campaign.ExtractSenderNameField = m_nameField->currentText();
    }
    m_campaign.HandleDuplicateMode = AllowedDuplicateMode(parse, duplicateMode());
    m_campaign.HandleDuplicateField = m_duplicateField->currentText();
    QDialog::accept();
}

// This dialog has no form or duplicate handling; action id 0 deletes the record and id 1 uses the
// do-not-email list.
DlgRemovalRules::DlgRemovalRules(FollowUpList &campaign, QWidget *parent) : DlgIncomingRules(campaign, true, parent)
{
    setWindowTitle(QStringLiteral("Automatic Removal Instructions - ") + campaign.ListName);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(accountRows(m_account, m_folder));
    layout->addWidget(ruleBox(m_ruleGroup, m_words, QStringLiteral("All emails that arrive in this Inbox are removal requests")));
    auto *action = new QGroupBox(QStringLiteral("What a removal request does"));
    auto *actionLayout = new QVBoxLayout(action);
    m_actionGroup = new QButtonGroup(this);
    auto *remove = new QRadioButton(QStringLiteral("Delete the corresponding record from this campaign's address list"));
    auto *negative = new QRadioButton(QStringLiteral("Do not delete the record, but add the email address to a do-not-email list"));
    remove->setObjectName(QStringLiteral("delete"));
    negative->setObjectName(QStringLiteral("negative"));
    m_actionGroup->addButton(remove, 0);
    m_actionGroup->addButton(negative, 1);
    actionLayout->addWidget(remove);
    actionLayout->addWidget(negative);
    layout->addWidget(action);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &DlgRemovalRules::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setAccountId(campaign.EmailAccountForRemovals);
    setRule(RuleOf(campaign, true));
    setUseNegativeList(campaign.UseNegativeList);
    resize(560, 440);
}

bool DlgRemovalRules::useNegativeList() const
{
    return m_actionGroup->checkedId() == 1;
}

void DlgRemovalRules::setUseNegativeList(bool negative)
{
    m_actionGroup->button(negative ? 1 : 0)->setChecked(true);
}

// Only the rule, the account and the negative-list choice are written.
void DlgRemovalRules::accept()
{
    storeCommon();
    m_campaign.UseNegativeList = useNegativeList();
    QDialog::accept();
}
