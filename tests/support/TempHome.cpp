/*
 * Saves ORBELLE_HOME, points it at the temporary folder, and on destruction restores the old value
 * or unsets it.
 */
#include "TempHome.h"

TempHome::TempHome()
    : m_previous(qgetenv("ORBELLE_HOME")), m_hadPrevious(qEnvironmentVariableIsSet("ORBELLE_HOME"))
{
    qputenv("ORBELLE_HOME", m_dir.path().toLocal8Bit());
}

TempHome::~TempHome()
{
    if (m_hadPrevious)
        qputenv("ORBELLE_HOME", m_previous);
    else
        qunsetenv("ORBELLE_HOME");
}
