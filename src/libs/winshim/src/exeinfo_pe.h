// Internal: the resources of a PE file (type, id, bytes), read with every offset checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace winshim::exeinfo::detail {

// Resource types.
constexpr std::uint32_t RT_ICON = 3;
constexpr std::uint32_t RT_GROUP_ICON = 14;
constexpr std::uint32_t RT_VERSION = 16;

// Little-endian numbers as PE files hold them.
inline std::uint16_t rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t rd32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class PeResources {
 public:
    struct Entry {
        std::uint32_t type;    // 0xFFFFFFFF for a named type
        std::uint32_t id;      // 0xFFFFFFFF for a named resource
        std::uint32_t offset;  // in the resource section
        std::uint32_t size;
    };

    // False when the file is not a PE file with a resource section.
    bool load(const std::string& path);
    // The resources of a type in file order, the first language of each.
    std::vector<Entry> ofType(std::uint32_t type) const;
    std::vector<std::uint8_t> bytes(const Entry& e) const;

 private:
    void walk(std::uint32_t offset, int level, std::uint32_t type, std::uint32_t id, std::uint32_t lang);

    std::vector<std::uint8_t> section_;
    std::uint32_t sectionRva_ = 0;
    std::uint32_t rootOffset_ = 0;
    std::vector<Entry> entries_;
    std::set<std::uint32_t> visited_;  // directories already walked, by offset
    std::size_t walked_ = 0;           // directory entries read, against a cap
};

}  // namespace winshim::exeinfo::detail
