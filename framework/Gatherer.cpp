#include "framework/Gatherer.h"

#include <cstring>

#include "framework/GathererRegistry.h"

Gatherer::Gatherer(const char* name, std::uint32_t packetId) : packetId_(packetId) {
    registerGatherer(this);
    if (name) {
        std::size_t n = std::strlen(name) + 1;
        name_ = new char[n];
        std::memcpy(name_, name, n);
    }
}

Gatherer::~Gatherer() {
    unregisterGatherer(this);
    delete[] name_;
}

std::int32_t Gatherer::Init() {
    return 1;
}
std::int32_t Gatherer::FlagDMIInits(std::uint32_t, std::uint32_t, std::uint32_t*) {
    return 1;
}
std::int32_t Gatherer::DMIInit(std::uint32_t) {
    return 1;
}
void Gatherer::Close() {}
std::int32_t Gatherer::Update() {
    return 1;
}
std::int32_t Gatherer::Update(const void*, std::uint32_t) {
    return Update();
}
std::int32_t Gatherer::FlagDMIUpdates(std::uint32_t, std::uint32_t, std::uint32_t*) {
    return 1;
}
std::int32_t Gatherer::DMIUpdate(std::uint32_t) {
    return 1;
}
std::uint32_t Gatherer::GetDataBufLen() {
    return 0;
}
std::uint32_t Gatherer::GetDataBufLen(const void*, std::uint32_t) {
    return 0;
}
std::uint32_t Gatherer::GetUniquePacketID() {
    return packetId_;
}
std::int32_t Gatherer::FillDataBuf(void*) {
    return 0;
}
std::int32_t Gatherer::FillDataBuf(void*, const void*, std::uint32_t) {
    return 0;
}
std::int32_t Gatherer::FillDMIInfo(std::uint32_t, std::uint32_t, std::uint32_t, DMIBagFile*) {
    return 1;
}
void Gatherer::Print() {}
