/*
 * Sorts incoming mail for the campaigns. A message is a bounce when it has a delivery report or
 * its subject holds a badmail word; otherwise each campaign's removal and subscription rules are
 * tried on its subject, text and To line. A rule is empty or "*" (matches anything), "[blank]"
 * (matches an empty value), or keywords split on "|". Subject and text keywords must stand as
 * whole words, while To-line keywords match as plain substrings. Helpers beside this check
 * addresses, clean sender addresses and keep the badmail words as a ";"-separated setting.
 */
#include "inbox/MessageClassifier.h"

#include "core/Settings.h"
#include "lists/AddressRules.h"

namespace {

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Whether the keyword occurs in the value with no letter or digit joined to either end.
bool containsWords(const QString &lowerValue, const QString &lowerKeyword)
{
    if (lowerKeyword.isEmpty())
        return false;
    // The search resumes at at + 1, so a later or overlapping occurrence is still tried after one
    // fails the edge test. For "unsubscribe" and keyword "subscribe", the hit at 2 follows the
    // letter 'n' and is rejected; no other hit exists, so the result is false.
    for (qsizetype at = lowerValue.indexOf(lowerKeyword); at >= 0; at = lowerValue.indexOf(lowerKeyword, at + 1)) {
        const qsizetype end = at + lowerKeyword.size();
        // An edge test applies only when the keyword's own end character is a word character. A
        // keyword starting with punctuation, such as "-stop", may therefore follow a letter
        // directly.
        const bool startOk = at == 0 || !isWordCharacter(lowerValue.at(at - 1)) || !isWordCharacter(lowerKeyword.front());
        const bool endOk = end == lowerValue.size() || !isWordCharacter(lowerValue.at(end)) || !isWordCharacter(lowerKeyword.back());
        if (startOk && endOk)
            return true;
    }
    return false;
}

enum class RuleOutcome { Unused, Everything, Blank, Keywords };

// The rule must already be trimmed, so " * " counts as "*" only after its caller trims it.
RuleOutcome kindOf(const QString &trimmedRule)
{
    if (trimmedRule.isEmpty())
        return RuleOutcome::Unused;
    if (trimmedRule == QLatin1String("*"))
        return RuleOutcome::Everything;
    if (trimmedRule.compare(QLatin1String("[blank]"), Qt::CaseInsensitive) == 0)
        return RuleOutcome::Blank;
    return RuleOutcome::Keywords;
}

template <typename Match>
bool matchesPieces(const QString &value, const QString &rule, Match match)
{
    const QString trimmed = rule.trimmed();
    switch (kindOf(trimmed)) {
    // An empty rule matches anything here. matchesFirstRule never reaches this case because it
    // skips empty rules, but a direct MatchesRule call can.
    case RuleOutcome::Unused:
    case RuleOutcome::Everything:
        return true;
    case RuleOutcome::Blank:
        return value.trimmed().isEmpty();
    case RuleOutcome::Keywords:
        break;
    }
    // Both sides are lower-cased, so the match ignores case. Pieces that are empty after trimming,
    // as in "a||b", are ignored.
    const QString lowerValue = value.trimmed().toLower();
    for (const QString &piece : trimmed.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QString keyword = piece.trimmed().toLower();
        if (!keyword.isEmpty() && match(lowerValue, keyword))
            return true;
    }
    return false;
}

// A campaign's three rules of one kind: the first one set decides; none set, no match.
bool matchesFirstRule(const QString &subjectRule, const QString &textRule, const QString &toRule, const QString &subject,
                      const QString &text, const QString &toText)
{
    // Only the first non-empty rule is consulted. If a subject rule is set and fails, the text and
    // To rules are never tried.
    if (!subjectRule.trimmed().isEmpty())
        return MatchesRule(subject, subjectRule);
    if (!textRule.trimmed().isEmpty())
        return MatchesRule(text, textRule);
    if (!toRule.trimmed().isEmpty())
        return MatchesToRule(toText, toRule);
    return false;
}

bool isSeparatorOrControl(QChar c)
{
    // Any of these characters makes IsPlausibleAddress reject the whole address, whitespace and
    // ASCII controls included.
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7F || u == 0x00AC || (u >= 0x00B0 && u <= 0x00B3) || u == 0x00D0 || u == 0x00D1
        || c.isSpace() || c == QLatin1Char(';') || c == QLatin1Char('"') || c == QLatin1Char(',')
        || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('(') || c == QLatin1Char(')')
        || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('\\') || c == QLatin1Char('|');
}

} // namespace

bool MatchesRule(const QString &value, const QString &rule)
{
    return matchesPieces(value, rule, containsWords);
}

bool MatchesToRule(const QString &toText, const QString &rule)
{
    return matchesPieces(toText, rule, [](const QString &value, const QString &keyword) { return value.contains(keyword); });
}

bool IsBadMailSubject(const QString &subject, const QString &badmailWords)
{
    const QString lower = subject.toLower();
    // Badmail words match as substrings ignoring case, not as whole words. "Undeliverable: hello"
    // matches the word "undeliverable".
    for (const QString &piece : badmailWords.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString word = piece.trimmed().toLower();
        if (!word.isEmpty() && lower.contains(word))
            return true;
    }
    return false;
}

QString BadmailWords()
{
    return GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Badmail"), kDefaultBadmailWords);
}

QStringList BadmailWordsForEditing()
{
    QStringList words;
    // This list is read with kBadmailDialogWords as its fallback, not the kDefaultBadmailWords
    // used by BadmailWords.
    for (const QString &word : GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Badmail"), kBadmailDialogWords)
                                   .split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!word.trimmed().isEmpty())
            words << word.trimmed();
    }
    return words;
}

void StoreBadmailWords(const QStringList &words)
{
    QString stored;
    for (const QString &word : words) {
        // A ";" inside an entry would split it when read back.
        const QString clean = QString(word).replace(QLatin1Char(';'), QLatin1Char(' ')).trimmed();
        if (!clean.isEmpty())
            stored += clean + QLatin1Char(';');
    }
    SaveSetting(kProductName, QStringLiteral("Main"), QStringLiteral("Badmail"), stored);
}

bool IsPlausibleAddress(const QString &address)
{
    if (address.size() > 254)
        return false;
    for (const QChar c : address) {
        if (isSeparatorOrControl(c))
            return false;
    }
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    // A result of -1 means there is no "@", and 0 means the local part is empty; both are
    // rejected.
    if (at < 1)
        return false;
    const QString domain = address.mid(at + 1);
    const qsizetype dot = domain.indexOf(QLatin1Char('.'));
    return !domain.contains(QLatin1Char('@')) && dot >= 1 && !domain.endsWith(QLatin1Char('.'))
        && !domain.contains(QStringLiteral(".."));
}

bool IsSubscribableAddress(const QString &address)
{
    return IsPlausibleAddress(address) && IsEmailAddressValid(address);
}

QString CleanSenderAddress(const QString &address, const QString &name)
{
    QString result = address.trimmed();
    // The address is read from between "<" and ">" in the display name only when no address was
    // given.
    if (result.isEmpty()) {
        const qsizetype open = name.indexOf(QLatin1Char('<'));
        const qsizetype close = name.lastIndexOf(QLatin1Char('>'));
        if (open >= 0 && close > open)
            result = name.mid(open + 1, close - open - 1).trimmed();
    }
    if (result.startsWith(QLatin1String("SMTP:"), Qt::CaseInsensitive))
        result = result.mid(5).trimmed();
    // An account's own address may be stored with its display name.
    const qsizetype open = result.indexOf(QLatin1Char('<'));
    const qsizetype close = result.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open)
        result = result.mid(open + 1, close - open - 1).trimmed();
    return result;
}

bool IsSubscriptionFor(const FollowUpList &campaign, const QString &subject, const QString &text, const QString &toText)
{
    return matchesFirstRule(campaign.SubjectToSubscribe, campaign.SubscribeMessageKeywords, campaign.SubscribeToLine, subject,
                            text, toText);
}

bool IsRemovalFor(const FollowUpList &campaign, const QString &subject, const QString &text, const QString &toText)
{
    return matchesFirstRule(campaign.SubjectToUnsubscribe, campaign.UnsubscribeMessageKeywords, campaign.UnsubscribeToLine,
                            subject, text, toText);
}

QString ConfirmationSubject(const QString &listName)
{
    return listName + QStringLiteral(" Subscription Confirmation");
}

bool IsConfirmationFor(const FollowUpList &campaign, const QString &subject)
{
    // A campaign with no list name never counts a confirmation, even though the suffix alone would
    // be a non-empty search text.
    return !campaign.ListName.isEmpty() && subject.contains(ConfirmationSubject(campaign.ListName), Qt::CaseInsensitive);
}

MessageClassifier::MessageClassifier(const CampaignCollection &campaigns, QString badmailWords)
    : m_campaigns(campaigns), m_badmailWords(std::move(badmailWords))
{
}

bool MessageClassifier::IsBounce(const NelMessage &message) const
{
    return !message.DeliveryReport.isEmpty() || IsBadMailSubject(message.MsgSubject, m_badmailWords);
}

MessageRelevance MessageClassifier::Classify(const NelMessage &message, int mode) const
{
    MessageRelevance relevance;
    // Bounces are handled only in modes 0 and 2. In any other mode the relevance is returned as
    // default-constructed, with no campaigns listed.
    if (IsBounce(message)) {
        if (mode != 0 && mode != 2)
            return relevance;
        for (const auto &campaign : m_campaigns) {
            // A bounce is listed for every campaign except null entries and opt-in verifier
            // campaigns. processType is kUndeliverable even when none of them qualifies.
            if (campaign && campaign->Package != kPackageOptInVerifier)
                relevance.relevantFor += campaign->ListName + kBounceMarker;
        }
        relevance.processType = kUndeliverable;
        return relevance;
    }
    const QString subject = message.MsgSubject.trimmed();
    const QString text = message.MsgText.trimmed();
    const QString toText = message.MsgTo.trimmed();
    for (const auto &campaign : m_campaigns) {
        if (!campaign || campaign->Package == kPackageOptInVerifier)
            continue;
        // Removals are looked for only in modes 0 and 4, subscriptions only in modes 0 and 3. Mode
        // 0 tries both, removal first.
        const bool removal = (mode == 0 || mode == 4) && IsRemovalFor(*campaign, subject, text, toText);
        if (removal)
            relevance.relevantFor += campaign->ListName + kRemovalMarker;
        // A message that asks to leave never also joins the same campaign.
        else if ((mode == 0 || mode == 3)
                 && (IsSubscriptionFor(*campaign, subject, text, toText)
                     || (campaign->UseDoubleOptIn && IsConfirmationFor(*campaign, subject))))
            relevance.relevantFor += campaign->ListName + kSubscriptionMarker;
    }
    // One matching campaign is enough to make the message a request.
    relevance.processType = relevance.relevantFor.isEmpty() ? kNotRelevant : kRequest;
    return relevance;
}
