// The library's choice of PCI back end: the card model when a model file is found, else the real
// cards through sysfs. Installed into the driver core at load, so the core itself never names a
// stand-in.
#pragma once

#include <string>

#include "platform/pcibackend.h"

// A new back end for the root folder: the card model on $QM48_MODEL_CFG when that names an
// existing file, else on <root>/SYSTEM/HARDWARECONFIGURATION/Qm48P3_Model.cfg when it exists,
// else sysfs. Logs one line naming the back end and, for the model, its file.
platform::PciBackend* ChooseLibraryPciBackend(const std::string& root);

// Makes ChooseLibraryPciBackend the driver core's chooser (called before the attach).
void InstallLibraryPciBackendChooser();
