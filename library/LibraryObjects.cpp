// The library's static objects, in one translation unit so that their construction order
// (and the reverse order of destruction) is the order written here on every platform:
// the system-information binding, the four gatherers, the hardware-access driver client.
#include "gatherers/adapter/AdapterInfoGatherer.h"
#include "gatherers/eisa/EISAInfoGatherer.h"
#include "gatherers/layout/DetailLayoutInfoGatherer.h"
#include "gatherers/pci/PCIInfoGatherer.h"
#include "platform/HardwareAccessDriver.h"
#include "platform/SystemAPI.h"

SystemAPI systemAPI("KOVSYS32.DLL");
AdapterInfoGatherer adapterInfoGatherer;
PCIInfoGatherer pciInfoGatherer;
EISAInfoGatherer eisaInfoGatherer;
DetailLayoutInfoGatherer detailLayoutInfoGatherer;
HardwareAccessDriver hardwareAccessDriver;
