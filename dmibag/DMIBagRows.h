// What a gatherer needs of the agent's DMI bag file to write its rows: the record store the
// file holds open. Locating and opening the file stay with the library's exports
// (dmibag/DMIBagFile.h); a gatherer only receives the open file.
#pragma once

class BagFile;
class DMIBagFile;

// The store of `file` (DMIBagFile::GetBagFile()); null for a null file and for a file whose
// path could not be formed, with which every row operation does nothing.
BagFile* bagFileOf(const DMIBagFile* file);
