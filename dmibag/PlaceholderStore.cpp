// TEMPORARY placeholder so that the library links while the record store is written.
// To be deleted by the record store's implementation.
#include "dmibag/BagFile.h"
#include "dmibag/DMIBagFile.h"
#include "dmibag/DMIGroupRecord.h"

// No platform mutex is created and mutex_ stays null, so Acquire below reports failure on every
// call and Release has nothing to undo.
MutexSemaphore::MutexSemaphore(bool) : mutex_(nullptr) {}
MutexSemaphore::~MutexSemaphore() {}
bool MutexSemaphore::Acquire() { return false; }
void MutexSemaphore::Release() {}
BagFile::BagFile(const char*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, bool,
                 bool) {}
BagFile::~BagFile() {}
bool BagFile::Open() { return false; }
bool BagFile::Close() { return false; }
bool BagFile::Exists(std::uint32_t) { return false; }
// The length argument stays as the caller set it; only the false result tells that nothing was
// read.
bool BagFile::Read(std::uint32_t, void*, std::uint32_t&) { return false; }
bool BagFile::Write(std::uint32_t, const void*, std::uint32_t) { return false; }
bool BagFile::Delete(std::uint32_t) { return false; }
void BagFile::Compact() {}
DMIGroupRecord::DMIGroupRecord(BagFile*, std::uint16_t, std::uint16_t, std::uint8_t,
                               std::int32_t) {}
DMIGroupRecord::~DMIGroupRecord() {}
// The value is dropped, yet the result is the same 1 that the class promises for store failures,
// so a caller cannot tell the difference.
std::int32_t DMIGroupRecord::SetIntegerAttribute(std::uint16_t, std::uint16_t, std::uint32_t) {
    return 1;
}
std::int32_t DMIGroupRecord::SetStringAttribute(std::uint16_t, std::uint16_t, const char*) {
    return 1;
}
std::int32_t DMIGroupRecord::RegisterRow() { return 1; }
DMIBagFile::DMIBagFile(const char*, std::uint32_t, bool) {}
DMIBagFile::~DMIBagFile() {}
// Callers get a null bag, with which RemoveStaleRows returns before it looks up any key.
BagFile* DMIBagFile::GetBagFile() const { return nullptr; }
const char* DMIBagFile::path() const { return ""; }
