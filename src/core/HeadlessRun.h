#pragma once

#include <functional>
#include <vector>

class AutomaticProcess;

// One automatic run without a window: each process in turn, its status texts on
// standard error. Returns the exit status: 0 when every process succeeded; busyStatus
// when another run holds the data folder (it is reported and nothing is done).
int RunAutomaticTasksOnce(const std::vector<std::function<AutomaticProcess *()>> &processes, int busyStatus = 0);
