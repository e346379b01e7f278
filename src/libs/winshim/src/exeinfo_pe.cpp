// The resources of a PE file. Every offset and size taken from the file is checked against
// what was read: a damaged or hostile file gives "no resource", never a crash.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "exeinfo_pe.h"

namespace winshim::exeinfo::detail {

namespace {

constexpr std::size_t kMaxResourceSection = 64u << 20;
// Far more resources than any executable has; a directory tree beyond it is hostile.
constexpr std::size_t kMaxResourceEntries = 1u << 16;

// The size is checked against the file before anything is allocated: a header may claim
// a section far larger than the file it is in.
bool readAt(std::ifstream& in, std::uint64_t fileSize, std::uint64_t offset, std::size_t size,
            std::vector<std::uint8_t>& out) {
    if (offset > fileSize || fileSize - offset < size) return false;
    out.assign(size, 0);
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in) return false;
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

}  // namespace

bool PeResources::load(const std::string& path) {
    entries_.clear();
    section_.clear();
    visited_.clear();
    walked_ = 0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff end = in.tellg();
    if (end < 0) return false;
    const auto fileSize = static_cast<std::uint64_t>(end);
    std::vector<std::uint8_t> dos;
    if (!readAt(in, fileSize, 0, 64, dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const std::uint32_t peOffset = rd32(&dos[0x3C]);
    std::vector<std::uint8_t> head;
    if (!readAt(in, fileSize, peOffset, 24, head) || std::memcmp(head.data(), "PE\0\0", 4) != 0) return false;
    const std::uint16_t sections = rd16(&head[6]);
    const std::uint16_t optionalSize = rd16(&head[20]);
    if (sections == 0 || sections > 96 || optionalSize < 96) return false;
    std::vector<std::uint8_t> optional;
    if (!readAt(in, fileSize, std::uint64_t{peOffset} + 24, optionalSize, optional)) return false;
    const std::uint16_t magic = rd16(&optional[0]);
    std::size_t countAt = 0, dirsAt = 0;
    if (magic == 0x10b) {
        countAt = 92;
        dirsAt = 96;
    } else if (magic == 0x20b) {
        countAt = 108;
        dirsAt = 112;
    } else {
        return false;
    }
    if (optionalSize < dirsAt + 3 * 8) return false;
    if (rd32(&optional[countAt]) < 3) return false;
    const std::uint32_t resourceRva = rd32(&optional[dirsAt + 2 * 8]);
    const std::uint32_t resourceSize = rd32(&optional[dirsAt + 2 * 8 + 4]);
    if (resourceRva == 0 || resourceSize == 0) return false;

    std::vector<std::uint8_t> table;
    if (!readAt(in, fileSize, std::uint64_t{peOffset} + 24 + optionalSize, std::size_t{sections} * 40, table))
        return false;
    for (std::uint16_t i = 0; i < sections; ++i) {
        const std::uint8_t* s = &table[std::size_t{i} * 40];
        const std::uint32_t virtualSize = rd32(s + 8);
        const std::uint32_t virtualAddress = rd32(s + 12);
        const std::uint32_t rawSize = rd32(s + 16);
        const std::uint32_t rawOffset = rd32(s + 20);
        const std::uint32_t span = std::max(virtualSize, rawSize);
        if (resourceRva < virtualAddress || resourceRva - virtualAddress >= span) continue;
        const std::size_t size = std::min<std::size_t>(rawSize, kMaxResourceSection);
        if (!readAt(in, fileSize, rawOffset, size, section_)) return false;
        sectionRva_ = virtualAddress;
        rootOffset_ = resourceRva - virtualAddress;
        walk(rootOffset_, 0, 0, 0, 0);
        return true;
    }
    return false;
}

// Level 0: types, level 1: names, level 2: languages; then the data entries. Each
// directory is walked once, however many entries point to it: entries that all share the
// next level's directory would otherwise multiply the work by their count at every level.
void PeResources::walk(std::uint32_t offset, int level, std::uint32_t type, std::uint32_t id, std::uint32_t) {
    if (level > 2 || offset > section_.size() || section_.size() - offset < 16) return;
    if (!visited_.insert(offset).second) return;
    const std::uint8_t* dir = &section_[offset];
    const std::size_t count = std::size_t{rd16(dir + 12)} + rd16(dir + 14);
    if (count > 4096 || (section_.size() - offset - 16) / 8 < count) return;
    for (std::size_t i = 0; i < count; ++i) {
        if (++walked_ > kMaxResourceEntries) return;
        const std::uint8_t* e = dir + 16 + i * 8;
        const std::uint32_t name = rd32(e);
        const std::uint32_t target = rd32(e + 4);
        const bool named = (name & 0x80000000u) != 0;
        const std::uint32_t value = named ? 0xFFFFFFFFu : (name & 0xFFFFu);
        if (target & 0x80000000u) {
            const std::uint32_t sub = target & 0x7FFFFFFFu;
            if (sub <= offset) continue;  // directories only point forward: no loops
            if (level == 0) walk(sub, 1, value, 0, 0);
            else if (level == 1) walk(sub, 2, type, named ? 0xFFFFFFFFu : value, 0);
        } else if (level == 2) {
            if (target > section_.size() || section_.size() - target < 16) continue;
            const std::uint32_t rva = rd32(&section_[target]);
            const std::uint32_t size = rd32(&section_[target + 4]);
            if (rva < sectionRva_ || rva - sectionRva_ > section_.size() ||
                section_.size() - (rva - sectionRva_) < size)
                continue;
            entries_.push_back(Entry{type, id, rva - sectionRva_, size});
        }
    }
}

std::vector<PeResources::Entry> PeResources::ofType(std::uint32_t type) const {
    std::vector<Entry> out;
    for (const auto& e : entries_)
        if (e.type == type && (out.empty() || out.back().id != e.id || e.id == 0xFFFFFFFFu)) out.push_back(e);
    return out;
}

std::vector<std::uint8_t> PeResources::bytes(const Entry& e) const {
    return std::vector<std::uint8_t>(section_.begin() + e.offset, section_.begin() + e.offset + e.size);
}

}  // namespace winshim::exeinfo::detail
