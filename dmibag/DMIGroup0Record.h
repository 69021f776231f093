// The row index of one DMI group, loaded from the bag on construction and
// saved on destruction. It maps row tags to row numbers in a list linked by tags.
#pragma once

#include <cstdint>

class BagFile;

class DMIGroup0Record {
  public:
    // Loads the group's index record; a missing, unreadable or malformed one means none.
    DMIGroup0Record(BagFile* bag, std::uint16_t groupId);
    ~DMIGroup0Record();
    DMIGroup0Record(const DMIGroup0Record&) = delete;
    DMIGroup0Record& operator=(const DMIGroup0Record&) = delete;

    // The node bytes (tag, row, next, prev) of the node with this tag; null when there is no
    // index or the tag is 0xFFFF or no node has it.
    unsigned char* FindNode(std::uint16_t tag);
    // Records tag -> row: an existing node's row changes in place, a new one is appended.
    void SetNode(std::uint16_t tag, std::uint16_t row);

    void Load();
    void Save();

    std::uint32_t key() const { return key_; }
    std::uint32_t numRows() const;
    const unsigned char* bytes() const { return buffer_; }
    std::uint32_t usedLength() const { return used_; }
    std::uint32_t capacity() const { return capacity_; }
    bool changed() const { return changed_; }

  private:
    void Release();

    // State.
    std::uint32_t key_;
    std::uint32_t capacity_ = 0;
    std::uint32_t used_ = 0;
    std::uint16_t groupId_;
    unsigned char* buffer_ = nullptr;
    BagFile* bag_;
    bool changed_ = false;
};
