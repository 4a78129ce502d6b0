/*
 * Loads and saves the Outlook options under the program's "OutlookOptions" settings section. The
 * one exception is the delivery folder, which lives under the product's "Outlook" section.
 * Selected contact fields round-trip as one ";"-terminated string ordered by
 * OutlookContactFieldNames, so Load and Save both depend on that list and its order. ContactsRoot
 * and DefaultContactsRoot work out where contact folders live. OutlookOptionsAccount stamps a copy
 * of an account with the Outlook type.
 */
#include "mailclients/OutlookOptions.h"

#include "core/Settings.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Section of the program-title settings that holds every option except the delivery folder.
const QString kSection = QStringLiteral("OutlookOptions");
// Selection used when nothing is stored; the trailing ";" matches what SelectedFieldsText writes,
// and Load's SkipEmptyParts drops the empty piece after it.
const QString kDefaultFields = QStringLiteral("Email1Address;FirstName;LastName;Title;");

} // namespace

const QStringList &OutlookContactFieldNames()
{
    // Built once on the first call and kept for the program's life, so the returned reference
    // stays valid; its order is the order SelectedFieldsText writes.
    static const QStringList names = {
        QStringLiteral("Anniversary"), QStringLiteral("AssistantName"),
        QStringLiteral("AssistantTelephoneNumber"), QStringLiteral("BillingInformation"),
        QStringLiteral("Birthday"), QStringLiteral("BusinessAddress"), QStringLiteral("BusinessAddressCity"),
        QStringLiteral("BusinessAddressCountry"), QStringLiteral("BusinessAddressPostalCode"),
        QStringLiteral("BusinessAddressPostOfficeBox"), QStringLiteral("BusinessAddressState"),
        QStringLiteral("BusinessAddressStreet"), QStringLiteral("BusinessFaxNumber"),
        QStringLiteral("BusinessHomePage"), QStringLiteral("BusinessTelephoneNumber"),
        QStringLiteral("Business2TelephoneNumber"), QStringLiteral("CallbackTelephoneNumber"),
        QStringLiteral("CarTelephoneNumber"), QStringLiteral("Categories"), QStringLiteral("Children"),
        QStringLiteral("Companies"), QStringLiteral("CompanyAndFullName"), QStringLiteral("CompanyName"),
        QStringLiteral("CompanyMainPhone"), QStringLiteral("ComputerNetworkName"),
        QStringLiteral("Customer ID"), QStringLiteral("Department"), QStringLiteral("CreationTime"),
        QStringLiteral("Email1Address"), QStringLiteral("Email1DisplayName"),
        QStringLiteral("Email2Address"), QStringLiteral("Email2DisplayName"),
        QStringLiteral("Email3Address"), QStringLiteral("Email3DisplayName"),
        QStringLiteral("E-Mail Address Type"), QStringLiteral("E-Mail2 Address Type"),
        QStringLiteral("E-Mail3 Address Type"), QStringLiteral("FileAs"), QStringLiteral("FirstName"),
        QStringLiteral("FTP Site"), QStringLiteral("Gender"), QStringLiteral("Government ID Number"),
        QStringLiteral("Hobby"), QStringLiteral("HomeAddress"), QStringLiteral("HomeAddressCity"),
        QStringLiteral("HomeAddressCountry"), QStringLiteral("HomeAddressPostalCode"),
        QStringLiteral("HomeAddressPostOfficeBox"), QStringLiteral("HomeAddressState"),
        QStringLiteral("HomeAddressStreet"), QStringLiteral("Home Fax"), QStringLiteral("Home Phone"),
        QStringLiteral("Home Phone 2"), QStringLiteral("IM Address"), QStringLiteral("Initials"),
        QStringLiteral("Internet Fee/Busy Address"), QStringLiteral("ISDN"), QStringLiteral("JobTitle"),
        QStringLiteral("Journal"), QStringLiteral("Language"), QStringLiteral("LastName"),
        QStringLiteral("LastModificationTime"), QStringLiteral("MailingAddress"),
        QStringLiteral("MailingAddressCity"), QStringLiteral("MailingAddressCountry"),
        QStringLiteral("MailingAddressPostalCode"), QStringLiteral("MailingAddressPostOfficeBox"),
        QStringLiteral("MailingAddressState"), QStringLiteral("MailingAddressStreet"),
        QStringLiteral("ManagerName"), QStringLiteral("MiddleName"), QStringLiteral("Mileage"),
        QStringLiteral("Mobile Phone"), QStringLiteral("NickName"), QStringLiteral("Notes"),
        QStringLiteral("OfficeLocation"), QStringLiteral("Organizational ID Number"),
        QStringLiteral("Other Address"), QStringLiteral("Other Address City"),
        QStringLiteral("Other Address Country"), QStringLiteral("Other Address PO Box"),
        QStringLiteral("Other Address Postal Code"), QStringLiteral("Other Address State"),
        QStringLiteral("Other Address Street"), QStringLiteral("Other Fax"), QStringLiteral("Other Phone"),
        QStringLiteral("Outlook Internal Version"), QStringLiteral("Outlook Version"),
        QStringLiteral("Pager"), QStringLiteral("PersonalHomePage"), QStringLiteral("PrimaryTeleponeNumber"),
        QStringLiteral("Profession"), QStringLiteral("Radio Phone"), QStringLiteral("ReferredBy"),
        QStringLiteral("Sensitivity"), QStringLiteral("Size"), QStringLiteral("Spouse"),
        QStringLiteral("Subject"), QStringLiteral("Suffix"), QStringLiteral("Telex"),
        QStringLiteral("Title"), QStringLiteral("TTY/TDD Phone"), QStringLiteral("User Field 1"),
        QStringLiteral("User Field 2"), QStringLiteral("User Field 3"), QStringLiteral("User Field 4"),
        QStringLiteral("Web Page"), QStringLiteral("FullName")
    };
    return names;
}

QString ContactsRoot()
{
    // An empty stored value falls through to the default, so the default is checked against the
    // file system again on every call.
    const QString stored = GetSetting(kProgramTitle, kSection, QStringLiteral("ContactsRoot"));
    return stored.isEmpty() ? DefaultContactsRoot() : stored;
}

QString DefaultContactsRoot()
{
    const QString shared = QDir::homePath() + QStringLiteral("/.local/share/contacts");
    const QString dotted = QDir::homePath() + QStringLiteral("/.contacts");
    // ~/.contacts wins only when it exists and the shared folder does not; when both or neither
    // exist the shared path is returned, even if it does not exist yet.
    return !QFileInfo::exists(shared) && QFileInfo::exists(dotted) ? dotted : shared;
}

QString SelectedFieldsText(const QStringList &selected)
{
    QString text;
    // Walks the master list rather than the selection, so the output follows list order, names not
    // in the list are dropped and duplicates appear once: {"Title", "Email1Address", "Foo"} gives
    // "Email1Address;Title;".
    for (const QString &name : OutlookContactFieldNames()) {
        if (selected.contains(name))
            text += name + QLatin1Char(';');
    }
    return text;
}

OutlookOptions OutlookOptions::Load()
{
    OutlookOptions options;
    // Both flags pass "1" as the fallback, so they read true until "0" is stored; any stored value
    // other than "1" reads false.
    options.start = GetSetting(kProgramTitle, kSection, QStringLiteral("Start"), QStringLiteral("1")) == QLatin1String("1");
    options.bypassSecurity = GetSetting(kProgramTitle, kSection, QStringLiteral("BypassSecurity"), QStringLiteral("1")) == QLatin1String("1");
    // Splitting drops empty pieces, so the trailing ";" and any ";;" leave no empty field names
    // behind.
    options.selectedFields = GetSetting(kProgramTitle, kSection, QStringLiteral("SelectedFields"), kDefaultFields)
                                 .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // The delivery folder is read from the product's "Outlook" section, not kSection, which is
    // where Save writes it.
    options.namespaceName = GetSetting(kProductName, QStringLiteral("Outlook"), QStringLiteral("Folder"));
    // Both roots are kept exactly as stored, empty included, so an empty value round-trips instead
    // of being replaced by a resolved path.
    options.mailRoot = GetSetting(kProgramTitle, kSection, QStringLiteral("MailRoot"));
    options.contactsRoot = GetSetting(kProgramTitle, kSection, QStringLiteral("ContactsRoot"));
    return options;
}

void OutlookOptions::Save() const
{
    SaveSetting(kProgramTitle, kSection, QStringLiteral("Start"), start ? QStringLiteral("1") : QStringLiteral("0"));
    SaveSetting(kProductName, QStringLiteral("Outlook"), QStringLiteral("Folder"), namespaceName);
    SaveSetting(kProgramTitle, kSection, QStringLiteral("BypassSecurity"), bypassSecurity ? QStringLiteral("1") : QStringLiteral("0"));
    // Goes through SelectedFieldsText, so selected names that are not in OutlookContactFieldNames
    // are not stored.
    SaveSetting(kProgramTitle, kSection, QStringLiteral("SelectedFields"), SelectedFieldsText(selectedFields));
    SaveSetting(kProgramTitle, kSection, QStringLiteral("MailRoot"), mailRoot);
    SaveSetting(kProgramTitle, kSection, QStringLiteral("ContactsRoot"), contactsRoot);
}

KSTEmailAccount OutlookOptionsAccount(const KSTEmailAccount &account, bool deleteMessages)
{
    // Only the type and the delete flag change; the copy carries every other member of the given
    // account over.
    KSTEmailAccount result = account;
    result.AccountType = kAccountTypeOutlook;
    result.DeleteMessages = deleteMessages;
    return result;
}
