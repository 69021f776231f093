// The fifteen exported functions, the library's face to the host agent.
#pragma once

#include <cstdint>

#include "base/CallingConvention.h"

extern "C" {
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_Init(std::uint32_t index);
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FlagDMIInits(std::uint32_t index,
                                                              std::uint32_t groupId,
                                                              std::uint32_t hostArg,
                                                              std::uint32_t* dmiFlags);
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_DMIInit(std::uint32_t index,
                                                         std::uint32_t dmiFlags);
DOVOZIR_EXPORT void DOVOZIR_STDCALL VUZI_Close(std::uint32_t index);
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_NumGatherers();
DOVOZIR_EXPORT const char* DOVOZIR_STDCALL VUZI_Name(std::uint32_t index);
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_Update(std::uint32_t index, const void* selector,
                                                        std::uint32_t selectorLength);
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FlagDMIUpdates(std::uint32_t index,
                                                                std::uint32_t groupId,
                                                                std::uint32_t hostArg,
                                                                std::uint32_t* dmiFlags);
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_DMIUpdate(std::uint32_t index,
                                                           std::uint32_t dmiFlags);
DOVOZIR_EXPORT std::uint32_t DOVOZIR_STDCALL VUZI_GetDataBufLen(std::uint32_t index,
                                                                const void* selector,
                                                                std::uint32_t selectorLength);
DOVOZIR_EXPORT std::uint32_t DOVOZIR_STDCALL VUZI_GetUniquePacketID(std::uint32_t index);
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FillDataBuf(std::uint32_t index, void* buffer,
                                                             const void* selector,
                                                             std::uint32_t selectorLength);
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FillDMIInfo(std::uint32_t index,
                                                             std::uint32_t groupId,
                                                             std::uint32_t hostArg1,
                                                             std::uint32_t hostArg2);
DOVOZIR_EXPORT void DOVOZIR_STDCALL VUZI_Print(std::uint32_t index);
DOVOZIR_EXPORT std::int32_t DOVOZIR_STDCALL VUZI_FlagDMIRefresh(std::uint32_t ignored);
}
