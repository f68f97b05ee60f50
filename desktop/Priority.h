// Lets the whole process run at the lowest scheduling priority.
#pragma once

#include <sys/types.h>

// Sets the nice value of every thread of the process to 19, except `nSparedThread` (a thread
// id, 0 for none). Threads started afterwards inherit it from the thread that starts them.
// Failures change nothing and are not reported.
void LowerProcessPriority(pid_t nSparedThread = 0);
