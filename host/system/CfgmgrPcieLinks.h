// This Windows system's PCI Express links as its configuration manager tells them: the link
// properties of each PCI device node and its parent (formats/cfgmgr/LiveCfgmgr.h); an
// empty list on other systems.
#pragma once

#include "host/run/LinkHealth.h"

namespace host {

LinkInputs liveCfgmgrLinkInputs();

}  // namespace host
