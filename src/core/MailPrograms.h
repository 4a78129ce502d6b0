#pragma once

// Which contact and mail programs the start-up step found on this computer. None of
// them exists here until their integration is built, so all start out unavailable.
struct MailProgramAvailability {
    bool outlook = false;
    bool eudora = false;
    bool act = false;
};

MailProgramAvailability &MailPrograms();
