#include "gpi/HostRecords.h"

#include <algorithm>
#include <cstring>

namespace gpi {

std::string ReadPrefixedText(const void* record, std::size_t offset, std::size_t fieldSize) {
    if (record == nullptr || fieldSize == 0) return {};
    const auto* field = static_cast<const char*>(record) + offset;
    const std::size_t length = std::min<std::size_t>(LoadLE<std::uint8_t>(record, offset), fieldSize - 1);
    return std::string(field + 1, length);
}

std::string ReadZeroText(const void* record, std::size_t offset, std::size_t fieldSize) {
    if (record == nullptr) return {};
    const auto* field = static_cast<const char*>(record) + offset;
    const void* zero = std::memchr(field, 0, fieldSize);
    const std::size_t length =
        zero == nullptr ? fieldSize : static_cast<std::size_t>(static_cast<const char*>(zero) - field);
    return std::string(field, length);
}

void WriteZeroText(void* field, std::size_t fieldSize, std::string_view text) {
    if (field == nullptr || fieldSize == 0) return;
    const std::size_t n = std::min(text.size(), fieldSize);
    std::memcpy(field, text.data(), n);
    if (n < fieldSize) static_cast<char*>(field)[n] = '\0';
}

} // namespace gpi

TMeasStartInfo::TCopy TMeasStartInfo::Copy() const {
    TCopy copy{};
    if (m_pRecord != nullptr) std::memcpy(copy.data(), m_pRecord, copy.size());
    return copy;
}

namespace TDiskFileHeader {

TBytes Build(std::string_view diskFileName) {
    TBytes header{};
    gpi::StoreLE<std::uint32_t>(header.data(), 0, 1234);
    // At most 9 characters, up to a zero byte before that: the rest of the field stays 0.
    const std::size_t n = std::min({diskFileName.size(), diskFileName.find('\0'), kFileNameField});
    std::memcpy(header.data() + kFileName, diskFileName.data(), n);
    gpi::StoreLE<std::uint32_t>(header.data(), 13, 1);
    gpi::StoreLE<std::uint16_t>(header.data(), 17, 0x0FFF);
    gpi::StoreLE<std::uint32_t>(header.data(), 19, 4);
    gpi::StoreLE<std::uint32_t>(header.data(), 23, 0);
    gpi::StoreLE<std::uint32_t>(header.data(), 27, 1);
    return header;
}

} // namespace TDiskFileHeader
