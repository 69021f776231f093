// The agent's DMI bag file, located through the registry and held open for one call.
#pragma once

#include <cstdint>

#include "contracts/BagFileFormat.h"
#include "dmibag/DMIBagPath.h"

class BagFile;

class DMIBagFile {
  public:
    // Locates the file (dmibag/DMIBagPath.h), then creates the BagFile with (path, 0,
    // signature, 20, 0xFFFFFFFF, readOnly, open now), which opens the file (creating it when
    // it is missing) and, read-write, compacts it. A path that cannot be formed leaves no
    // BagFile: GetBagFile() is null and every DMI operation made with it does nothing.
    DMIBagFile(const char* fileName, std::uint32_t signature, bool readOnly);
    ~DMIBagFile();
    DMIBagFile(const DMIBagFile&) = delete;
    DMIBagFile& operator=(const DMIBagFile&) = delete;

    BagFile* GetBagFile() const;
    const char* path() const;

    static constexpr std::uint32_t kEntriesPerBlock = bagformat::kSystemEntriesPerBlock;
    static constexpr std::uint32_t kNoSizeLimit = 0xFFFFFFFFu;

  private:
    // State.
    BagFile* bagFile_ = nullptr;
    char path_[dmibagpath::kPathSize] = {};
    std::uint32_t signature_;
};
