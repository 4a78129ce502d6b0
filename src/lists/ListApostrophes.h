#pragma once

#include "lists/ListCleanup.h"

// The clean-up's "invalid characters" step: every apostrophe in every text value of the
// list becomes a grave accent. Each value changed counts once, however many apostrophes
// it held. Offered, never done on its own: our statements bind their values, so O'Brien
// is stored and mailed as it is.
struct ApostropheCounts {
    qint64 fixed = 0;
    bool cancelled = false;
    QString error;
};

ApostropheCounts ReplaceApostrophesInList(const CleanupList &list, const CleanupProgress &progress = {});
