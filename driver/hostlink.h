// The library's link to the program that loads it: the program's ending query and its card and
// radio reports, found by name in the executable and installed into the core's hooks.
#pragma once

// Called before the attach, so the attach's own waits already see the program's answer.
void InstallHostLink();
