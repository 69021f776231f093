#include "dmibag/DMIBagFile.h"

#include <new>

#include "dmibag/BagFile.h"
#include "dmibag/DMIBagPath.h"
#include "dmibag/DMIBagRows.h"

DMIBagFile::DMIBagFile(const char* fileName, std::uint32_t signature, bool readOnly)
    : signature_(signature) {
    if (dmibagpath::locateBagFile(fileName, path_) == dmibagpath::Source::Refused) return;
    bagFile_ = new (std::nothrow)
        BagFile(path_, 0, signature_, kEntriesPerBlock, kNoSizeLimit, readOnly, true);
}

DMIBagFile::~DMIBagFile() {
    delete bagFile_;
}

BagFile* DMIBagFile::GetBagFile() const {
    return bagFile_;
}

const char* DMIBagFile::path() const {
    return path_;
}

BagFile* bagFileOf(const DMIBagFile* file) {
    return file ? file->GetBagFile() : nullptr;
}
