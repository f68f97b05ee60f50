// Lets the whole process run at the lowest scheduling priority.
#pragma once

// Sets the nice value of every thread of the process to 19. Threads started afterwards inherit
// it from the thread that starts them. Failures change nothing and are not reported.
void LowerProcessPriority();
