#include "dmibag/DMIBagFile.h"

#include <new>

#include "dmibag/BagFile.h"
#include "dmibag/DMIBagPath.h"
#include "dmibag/DMIBagRows.h"
#include "dmibag/DMIFillBag.h"

DMIBagFile::DMIBagFile(const char* fileName, std::uint32_t signature, bool readOnly)
    : signature_(signature) {
    if (dmibagpath::locateBagFile(fileName, path_) == dmibagpath::Source::Refused) return;
    bagFile_ = new (std::nothrow) DMIFillBag(path_, signature_, readOnly);
}

DMIBagFile::~DMIBagFile() {
    finishFill();
    delete bagFile_;
}

void DMIBagFile::finishFill() {
    if (bagFile_) bagFile_->finishRowIndexes();
}

BagFile* DMIBagFile::GetBagFile() const {
    return bagFile_;
}

const char* DMIBagFile::path() const {
    return path_;
}

bool DMIBagFile::rowsLanded() const {
    return bagFile_ && !bagFile_->faulted();
}

BagFile* bagFileOf(const DMIBagFile* file) {
    return file ? file->GetBagFile() : nullptr;
}
