#pragma once

#include "config/FollowUpList.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class HtmlEditingView;
class FollowUpMail;
class QAction;
class QActionGroup;
class QFontComboBox;
class QSpinBox;
class SpamTriggerCheck;
class KSTMailing;
class QComboBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QEventLoop;
class QPlainTextEdit;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class Tabline;
struct DeliveryChoice;

// The message editor: To line, sending account, subject, the message as plain text, as
// HTML in an editing view and as HTML code, the placeholders to insert and the files to
// attach. A new mailing goes from here through the send dialog to delivery.
//
// The message's HTML is the text the editor holds; it is taken back from the editing
// view only when the user changed the document there, so markup the view cannot show
// survives switching tabs.
class frmEditor : public QMainWindow
{
    Q_OBJECT
public:
    enum class Mode { NewMailing, FollowUpMessage, StoredMailing };
    enum Tab { PlainTextTab = 0, HtmlViewTab = 1, HtmlCodeTab = 2 };

    explicit frmEditor(QWidget *parent = nullptr);
    ~frmEditor() override;

    // New-mailing mode for the campaign.
    void CreateMailing(std::shared_ptr<FollowUpList> campaign);
    // Edits a stored mailing; Update stores the content back into it.
    void EditMailing(std::shared_ptr<FollowUpList> campaign, std::shared_ptr<KSTMailing> mailing);
    // Edits a follow-up message of the campaign in a modal window with its schedule row;
    // true when the user saved it, the message then holding the content and stored.
    bool EditFollowUpMail(std::shared_ptr<FollowUpList> campaign, std::shared_ptr<FollowUpMail> message);
    // The same without waiting: the window is prepared (not shown), and Save stores the
    // message and emits FollowUpStored.
    void LoadFollowUpMail(std::shared_ptr<FollowUpList> campaign, std::shared_ptr<FollowUpMail> message);
    Mode GetMode() const { return m_mode; }
    // True when the user ended an edit with Save/Update (or Yes to saving).
    bool GetResult() const { return m_result; }

    // Fills "From" with the delivery-service accounts; false when there is none.
    bool LoadEmailAccounts();
    int GetEmailAccountID() const;
    void SetEmailAccount(int id);

    void Clear();
    // Whether anything was written, chosen or attached.
    bool HasContent();
    QString ToLine() const;
    void SetToLine(const QString &toLine);
    QString Subject() const;
    void SetSubject(const QString &subject);
    QString PlainText() const;
    void SetPlainText(const QString &text);
    // The HTML round trip; plain text without line tags gets "<br>" for each line feed.
    void SetHTMLText(const QString &html);
    QString GetHTMLCode();
    HtmlEditingView &HtmlView() { return *m_htmlView; }

    void AddAttachment(const QString &path);
    // Every attachment entry followed by ";".
    QString GetAttachments() const;
    void SetAttachments(const QString &entries);

    // The schedule row of a follow-up message: the days after the previous message and
    // the delay choice (its index is the message's weekday delay).
    int Days() const;
    void SetDays(int days);
    int DelayChoice() const;
    void SetDelayChoice(int weekdayDelay);
    QStringList DelayChoices() const;
    bool TrackViews() const;
    bool TrackClicks() const;
    void SetTracking(bool views, bool clicks);
    // "Mark as important": 1 when pressed, 3 otherwise.
    int Importance() const;
    QString GetQuery() const { return m_query; }
    void SetQuery(const QString &query) { m_query = query; }

    void ShowTab(int tab);
    int CurrentTab() const;
    // Inserts placeholder text into the box that last had the focus.
    void InsertIntoTarget(const QString &text);

    // The editor's content as a mailing of its campaign (not saved).
    std::shared_ptr<KSTMailing> GetMailing();
    // Creates the mailing for the choice, saves it into the campaign and delivers it.
    std::shared_ptr<KSTMailing> CreateAndDeliverMailing(const DeliveryChoice &choice);

    std::shared_ptr<FollowUpList> Campaign() const { return m_campaign; }

    // "Send..." / "Update": for a new mailing the send dialog, then delivery.
    void Send();
    void EditToLine();
    void AttachFile();
    // Loads a message file, an HTML document or a text file; saves a message file.
    bool LoadDocument(const QString &path);
    bool SaveDocument(const QString &path);
    void LoadDocumentCommand();
    void SaveCommand();
    void SaveAsCommand();
    // The HTML alone, without tracking links, in the code page with references for the rest.
    bool SaveHtmlDocument(const QString &path);
    void SaveAsHtmlCommand();
    // Attachments of a loaded file that may not go out, with the reason; Send refuses
    // while any is listed.
    QStringList FlaggedAttachments() const;
    // The message as the recipients receive it, record by record; "Send Mailing..."
    // there goes on to Send.
    void ShowPreview();
    // The editor's content as the preview and delivery read a message.
    std::shared_ptr<FollowUpMail> GetMessage();

    // A stationery, a message file or a blank page as the start of the message, as the
    // new-message choice names it ("Blank Email", a path, or a stationery's name).
    void ApplyTemplateChoice(const QString &selection, bool mergeCompanyDetails);
    // Asks for the new-message choice and applies it.
    void ChooseStationery();
    // Shows an HTML document from a folder: its local pictures join the attachment list
    // as inline pictures.
    void SetHtmlDocument(const QString &html, const QString &folder);
    void EditSignatures();
    // Has the message rated for spam triggers at the delivery service; the report is
    // shown when it arrives.
    void CheckSpam();
    SpamTriggerCheck *SpamCheck() const { return m_spamCheck; }
    // Formatting commands of the HTML view, as the toolbar runs them.
    void InsertHyperlink();
    void InsertPicture();
    void InsertUnsubscribeLink();

Q_SIGNALS:
    // A mailing was created and handed to delivery, or a stored mailing was updated.
    void MailingStored(std::shared_ptr<KSTMailing> mailing);
    void FollowUpStored(std::shared_ptr<FollowUpMail> message);
    // The spam check's report, as it is shown.
    void SpamReportShown(const QString &report);

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildWindow();
    void buildFormattingBar();
    void buildMenus();
    void prepareEditMode(const QString &caption, const QString &button, const QString &tip);
    void storeFollowUp();
    void showSpamReport(const QString &report);
    void chooseColor(const QString &caption, const std::function<void(const QColor &)> &apply);
    void loadPlaceholderTree();
    QStringList listFields() const;
    void onTabClicked();
    void onFocusChanged(QWidget *old, QWidget *now);
    void onTreeActivated(QTreeWidgetItem *item);
    void updateFormatting();
    void showFormatState();

    Mode m_mode = Mode::NewMailing;
    std::shared_ptr<FollowUpList> m_campaign;
    std::shared_ptr<KSTMailing> m_mailing;
    std::shared_ptr<FollowUpMail> m_followUp;
    bool m_result = false;
    QString m_query;
    QList<int> m_accountIds;

    QLineEdit *m_toLine = nullptr;
    QComboBox *m_from = nullptr;
    QLineEdit *m_subject = nullptr;
    Tabline *m_tabs = nullptr;
    QStackedWidget *m_views = nullptr;
    QPlainTextEdit *m_plainText = nullptr;
    std::unique_ptr<HtmlEditingView> m_htmlView;
    QPlainTextEdit *m_htmlCode = nullptr;
    QTreeWidget *m_placeholders = nullptr;
    QListWidget *m_attachments = nullptr;
    QList<QAction *> m_formatting;
    QList<QWidget *> m_formattingWidgets;
    QHash<QString, QAction *> m_formatActions;
    QMenu *m_insertMenu = nullptr;
    QMenu *m_signatureMenu = nullptr;
    QFontComboBox *m_fontName = nullptr;
    QComboBox *m_fontSize = nullptr;
    QWidget *m_schedule = nullptr;
    QSpinBox *m_days = nullptr;
    QComboBox *m_delay = nullptr;
    QAction *m_trackViews = nullptr;
    QAction *m_trackClicks = nullptr;
    QAction *m_important = nullptr;
    SpamTriggerCheck *m_spamCheck = nullptr;
    QEventLoop *m_modalLoop = nullptr;
    QPointer<QWidget> m_target;
    QString m_html;
    QString m_documentFile;
    bool m_handedToDelivery = false;
    QHash<QString, QString> m_flagged;
    int m_shownTab = PlainTextTab;
};
