#include "framework/DmiRefreshFlag.h"

namespace {
volatile std::uint32_t dmiRefreshFlag = 0;
}

std::uint32_t isDMIRefreshFlagged() {
    return dmiRefreshFlag;
}
void setDMIRefreshFlag() {
    dmiRefreshFlag = 1;
}
