/*
 * Implements the message editor used to write a new mailing, update a stored mailing or edit a
 * follow-up message; CreateMailing, EditMailing and LoadFollowUpMail each set the mode that Send
 * and closeEvent branch on. The text lives in three stacked views: plain text, an HTML editing
 * view and the HTML source. m_html holds the last synchronised HTML, and GetHTMLCode pulls edits
 * back from whichever HTML view holds newer ones. Placeholders, signatures and stationery are
 * inserted into the text box that last had focus, and attachments are list items keyed by their
 * stored path. Send either stores the follow-up or mailing in place or, for a new mailing, asks
 * for delivery choices and hands a created mailing to a delivery window.
 */
#include "ui/frmEditor.h"

#include "config/EmailAccounts.h"
#include "config/KSTMailing.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "core/Settings.h"
#include "core/Windows1252.h"
#include "delivery/frmEmailDelivery.h"
#include "messages/Signatures.h"
#include "ui/DlgSendMailing.h"
#include "ui/EditorTexts.h"
#include "ui/HtmlEditingView.h"
#include "messages/MessageFile.h"
#include "ui/ProgramIcon.h"
#include "ui/frmPreview.h"
#include "config/FollowUpMail.h"
#include "messages/MessageBuilding.h"
#include "lists/KSTDataSource.h"
#include "delivery/MailingCreation.h"
#include "delivery/ReportLinks.h"
#include "delivery/SpamTriggerCheck.h"
#include "messages/MessageTracking.h"
#include "messages/Stationery.h"
#include "ui/DlgSelectTemplate.h"
#include "ui/DlgSignatures.h"
#include "ui/FollowUpManagerModel.h"

#include <Tabline.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QActionGroup>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTextBrowser>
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
    // Using Qt's own dialog keeps it a widget that carries the object name set above.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Cancelling, or accepting with nothing selected, gives an empty string, and each caller in
    // this file treats that as "do nothing".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

// Both roles are Qt::UserRole but live on different widgets. kInsertRole holds, on placeholder
// tree items, the text an item inserts. kKeyRole holds, on attachment list items, the stored path,
// including any "cid:" prefix.
constexpr int kInsertRole = Qt::UserRole;
constexpr int kKeyRole = Qt::UserRole;

// Dragging a placeholder carries its text, so any text box takes it as typed text.
class PlaceholderTree : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;

protected:
    // Offering only text/plain lets line edits and text edits accept a dropped placeholder as
    // ordinary typed text.
    QStringList mimeTypes() const override { return {QStringLiteral("text/plain")}; }
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override
    {
        QString text;
        // Items without insert text, such as the folder items, add nothing to the dragged text.
        for (const QTreeWidgetItem *item : items)
            text += item->data(0, kInsertRole).toString();
        // Returning no data when the text is empty means no drag starts.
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
    // addressField is the campaign's address field name, which every ComposeToLine choice
    // receives.
    DlgToLine(const QStringList &fields, const QString &addressField, QWidget *parent)
        : QDialog(parent), m_addressField(addressField)
    {
        setObjectName(QStringLiteral("DlgToLine"));
        setWindowTitle(kProductName + QStringLiteral(" - Modify To Line"));
        auto *grid = new QGridLayout(this);
        grid->addWidget(new QLabel(QStringLiteral("Please select what shall be displayed in the To Line of your email:"), this),
                        0, 0, 1, 3);
        // Each box lists all fields and preselects the first preferred name present. With fields
        // {Email, Name, Phone} and preferred {FullName, Name}, index 1 "Name" is chosen. With no
        // match, the box stays on its first field.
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
        // The button id is the grid row it sits in, so checkedId 1 to 4 in ToLine identifies the
        // choice.
        const auto option = [&](const QString &name, const QString &caption, int row) {
            auto *radio = new QRadioButton(caption, this);
            radio->setObjectName(name);
            m_group.addButton(radio, row);
            grid->addWidget(radio, row, 0);
            return radio;
        };
        // The address choice starts checked, and the group is exclusive, so one option is always
        // checked.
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
        // Id 2 uses the name field, 3 the first and last name fields, and 4 the fixed text; the
        // default covers id 1, the address alone.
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

// The icon of a drawn picture, with a faded picture for a command that is disabled.
QIcon iconOf(const QPixmap &pixmap)
{
    // A copy at 30% opacity is registered as the Disabled mode, so formatting commands greyed out
    // outside the HTML view look faded.
    QPixmap faded(pixmap.size());
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(0.3);
    p.drawPixmap(0, 0, pixmap);
    p.end();
    QIcon icon(pixmap);
    icon.addPixmap(faded, QIcon::Disabled);
    return icon;
}

// The toolbar's pictures, drawn rather than taken from a theme that may not be there.
enum class Glyph {
    AlignLeft, AlignCenter, AlignRight, Justify, Bullets, Numbers, Outdent, Indent, ForeColor, BackColor,
    Link, Picture, Rule, PageColor, Important, SpamCheck, Stationery, Signature
};

// Draws on a transparent 40x40 pixmap that the toolbars show at 20x20. accent colours the
// ForeColor bar, the BackColor box, the PageColor page and the Signature stroke, and those icons
// are redrawn with the chosen colour.
QIcon glyphIcon(Glyph glyph, const QColor &accent = QColor(0x2b, 0x6c, 0xd4))
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x3b, 0x41, 0x4b);
    p.setPen(QPen(ink, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Each triple is {x1, x2, y} for one horizontal stroke; {6, 24, 16} draws from (6,16) to
    // (24,16).
    const auto rows = [&p](std::initializer_list<std::array<int, 3>> lines) {
        for (const auto &[x1, x2, y] : lines)
            p.drawLine(x1, y, x2, y);
    };
    // Resets the pen to plain ink, so a glyph that draws lines after letters must set its pen
    // again.
    const auto letters = [&p, &ink](const QString &text, const QRect &box, int pixelSize, bool italic = false) {
        QFont font(QStringLiteral("Sans Serif"));
        font.setPixelSize(pixelSize);
        font.setBold(true);
        font.setItalic(italic);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(box, Qt::AlignCenter, text);
    };
    switch (glyph) {
    case Glyph::AlignLeft:
        rows({{{6, 34, 8}}, {{6, 24, 16}}, {{6, 34, 24}}, {{6, 24, 32}}});
        break;
    case Glyph::AlignCenter:
        rows({{{6, 34, 8}}, {{12, 28, 16}}, {{6, 34, 24}}, {{12, 28, 32}}});
        break;
    case Glyph::AlignRight:
        rows({{{6, 34, 8}}, {{16, 34, 16}}, {{6, 34, 24}}, {{16, 34, 32}}});
        break;
    case Glyph::Justify:
        rows({{{6, 34, 8}}, {{6, 34, 16}}, {{6, 34, 24}}, {{6, 34, 32}}});
        break;
    case Glyph::Bullets:
        rows({{{16, 35, 9}}, {{16, 35, 20}}, {{16, 35, 31}}});
        p.setBrush(ink);
        for (int y : {9, 20, 31})
            p.drawEllipse(QPointF(7.5, y), 2.6, 2.6);
        break;
    case Glyph::Numbers:
        rows({{{17, 35, 9}}, {{17, 35, 20}}, {{17, 35, 31}}});
        letters(QStringLiteral("1"), QRect(0, 1, 14, 16), 13);
        letters(QStringLiteral("2"), QRect(0, 12, 14, 16), 13);
        letters(QStringLiteral("3"), QRect(0, 23, 14, 16), 13);
        break;
    case Glyph::Outdent:
    case Glyph::Indent: {
        rows({{{5, 35, 6}}, {{19, 35, 15}}, {{19, 35, 24}}, {{5, 35, 33}}});
        p.setBrush(ink);
        // Indent and outdent share the lines and differ only in the arrow. Indent puts the tip at
        // x 14 pointing right, and outdent puts it at x 5 pointing left.
        const bool in = glyph == Glyph::Indent;
        const QPointF tip(in ? 14 : 5, 19.5), back1(in ? 6 : 13, 14), back2(in ? 6 : 13, 25);
        p.drawPolygon(QPolygonF({tip, back1, back2}));
        break;
    }
    case Glyph::ForeColor:
        letters(QStringLiteral("A"), QRect(0, 0, 40, 30), 26);
        p.fillRect(QRect(5, 31, 30, 6), accent);
        break;
    case Glyph::BackColor:
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(4, 6, 32, 26), 4, 4);
        letters(QStringLiteral("ab"), QRect(0, 4, 40, 28), 20);
        break;
    case Glyph::Link:
        // The two rounded links are drawn about the centre, rotated 45 degrees so the chain runs
        // diagonally.
        p.translate(20, 20);
        p.rotate(-45);
        p.setPen(QPen(ink, 3.4));
        p.drawRoundedRect(QRectF(-17, -6.5, 19, 13), 6.5, 6.5);
        p.drawRoundedRect(QRectF(-2, -6.5, 19, 13), 6.5, 6.5);
        break;
    case Glyph::Picture:
        p.setPen(QPen(ink, 2.6));
        p.drawRoundedRect(QRectF(4, 7, 32, 26), 3, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3f, 0x9a, 0x52));
        p.drawPolygon(QPolygonF({QPointF(7, 30), QPointF(16, 18), QPointF(22, 25), QPointF(27, 20), QPointF(33, 30)}));
        p.setBrush(QColor(0xf2, 0xb1, 0x1e));
        p.drawEllipse(QPointF(28, 14), 3.2, 3.2);
        break;
    case Glyph::Rule:
        p.setPen(QPen(QColor(0xa9, 0xae, 0xb6), 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(8, 9, 32, 9);
        p.drawLine(8, 31, 32, 31);
        p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(4, 20, 36, 20);
        break;
    case Glyph::PageColor: {
        QPainterPath page;
        page.moveTo(9, 4);
        page.lineTo(25, 4);
        page.lineTo(32, 11);
        page.lineTo(32, 36);
        page.lineTo(9, 36);
        page.closeSubpath();
        p.setBrush(accent);
        p.setPen(QPen(ink, 2.4));
        p.drawPath(page);
        break;
    }
    case Glyph::Important:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd6, 0x3b, 0x30));
        p.drawEllipse(QRectF(4, 4, 32, 32));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(17.5, 9, 5, 15), 2.5, 2.5);
        p.drawEllipse(QPointF(20, 29.5), 3, 3);
        break;
    case Glyph::SpamCheck: {
        QPainterPath shield;
        shield.moveTo(20, 3);
        shield.lineTo(34, 8);
        shield.cubicTo(34, 24, 28, 32, 20, 37);
        shield.cubicTo(12, 32, 6, 24, 6, 8);
        shield.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2f, 0x8f, 0x5b));
        p.drawPath(shield);
        p.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(13, 20), QPointF(18, 25), QPointF(27, 14)}));
        break;
    }
    case Glyph::Stationery:
        p.setPen(QPen(ink, 2.4));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(7, 3, 26, 34), 2, 2);
        p.fillRect(QRectF(8.5, 4.5, 23, 9), QColor(0xe0, 0x7a, 0x2e));
        p.setPen(QPen(QColor(0x8a, 0x90, 0x99), 2.2, Qt::SolidLine, Qt::RoundCap));
        for (int y : {19, 24, 29})
            p.drawLine(12, y, 28, y);
        break;
    case Glyph::Signature: {
        QPainterPath scribble;
        scribble.moveTo(5, 24);
        scribble.cubicTo(9, 8, 14, 8, 13, 22);
        scribble.cubicTo(12, 32, 19, 14, 23, 20);
        scribble.cubicTo(26, 24, 29, 18, 35, 17);
        p.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(scribble);
        p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(5, 33, 35, 33);
        break;
    }
    }
    // The painter is ended before iconOf paints this pixmap onto another one.
    p.end();
    return iconOf(pixmap);
}

// The letter buttons of the formatting bar: bold, italic and underlined letters.
QIcon letterIcon(const QString &letter, bool bold, bool italic, bool underline)
{
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("Serif"));
    font.setPixelSize(28);
    font.setBold(bold);
    font.setItalic(italic);
    p.setFont(font);
    p.setPen(QColor(0x3b, 0x41, 0x4b));
    // An underlined letter gets a shorter box, 33 pixels, so it sits above the bar drawn at y 33
    // to 35.
    p.drawText(QRect(0, 0, 40, underline ? 33 : 38), Qt::AlignCenter, letter);
    if (underline)
        p.fillRect(QRect(10, 33, 20, 3), QColor(0x3b, 0x41, 0x4b));
    p.end();
    return iconOf(pixmap);
}

// The spam check's report: the service's text as it came, in a box that scrolls.
class DlgSpamReport : public QDialog
{
public:
    DlgSpamReport(const QString &report, QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("DlgSpamReport"));
        setWindowTitle(kProgramTitle + QStringLiteral(" - Spam Check"));
        auto *layout = new QVBoxLayout(this);
        auto *intro = new QLabel(QStringLiteral("How spam filters are likely to rate this message:"), this);
        layout->addWidget(intro);
        auto *text = new QTextBrowser(this);
        text->setObjectName(QStringLiteral("spamReport"));
        // Set as plain text so the service's report is shown as it came and never read as HTML.
        // The fixed font and no wrapping keep its lines as they came.
        text->setPlainText(report);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text->setLineWrapMode(QTextEdit::NoWrap);
        layout->addWidget(text, 1);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        layout->addWidget(buttons);
        resize(640, 440);
    }
};

QString accountCaption(const KSTEmailAccount &account)
{
    return account.EmailAddress + QStringLiteral(" (") + account.User + QLatin1Char(')');
}

} // namespace

frmEditor::frmEditor(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmEditor"));
    // Closing only hides the window, so the same editor can be loaded again by CreateMailing,
    // EditMailing or LoadFollowUpMail. EditFollowUpMail's loop also relies on the hide event.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowIcon(ProgramIcon());
    setWindowTitle(kProgramTitle + QStringLiteral(" - Create email message"));
    buildWindow();
    m_spamCheck = new SpamTriggerCheck(this);
    connect(m_spamCheck, &SpamTriggerCheck::Report, this, &frmEditor::showSpamReport);
    // Watches focus across the application so inserts go to the text box the user was last in,
    // even after clicking the tree or a menu.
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
    // Read-only: the To line changes only through the To line dialog, a loaded message file,
    // SetToLine or a reload of the placeholders.
    m_toLine->setReadOnly(true);
    auto *editTo = new QPushButton(QStringLiteral("Edit &To Line..."), central);
    editTo->setObjectName(QStringLiteral("editToLine"));
    connect(editTo, &QPushButton::clicked, this, &frmEditor::EditToLine);
    m_from = new QComboBox(central);
    m_from->setObjectName(QStringLiteral("from"));
    // The text shows while the box is empty; LoadEmailAccounts lists delivery-service accounts
    // only.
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
    // The label at row 2, column 0 is the "&Subject:" label, and its buddy makes Alt+S focus the
    // subject.
    static_cast<QLabel *>(header->itemAtPosition(2, 0)->widget())->setBuddy(m_subject);
    header->setColumnStretch(1, 1);
    layout->addLayout(header);

    // The schedule of a follow-up message: "Send [3] days after previous message [delay]".
    m_schedule = new QWidget(central);
    m_schedule->setObjectName(QStringLiteral("scheduleRow"));
    auto *schedule = new QHBoxLayout(m_schedule);
    schedule->setContentsMargins(0, 2, 0, 2);
    m_days = new QSpinBox(m_schedule);
    m_days->setObjectName(QStringLiteral("days"));
    m_days->setRange(0, 3650);
    m_days->setValue(3);
    m_delay = new QComboBox(m_schedule);
    m_delay->setObjectName(QStringLiteral("delayChoice"));
    // Adds 39 entries, indexes 0 to 38. DelayChoice returns the index itself, and SetDelayChoice
    // falls back to 0 outside this range.
    for (int choice = 0; choice <= 38; ++choice)
        m_delay->addItem(WeekdayDelayLabel(choice));
    schedule->addWidget(new QLabel(QStringLiteral("Send"), m_schedule));
    schedule->addWidget(m_days);
    schedule->addWidget(new QLabel(QStringLiteral("days after previous message"), m_schedule));
    schedule->addWidget(m_delay);
    schedule->addStretch(1);
    // Only LoadFollowUpMail shows the schedule; the other modes hide it again.
    m_schedule->hide();
    layout->addWidget(m_schedule);

    m_placeholders = new PlaceholderTree(central);
    m_placeholders->setObjectName(QStringLiteral("placeholders"));
    m_placeholders->setHeaderLabel(QStringLiteral("Placeholders"));
    m_placeholders->setDragEnabled(true);
    m_placeholders->setDragDropMode(QAbstractItemView::DragOnly);
    m_placeholders->setToolTip(QStringLiteral("Double-click or drag a placeholder into your message"));
    m_placeholders->setExpandsOnDoubleClick(true);
    // Double-clicking a folder also expands it; onTreeActivated ignores top-level items.
    connect(m_placeholders, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { onTreeActivated(item); });

    m_plainText = new QPlainTextEdit(central);
    m_plainText->setObjectName(QStringLiteral("plainText"));
    m_htmlView = CreateTextEditHtmlView(central);
    m_htmlCode = new QPlainTextEdit(central);
    m_htmlCode->setObjectName(QStringLiteral("htmlCode"));
    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_htmlCode->setFont(code);
    // ShowTab passes a tab number straight to setCurrentIndex. The order added here must therefore
    // match the tab numbering and the three captions of m_tabs.
    m_views = new QStackedWidget(central);
    m_views->addWidget(m_plainText);
    m_views->addWidget(m_htmlView->widget());
    m_views->addWidget(m_htmlCode);
    m_tabs = new Tabline(central);
    m_tabs->setObjectName(QStringLiteral("editorTabs"));
    m_tabs->setCaptions(QStringLiteral("&Plain Text|&HTML View|HT&ML Code"));
    m_tabs->setMinimumHeight(22);
    // The click's bool is ignored; onTabClicked reads the active tab from the control.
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
            // Dropping the flag with the item lets Send go ahead once every flagged file has been
            // removed.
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

    QToolBar *bar = addToolBar(QStringLiteral("Message"));
    bar->setObjectName(QStringLiteral("editorToolBar"));
    bar->setMovable(false);
    bar->setIconSize(QSize(20, 20));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    const auto command = [this, bar](const QString &name, const QString &caption, const QIcon &icon, const QString &tip) {
        QAction *action = bar->addAction(icon, caption);
        action->setObjectName(name);
        action->setToolTip(tip);
        return action;
    };
    connect(command(QStringLiteral("attachFile"), QStringLiteral("&File Attachment..."), style()->standardIcon(QStyle::SP_FileLinkIcon),
                    QStringLiteral("Attach a file to the message")),
            &QAction::triggered, this, &frmEditor::AttachFile);
    connect(command(QStringLiteral("preview"), QStringLiteral("&Preview Message..."),
                    style()->standardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("See the message as each recipient gets it")),
            &QAction::triggered, this, &frmEditor::ShowPreview);
    connect(command(QStringLiteral("spamCheck"), QStringLiteral("Spam Check"), glyphIcon(Glyph::SpamCheck),
                    QStringLiteral("Have the message rated for words and features spam filters react to")),
            &QAction::triggered, this, &frmEditor::CheckSpam);
    connect(command(QStringLiteral("stationery"), QStringLiteral("Stationery"), glyphIcon(Glyph::Stationery),
                    QStringLiteral("Start the message from a stationery or a saved message")),
            &QAction::triggered, this, &frmEditor::ChooseStationery);
    bar->addSeparator();
    // The same action is added to the Tools menu in buildMenus. Checked gives Importance 1, and
    // unchecked gives 3.
    m_important = command(QStringLiteral("important"), QStringLiteral("Mark as important"), glyphIcon(Glyph::Important),
                          QStringLiteral("Recipients' mail programs show the message as important"));
    m_important->setCheckable(true);

    // buildMenus must run first: the formatting bar fills m_insertMenu and places the Format menu
    // relative to the menus already there.
    buildMenus();
    buildFormattingBar();
    // Enables the formatting commands only if the HTML view is the tab shown.
    updateFormatting();
    // Keeps the checked states of bold, alignment, lists and font in step as the cursor moves in
    // the HTML view.
    m_htmlView->SetFormatChangedHandler([this] { showFormatState(); });
}

void frmEditor::buildMenus()
{
    // handler may be a member function pointer or a lambda; connect accepts either with this as
    // context.
    const auto add = [this](QMenu *menu, const QString &name, const QString &caption, auto handler) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    // Unsaved content is offered for saving first. Cancel abandons the new message, and Yes may
    // open Save As when no .obe file is set. Stationery is chosen afterwards, whatever the answer
    // was unless it was Cancel.
    add(file, QStringLiteral("newMessage"), QStringLiteral("&New..."), [this] {
        if (HasContent()) {
            const PromptAnswer answer = ShowMessage(QStringLiteral("Do you want to save changes?"), PromptIcon::Question,
                                                    PromptButtons::YesNoCancel);
            if (answer == PromptAnswer::Cancel)
                return;
            if (answer == PromptAnswer::Yes)
                SaveCommand();
        }
        ChooseStationery();
    });
    add(file, QStringLiteral("loadDocument"), QStringLiteral("&Load Document..."), &frmEditor::LoadDocumentCommand);
    add(file, QStringLiteral("save"), QStringLiteral("&Save..."), &frmEditor::SaveCommand);
    add(file, QStringLiteral("saveAs"), QStringLiteral("Save &as..."), &frmEditor::SaveAsCommand);
    add(file, QStringLiteral("saveAsHtml"), QStringLiteral("Save as &HTML..."), &frmEditor::SaveAsHtmlCommand);
    file->addSeparator();
    add(file, QStringLiteral("close"), QStringLiteral("&Close"), &QWidget::close);

    QMenu *edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    add(edit, QStringLiteral("clearMessage"), QStringLiteral("Cle&ar Message"), [this] {
        if (ShowMessage(QStringLiteral("This will clear all fields in your message. Do you want to continue?"),
                        PromptIcon::Warning, PromptButtons::YesNo) == PromptAnswer::Yes)
            Clear();
    });
    add(edit, QStringLiteral("editSignatures"), QStringLiteral("Edit &Signatures..."), &frmEditor::EditSignatures);

    QMenu *insert = menuBar()->addMenu(QStringLiteral("&Insert"));
    m_insertMenu = insert;
    QMenu *tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    add(tools, QStringLiteral("previewMenu"), QStringLiteral("&Preview Message..."), &frmEditor::ShowPreview);
    add(tools, QStringLiteral("spamCheckMenu"), QStringLiteral("Perf&orm Spam Check..."), &frmEditor::CheckSpam);
    tools->addSeparator();
    m_trackViews = tools->addAction(QStringLiteral("Track &Views"));
    m_trackViews->setObjectName(QStringLiteral("trackViews"));
    m_trackViews->setCheckable(true);
    m_trackClicks = tools->addAction(QStringLiteral("Track &Clicks"));
    m_trackClicks->setObjectName(QStringLiteral("trackClicks"));
    m_trackClicks->setCheckable(true);
    // Starts disabled because Track Views starts unchecked.
    m_trackClicks->setEnabled(false);
    // Clicks are counted only where opens are: a click link needs the open record.
    connect(m_trackViews, &QAction::toggled, this, [this](bool on) {
        if (!on)
            m_trackClicks->setChecked(false);
        // Turning views off also unchecks clicks, so TrackClicks is never true without TrackViews.
        m_trackClicks->setEnabled(on);
    });
    tools->addSeparator();
    tools->addAction(m_important);
}

void frmEditor::buildFormattingBar()
{
    QToolBar *bar = new QToolBar(QStringLiteral("Formatting"), this);
    bar->setObjectName(QStringLiteral("formattingBar"));
    bar->setMovable(false);
    bar->setIconSize(QSize(20, 20));
    // The break puts the formatting bar on its own row below the Message toolbar.
    addToolBarBreak();
    addToolBar(bar);
    QMenu *format = menuBar()->addMenu(QStringLiteral("F&ormat"));
    // At this point the menus are File, Edit, Insert, Tools and Format, so the action at size()-2
    // is Tools. Inserting before it moves Format between Insert and Tools.
    menuBar()->insertMenu(menuBar()->actions().at(menuBar()->actions().size() - 2), format);

    m_fontName = new QFontComboBox(bar);
    m_fontName->setObjectName(QStringLiteral("fontName"));
    m_fontName->setToolTip(QStringLiteral("Font"));
    m_fontName->setMinimumWidth(170);
    // Applies the font to the HTML view and returns focus there so typing goes on. showFormatState
    // blocks this signal when it updates the box.
    connect(m_fontName, &QFontComboBox::currentFontChanged, this, [this](const QFont &font) {
        m_htmlView->SetFontFamily(font.family());
        m_htmlView->widget()->setFocus();
    });
    m_fontSize = new QComboBox(bar);
    m_fontSize->setObjectName(QStringLiteral("fontSize"));
    m_fontSize->setToolTip(QStringLiteral("Font size"));
    for (int size = 1; size <= 7; ++size)
        m_fontSize->addItem(QStringLiteral("%1  (%2 pt)").arg(size).arg(PointSizeOfHtmlSize(size)), size);
    // Index 2 is HTML size 3; showFormatState later selects index fontSize - 1.
    m_fontSize->setCurrentIndex(2);
    // activated fires only on a user choice, so showFormatState setting the index never applies a
    // size back to the text.
    connect(m_fontSize, &QComboBox::activated, this, [this](int index) {
        m_htmlView->SetFontSize(m_fontSize->itemData(index).toInt());
        m_htmlView->widget()->setFocus();
    });
    bar->addWidget(m_fontName);
    bar->addWidget(m_fontSize);
    m_formattingWidgets << m_fontName << m_fontSize;
    bar->addSeparator();

    // Each action goes on the bar and in the Format menu. It joins m_formatting, enabled only on
    // the HTML view, and m_formatActions by name, which showFormatState reads. After its edit
    // runs, the checked states are refreshed.
    const auto command = [this, bar, format](const QString &name, const QString &caption, const QIcon &icon,
                                             std::function<void()> apply, bool checkable = false,
                                             const QKeySequence &key = QKeySequence()) {
        QAction *action = new QAction(icon, caption, this);
        action->setObjectName(name);
        action->setCheckable(checkable);
        action->setShortcut(key);
        // Strips accelerators and dots: "&Hyperlink..." gives the tip "Hyperlink".
        action->setToolTip(QString(caption).remove(QLatin1Char('&')).remove(QStringLiteral("...")));
        connect(action, &QAction::triggered, this, [this, apply] {
            apply();
            showFormatState();
        });
        bar->addAction(action);
        format->addAction(action);
        m_formatting << action;
        m_formatActions.insert(name, action);
        return action;
    };
    HtmlEditingView *view = m_htmlView.get();
    command(QStringLiteral("bold"), QStringLiteral("&Bold"), letterIcon(QStringLiteral("B"), true, false, false),
            [view] { view->ToggleBold(); }, true, QKeySequence::Bold);
    command(QStringLiteral("italic"), QStringLiteral("&Italic"), letterIcon(QStringLiteral("I"), false, true, false),
            [view] { view->ToggleItalic(); }, true, QKeySequence::Italic);
    command(QStringLiteral("underline"), QStringLiteral("&Underline"), letterIcon(QStringLiteral("U"), false, false, true),
            [view] { view->ToggleUnderline(); }, true, QKeySequence::Underline);
    // After a colour is chosen, the action's icon is redrawn with it, so the button shows the
    // colour in use.
    QAction *fore = command(QStringLiteral("foreColor"), QStringLiteral("Fore C&olor..."), glyphIcon(Glyph::ForeColor, QColor(0xc6, 0x28, 0x28)),
                            [this] { chooseColor(QStringLiteral("Text colour"), [this](const QColor &c) {
                                         m_htmlView->SetForeColor(c);
                                         m_formatActions.value(QStringLiteral("foreColor"))->setIcon(glyphIcon(Glyph::ForeColor, c));
                                     }); });
    QAction *back = command(QStringLiteral("backColor"), QStringLiteral("Back &Color..."), glyphIcon(Glyph::BackColor, QColor(0xff, 0xe5, 0x6b)),
                            [this] { chooseColor(QStringLiteral("Highlight colour"), [this](const QColor &c) {
                                         m_htmlView->SetBackColor(c);
                                         m_formatActions.value(QStringLiteral("backColor"))->setIcon(glyphIcon(Glyph::BackColor, c));
                                     }); });
    fore->setToolTip(QStringLiteral("Text colour"));
    back->setToolTip(QStringLiteral("Highlight colour"));
    bar->addSeparator();
    format->addSeparator();
    // A QActionGroup is exclusive by default, so exactly one alignment stays checked.
    auto *alignments = new QActionGroup(this);
    const std::pair<const char *, std::pair<const char *, Glyph>> aligns[] = {
        {"alignLeft", {"&Left", Glyph::AlignLeft}},
        {"alignCenter", {"&Center", Glyph::AlignCenter}},
        {"alignRight", {"&Right", Glyph::AlignRight}},
        {"alignJustify", {"&Justify", Glyph::Justify}},
    };
    // which gives left 0, center 1, right 2 and justify 3 in array order. The alignments array in
    // showFormatState must list the names in the same order.
    int which = 0;
    for (const auto &[name, what] : aligns) {
        const auto alignment = HtmlFormatState::Alignment(which++);
        alignments->addAction(command(QString::fromLatin1(name), QString::fromLatin1(what.first), glyphIcon(what.second),
                                      [view, alignment] { view->SetAlignment(alignment); }, true));
    }
    // Left is checked before any document reports its own alignment.
    m_formatActions.value(QStringLiteral("alignLeft"))->setChecked(true);
    bar->addSeparator();
    format->addSeparator();
    command(QStringLiteral("bulletedList"), QStringLiteral("&Bulleted List"), glyphIcon(Glyph::Bullets),
            [view] { view->ToggleList(HtmlFormatState::List::Bulleted); }, true);
    command(QStringLiteral("numberedList"), QStringLiteral("&Numbered List"), glyphIcon(Glyph::Numbers),
            [view] { view->ToggleList(HtmlFormatState::List::Numbered); }, true);
    command(QStringLiteral("outdent"), QStringLiteral("Decrease Indent"), glyphIcon(Glyph::Outdent), [view] { view->Indent(-1); });
    command(QStringLiteral("indent"), QStringLiteral("Increase Indent"), glyphIcon(Glyph::Indent), [view] { view->Indent(1); });
    bar->addSeparator();
    format->addSeparator();
    command(QStringLiteral("hyperlink"), QStringLiteral("&Hyperlink..."), glyphIcon(Glyph::Link), [this] { InsertHyperlink(); });
    command(QStringLiteral("image"), QStringLiteral("&Image..."), glyphIcon(Glyph::Picture), [this] { InsertPicture(); });
    command(QStringLiteral("horizontalLine"), QStringLiteral("Horizontal &Line"), glyphIcon(Glyph::Rule),
            [view] { view->InsertHorizontalLine(); });
    command(QStringLiteral("pageBackground"), QStringLiteral("&Page Background..."), glyphIcon(Glyph::PageColor, QColor(0xf4, 0xee, 0xe0)),
            [this] { chooseColor(QStringLiteral("Page background"), [this](const QColor &c) { m_htmlView->SetPageBackground(c); }); });

    // The insert commands stand in the Insert menu as well.
    for (const char *name : {"hyperlink", "image", "horizontalLine"})
        m_insertMenu->addAction(m_formatActions.value(QString::fromLatin1(name)));
    QAction *unsubscribe = m_insertMenu->addAction(QStringLiteral("&Unsubscribe Link..."));
    unsubscribe->setObjectName(QStringLiteral("unsubscribeLink"));
    connect(unsubscribe, &QAction::triggered, this, &frmEditor::InsertUnsubscribeLink);
    // Also enabled only on the HTML view, since it inserts a link into the HTML.
    m_formatting << unsubscribe;
    m_insertMenu->addSeparator();
    QAction *stationery = m_insertMenu->addAction(glyphIcon(Glyph::Stationery), QStringLiteral("S&tationery..."));
    stationery->setObjectName(QStringLiteral("stationeryMenu"));
    connect(stationery, &QAction::triggered, this, &frmEditor::ChooseStationery);
    m_signatureMenu = m_insertMenu->addMenu(glyphIcon(Glyph::Signature), QStringLiteral("Si&gnature"));
    m_signatureMenu->setObjectName(QStringLiteral("signatureMenu"));
    // Rebuilt from ReadSignatures on each opening, so signatures changed elsewhere appear without
    // a reload.
    connect(m_signatureMenu, &QMenu::aboutToShow, this, [this] {
        m_signatureMenu->clear();
        for (const Signature &signature : ReadSignatures()) {
            QAction *action = m_signatureMenu->addAction(signature.name);
            connect(action, &QAction::triggered, this, [this, text = signature.text] { InsertIntoTarget(text); });
        }
        // The separator is added only when signatures were listed; "Edit Signatures..." is always
        // present.
        if (!m_signatureMenu->isEmpty())
            m_signatureMenu->addSeparator();
        connect(m_signatureMenu->addAction(QStringLiteral("Edit Signatures...")), &QAction::triggered, this, &frmEditor::EditSignatures);
    });
}

void frmEditor::CreateMailing(std::shared_ptr<FollowUpList> campaign)
{
    m_mode = Mode::NewMailing;
    m_campaign = std::move(campaign);
    m_mailing.reset();
    m_followUp.reset();
    m_result = false;
    m_schedule->hide();
    // campaign must not be null, since its ListName is read here for the title.
    setWindowTitle(QStringLiteral("Send mail to recipients of '") + m_campaign->ListName + QLatin1Char('\''));
    findChild<QPushButton *>(QStringLiteral("sendButton"))->setText(QStringLiteral("S&end..."));
    loadPlaceholderTree();
    LoadEmailAccounts();
    // Clear sets the To line to the campaign's address placeholder and empties text, subject,
    // attachments and HTML.
    Clear();
    ShowTab(HtmlViewTab);
}

// Shared by the two edit modes. It clears the flagged attachments and the document path, so
// warnings and a Save target from an earlier file do not carry over.
void frmEditor::prepareEditMode(const QString &caption, const QString &button, const QString &tip)
{
    m_result = false;
    setWindowTitle(caption);
    auto *store = findChild<QPushButton *>(QStringLiteral("sendButton"));
    store->setText(button);
    store->setToolTip(tip);
    loadPlaceholderTree();
    LoadEmailAccounts();
    m_flagged.clear();
    m_documentFile.clear();
}

void frmEditor::EditMailing(std::shared_ptr<FollowUpList> campaign, std::shared_ptr<KSTMailing> mailing)
{
    m_mode = Mode::StoredMailing;
    m_campaign = std::move(campaign);
    m_mailing = std::move(mailing);
    m_followUp.reset();
    m_schedule->hide();
    // Runs before the fields are filled: loadPlaceholderTree overwrites the To line and
    // LoadEmailAccounts refills the From box, both of which are then set from the stored mailing.
    prepareEditMode(kProgramTitle + QStringLiteral(" - Create email message"), QStringLiteral("&Update"),
                    QStringLiteral("Update message  "));
    SetEmailAccount(m_mailing->EmailAccount);
    m_plainText->setPlainText(m_mailing->MsgPlainText);
    m_subject->setText(m_mailing->MsgSubject);
    m_toLine->setText(m_mailing->MsgToLine);
    m_important->setChecked(m_mailing->Importance == 1);
    m_query = m_mailing->Query;
    SetHTMLText(m_mailing->MsgBody);
    SetAttachments(m_mailing->MsgAttachments);
    // A stored mailing without HTML opens on the plain text tab.
    ShowTab(m_html.trimmed().isEmpty() ? PlainTextTab : HtmlViewTab);
}

void frmEditor::LoadFollowUpMail(std::shared_ptr<FollowUpList> campaign, std::shared_ptr<FollowUpMail> message)
{
    m_mode = Mode::FollowUpMessage;
    m_campaign = std::move(campaign);
    m_mailing.reset();
    m_followUp = std::move(message);
    m_schedule->show();
    prepareEditMode(kProgramTitle + QStringLiteral(" - Follow-Up Message Editor"), QStringLiteral("&Save"),
                    QStringLiteral("Save this follow-up message  "));
    const FollowUpMail &m = *m_followUp;
    SetEmailAccount(m.EmailAccount);
    m_plainText->setPlainText(m.MsgPlainText);
    m_subject->setText(m.MsgSubject);
    m_toLine->setText(m.MsgToLine);
    // An out-of-range stored delay becomes choice 0.
    SetDelayChoice(m.WeekdayDelay);
    SetDays(m.MsgInterval);
    // Tracking is read from the stored body before the links are stripped on the next lines.
    SetTracking(TracksOpens(m.MsgBody), TracksClicks(m.MsgBody));
    m_important->setChecked(m.Importance == 1);
    m_query = m.Query;
    // The user edits the links as written; Save tracks them again when asked to.
    SetHTMLText(RemoveTrackingInfo(m.MsgBody, TrackingBaseUrl(m.UsesSkyvern())));
    SetAttachments(m.MsgAttachments);
    ShowTab(m_html.trimmed().isEmpty() ? PlainTextTab : HtmlViewTab);
}

// Returns false without showing anything when either pointer is null. Otherwise the result is
// m_result, which only Send sets to true.
bool frmEditor::EditFollowUpMail(std::shared_ptr<FollowUpList> campaign, std::shared_ptr<FollowUpMail> message)
{
    if (!campaign || !message)
        return false;
    LoadFollowUpMail(std::move(campaign), std::move(message));
    // The window blocks the rest of the application while the local loop runs.
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    m_modalLoop = &loop;
    show();
    // Returns when hideEvent quits the loop, after Send hides the window or it is closed.
    loop.exec();
    m_modalLoop = nullptr;
    return m_result;
}

void frmEditor::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // A spontaneous hide, such as minimising, leaves the loop running; only a hide made by the
    // program ends the edit.
    if (m_modalLoop && !event->spontaneous())
        m_modalLoop->quit();
}

void frmEditor::storeFollowUp()
{
    // GetMessage collects the editor's current fields. Since GetHTMLCode synchronises first, the
    // body holds edits from either HTML tab.
    const auto content = GetMessage();
    FollowUpMail &m = *m_followUp;
    m.MsgSubject = content->MsgSubject;
    m.MsgBody = content->MsgBody;
    m.MsgPlainText = content->MsgPlainText;
    m.MsgInterval = content->MsgInterval;
    m.MsgAttachments = content->MsgAttachments;
    m.MsgToLine = content->MsgToLine;
    m.WeekdayDelay = content->WeekdayDelay;
    m.Query = content->Query;
    m.Importance = content->Importance;
    m.EmailAccount = content->EmailAccount;
    // Tracking is added afresh to the body stored, using the campaign's address field when a
    // campaign is set.
    if (TrackViews())
        m.MsgBody = TrackLinks(m.MsgBody, TrackClicks(), m_campaign ? m_campaign->FollowUpAddress : QString(),
                               TrackingBaseUrl(m.UsesSkyvern()));
    // A follow-up without a name is named after its subject.
    if (m.MsgName.isEmpty())
        m.MsgName = m.MsgSubject;
    // A message with no owner yet takes the campaign's Identifier as both Owner and Identifier.
    if (m.Owner == 0 && m_campaign)
        m.Owner = m.Identifier = m_campaign->Identifier;
    m.SaveToAccess();
    Q_EMIT FollowUpStored(m_followUp);
}

int frmEditor::Days() const { return m_days->value(); }
void frmEditor::SetDays(int days) { m_days->setValue(days); }
int frmEditor::DelayChoice() const { return m_delay->currentIndex(); }
void frmEditor::SetDelayChoice(int weekdayDelay)
{
    // For example, 45 or -1 selects choice 0.
    m_delay->setCurrentIndex(weekdayDelay >= 0 && weekdayDelay < m_delay->count() ? weekdayDelay : 0);
}

QStringList frmEditor::DelayChoices() const
{
    QStringList choices;
    for (int i = 0; i < m_delay->count(); ++i)
        choices << m_delay->itemText(i);
    return choices;
}

bool frmEditor::TrackViews() const { return m_trackViews->isChecked(); }
bool frmEditor::TrackClicks() const { return m_trackClicks->isChecked(); }
void frmEditor::SetTracking(bool views, bool clicks)
{
    // Clicks are kept only with views: SetTracking(false, true) leaves views off and clicks
    // unchecked and disabled.
    m_trackViews->setChecked(views);
    m_trackClicks->setEnabled(views);
    m_trackClicks->setChecked(views && clicks);
}

// 1 for important and 3 otherwise; EditMailing and LoadFollowUpMail check for 1 when loading.
int frmEditor::Importance() const { return m_important->isChecked() ? 1 : 3; }

bool frmEditor::LoadEmailAccounts()
{
    m_from->clear();
    // m_accountIds runs parallel to the box items: the ID at an index belongs to the caption at
    // that index.
    m_accountIds.clear();
    int chosen = -1;
    for (const auto &account : AllEmailAccounts()) {
        if (account->AccountType != kAccountTypeSkyvern)
            continue;
        m_from->addItem(accountCaption(*account));
        m_accountIds << account->ID;
        // The first default account is chosen. For accounts A, B (default) and C, index 1 is
        // chosen.
        if (account->IsDefaultAccount && chosen < 0)
            chosen = m_from->count() - 1;
    }
    // With no default the last account is chosen, and with no accounts the index is -1, so the
    // placeholder text shows.
    m_from->setCurrentIndex(chosen >= 0 ? chosen : m_from->count() - 1);
    return !m_accountIds.isEmpty();
}

int frmEditor::GetEmailAccountID() const
{
    const int index = m_from->currentIndex();
    // 0 stands for "no account" when nothing is chosen.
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
    // An ID of 0 on the returned account is taken as not found, and the current choice then stays.
    if (account->ID == 0)
        return;
    // An account of another type is appended so a stored message keeps its own sender. It stays
    // listed until the next LoadEmailAccounts.
    m_from->addItem(accountCaption(*account));
    m_accountIds << account->ID;
    m_from->setCurrentIndex(m_from->count() - 1);
}

QStringList frmEditor::listFields() const
{
    // Without a campaign the result is empty, and a campaign without a database file gives its
    // stored column list.
    if (!m_campaign || m_campaign->DatabaseFile.isEmpty())
        return m_campaign ? m_campaign->DatabaseTableList : QStringList();
    if (!m_campaign->DatabaseTableList.isEmpty())
        return m_campaign->DatabaseTableList;
    // A campaign that never stored its columns: read them from the list itself.
    KSTDataSource list;
    list.Location = m_campaign->DatabaseFile;
    list.Table = m_campaign->DatabaseTable;
    list.DatabaseType = m_campaign->DatabaseType;
    // A list that cannot be opened gives an empty field folder.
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
    // The three folders are created in a fixed order; EditSignatures finds the signatures folder
    // at top-level index 2.
    auto *fields = new QTreeWidgetItem(m_placeholders, {QStringLiteral("Data Source Fields")});
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon leaf = style()->standardIcon(QStyle::SP_FileIcon);
    for (const QString &name : listFields()) {
        // A field shows and inserts the same text: field "Name" gives "[Name]".
        auto *item = new QTreeWidgetItem(fields, {QLatin1Char('[') + name + QLatin1Char(']')});
        item->setData(0, kInsertRole, item->text(0));
        item->setIcon(0, leaf);
    }
    auto *stationery = new QTreeWidgetItem(m_placeholders, {QStringLiteral("Stationery Fields")});
    for (const auto &[label, text] : StationeryPlaceholders()) {
        // A stationery placeholder shows its label but inserts its text, which the tooltip shows.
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
        // Folders cannot be dragged, so a drag carries only leaf items.
        top->setFlags(top->flags() & ~Qt::ItemIsDragEnabled);
    }
    fields->setExpanded(true);
    if (m_campaign)
        m_toLine->setText(QStringLiteral("<[") + m_campaign->FollowUpAddress + QStringLiteral("]>"));
}

void frmEditor::Clear()
{
    // Cleared so that closeEvent asks about the new message's content again.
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
    // The normalised text becomes m_html and is loaded into the view.
    m_html = HtmlWithLineBreaks(html);
    m_htmlView->Load(m_html);
    // Marks the code box unchanged, so ShowTab and GetHTMLCode do not take its old text as a newer
    // edit.
    m_htmlCode->document()->setModified(false);
}

QString frmEditor::GetHTMLCode()
{
    // Edits in the code tab win while that tab is shown; otherwise edits made in the HTML view are
    // saved and normalised. With neither, the last synchronised m_html is returned unchanged.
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
    // An entry whose key is already listed is ignored, so a path is never attached twice.
    for (int i = 0; i < m_attachments->count(); ++i)
        if (m_attachments->item(i)->data(kKeyRole).toString() == path)
            return;
    // An inline picture's "cid:" prefix is dropped for the name, icon and tooltip, while the key
    // keeps it.
    const QString shown = path.startsWith(QLatin1String("cid:")) ? path.mid(4) : path;
    static QFileIconProvider icons;
    const QFileInfo file(shown);
    // A missing file gets the generic file icon instead of its own.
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
    // Empty parts, such as the one after the final ';', are skipped.
    for (const QString &entry : entries.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        AddAttachment(entry);
}

int frmEditor::CurrentTab() const { return m_shownTab; }

void frmEditor::ShowTab(int tab)
{
    // Numbers outside the three tabs are ignored.
    if (tab < PlainTextTab || tab > HtmlCodeTab)
        return;
    // Leaving the code tab with changed code reloads the HTML view from it first, so the view
    // shows those edits.
    if (m_shownTab == HtmlCodeTab && tab != HtmlCodeTab && m_htmlCode->document()->isModified())
        SetHTMLText(m_htmlCode->toPlainText());
    if (tab == HtmlCodeTab) {
        // Entering the code tab fills it with the current HTML and marks it unchanged, so only
        // later typing counts as an edit.
        m_htmlCode->setPlainText(GetHTMLCode());
        m_htmlCode->document()->setModified(false);
    }
    m_shownTab = tab;
    m_views->setCurrentIndex(tab);
    // Skips setting the control when the switch came from a click on it.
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
    // Formatting acts on the HTML view only; the plain text and the code have none.
    const bool on = m_shownTab == HtmlViewTab;
    // Each action in m_formatting is switched together, including those in the Insert menu.
    for (QAction *action : std::as_const(m_formatting))
        action->setEnabled(on);
    for (QWidget *widget : std::as_const(m_formattingWidgets))
        widget->setEnabled(on);
    if (on)
        showFormatState();
}

void frmEditor::showFormatState()
{
    // Returns while the formatting bar is not yet built, before its actions exist in
    // m_formatActions.
    if (m_formatActions.isEmpty())
        return;
    const HtmlFormatState state = m_htmlView->FormatState();
    m_formatActions.value(QStringLiteral("bold"))->setChecked(state.bold);
    m_formatActions.value(QStringLiteral("italic"))->setChecked(state.italic);
    m_formatActions.value(QStringLiteral("underline"))->setChecked(state.underline);
    static const char *const alignments[] = {"alignLeft", "alignCenter", "alignRight", "alignJustify"};
    // The alignment value indexes the names in the same order as the alignment actions were
    // created.
    m_formatActions.value(QString::fromLatin1(alignments[int(state.alignment)]))->setChecked(true);
    m_formatActions.value(QStringLiteral("bulletedList"))->setChecked(state.list == HtmlFormatState::List::Bulleted);
    m_formatActions.value(QStringLiteral("numberedList"))->setChecked(state.list == HtmlFormatState::List::Numbered);
    // The blockers keep the font box from applying the font back to the text while the boxes are
    // brought into step.
    const QSignalBlocker nameBlocker(m_fontName), sizeBlocker(m_fontSize);
    m_fontName->setCurrentFont(QFont(state.fontFamily));
    // HTML size 1 to 7 maps to index 0 to 6: size 3 selects index 2.
    m_fontSize->setCurrentIndex(state.fontSize - 1);
}

void frmEditor::chooseColor(const QString &caption, const std::function<void(const QColor &)> &apply)
{
    QColorDialog dialog(this);
    dialog.setObjectName(QStringLiteral("colorDialog"));
    dialog.setWindowTitle(caption);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    // A cancelled dialog or an invalid colour changes nothing; focus returns to the view in either
    // case.
    if (dialog.exec() == QDialog::Accepted && dialog.selectedColor().isValid())
        apply(dialog.selectedColor());
    m_htmlView->widget()->setFocus();
}

void frmEditor::InsertHyperlink()
{
    const QString selected = m_htmlView->SelectedText();
    const std::optional<QString> address =
        Prompts().input({QStringLiteral("Please enter the address the link leads to:"), kProgramTitle, QStringLiteral("https://")});
    if (!address || address->trimmed().isEmpty() || *address == QLatin1String("https://"))
        return;
    QString text = selected;
    // Selected text becomes the link's text. Only without a selection is the text asked for, and
    // the address is offered as its default.
    if (text.isEmpty()) {
        const std::optional<QString> shown =
            Prompts().input({QStringLiteral("Please enter the text shown for the link:"), kProgramTitle, address->trimmed()});
        if (!shown)
            return;
        text = *shown;
    }
    m_htmlView->InsertLink(address->trimmed(), text);
    m_htmlView->widget()->setFocus();
}

void frmEditor::InsertUnsubscribeLink()
{
    const std::optional<QString> label =
        Prompts().input({QStringLiteral("Please enter the label for your unsubscribe link:"), kProgramTitle,
                         QStringLiteral("Click here to be removed from our mailing list")});
    // A cancelled prompt or an empty label inserts nothing.
    if (!label || label->isEmpty())
        return;
    // The link is the service's "/removal.aspx" page resolved against ServiceWebBase.
    const QString address = ServiceWebBase().resolved(QUrl(QStringLiteral("/removal.aspx"))).toString();
    m_htmlView->InsertLink(address, *label);
    m_htmlView->widget()->setFocus();
}

void frmEditor::InsertPicture()
{
    const QString file = chooseFile(this, QStringLiteral("insertPictureDialog"), QStringLiteral("Please select a picture..."),
                                    QStringLiteral("Pictures (*.gif *.jpg *.jpeg *.png *.bmp)"));
    if (file.isEmpty())
        return;
    m_htmlView->InsertPicture(file);
    m_htmlView->widget()->setFocus();
}

void frmEditor::SetHtmlDocument(const QString &html, const QString &folder)
{
    // Inline pictures of the previous document go; the new one brings its own.
    for (int i = m_attachments->count() - 1; i >= 0; --i)
        if (m_attachments->item(i)->data(kKeyRole).toString().startsWith(QLatin1String("cid:")))
            delete m_attachments->takeItem(i);
    const DocumentPictures pictures = CollectDocumentPictures(html, folder);
    for (const QString &entry : pictures.entries) {
        // Each entry is taken to start with the four-character "cid:" prefix. A picture already
        // attached as a plain file path is not added again as inline.
        const QString path = entry.mid(4);
        if (GetAttachments().split(QLatin1Char(';')).contains(path))
            continue;
        AddAttachment(entry);
    }
    SetHTMLText(pictures.html);
}

void frmEditor::ApplyTemplateChoice(const QString &selection, bool mergeCompanyDetails)
{
    if (selection.isEmpty())
        return;
    // "Blank Email" empties the HTML only; subject, text and attachments stay.
    if (selection == QLatin1String("Blank Email")) {
        SetHTMLText(QString());
        ShowTab(HtmlViewTab);
        return;
    }
    // An absolute path is a saved message or document and is loaded as a file. It is merged with
    // the company details only if it brought HTML.
    if (QFileInfo(selection).isAbsolute()) {
        LoadDocument(selection);
        if (mergeCompanyDetails && !m_html.isEmpty())
            SetHTMLText(MergeStationeryForEditor(m_html, m_campaign.get()));
        return;
    }
    // Otherwise the selection names stationery, read from and resolved against StationeryFolder.
    const std::optional<QString> stationery = ReadStationery(selection);
    if (!stationery) {
        ShowMessage(QStringLiteral("The stationery '") + selection + QStringLiteral("' could not be read."));
        return;
    }
    SetHtmlDocument(mergeCompanyDetails ? MergeStationeryForEditor(*stationery, m_campaign.get()) : *stationery,
                    StationeryFolder());
    ShowTab(HtmlViewTab);
}

void frmEditor::ChooseStationery()
{
    DlgSelectTemplate dialog(this);
    if (dialog.exec() != QDialog::Accepted || !dialog.GetResult())
        return;
    ApplyTemplateChoice(dialog.GetSelection(), dialog.GetMergeStationery());
}

void frmEditor::EditSignatures()
{
    DlgSignatures dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        // Reloading the tree resets the To line and collapses folders, so the To line and the
        // signatures folder's expansion are kept and put back.
        const bool expanded = m_placeholders->topLevelItemCount() > 2 && m_placeholders->topLevelItem(2)->isExpanded();
        const QString toLine = ToLine();
        loadPlaceholderTree();
        m_toLine->setText(toLine);
        if (m_placeholders->topLevelItemCount() > 2)
            m_placeholders->topLevelItem(2)->setExpanded(expanded);
    }
}

void frmEditor::CheckSpam()
{
    // Asks for a From account before anything else. It then does nothing without a campaign or
    // while a check is still running.
    if (m_from->currentText().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("Please select a FROM email account before sending a test message."));
        return;
    }
    if (!m_campaign || m_spamCheck->IsRunning())
        return;
    // Runs asynchronously; the result comes back through the Report signal to showSpamReport.
    m_spamCheck->Start(m_campaign, GetMessage());
}

void frmEditor::showSpamReport(const QString &report)
{
    // Emitted before the modal dialog opens, so listeners receive the report while the dialog is
    // still up.
    Q_EMIT SpamReportShown(report);
    DlgSpamReport dialog(report, this);
    dialog.exec();
}

void frmEditor::onFocusChanged(QWidget *, QWidget *now)
{
    // Only the four text boxes become the target; focus moving to the tree, a toolbar or a menu
    // leaves the last one in place.
    if (now && (now == m_subject || now == m_plainText || now == m_htmlCode || now == m_htmlView->widget()))
        m_target = now;
}

void frmEditor::InsertIntoTarget(const QString &text)
{
    // m_target is a guarded pointer, so a destroyed widget reads as null here.
    QWidget *target = m_target ? m_target.data() : nullptr;
    // Without a remembered target, the box of the tab shown receives the text.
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
    // Focus returns to the box written to, so typing continues where the text went.
    target->setFocus();
}

void frmEditor::onTreeActivated(QTreeWidgetItem *item)
{
    // Folders, which have no parent, insert nothing.
    if (!item || !item->parent())
        return;
    InsertIntoTarget(item->data(0, kInsertRole).toString());
}

void frmEditor::EditToLine()
{
    if (!m_campaign)
        return;
    // Offers the list's fields for the name choices; without a campaign nothing happens.
    DlgToLine dialog(listFields(), m_campaign->FollowUpAddress, this);
    if (dialog.exec() == QDialog::Accepted)
        m_toLine->setText(dialog.ToLine());
}

void frmEditor::AttachFile()
{
    const QString file = chooseFile(this, QStringLiteral("attachFileDialog"), QStringLiteral("Please select a file for as attachment..."),
                                    QStringLiteral("All Files (*)"));
    // Stored with the platform's separators; the same path chosen twice is attached once.
    if (!file.isEmpty())
        AddAttachment(QDir::toNativeSeparators(file));
}

std::shared_ptr<KSTMailing> frmEditor::GetMailing()
{
    auto mailing = std::make_shared<KSTMailing>();
    mailing->MsgSubject = Subject();
    // GetHTMLCode brings in edits from either HTML tab before the body is taken.
    mailing->MsgBody = GetHTMLCode();
    mailing->MsgPlainText = PlainText();
    mailing->MsgAttachments = GetAttachments();
    mailing->MsgToLine = ToLine();
    mailing->Importance = Importance();
    mailing->Query = m_query;
    mailing->EmailAccount = GetEmailAccountID();
    return mailing;
}

std::shared_ptr<FollowUpMail> frmEditor::GetMessage()
{
    // Builds on the mailing fields, then adds the follow-up schedule from the days box and the
    // delay choice.
    auto message = TemplateFromMailing(*GetMailing());
    message->EmailAccount = GetEmailAccountID();
    message->MsgInterval = Days();
    message->WeekdayDelay = DelayChoice();
    message->Query = m_query;
    message->Importance = Importance();
    return message;
}

void frmEditor::ShowPreview()
{
    if (!m_campaign)
        return;
    // A stored mailing passes its selected addresses; a new one passes none.
    frmPreview preview(m_campaign, GetMessage(), GetEmailAccountID(), m_mailing ? m_mailing->SelectedAddresses : QString(), this);
    // A list that cannot be opened ends the preview before it is shown.
    if (!preview.OpenList())
        return;
    // Sends only when the preview was accepted with a positive result and no send dialog is
    // already open.
    if (preview.exec() == QDialog::Accepted && preview.GetResult() && !findChild<DlgSendMailing *>())
        Send();
}

std::shared_ptr<KSTMailing> frmEditor::CreateAndDeliverMailing(const DeliveryChoice &choice)
{
    // A failed creation returns nullptr and leaves the editor as it was.
    const auto mailing = ::CreateMailing(m_campaign, *GetMailing(), choice);
    if (!mailing)
        return nullptr;
    // Set before delivery starts so that closing the editor no longer asks to save a message now
    // stored.
    m_handedToDelivery = true;
    Q_EMIT MailingStored(mailing);

    // The engine outlives the editor's window; it goes when its own window closes.
    auto *engine = new frmEmailDelivery;
    // The delivery window deletes itself when it reports Closed; nothing else owns it.
    connect(engine, &frmEmailDelivery::Closed, engine, &QObject::deleteLater);
    engine->EnableShowSuccessNotification();
    engine->DeliverMailing(mailing, m_campaign, false);
    // The editor stays open when the mailing's status is kImmediateDelivery or "Canceled";
    // otherwise it hides.
    if (mailing->Status != kImmediateDelivery && mailing->Status != QLatin1String("Canceled"))
        hide();
    return mailing;
}

void frmEditor::Send()
{
    // A follow-up is stored in place, the result is marked true and the window hides, which ends
    // EditFollowUpMail's loop.
    if (m_mode == Mode::FollowUpMessage) {
        if (m_followUp)
            storeFollowUp();
        m_result = true;
        hide();
        return;
    }
    // An edited mailing takes over only the fields below; its query and everything else stay as
    // stored.
    if (m_mode != Mode::NewMailing) {
        m_result = true;
        if (m_mailing) {
            const auto content = GetMailing();
            m_mailing->MsgSubject = content->MsgSubject;
            m_mailing->MsgBody = content->MsgBody;
            m_mailing->MsgPlainText = content->MsgPlainText;
            m_mailing->MsgAttachments = content->MsgAttachments;
            m_mailing->MsgToLine = content->MsgToLine;
            m_mailing->EmailAccount = content->EmailAccount;
            m_mailing->Importance = content->Importance;
            m_mailing->SaveToAccess();
            Q_EMIT MailingStored(m_mailing);
        }
        hide();
        return;
    }
    // A new mailing is not offered for sending while any flagged attachment remains in the list.
    if (const QStringList flagged = FlaggedAttachments(); !flagged.isEmpty()) {
        ShowMessage(QStringLiteral("These attachments of the loaded file are not sent:\n\n") + flagged.join(QLatin1Char('\n'))
                    + QStringLiteral("\n\nRemove them from the attachment list (right-click, Remove) to send the message."));
        return;
    }
    const auto account = GetAccountById(GetEmailAccountID());
    KSTDataSource queries;
    queries.ExtractQueries(m_campaign->queries);
    // The second argument is true only for a delivery-service account; the campaign's stored
    // queries are offered by name.
    DlgSendMailing dialog(Subject(), account->AccountType == kAccountTypeSkyvern, queries.QueryNames(), QString(), this);
    dialog.SetTracking(TrackViews(), TrackClicks());
    if (dialog.exec() != QDialog::Accepted || !dialog.GetResponse())
        return;
    CreateAndDeliverMailing(dialog.Choice());
}

QStringList frmEditor::FlaggedAttachments() const
{
    QStringList flagged;
    for (int i = 0; i < m_attachments->count(); ++i) {
        const QString key = m_attachments->item(i)->data(kKeyRole).toString();
        // Only flagged entries still in the list are reported, each as "path: reason".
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
    // A plain document sets the subject only when the file supplied one, and leaves To line and
    // attachments alone.
    if (read.kind == MessageFileKind::Document) {
        if (!read.documentSubject.isNull())
            m_subject->setText(read.documentSubject);
        // A ".txt" file, in any letter case, fills the plain text. Anything else is treated as
        // HTML whose pictures are resolved from the file's own folder.
        if (path.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) {
            m_plainText->setPlainText(read.documentText);
            ShowTab(PlainTextTab);
        } else {
            SetHtmlDocument(read.documentText, QFileInfo(path).absolutePath());
            ShowTab(HtmlViewTab);
        }
        m_documentFile = path;
        return true;
    }
    const MessageFile &m = read.message;
    m_toLine->setText(m.toLine);
    m_subject->setText(m.subject);
    // A message file replaces the To line, subject, attachments, HTML and text.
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
    // Attachments are saved by their keys, so inline pictures keep their "cid:" prefix.
    for (int i = 0; i < m_attachments->count(); ++i)
        m.attachments << m_attachments->item(i)->data(kKeyRole).toString();
    if (m_campaign) {
        m.dataSource = m_campaign->DatabaseFile;
        m.table = m_campaign->DatabaseTable;
    }
    // A saved message is a draft to send again: the tracking links go, Send adds fresh ones.
    m.html = RemoveTrackingInfo(GetHTMLCode(), TrackingBaseUrl(true));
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
    // Only a path ending in ".obe" is saved to again; a loaded ".htm" or ".txt" file, or no file,
    // goes to Save As. For example, "news.htm" opens the Save As dialog.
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

bool frmEditor::SaveHtmlDocument(const QString &path)
{
    QFile file(path);
    // Tracking links are removed and the text is encoded as Windows-1252; a write shorter than the
    // data counts as a failure.
    const QByteArray html = EncodeWindows1252(RemoveTrackingInfo(GetHTMLCode(), TrackingBaseUrl(true)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(html) != html.size()) {
        ShowMessage(QStringLiteral("Error in frmSendMail.MFSaveASHTML: Could not save '") + path + QStringLiteral("': ")
                    + file.errorString());
        return false;
    }
    return true;
}

void frmEditor::SaveAsHtmlCommand()
{
    const QString file = chooseFile(this, QStringLiteral("saveHtmlDialog"), QStringLiteral("Please enter a file name..."),
                                    QStringLiteral("HTML file (*.htm)"), QStringLiteral("htm"));
    if (!file.isEmpty())
        SaveHtmlDocument(file);
}

bool frmEditor::HasContent()
{
    // GetHTMLCode synchronises m_html as a side effect, so HTML typed in either tab counts as
    // content.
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
            // After Yes, an empty document path means no file was written, and the window stays
            // open.
            if (m_documentFile.isEmpty()) {  // the save dialog was cancelled
                event->ignore();
                return;
            }
        }
        event->accept();
        return;
    }
    // In the edit modes, Yes stores the message through Send and No closes without storing; Cancel
    // keeps the window open.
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
