#include "driver/pcibackendchoice.h"

#include "common/core/moxerrorlog.h"
#include "driver/core/cardtiming.h"
#include "driver/core/moxplxgendriverunit.h"
#include "platform/sysfspcibackend.h"
#include "sim/modelconfig.h"
#include "sim/modelpcibackend.h"

platform::PciBackend* ChooseLibraryPciBackend(const std::string& root)
{
    const std::string cfg = sim::FindModelConfig(root);
    if (!cfg.empty()) {
        // Said in the log, so a run on the model is never mistaken for one on real cards.
        LogMessage("PCI back end: card model, file " + cfg, 1);
        // A modelled card takes its image at once; the model file may shorten the flash's wait.
        if (const uint32_t stepMs = sim::ReadModelConfig(cfg).FlashWaitStepMs; stepMs > 0) {
            CardTimes.FlashWaitStepMs = stepMs;
            LogMessage("DSP flash wait on the card model: 60 steps of " + std::to_string(stepMs) + " ms", 1);
        }
        return new sim::ModelPciBackend(cfg);
    }
    LogMessage(std::string("PCI back end: sysfs, ") + platform::SysfsPciBackend::DefaultRoot, 1);
    return new platform::SysfsPciBackend();
}

void InstallLibraryPciBackendChooser() { SetPciBackendChooser(&ChooseLibraryPciBackend); }
