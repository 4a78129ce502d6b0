#pragma once

#include <QString>

// The preferences that govern unattended runs: whether the countdown starts inbox checks
// and follow-up runs, how many minutes it counts, and what the inbox processing asks.
// Mailings for a later time need none of them: they are submitted at once with their
// schedule, and the delivery service holds them until then.
struct AutomaticTaskPreferences {
    bool active = false;              // "Settings"/"Active"
    QString interval = QStringLiteral("10");  // "Main"/"Interval", as typed
    bool checkExit = false;           // "Main"/"CheckExit"
    bool askFrauds = true;            // "Main"/"AskFrauds"
    bool askSubscribers = true;       // "Main"/"AskSubscribers"
    bool askRemovers = true;          // "Main"/"AskRemovers"
    bool reviewIncomingMails = true;  // "Main"/"ReviewIncomingMails"
    bool extensiveLogging = false;    // "Main"/"ExtensiveLogging"

    // The stored preferences, with their defaults where none is stored.
    static AutomaticTaskPreferences Load();

    // Writes every switch as "0" or "1". The interval is written only when its text
    // differs from the stored one, and then as its whole number of minutes ("12.7" is 12,
    // text that is no number 0), so an untouched box never rewrites a hand-set value.
    void Save() const;
};
