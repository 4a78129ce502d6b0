#pragma once

#include "config/FollowUpList.h"

#include <QStringList>

#include <memory>
#include <optional>

// What the main window does with campaigns, without a widget: names, creation, rename,
// delete, the checks before a message is written, the follow-up fields, the texts of the
// campaign panel, the window geometry and the configuration files. The window only
// shows what these decide; every question goes through the prompt interface.

// --- names -----------------------------------------------------------------------

inline const QString kNewCampaignName = QStringLiteral("NewCampaign");

// "NewCampaign", or "NewCampaign" + the smallest number from 1 that no campaign uses.
QString ProposeCampaignName(const CampaignCollection &campaigns);

// The campaign of that name other than except, if any (exact comparison).
std::shared_ptr<FollowUpList> FindCampaignByName(const CampaignCollection &campaigns, const QString &name,
                                                 const FollowUpList *except = nullptr);

// A name is a part of the campaign's suppression file names: it must reach the file
// name unchanged, or two campaigns could share one list and a name could leave the
// data folder.
enum class CampaignNameProblem { None, Empty, Duplicate, Unsafe };
CampaignNameProblem CheckCampaignName(const CampaignCollection &campaigns, const QString &name,
                                      const FollowUpList *except = nullptr);
// The message shown for a refused name; empty for None.
QString CampaignNameProblemText(CampaignNameProblem problem, const QString &name);

// --- the tree and the choosers ---------------------------------------------------

bool IsKnownPackage(const QString &package);
// Opt-in verifier campaigns run behind the scenes: no tree node, no chooser entry.
bool IsShownCampaign(const FollowUpList &campaign);
// The campaigns the tree and the choosers list, by name.
QList<std::shared_ptr<FollowUpList>> ShownCampaigns(const CampaignCollection &campaigns);
inline const QString kHomeKey = QStringLiteral("Home");

// --- rename and delete -----------------------------------------------------------

// Asks for the new name (the old one proposed). An empty answer or cancel changes
// nothing; a duplicate or unsafe name is refused with its message and asked again.
// The suppression lists follow the name; true when the campaign was renamed and saved.
bool RenameCampaign(CampaignCollection &campaigns, FollowUpList &campaign);
// Moves the negative, bounced and unverified lists of oldName to newName. A list left
// at the new name by a deleted campaign keeps its entries and gains the moved ones.
bool MoveSuppressionLists(const QString &oldName, const QString &newName, QString *error = nullptr);

// Asks, then removes the campaign from the collection and the configuration database.
bool DeleteCampaign(CampaignCollection &campaigns, const QString &key);

// --- creation --------------------------------------------------------------------

// The pages of the creation wizard that need the user; the window shows dialogs,
// tests answer from a script.
class CampaignCreationView
{
public:
    enum class ContactSource { Cancelled, NewList, ExistingData };
    virtual ~CampaignCreationView() = default;
    virtual ContactSource ChooseContactSource(const QString &campaignName) = 0;
    // The field editor offered the default fields ("name" + U+00B1 + type); the
    // confirmed definitions, or nothing when cancelled.
    virtual std::optional<QStringList> EditFields(const QStringList &offered) = 0;
    // Fills the campaign's list properties from an existing table, ODBC source or
    // SELECT statement; false when cancelled.
    virtual bool ChooseExistingData(FollowUpList &campaign) = 0;
    // The final page; false when the user cancels there.
    virtual bool ConfirmCreation(const FollowUpList &campaign) = 0;
};

// The fields a new list is offered.
QStringList DefaultListFields();

// The whole sequence: name, defaults, contacts, final page, save, add to the collection.
// nullptr when the user stopped it or it failed (the failure is reported).
std::shared_ptr<FollowUpList> CreateCampaign(CampaignCollection &campaigns, CampaignCreationView &view);

// --- sending and follow-ups ------------------------------------------------------

// The message that keeps a campaign from getting a new mailing, or nothing.
std::optional<QString> SendMessageProblem(const FollowUpList &campaign);
// Shows the problem, if any; true when the message editor may open.
bool CheckCampaignForSending(const FollowUpList &campaign);
inline const QString kNoServiceAccountText = QStringLiteral(
    "You currently have not configured any Skyvern account for delivering emails. Please add a Skyvern "
    "account to your configuration in order to deliver email.");
bool HasDeliveryServiceAccount();

inline const QString kFollowUpFieldsText = QStringLiteral(
    "In order to setup follow-up auto responses, you will need to specify two fields in your Address List "
    "that Orbelle can use to track the follow-up progress.");
inline const QString kProgressFieldName = QStringLiteral("FollowUpProgress");
inline const QString kNextDateFieldName = QStringLiteral("NextMailingDate");
// base, or base + the smallest number from 1 that no column of the table uses.
QString UniqueFieldName(const QString &base, const QStringList &columns);
bool HasFollowUpFields(const FollowUpList &campaign);
// Creates the progress (16-bit integer) and next-date (date) columns in the campaign's
// list under unique names, points the campaign to them and saves it.
bool CreateFollowUpFields(FollowUpList &campaign);

// --- the campaign panel ----------------------------------------------------------

struct CampaignPanelTexts {
    QString heading;
    QString mailings;   // "(n items)"
    QString followUps;  // "(n items)"
    QString file;
    QString table;
    QString records;    // "(n records)", empty when the list does not open
};
// The path as the panel has room for it: the start and the file name around "...".
QString ShortenedPath(const QString &path, int maxLength = 60);
CampaignPanelTexts PanelTexts(const FollowUpList &campaign, std::optional<qint64> recordCount);
// Opens the campaign's list quietly; its record count, or nothing.
std::optional<qint64> CountListRecords(const FollowUpList &campaign);

// --- window geometry -------------------------------------------------------------

inline constexpr int kTwipsPerInch = 1440;
int PixelsToTwips(int pixels, int dotsPerInch);
int TwipsToPixels(int twips, int dotsPerInch);

struct WindowGeometry {
    bool maximized = false;
    int heightTwips = 0;
    int widthTwips = 0;
};
// From the stored "Maximized", "Height" and "Width" (empty when not stored) and the
// screen height: maximised when so stored, or with no size stored on a screen of at
// most 9000 twips; 9500 x 11000 with no size on a larger one; else the stored size.
WindowGeometry RestoredGeometry(const QString &maximized, const QString &height, const QString &width,
                                int screenHeightTwips);
WindowGeometry StoredWindowGeometry(int screenHeightTwips);
void StoreWindowSize(int heightTwips, int widthTwips);
void StoreWindowMaximized(bool maximized);

// --- configuration files ---------------------------------------------------------

// A chosen configuration name: holds a dot, no "*", and something before the dot.
bool IsUsableConfigurationName(const QString &path);
QString ConfigurationStartFolder();
// Makes the file the configuration in use and reloads every campaign from it.
void LoadConfigurationFile(CampaignCollection &campaigns, const QString &path);
// Writes every campaign and account into a new configuration database (".stc" becomes
// ".stb"), readable by the user only, secrets encrypted; it becomes the one in use.
// The path written, or empty after a reported error.
QString ExportConfiguration(CampaignCollection &campaigns, const QString &path);
// Loading or exporting while an automatic run works on the campaigns would pull them
// from under it.
bool AutomaticProcessRunning();
