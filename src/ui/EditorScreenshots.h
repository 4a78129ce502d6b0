#pragma once

#include <QString>

class frmEditor;

// Pictures of the message editor beyond its tabs: the formatting bar following the caret
// in a formatted message (editor-formatting.png) and a follow-up message with its
// schedule row (editor-followup.png). The editor is left as it was shown. False when a
// file cannot be written.
bool WriteEditorScreenshots(frmEditor &editor, const QString &folder);
