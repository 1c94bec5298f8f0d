// The library's Qt back ends: its message boxes and the event pump of the DSP flash's wait.
#pragma once

// Installs both into the library's own copy of the common hooks (called before the attach).
void InstallLibraryQtGlue();
