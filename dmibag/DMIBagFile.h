// The agent's DMI bag file, located through the registry and held open for one call.
#pragma once

#include <cstdint>

#include "contracts/BagFileFormat.h"
#include "dmibag/DMIBagPath.h"

class BagFile;
class DMIFillBag;

class DMIBagFile {
  public:
    // Locates the file (dmibag/DMIBagPath.h), then creates the BagFile with (path, 0,
    // signature, 20, 0xFFFFFFFF, readOnly, open now), which opens the file (creating it when
    // it is missing) and, read-write, compacts it; it keeps the row indexes of the fill
    // (dmibag/DMIFillBag.h). A path that cannot be formed leaves no BagFile: GetBagFile() is
    // null and every DMI operation made with it does nothing.
    DMIBagFile(const char* fileName, std::uint32_t signature, bool readOnly);
    ~DMIBagFile();
    DMIBagFile(const DMIBagFile&) = delete;
    DMIBagFile& operator=(const DMIBagFile&) = delete;

    BagFile* GetBagFile() const;
    // After the gatherer's rows: the row index of every group it wrote whole names exactly
    // the rows it registered (DMIFillBag::finishRowIndexes). Destruction does it too.
    void finishFill();
    const char* path() const;
    // Every row written through this bag so far is in the file: there is a BagFile, it was
    // opened (or created) and no transfer failed.
    bool rowsLanded() const;

  private:
    // State.
    DMIFillBag* bagFile_ = nullptr;
    char path_[dmibagpath::kPathSize] = {};
    std::uint32_t signature_;
};
