#include "gpi/HostRecords.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace gpi {

std::string_view PrefixedTextView(const void* record, std::size_t offset, std::size_t fieldSize) {
    if (record == nullptr || fieldSize == 0) return {};
    const auto* field = static_cast<const char*>(record) + offset;
    const std::size_t length = std::min<std::size_t>(LoadLE<std::uint8_t>(record, offset), fieldSize - 1);
    return std::string_view(field + 1, length);
}

std::string ReadPrefixedText(const void* record, std::size_t offset, std::size_t fieldSize) {
    return std::string(PrefixedTextView(record, offset, fieldSize));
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

// --- the host's block buffer ---

namespace {

#if defined(__x86_64__)
// Words asked for ahead of the widening. They have mostly just been written by another core and
// lie in its cache; the processor's own prefetch does not run past a page. Only words of the run
// are asked for, never the ring's words beyond it, which its writer may be filling.
constexpr std::size_t kPrefetchWords = 1024;
constexpr std::size_t kLineWords = 32; // 64-byte cache lines

// 16 words a step in 32-byte stores, on processors that have them.
[[gnu::target("avx2")]] std::size_t WidenAvx2(unsigned char* out, const std::uint16_t* words,
                                              std::size_t count) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        if (i % kLineWords == 0 && i + kPrefetchWords < count)
            _mm_prefetch(reinterpret_cast<const char*>(words + i + kPrefetchWords), _MM_HINT_T0);
        const __m256i low =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i)));
        const __m256i high =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i + 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i + 32), high);
    }
    return i;
}

// 8 words a step in 16-byte stores (every x86-64 processor).
std::size_t WidenSse2(unsigned char* out, const std::uint16_t* words, std::size_t count) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        if (i % kLineWords == 0 && i + kPrefetchWords < count)
            _mm_prefetch(reinterpret_cast<const char*>(words + i + kPrefetchWords), _MM_HINT_T0);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(w, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16), _mm_unpackhi_epi16(w, zero));
    }
    return i;
}

bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
}
#endif

} // namespace

void TMeasValueBlock::SetZeroExtended(std::size_t position, const std::uint16_t* words,
                                      std::size_t count) const {
    std::size_t i = 0;
#if defined(__x86_64__)
    if (count >= 16) {
        auto* out = static_cast<unsigned char*>(gpi::AddOffset(m_pRecord, position * kValueSize));
        i = HasAvx2() ? WidenAvx2(out, words, count) : WidenSse2(out, words, count);
    }
#endif
    for (; i < count; ++i)
        Set(position + i, words[i]);
}
