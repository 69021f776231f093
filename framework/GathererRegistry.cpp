#include "framework/GathererRegistry.h"

#include <cstring>

#include "framework/Gatherer.h"

namespace {
Gatherer* registry[kRegistryCapacity];
std::int32_t registryCount = 0;
}  // namespace

void registerGatherer(Gatherer* gatherer) {
    // A full table refuses the gatherer rather than write past its 20 positions.
    if (registryCount < 0 || registryCount >= kRegistryCapacity) {
        gatherer->registryPosition_ = -1;
        return;
    }
    gatherer->registryPosition_ = registryCount;
    registry[registryCount] = gatherer;
    ++registryCount;
}

void unregisterGatherer(Gatherer* gatherer) {
    std::int32_t position = gatherer->registryPosition_;
    if (position < 0 || position >= kRegistryCapacity || registry[position] != gatherer) return;
    registry[position] = nullptr;
    --registryCount;
    gatherer->registryPosition_ = -1;
}

Gatherer* gathererAt(std::uint32_t index) {
    if (index >= static_cast<std::uint32_t>(kRegistryCapacity)) return nullptr;
    return registry[index];
}

Gatherer* findGatherer(const char* name) {
    if (!name) return nullptr;
    for (std::int32_t i = 0; i < registryCount && i < kRegistryCapacity; ++i) {
        Gatherer* g = registry[i];
        if (g && g->name() && std::strcmp(g->name(), name) == 0) return g;
    }
    return nullptr;
}

std::int32_t gathererCount() {
    return registryCount;
}
