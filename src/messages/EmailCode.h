#pragma once

#include <QString>

#include <functional>
#include <memory>

class FollowUpList;
class FollowUpMail;
class KSTEmailAccount;
class KSTEmailMessage;
class KSTMailing;

// The complete Internet message text of a message, as the delivery service receives it
// once per job: headers, a multipart body with the plain text, the HTML (when there is
// enough of it), inline pictures and attachments. Placeholders stay for the service. The
// subject loses its line breaks in the message as well. A missing attachment is offered
// to be located (LocateFile) and otherwise sent without data.
QString CreateEmailCode(KSTEmailMessage &message);

// Stands for the recipient's one-click unsubscribe address in a job's message text; the
// delivery service fills it per recipient.
inline const QString kOneClickUnsubscribePlaceholder = QStringLiteral("[OneClickUnsubscribeURL]");
// "List-Unsubscribe: <placeholder>, <mailto:ADDRESS?subject=REMOVAL-SUBJECT>" for a campaign
// with a list address and a removal subject, else empty.
QString OneClickUnsubscribeLine(const FollowUpList *campaign);

// The message text of a job, built from its first recipient's message: CreateEmailCode
// of a copy whose texts know the list's address column by the one name the delivery
// service gives the address, "Email" (its placeholders and the conditions on it).
QString CreateJobMessageText(const KSTEmailMessage &message, const QString &addressColumn);
// The same renaming in the message's own texts, as the service will read them.
void UseServiceAddressName(KSTEmailMessage &message, const QString &addressColumn);

// The length of the message text a mailing makes, with room for long address lines.
int CalculateEMailSize(const KSTMailing &mailing, const std::shared_ptr<FollowUpList> &campaign,
                       const std::shared_ptr<KSTEmailAccount> &account);

// Asks the user for a file: initial folder and the name to preset; the chosen path, or
// empty when cancelled. The desktop installs a file dialog; without one nothing is chosen.
using FileChooser = std::function<QString(const QString &folder, const QString &fileName)>;
void SetFileChooser(FileChooser chooser);

// Lets the user find a file that has moved: the chosen existing path (its folder is
// remembered as "Main"/"DefDir"), or empty.
QString LocateFile(const QString &fileName);

// Base64 in lines of 76 characters joined by CR LF, without a line end after the last.
QByteArray WrappedBase64(const QByteArray &data);
