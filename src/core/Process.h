#pragma once

class QProcess;

// Waits, letting pending events run, until the started process ends; its exit code.
// A process that failed to start or crashed is reported ("Error 13533: ") and gives 0.
int WaitForProcess(QProcess &process);
