// The agent's DMI bag file, located through the registry and held open for one call.
#pragma once

#include <cstdint>

class BagFile;

inline constexpr const char* kBagFileName = "KOVRDMI.BAG";
inline constexpr std::uint32_t kBagSignature = 0x444D4931;

class DMIBagFile {
public:
    DMIBagFile(const char* fileName, std::uint32_t signature, bool readOnly);
    ~DMIBagFile();
    DMIBagFile(const DMIBagFile&) = delete;
    DMIBagFile& operator=(const DMIBagFile&) = delete;

    BagFile* GetBagFile() const;
    const char* path() const;

    // The members are completed by the implementation.
};
