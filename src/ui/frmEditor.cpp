#include "ui/frmEditor.h"

#include "config/EmailAccounts.h"
#include "config/KSTMailing.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "delivery/frmEmailDelivery.h"
#include "messages/Signatures.h"
#include "ui/DlgSendMailing.h"
#include "ui/EditorTexts.h"
#include "ui/HtmlEditingView.h"
#include "messages/MessageFile.h"
#include "core/Paths.h"
#include "ui/ProgramIcon.h"
#include "ui/frmPreview.h"
#include "config/FollowUpMail.h"
#include "messages/MessageBuilding.h"
#include "lists/KSTDataSource.h"

#include <Tabline.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A file chosen in the program's own dialog, whose object name lets a test answer it;
// empty when cancelled. Saving asks for a new or existing name, opening for an
// existing file.
QString chooseFile(QWidget *parent, const QString &objectName, const QString &caption, const QString &filter,
                   const QString &saveSuffix = QString())
{
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setObjectName(objectName);
    if (saveSuffix.isEmpty()) {
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(saveSuffix);
    }
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

constexpr int kInsertRole = Qt::UserRole;
constexpr int kKeyRole = Qt::UserRole;

// Dragging a placeholder carries its text, so any text box takes it as typed text.
class PlaceholderTree : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;

protected:
    QStringList mimeTypes() const override { return {QStringLiteral("text/plain")}; }
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override
    {
        QString text;
        for (const QTreeWidgetItem *item : items)
            text += item->data(0, kInsertRole).toString();
        if (text.isEmpty())
            return nullptr;
        auto *data = new QMimeData;
        data->setText(text);
        return data;
    }
};

// "Modify To Line": four ways of showing the recipient, from the list's fields.
class DlgToLine : public QDialog
{
public:
    DlgToLine(const QStringList &fields, const QString &addressField, QWidget *parent)
        : QDialog(parent), m_addressField(addressField)
    {
        setObjectName(QStringLiteral("DlgToLine"));
        setWindowTitle(kProductName + QStringLiteral(" - Modify To Line"));
        auto *grid = new QGridLayout(this);
        grid->addWidget(new QLabel(QStringLiteral("Please select what shall be displayed in the To Line of your email:"), this),
                        0, 0, 1, 3);
        const auto fieldList = [&](const QString &name, const QStringList &preferred) {
            auto *box = new QComboBox(this);
            box->setObjectName(name);
            box->addItems(fields);
            for (const QString &wanted : preferred)
                if (const int at = fields.indexOf(wanted); at >= 0) {
                    box->setCurrentIndex(at);
                    break;
                }
            return box;
        };
        const auto option = [&](const QString &name, const QString &caption, int row) {
            auto *radio = new QRadioButton(caption, this);
            radio->setObjectName(name);
            m_group.addButton(radio, row);
            grid->addWidget(radio, row, 0);
            return radio;
        };
        option(QStringLiteral("showAddress"), QStringLiteral("Show the Recipient's Email Address"), 1)->setChecked(true);
        option(QStringLiteral("showName"), QStringLiteral("Show the Recipient's Name and Email Address"), 2);
        m_name = fieldList(QStringLiteral("nameField"), {QStringLiteral("FullName"), QStringLiteral("Name")});
        grid->addWidget(m_name, 2, 1, 1, 2);
        option(QStringLiteral("showFirstLast"), QStringLiteral("Show the Recipient's First Name, Last Name and Email Address"), 3);
        m_first = fieldList(QStringLiteral("firstNameField"), {QStringLiteral("FirstName")});
        m_last = fieldList(QStringLiteral("lastNameField"), {QStringLiteral("LastName")});
        grid->addWidget(m_first, 3, 1);
        grid->addWidget(m_last, 3, 2);
        option(QStringLiteral("showText"), QStringLiteral("Show the following text:"), 4);
        m_text = new QLineEdit(QStringLiteral("Undisclosed recipients"), this);
        m_text->setObjectName(QStringLiteral("toLineText"));
        grid->addWidget(m_text, 4, 1, 1, 2);
        auto *buttons = new QDialogButtonBox(this);
        buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
        buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        grid->addWidget(buttons, 5, 0, 1, 3);
    }
    QString ToLine() const
    {
        switch (m_group.checkedId()) {
        case 2:
            return ComposeToLine(ToLineChoice::NameAndAddress, m_addressField, m_name->currentText());
        case 3:
            return ComposeToLine(ToLineChoice::FirstLastAndAddress, m_addressField, {}, m_first->currentText(),
                                 m_last->currentText());
        case 4:
            return ComposeToLine(ToLineChoice::FixedText, m_addressField, {}, {}, {}, m_text->text());
        default:
            return ComposeToLine(ToLineChoice::Address, m_addressField);
        }
    }

private:
    QString m_addressField;
    QButtonGroup m_group;
    QComboBox *m_name, *m_first, *m_last;
    QLineEdit *m_text;
};

QString accountCaption(const KSTEmailAccount &account)
{
    return account.EmailAddress + QStringLiteral(" (") + account.User + QLatin1Char(')');
}

} // namespace

frmEditor::frmEditor(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmEditor"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowIcon(ProgramIcon());
    setWindowTitle(kProgramTitle + QStringLiteral(" - Create email message"));
    buildWindow();
    connect(qApp, &QApplication::focusChanged, this, &frmEditor::onFocusChanged);
    resize(980, 700);
}

frmEditor::~frmEditor() = default;

void frmEditor::buildWindow()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 6, 8, 8);

    auto *header = new QGridLayout;
    header->setHorizontalSpacing(8);
    m_toLine = new QLineEdit(central);
    m_toLine->setObjectName(QStringLiteral("toLine"));
    m_toLine->setReadOnly(true);
    auto *editTo = new QPushButton(QStringLiteral("Edit &To Line..."), central);
    editTo->setObjectName(QStringLiteral("editToLine"));
    connect(editTo, &QPushButton::clicked, this, &frmEditor::EditToLine);
    m_from = new QComboBox(central);
    m_from->setObjectName(QStringLiteral("from"));
    m_from->setPlaceholderText(QStringLiteral("No delivery-service account yet: add one under Tools, Manage Email Accounts"));
    m_subject = new QLineEdit(central);
    m_subject->setObjectName(QStringLiteral("subject"));
    m_subject->setPlaceholderText(QStringLiteral("What your recipients see first"));
    header->addWidget(new QLabel(QStringLiteral("To:"), central), 0, 0);
    header->addWidget(m_toLine, 0, 1);
    header->addWidget(editTo, 0, 2);
    header->addWidget(new QLabel(QStringLiteral("From:"), central), 1, 0);
    header->addWidget(m_from, 1, 1, 1, 2);
    header->addWidget(new QLabel(QStringLiteral("&Subject:"), central), 2, 0);
    header->addWidget(m_subject, 2, 1, 1, 2);
    static_cast<QLabel *>(header->itemAtPosition(2, 0)->widget())->setBuddy(m_subject);
    header->setColumnStretch(1, 1);
    layout->addLayout(header);

    m_placeholders = new PlaceholderTree(central);
    m_placeholders->setObjectName(QStringLiteral("placeholders"));
    m_placeholders->setHeaderLabel(QStringLiteral("Placeholders"));
    m_placeholders->setDragEnabled(true);
    m_placeholders->setDragDropMode(QAbstractItemView::DragOnly);
    m_placeholders->setToolTip(QStringLiteral("Double-click or drag a placeholder into your message"));
    m_placeholders->setExpandsOnDoubleClick(true);
    connect(m_placeholders, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { onTreeActivated(item); });

    m_plainText = new QPlainTextEdit(central);
    m_plainText->setObjectName(QStringLiteral("plainText"));
    m_htmlView = CreateTextEditHtmlView(central);
    m_htmlCode = new QPlainTextEdit(central);
    m_htmlCode->setObjectName(QStringLiteral("htmlCode"));
    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_htmlCode->setFont(code);
    m_views = new QStackedWidget(central);
    m_views->addWidget(m_plainText);
    m_views->addWidget(m_htmlView->widget());
    m_views->addWidget(m_htmlCode);
    m_tabs = new Tabline(central);
    m_tabs->setObjectName(QStringLiteral("editorTabs"));
    m_tabs->setCaptions(QStringLiteral("&Plain Text|&HTML View|HT&ML Code"));
    m_tabs->setMinimumHeight(22);
    connect(m_tabs, &Tabline::Click, this, [this](bool) { onTabClicked(); });

    m_attachments = new QListWidget(central);
    m_attachments->setObjectName(QStringLiteral("attachments"));
    m_attachments->setViewMode(QListView::IconMode);
    m_attachments->setIconSize(QSize(32, 32));
    m_attachments->setGridSize(QSize(120, 60));
    m_attachments->setMaximumHeight(76);
    m_attachments->setMovement(QListView::Static);
    m_attachments->setContextMenuPolicy(Qt::CustomContextMenu);
    m_attachments->setToolTip(QStringLiteral("Files sent with the message"));
    connect(m_attachments, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        QListWidgetItem *item = m_attachments->itemAt(at);
        if (!item)
            return;
        QMenu menu(this);
        QAction *remove = menu.addAction(QStringLiteral("Remove"));
        if (menu.exec(m_attachments->viewport()->mapToGlobal(at)) == remove) {
            m_flagged.remove(item->data(kKeyRole).toString());
            delete item;
        }
    });

    auto *message = new QWidget(central);
    auto *messageLayout = new QVBoxLayout(message);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(0);
    messageLayout->addWidget(m_views, 1);
    messageLayout->addWidget(m_tabs);
    messageLayout->addSpacing(6);
    messageLayout->addWidget(new QLabel(QStringLiteral("Attachments:"), message));
    messageLayout->addWidget(m_attachments);

    auto *splitter = new QSplitter(central);
    splitter->addWidget(m_placeholders);
    splitter->addWidget(message);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, 740});
    layout->addWidget(splitter, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *send = new QPushButton(QStringLiteral("S&end..."), central);
    send->setObjectName(QStringLiteral("sendButton"));
    send->setDefault(true);
    connect(send, &QPushButton::clicked, this, &frmEditor::Send);
    auto *close = new QPushButton(QStringLiteral("&Close"), central);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(send);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    setCentralWidget(central);

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    const auto fileCommand = [this, file](const QString &name, const QString &caption, void (frmEditor::*handler)()) {
        QAction *action = file->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
    };
    fileCommand(QStringLiteral("loadDocument"), QStringLiteral("&Load Document..."), &frmEditor::LoadDocumentCommand);
    fileCommand(QStringLiteral("save"), QStringLiteral("&Save..."), &frmEditor::SaveCommand);
    fileCommand(QStringLiteral("saveAs"), QStringLiteral("Save &as..."), &frmEditor::SaveAsCommand);
    file->addSeparator();
    QAction *closeCommand = file->addAction(QStringLiteral("&Close"));
    closeCommand->setObjectName(QStringLiteral("close"));
    connect(closeCommand, &QAction::triggered, this, &QWidget::close);

    QToolBar *bar = addToolBar(QStringLiteral("Message"));
    bar->setObjectName(QStringLiteral("editorToolBar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const auto command = [this, bar](const QString &name, const QString &caption, QStyle::StandardPixmap icon) {
        QAction *action = bar->addAction(style()->standardIcon(icon), caption);
        action->setObjectName(name);
        return action;
    };
    connect(command(QStringLiteral("attachFile"), QStringLiteral("&File Attachment..."), QStyle::SP_FileLinkIcon),
            &QAction::triggered, this, &frmEditor::AttachFile);
    connect(command(QStringLiteral("preview"), QStringLiteral("&Preview Message..."), QStyle::SP_FileDialogContentsView),
            &QAction::triggered, this, &frmEditor::ShowPreview);
    bar->addSeparator();
    const auto format = [this, bar](const QString &name, const QString &caption, void (HtmlEditingView::*apply)(),
                                    const QKeySequence &key) {
        QAction *action = bar->addAction(caption);
        action->setObjectName(name);
        action->setShortcut(key);
        QFont font = action->font();
        if (name == QLatin1String("bold"))
            font.setBold(true);
        else if (name == QLatin1String("italic"))
            font.setItalic(true);
        else
            font.setUnderline(true);
        action->setFont(font);
        connect(action, &QAction::triggered, this, [this, apply] { ((*m_htmlView).*apply)(); });
        m_formatting << action;
    };
    format(QStringLiteral("bold"), QStringLiteral("B"), &HtmlEditingView::ToggleBold, QKeySequence::Bold);
    format(QStringLiteral("italic"), QStringLiteral("I"), &HtmlEditingView::ToggleItalic, QKeySequence::Italic);
    format(QStringLiteral("underline"), QStringLiteral("U"), &HtmlEditingView::ToggleUnderline, QKeySequence::Underline);
    updateFormatting();
}

void frmEditor::CreateMailing(std::shared_ptr<FollowUpList> campaign)
{
    m_mode = Mode::NewMailing;
    m_campaign = std::move(campaign);
    m_mailing.reset();
    setWindowTitle(QStringLiteral("Send mail to recipients of '") + m_campaign->ListName + QLatin1Char('\''));
    findChild<QPushButton *>(QStringLiteral("sendButton"))->setText(QStringLiteral("S&end..."));
    loadPlaceholderTree();
    LoadEmailAccounts();
    Clear();
    ShowTab(HtmlViewTab);
}

void frmEditor::EditMailing(std::shared_ptr<FollowUpList> campaign, std::shared_ptr<KSTMailing> mailing)
{
    m_mode = Mode::StoredMailing;
    m_campaign = std::move(campaign);
    m_mailing = std::move(mailing);
    setWindowTitle(kProgramTitle + QStringLiteral(" - Create email message"));
    auto *update = findChild<QPushButton *>(QStringLiteral("sendButton"));
    update->setText(QStringLiteral("&Update"));
    update->setToolTip(QStringLiteral("Update message  "));
    loadPlaceholderTree();
    LoadEmailAccounts();
    SetEmailAccount(m_mailing->EmailAccount);
    m_plainText->setPlainText(m_mailing->MsgPlainText);
    m_subject->setText(m_mailing->MsgSubject);
    m_toLine->setText(m_mailing->MsgToLine);
    SetHTMLText(m_mailing->MsgBody);
    SetAttachments(m_mailing->MsgAttachments);
    ShowTab(m_html.trimmed().isEmpty() ? PlainTextTab : HtmlViewTab);
}

bool frmEditor::LoadEmailAccounts()
{
    m_from->clear();
    m_accountIds.clear();
    int chosen = -1;
    for (const auto &account : AllEmailAccounts()) {
        if (account->AccountType != kAccountTypeSkyvern)
            continue;
        m_from->addItem(accountCaption(*account));
        m_accountIds << account->ID;
        if (account->IsDefaultAccount && chosen < 0)
            chosen = m_from->count() - 1;
    }
    m_from->setCurrentIndex(chosen >= 0 ? chosen : m_from->count() - 1);
    return !m_accountIds.isEmpty();
}

int frmEditor::GetEmailAccountID() const
{
    const int index = m_from->currentIndex();
    return index >= 0 && index < m_accountIds.size() ? m_accountIds.at(index) : 0;
}

void frmEditor::SetEmailAccount(int id)
{
    if (const int index = m_accountIds.indexOf(id); index >= 0) {
        m_from->setCurrentIndex(index);
        return;
    }
    // An account that is not a delivery-service login is still the message's own.
    const auto account = GetAccountById(id);
    if (account->ID == 0)
        return;
    m_from->addItem(accountCaption(*account));
    m_accountIds << account->ID;
    m_from->setCurrentIndex(m_from->count() - 1);
}

QStringList frmEditor::listFields() const
{
    if (!m_campaign || m_campaign->DatabaseFile.isEmpty())
        return m_campaign ? m_campaign->DatabaseTableList : QStringList();
    if (!m_campaign->DatabaseTableList.isEmpty())
        return m_campaign->DatabaseTableList;
    // A campaign that never stored its columns: read them from the list itself.
    KSTDataSource list;
    list.Location = m_campaign->DatabaseFile;
    list.Table = m_campaign->DatabaseTable;
    list.DatabaseType = m_campaign->DatabaseType;
    if (!list.OpenDtb(m_campaign->DatabasePassword))
        return {};
    list.MoveFirst();
    const QStringList names = list.FieldNames();
    list.CloseDatabase();
    return names;
}

void frmEditor::loadPlaceholderTree()
{
    m_placeholders->clear();
    auto *fields = new QTreeWidgetItem(m_placeholders, {QStringLiteral("Data Source Fields")});
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon leaf = style()->standardIcon(QStyle::SP_FileIcon);
    for (const QString &name : listFields()) {
        auto *item = new QTreeWidgetItem(fields, {QLatin1Char('[') + name + QLatin1Char(']')});
        item->setData(0, kInsertRole, item->text(0));
        item->setIcon(0, leaf);
    }
    auto *stationery = new QTreeWidgetItem(m_placeholders, {QStringLiteral("Stationery Fields")});
    for (const auto &[label, text] : StationeryPlaceholders()) {
        auto *item = new QTreeWidgetItem(stationery, {label});
        item->setData(0, kInsertRole, text);
        item->setToolTip(0, text);
        item->setIcon(0, leaf);
    }
    auto *signatures = new QTreeWidgetItem(m_placeholders, {QStringLiteral("Signatures")});
    for (const Signature &signature : ReadSignatures()) {
        auto *item = new QTreeWidgetItem(signatures, {signature.name});
        item->setData(0, kInsertRole, signature.text);
        item->setIcon(0, leaf);
    }
    for (QTreeWidgetItem *top : {fields, stationery, signatures}) {
        top->setIcon(0, folder);
        top->setFlags(top->flags() & ~Qt::ItemIsDragEnabled);
    }
    fields->setExpanded(true);
    if (m_campaign)
        m_toLine->setText(QStringLiteral("<[") + m_campaign->FollowUpAddress + QStringLiteral("]>"));
}

void frmEditor::Clear()
{
    m_handedToDelivery = false;
    m_toLine->setText(QStringLiteral("<[") + (m_campaign ? m_campaign->FollowUpAddress : QString()) + QStringLiteral("]>"));
    m_plainText->clear();
    m_subject->clear();
    m_attachments->clear();
    SetHTMLText(QString());
}

QString frmEditor::ToLine() const { return m_toLine->text(); }
void frmEditor::SetToLine(const QString &toLine) { m_toLine->setText(toLine); }
QString frmEditor::Subject() const { return m_subject->text(); }
void frmEditor::SetSubject(const QString &subject) { m_subject->setText(subject); }
QString frmEditor::PlainText() const { return m_plainText->toPlainText(); }
void frmEditor::SetPlainText(const QString &text) { m_plainText->setPlainText(text); }

void frmEditor::SetHTMLText(const QString &html)
{
    m_html = HtmlWithLineBreaks(html);
    m_htmlView->Load(m_html);
    m_htmlCode->document()->setModified(false);
}

QString frmEditor::GetHTMLCode()
{
    if (m_shownTab == HtmlCodeTab && m_htmlCode->document()->isModified()) {
        m_html = m_htmlCode->toPlainText();
        m_htmlView->Load(m_html);
        m_htmlCode->document()->setModified(false);
    } else if (m_htmlView->IsEdited()) {
        m_html = NormaliseHtmlCode(m_htmlView->SavedHtml());
        m_htmlView->ClearEdited();
    }
    return m_html;
}

void frmEditor::AddAttachment(const QString &path)
{
    for (int i = 0; i < m_attachments->count(); ++i)
        if (m_attachments->item(i)->data(kKeyRole).toString() == path)
            return;
    const QString shown = path.startsWith(QLatin1String("cid:")) ? path.mid(4) : path;
    static QFileIconProvider icons;
    const QFileInfo file(shown);
    auto *item = new QListWidgetItem(file.exists() ? icons.icon(file) : icons.icon(QFileIconProvider::File),
                                     FileNameOfPath(shown), m_attachments);
    item->setData(kKeyRole, path);
    item->setToolTip(shown);
}

QString frmEditor::GetAttachments() const
{
    QString entries;
    for (int i = 0; i < m_attachments->count(); ++i)
        entries += m_attachments->item(i)->data(kKeyRole).toString() + QLatin1Char(';');
    return entries;
}

void frmEditor::SetAttachments(const QString &entries)
{
    m_attachments->clear();
    for (const QString &entry : entries.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        AddAttachment(entry);
}

int frmEditor::CurrentTab() const { return m_shownTab; }

void frmEditor::ShowTab(int tab)
{
    if (tab < PlainTextTab || tab > HtmlCodeTab)
        return;
    if (m_shownTab == HtmlCodeTab && tab != HtmlCodeTab && m_htmlCode->document()->isModified())
        SetHTMLText(m_htmlCode->toPlainText());
    if (tab == HtmlCodeTab) {
        m_htmlCode->setPlainText(GetHTMLCode());
        m_htmlCode->document()->setModified(false);
    }
    m_shownTab = tab;
    m_views->setCurrentIndex(tab);
    if (m_tabs->ActiveTab() != tab)
        m_tabs->setActiveTab(tab);
    updateFormatting();
}

void frmEditor::onTabClicked()
{
    ShowTab(m_tabs->ActiveTab());
}

void frmEditor::updateFormatting()
{
    for (QAction *action : std::as_const(m_formatting))
        action->setEnabled(m_shownTab == HtmlViewTab);
}

void frmEditor::onFocusChanged(QWidget *, QWidget *now)
{
    if (now && (now == m_subject || now == m_plainText || now == m_htmlCode || now == m_htmlView->widget()))
        m_target = now;
}

void frmEditor::InsertIntoTarget(const QString &text)
{
    QWidget *target = m_target ? m_target.data() : nullptr;
    if (!target)
        target = m_shownTab == PlainTextTab ? static_cast<QWidget *>(m_plainText)
                 : m_shownTab == HtmlCodeTab ? static_cast<QWidget *>(m_htmlCode)
                                             : m_htmlView->widget();
    if (target == m_subject)
        m_subject->insert(text);
    else if (target == m_plainText)
        m_plainText->insertPlainText(text);
    else if (target == m_htmlCode)
        m_htmlCode->insertPlainText(text);
    else
        m_htmlView->InsertText(text);
    target->setFocus();
}

void frmEditor::onTreeActivated(QTreeWidgetItem *item)
{
    if (!item || !item->parent())
        return;
    InsertIntoTarget(item->data(0, kInsertRole).toString());
}

void frmEditor::EditToLine()
{
    if (!m_campaign)
        return;
    DlgToLine dialog(listFields(), m_campaign->FollowUpAddress, this);
    if (dialog.exec() == QDialog::Accepted)
        m_toLine->setText(dialog.ToLine());
}

void frmEditor::AttachFile()
{
    const QString file = chooseFile(this, QStringLiteral("attachFileDialog"), QStringLiteral("Please select a file for as attachment..."),
                                    QStringLiteral("All Files (*)"));
    if (!file.isEmpty())
        AddAttachment(QDir::toNativeSeparators(file));
}

std::shared_ptr<KSTMailing> frmEditor::GetMailing()
{
    auto mailing = std::make_shared<KSTMailing>();
    mailing->MsgSubject = Subject();
    mailing->MsgBody = GetHTMLCode();
    mailing->MsgPlainText = PlainText();
    mailing->MsgAttachments = GetAttachments();
    mailing->MsgToLine = ToLine();
    mailing->Importance = 3;
    mailing->EmailAccount = GetEmailAccountID();
    return mailing;
}

std::shared_ptr<FollowUpMail> frmEditor::GetMessage()
{
    return TemplateFromMailing(*GetMailing());
}

void frmEditor::ShowPreview()
{
    if (!m_campaign)
        return;
    frmPreview preview(m_campaign, GetMessage(), GetEmailAccountID(), QString(), this);
    if (!preview.OpenList())
        return;
    if (preview.exec() == QDialog::Accepted && preview.GetResult() && !findChild<DlgSendMailing *>())
        Send();
}

std::shared_ptr<KSTMailing> frmEditor::CreateAndDeliverMailing(const DeliveryChoice &choice)
{
    const auto mailing = GetMailing();
    mailing->CreatedOn = QDateTime::currentDateTime();
    ApplyDeliveryChoice(*mailing, choice, mailing->CreatedOn);
    mailing->Query = choice.query;
    mailing->Owner = mailing->Identifier = m_campaign->Identifier;
    if (!mailing->SaveToAccess())
        return nullptr;
    mailing->Logfile = QString::number(mailing->ID) + QLatin1Char('-') + m_campaign->ListName;
    mailing->SaveToAccess();
    m_campaign->AddMailing(mailing);
    m_campaign->SaveToAccess();
    m_handedToDelivery = true;
    Q_EMIT MailingStored(mailing);

    // The engine outlives the editor's window; it goes when its own window closes.
    auto *engine = new frmEmailDelivery;
    connect(engine, &frmEmailDelivery::Closed, engine, &QObject::deleteLater);
    engine->EnableShowSuccessNotification();
    engine->DeliverMailing(mailing, m_campaign, false);
    if (mailing->Status != kImmediateDelivery && mailing->Status != QLatin1String("Canceled"))
        hide();
    return mailing;
}

void frmEditor::Send()
{
    if (m_mode != Mode::NewMailing) {
        if (m_mailing) {
            const auto content = GetMailing();
            m_mailing->MsgSubject = content->MsgSubject;
            m_mailing->MsgBody = content->MsgBody;
            m_mailing->MsgPlainText = content->MsgPlainText;
            m_mailing->MsgAttachments = content->MsgAttachments;
            m_mailing->MsgToLine = content->MsgToLine;
            m_mailing->EmailAccount = content->EmailAccount;
            m_mailing->SaveToAccess();
            Q_EMIT MailingStored(m_mailing);
        }
        hide();
        return;
    }
    if (const QStringList flagged = FlaggedAttachments(); !flagged.isEmpty()) {
        ShowMessage(QStringLiteral("These attachments of the loaded file are not sent:\n\n") + flagged.join(QLatin1Char('\n'))
                    + QStringLiteral("\n\nRemove them from the attachment list (right-click, Remove) to send the message."));
        return;
    }
    const auto account = GetAccountById(GetEmailAccountID());
    KSTDataSource queries;
    queries.ExtractQueries(m_campaign->queries);
    DlgSendMailing dialog(Subject(), account->AccountType == kAccountTypeSkyvern, queries.QueryNames(), QString(), this);
    if (dialog.exec() != QDialog::Accepted || !dialog.GetResponse())
        return;
    CreateAndDeliverMailing(dialog.Choice());
}

QStringList frmEditor::FlaggedAttachments() const
{
    QStringList flagged;
    for (int i = 0; i < m_attachments->count(); ++i) {
        const QString key = m_attachments->item(i)->data(kKeyRole).toString();
        if (m_flagged.contains(key))
            flagged << key + QStringLiteral(": ") + m_flagged.value(key);
    }
    return flagged;
}

bool frmEditor::LoadDocument(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowMessage(QStringLiteral("Could not open '") + path + QStringLiteral("': ") + file.errorString());
        return false;
    }
    const ReadMessageFile read = ParseMessageFile(file.readAll());
    if (read.kind == MessageFileKind::Document) {
        if (!read.documentSubject.isNull())
            m_subject->setText(read.documentSubject);
        if (path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) {
            m_plainText->setPlainText(read.documentText);
            ShowTab(PlainTextTab);
        } else {
            SetHTMLText(read.documentText);
            ShowTab(HtmlViewTab);
        }
        return true;
    }
    const MessageFile &m = read.message;
    m_toLine->setText(m.toLine);
    m_subject->setText(m.subject);
    m_attachments->clear();
    m_flagged.clear();
    for (const QString &entry : m.attachments) {
        AddAttachment(entry);
        // A file can name any path; what it names is shown, not sent, until looked at.
        if (const QString concern = AttachmentConcern(entry, QDir::homePath(), DataFolder()); !concern.isEmpty()) {
            m_flagged.insert(entry, concern);
            m_attachments->item(m_attachments->count() - 1)->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
            m_attachments->item(m_attachments->count() - 1)->setToolTip(entry + QStringLiteral(": ") + concern);
        }
    }
    SetHTMLText(m.html);
    m_plainText->setPlainText(m.plainText);
    m_documentFile = path;
    ShowTab(m_html.trimmed().isEmpty() ? PlainTextTab : HtmlViewTab);
    if (!m_flagged.isEmpty())
        ShowMessage(QStringLiteral("These attachments named by the file are not sent:\n\n") + FlaggedAttachments().join(QLatin1Char('\n'))
                    + QStringLiteral("\n\nRemove them from the attachment list to send the message."));
    return true;
}

bool frmEditor::SaveDocument(const QString &path)
{
    MessageFile m;
    m.toLine = ToLine();
    m.subject = Subject();
    for (int i = 0; i < m_attachments->count(); ++i)
        m.attachments << m_attachments->item(i)->data(kKeyRole).toString();
    if (m_campaign) {
        m.dataSource = m_campaign->DatabaseFile;
        m.table = m_campaign->DatabaseTable;
    }
    m.html = GetHTMLCode();
    m.plainText = PlainText();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(WriteMessageFile(m)) < 0) {
        ShowMessage(QStringLiteral("Could not save '") + path + QStringLiteral("': ") + file.errorString());
        return false;
    }
    m_documentFile = path;
    return true;
}

void frmEditor::LoadDocumentCommand()
{
    const QString file = chooseFile(this, QStringLiteral("loadDocumentDialog"), QStringLiteral("Please select a file..."),
                                    QStringLiteral("Orbelle Email (*.obe);;Text Files (*.txt);;HTML files (*.htm *.html *.shtml);;All Files (*)"));
    if (!file.isEmpty())
        LoadDocument(file);
}

void frmEditor::SaveCommand()
{
    if (m_documentFile.isEmpty() || !m_documentFile.endsWith(QLatin1String(".obe"), Qt::CaseInsensitive))
        SaveAsCommand();
    else
        SaveDocument(m_documentFile);
}

void frmEditor::SaveAsCommand()
{
    const QString file = chooseFile(this, QStringLiteral("saveDocumentDialog"), QStringLiteral("Please enter a file name..."),
                                    QStringLiteral("Orbelle Email (*.obe)"), QStringLiteral("obe"));
    if (!file.isEmpty())
        SaveDocument(file);
}

bool frmEditor::HasContent()
{
    return !Subject().isEmpty() || !PlainText().isEmpty() || !GetHTMLCode().trimmed().isEmpty() || m_attachments->count() > 0;
}

void frmEditor::closeEvent(QCloseEvent *event)
{
    if (m_mode == Mode::NewMailing) {
        // A sent mailing is stored already, and an empty editor holds nothing to keep.
        if (m_handedToDelivery || !HasContent()) {
            event->accept();
            return;
        }
        const PromptAnswer answer = ShowMessage(QStringLiteral("Do you want to save changes?"), PromptIcon::Question,
                                                PromptButtons::YesNoCancel);
        if (answer == PromptAnswer::Cancel) {
            event->ignore();
            return;
        }
        if (answer == PromptAnswer::Yes) {
            SaveCommand();
            if (m_documentFile.isEmpty()) {  // the save dialog was cancelled
                event->ignore();
                return;
            }
        }
        event->accept();
        return;
    }
    const PromptAnswer answer = ShowMessage(QStringLiteral("Do you want to save changes?"), PromptIcon::Question,
                                            PromptButtons::YesNoCancel);
    if (answer == PromptAnswer::Cancel) {
        event->ignore();
        return;
    }
    if (answer == PromptAnswer::Yes)
        Send();
    event->accept();
}
