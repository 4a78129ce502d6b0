/*
 * Hands out one program-wide availability record, created on first use.
 */
#include "core/MailPrograms.h"

MailProgramAvailability &MailPrograms()
{
    static MailProgramAvailability availability;
    return availability;
}
