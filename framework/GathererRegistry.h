// The gatherer registry: one process-wide table of 20 positions through which the exports
// find a gatherer by index and gatherers find each other by name. It is filled while the
// library's static objects are constructed and emptied while they are destroyed.
#pragma once

#include <cstdint>

class Gatherer;

inline constexpr int kRegistryCapacity = 20;

// Enters a gatherer at the position equal to the count. A full registry refuses it: the
// gatherer keeps registry position -1 and has no index.
void registerGatherer(Gatherer* gatherer);
void unregisterGatherer(Gatherer* gatherer);
Gatherer* gathererAt(std::uint32_t index);
Gatherer* findGatherer(const char* name);
std::int32_t gathererCount();
