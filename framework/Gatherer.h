// Base class of every gatherer: a name, a packet ID, a registry position and fifteen virtual
// operations, in this order, whose defaults are harmless.
#pragma once

#include <cstdint>

class DMIBagFile;

class Gatherer {
  public:
    Gatherer(const char* name, std::uint32_t packetId);
    ~Gatherer();
    Gatherer(const Gatherer&) = delete;
    Gatherer& operator=(const Gatherer&) = delete;

    virtual std::int32_t Init();
    virtual std::int32_t FlagDMIInits(std::uint32_t groupId, std::uint32_t hostArg,
                                      std::uint32_t* dmiFlags);
    virtual std::int32_t DMIInit(std::uint32_t dmiFlags);
    virtual void Close();
    virtual std::int32_t Update();
    virtual std::int32_t Update(const void* selector, std::uint32_t selectorLength);
    virtual std::int32_t FlagDMIUpdates(std::uint32_t groupId, std::uint32_t hostArg,
                                        std::uint32_t* dmiFlags);
    virtual std::int32_t DMIUpdate(std::uint32_t dmiFlags);
    virtual std::uint32_t GetDataBufLen();
    virtual std::uint32_t GetDataBufLen(const void* selector, std::uint32_t selectorLength);
    virtual std::uint32_t GetUniquePacketID();
    virtual std::int32_t FillDataBuf(void* buffer);
    virtual std::int32_t FillDataBuf(void* buffer, const void* selector,
                                     std::uint32_t selectorLength);
    virtual std::int32_t FillDMIInfo(std::uint32_t groupId, std::uint32_t hostArg1,
                                     std::uint32_t hostArg2, DMIBagFile* bagFile);
    virtual void Print();

    const char* name() const { return name_; }
    std::int32_t registryPosition() const { return registryPosition_; }

  private:
    friend void registerGatherer(Gatherer* gatherer);
    friend void unregisterGatherer(Gatherer* gatherer);

    char* name_ = nullptr;
    // Part of the class's state as the interface defines it, but set and read by no operation
    // of this library: a gatherer's own members say whether it has data.
    std::int32_t initialised_ = 0;
    std::int32_t updated_ = 0;
    std::uint32_t packetId_;
    std::int32_t registryPosition_ = -1;  // -1: refused by a full registry, no index
};
