#include "hardware/FrameKernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(_M_X64)
#define VANTREL_X86 1
#include <immintrin.h>
#endif

namespace {

TVectorPath DetectVectorPath() {
#if VANTREL_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return TVectorPath::AVX512;
    if (__builtin_cpu_supports("avx2")) return TVectorPath::AVX2;
    if (__builtin_cpu_supports("ssse3")) return TVectorPath::SSSE3;
    return TVectorPath::SSE2;
#else
    return TVectorPath::Portable;
#endif
}

void GatherPortable(const TWordGather& gather, const std::uint16_t* src, std::size_t stride,
                    std::uint32_t parts, std::uint16_t* dst) {
    const std::uint16_t* source = gather.Source;
    const std::size_t n = gather.nWords;
    for (std::uint32_t f = 0; f < parts; ++f, src += stride, dst += n)
        for (std::size_t k = 0; k < n; ++k)
            dst[k] = src[source[k]];
}

#if VANTREL_X86
// Parts f < parts with f x step + block <= room (room >= block): the bounds mostly leave out
// only the last few parts, so they are dropped one by one before a division is needed.
std::size_t PartsThatFit(std::size_t parts, std::size_t step, std::size_t block, std::size_t room) {
    std::size_t fit = parts;
    for (int i = 0; i < 4 && fit > 0 && (fit - 1) * step + block > room; ++i)
        --fit;
    if (fit > 0 && (fit - 1) * step + block > room) fit = (room - block) / step + 1; // step > 0 here
    return fit;
}

// Parts that the vector loops may take whole: the first `parts` parts as long as the `block`
// words read from each one and written for it stay inside both bounds.
std::uint32_t BlockParts(std::size_t stride, std::size_t n, std::uint32_t parts, const std::uint16_t* src,
                         const std::uint16_t* srcEnd, const std::uint16_t* dst, const std::uint16_t* dstEnd,
                         std::size_t block = TWordGather::kShuffleWords) {
    const auto srcWords = static_cast<std::size_t>(srcEnd - src);
    const auto dstWords = static_cast<std::size_t>(dstEnd - dst);
    if (srcWords < block || dstWords < block) return 0;
    const std::size_t fit = PartsThatFit(parts, stride, block, srcWords);
    return static_cast<std::uint32_t>(PartsThatFit(fit, n, block, dstWords));
}

__attribute__((target("ssse3"))) void GatherSsse3(const TWordGather& gather, const std::uint16_t* src,
                                                  std::size_t stride, std::uint32_t parts,
                                                  std::uint16_t* dst) {
    const auto* masks = reinterpret_cast<const __m128i*>(gather.Masks);
    const __m128i m00 = _mm_loadu_si128(masks);
    const __m128i m11 = _mm_loadu_si128(masks + 1);
    const __m128i m01 = _mm_loadu_si128(masks + 2);
    const __m128i m10 = _mm_loadu_si128(masks + 3);
    const std::size_t n = gather.nWords;
    if (n <= 8) {
        for (std::uint32_t f = 0; f < parts; ++f, src += stride, dst += n) {
            const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(in0, m00));
        }
        return;
    }
    for (std::uint32_t f = 0; f < parts; ++f, src += stride, dst += n) {
        const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
        const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(in0, m00), _mm_shuffle_epi8(in1, m01));
        const __m128i out1 = _mm_or_si128(_mm_shuffle_epi8(in0, m10), _mm_shuffle_epi8(in1, m11));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), out1);
    }
}

__attribute__((target("avx2"))) void GatherAvx2(const TWordGather& gather, const std::uint16_t* src,
                                                std::size_t stride, std::uint32_t parts, std::uint16_t* dst) {
    const auto* masks = reinterpret_cast<const __m256i*>(gather.Masks);
    const __m256i own = _mm256_loadu_si256(masks);       // M00 | M11
    const __m256i other = _mm256_loadu_si256(masks + 1); // M01 | M10
    const std::size_t n = gather.nWords;
    for (std::uint32_t f = 0; f < parts; ++f, src += stride, dst += n) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i swapped = _mm256_permute4x64_epi64(in, 0x4E);
        const __m256i out =
            _mm256_or_si256(_mm256_shuffle_epi8(in, own), _mm256_shuffle_epi8(swapped, other));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
    }
}

// Several parts a vector: a window of 32 words (one register) or 64 (two) loaded from part f
// holds parts f .. f + group - 1, each `stride` words further, and one word permutation puts
// their words side by side in the 32 words stored.
constexpr std::size_t kWideWords = TGatherPlan::kWideWords;

// Parts of n words, `stride` apart, that a window holds whole while the result fits 32 words.
std::size_t PartsInWindow(std::size_t window, std::size_t stride, std::size_t n) {
    std::size_t group = 0;
    while (group * stride + n <= window && (group + 1) * n <= kWideWords)
        ++group;
    return group;
}

__attribute__((target("avx512f,avx512bw"))) std::uint32_t
GatherAvx512(const TGatherPlan& plan, const std::uint16_t* src, std::uint32_t parts,
             const std::uint16_t* srcEnd, std::uint16_t* dst, const std::uint16_t* dstEnd) {
    const std::size_t group = plan.Group;
    const std::size_t window = plan.Window;
    const std::size_t stride = plan.Stride;
    const std::size_t n = plan.Gather.nWords;
    const __m512i permutation = _mm512_load_si512(plan.Index.data());
    // Groups whose first part's window stays inside both bounds.
    const std::size_t inside = BlockParts(stride, n, parts, src, srcEnd, dst, dstEnd, window);
    const std::size_t groups = std::min<std::size_t>(parts / group, (inside + group - 1) / group);
    const std::size_t srcStep = group * stride;
    const std::size_t dstStep = group * n;
    if (window > kWideWords && dstStep < kWideWords) {
        // Few words a group (the TTL words of frames, a counter): a store of just those words,
        // not a whole vector for each few words.
        const auto words = static_cast<__mmask32>((1u << dstStep) - 1u);
        for (std::size_t i = 0; i < groups; ++i, src += srcStep, dst += dstStep)
            _mm512_mask_storeu_epi16(dst, words,
                                     _mm512_permutex2var_epi16(_mm512_loadu_si512(src), permutation,
                                                               _mm512_loadu_si512(src + kWideWords)));
    } else if (window > kWideWords) {
        std::size_t i = 0;
        for (; i + 2 <= groups; i += 2, src += 2 * srcStep, dst += 2 * dstStep) {
            const __m512i a0 = _mm512_loadu_si512(src);
            const __m512i a1 = _mm512_loadu_si512(src + kWideWords);
            const __m512i b0 = _mm512_loadu_si512(src + srcStep);
            const __m512i b1 = _mm512_loadu_si512(src + srcStep + kWideWords);
            _mm512_storeu_si512(dst, _mm512_permutex2var_epi16(a0, permutation, a1));
            _mm512_storeu_si512(dst + dstStep, _mm512_permutex2var_epi16(b0, permutation, b1));
        }
        if (i < groups)
            _mm512_storeu_si512(dst, _mm512_permutex2var_epi16(_mm512_loadu_si512(src), permutation,
                                                               _mm512_loadu_si512(src + kWideWords)));
    } else {
        std::size_t i = 0;
        const auto address = reinterpret_cast<std::uintptr_t>(src);
        const std::size_t skew = (address / sizeof(std::uint16_t)) % kWideWords;
        if (srcStep == kWideWords && skew != 0 && address % sizeof(std::uint16_t) == 0 && groups >= 2) {
            // Windows back to back from a source off the 64-byte lines: window i (i >= 1) lies in
            // the aligned lines at src + 32 i - skew and the one after it, read with aligned
            // loads and put in place by one two-source permutation, instead of a load that
            // crosses a line for every window. Window 0 would need a line before the source.
            _mm512_storeu_si512(dst, _mm512_permutexvar_epi16(permutation, _mm512_loadu_si512(src)));
            const __m512i shifted =
                _mm512_add_epi16(permutation, _mm512_set1_epi16(static_cast<short>(skew)));
            const std::uint16_t* line = src + kWideWords - skew;
            // Windows whose second line ends inside the source.
            const auto lineWords = static_cast<std::size_t>(srcEnd - line);
            const std::size_t aligned =
                lineWords < 2 * kWideWords
                    ? 1
                    : 1 + PartsThatFit(groups - 1, kWideWords, 2 * kWideWords, lineWords);
            __m512i low = _mm512_load_si512(line);
            for (i = 1; i < aligned; ++i) {
                line += kWideWords;
                const __m512i high = _mm512_load_si512(line);
                _mm512_storeu_si512(dst + i * dstStep, _mm512_permutex2var_epi16(low, shifted, high));
                low = high;
            }
            src += i * srcStep;
            dst += i * dstStep;
        }
        for (; i + 2 <= groups; i += 2, src += 2 * srcStep, dst += 2 * dstStep) {
            const __m512i first = _mm512_loadu_si512(src);
            const __m512i second = _mm512_loadu_si512(src + srcStep);
            _mm512_storeu_si512(dst, _mm512_permutexvar_epi16(permutation, first));
            _mm512_storeu_si512(dst + dstStep, _mm512_permutexvar_epi16(permutation, second));
        }
        if (i < groups)
            _mm512_storeu_si512(dst, _mm512_permutexvar_epi16(permutation, _mm512_loadu_si512(src)));
    }
    return static_cast<std::uint32_t>(groups * group);
}

// One word a part (the TTL word of frames), parts `stride` words apart, stride at most 32: the
// parts of 32 frames span `stride` lines of 64 bytes, the same way for every 32 frames, so each
// line is read once with an aligned load, and each pair of lines gives its frames' words to the
// 32 stored by one two-source permutation, instead of two loads across lines for every few
// words. The lines are read from the line that holds src on: the caller makes sure that line
// lies inside the source. Gives the parts done (whole groups of 32).
__attribute__((target("avx512f,avx512bw"))) std::uint32_t
GatherWordsAvx512(const std::uint16_t* src, std::size_t stride, std::uint32_t parts,
                  const std::uint16_t* srcEnd, std::uint16_t* dst, const std::uint16_t* dstEnd) {
    constexpr std::size_t kPairs = kWideWords / 2;
    const std::size_t skew = (reinterpret_cast<std::uintptr_t>(src) / sizeof(std::uint16_t)) % kWideWords;
    const std::uint16_t* line = src - skew;
    const std::size_t last = (skew + (kWideWords - 1) * stride) / kWideWords; // last line read
    const std::size_t pairs = last / 2 + 1;
    const auto srcWords = static_cast<std::size_t>(srcEnd - line);
    const std::size_t span = (last + 1) * kWideWords;
    if (stride == 0 || stride > kWideWords || srcEnd < line || srcWords < span) return 0;
    const std::size_t step = stride * kWideWords;
    const std::size_t vectors =
        std::min({std::size_t{parts} / kWideWords, static_cast<std::size_t>(dstEnd - dst) / kWideWords,
                  (srcWords - span) / step + 1});
    // Word j of the result (frame j's word) from the pair of lines that holds it, at its place in
    // those two lines.
    alignas(64) std::array<std::array<std::uint16_t, kWideWords>, kPairs> index{};
    std::array<__mmask32, kPairs> taken{};
    // The places only grow with j, so each pair's frames are one run of j: its mask is built in a
    // register, not read and written back for every frame.
    std::size_t pair = 0;
    std::uint32_t frames = 0;
    for (std::size_t j = 0; j < kWideWords; ++j) {
        const std::size_t at = skew + j * stride;
        if (at / (2 * kWideWords) != pair) {
            taken[pair] = static_cast<__mmask32>(frames);
            pair = at / (2 * kWideWords);
            frames = 0;
        }
        index[pair][j] = static_cast<std::uint16_t>(at % (2 * kWideWords));
        frames |= 1u << j;
    }
    taken[pair] = static_cast<__mmask32>(frames);
    for (std::size_t v = 0; v < vectors; ++v, line += step, dst += kWideWords) {
        __m512i out = _mm512_setzero_si512();
        for (std::size_t q = 0; q < pairs; ++q) {
            const __m512i low = _mm512_load_si512(line + 2 * q * kWideWords);
            // A pair whose second line holds no frame's word (the last) does not read it.
            const __m512i high = 2 * q + 1 <= last ? _mm512_load_si512(line + (2 * q + 1) * kWideWords) : low;
            out = _mm512_mask_mov_epi16(
                out, taken[q], _mm512_permutex2var_epi16(low, _mm512_load_si512(index[q].data()), high));
        }
        _mm512_storeu_si512(dst, out);
    }
    return static_cast<std::uint32_t>(vectors * kWideWords);
}

#endif

void SplitPortable(const std::uint16_t* in, std::uint32_t n, unsigned bit, std::uint16_t* out) {
    for (std::uint32_t f = 0; f < n; ++f)
        out[f] = static_cast<std::uint16_t>((in[f] >> bit) & 1u);
}

#if VANTREL_X86
// The samples of the words `words` marks among the 32 from in + f, stored to out + f.
__attribute__((target("avx512f,avx512bw"))) void
SplitMasked(const std::uint16_t* in, std::uint32_t f, __mmask32 words, __m128i shift, std::uint16_t* out) {
    const __m512i samples = _mm512_srl_epi16(_mm512_maskz_loadu_epi16(words, in + f), shift);
    _mm512_mask_storeu_epi16(out + f, words, _mm512_and_si512(samples, _mm512_set1_epi16(1)));
}

__attribute__((target("avx512f,avx512bw"))) void SplitAvx512(const std::uint16_t* in, std::uint32_t n,
                                                             unsigned bit, std::uint16_t* out) {
    const __m512i one = _mm512_set1_epi16(1);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(bit));
    // A queue's write position moves by the frames of a chunk, so it mostly lies off the 64-byte
    // lines: the samples up to the next line first, so that every full store after them fills
    // one line instead of straddling two.
    std::uint32_t f = 0;
    const auto address = reinterpret_cast<std::uintptr_t>(out);
    if (address % sizeof(std::uint16_t) == 0) {
        const auto head = static_cast<std::uint32_t>(
            (kWideWords - address / sizeof(std::uint16_t) % kWideWords) % kWideWords);
        f = std::min(head, n);
        if (f > 0) SplitMasked(in, 0, static_cast<__mmask32>((1u << f) - 1u), shift, out);
    }
    for (; f + 32 <= n; f += 32)
        _mm512_storeu_si512(out + f,
                            _mm512_and_si512(_mm512_srl_epi16(_mm512_loadu_si512(in + f), shift), one));
    if (f < n) SplitMasked(in, f, static_cast<__mmask32>((1u << (n - f)) - 1u), shift, out);
}

__attribute__((target("avx2"))) void SplitAvx2(const std::uint16_t* in, std::uint32_t n, unsigned bit,
                                               std::uint16_t* out) {
    const __m256i one = _mm256_set1_epi16(1);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(bit));
    std::uint32_t f = 0;
    for (; f + 16 <= n; f += 16) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + f));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + f),
                            _mm256_and_si256(_mm256_srl_epi16(words, shift), one));
    }
    SplitPortable(in + f, n - f, bit, out + f);
}

void SplitSse2(const std::uint16_t* in, std::uint32_t n, unsigned bit, std::uint16_t* out) {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(bit));
    std::uint32_t f = 0;
    for (; f + 8 <= n; f += 8) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f),
                         _mm_and_si128(_mm_srl_epi16(words, shift), one));
    }
    SplitPortable(in + f, n - f, bit, out + f);
}
#endif

template <std::uint32_t W>
void CopyFixed(const std::uint16_t* src, std::size_t stride, std::uint32_t, std::uint32_t parts,
               std::uint16_t* dst) {
    for (std::uint32_t f = 0; f < parts; ++f, src += stride, dst += W)
        std::memcpy(dst, src, W * sizeof(std::uint16_t));
}

void CopyAnySize(const std::uint16_t* src, std::size_t stride, std::uint32_t words, std::uint32_t parts,
                 std::uint16_t* dst) {
    for (std::uint32_t f = 0; f < parts; ++f, src += stride, dst += words)
        std::memcpy(dst, src, std::size_t{words} * sizeof(std::uint16_t));
}

using TCopy = void (*)(const std::uint16_t*, std::size_t, std::uint32_t, std::uint32_t, std::uint16_t*);

template <std::size_t... W> constexpr std::array<TCopy, sizeof...(W)> CopyTable(std::index_sequence<W...>) {
    return {(W == 0 ? &CopyAnySize : &CopyFixed<static_cast<std::uint32_t>(W)>)...};
}

constexpr auto kCopies = CopyTable(std::make_index_sequence<33>{});

} // namespace

std::atomic<std::uint8_t> ForcedVectorPath{kVectorPathNotForced};

TVectorPath BestVectorPath() {
    static const TVectorPath best = DetectVectorPath();
    return best;
}

TVectorPath ActiveVectorPath() {
    const std::uint8_t forced = ForcedVectorPath.load(std::memory_order_relaxed);
    return forced == kVectorPathNotForced ? BestVectorPath() : static_cast<TVectorPath>(forced);
}

void BuildGatherMasks(const std::uint16_t* source, std::uint32_t n, std::array<std::uint8_t, 64>& masks) {
    // Result block j from part block i lies at mask offset 16 x (j == i ? j : 2 + j).
    masks.fill(0x80);
    for (std::uint32_t j = 0; j < 2; ++j)
        for (std::uint32_t t = 0; t < 16; ++t) {
            const std::uint32_t byte = 16 * j + t;
            if (byte / 2 >= n || byte / 2 >= TWordGather::kShuffleWords) continue;
            const std::uint32_t from = 2u * source[byte / 2] + (byte & 1u);
            if (from >= 32) continue;
            const std::uint32_t i = from / 16;
            masks[16 * (i == j ? j : 2 + j) + t] = static_cast<std::uint8_t>(from % 16);
        }
}

namespace {

// The widest loops' part of a plan: parts of n words whose word k is word source(k) of the part.
template <class Source> void PlanWide(std::size_t n, std::size_t stride, Source source, TGatherPlan& plan) {
    plan.Stride = stride;
    plan.Group = 0;
    plan.Window = 0;
    plan.Index.fill(0);
#if VANTREL_X86
    if (n == 0 || n > kWideWords) return;
    const std::size_t narrow = PartsInWindow(kWideWords, stride, n);
    const std::size_t wide = PartsInWindow(2 * kWideWords, stride, n);
    const std::size_t group = wide > narrow ? wide : narrow;
    if (group == 0) return;
    plan.Group = static_cast<std::uint32_t>(group);
    plan.Window = static_cast<std::uint32_t>(wide > narrow ? 2 * kWideWords : kWideWords);
    for (std::size_t g = 0; g < group; ++g)
        for (std::size_t k = 0; k < n; ++k)
            plan.Index[g * n + k] = static_cast<std::uint16_t>(g * stride + source(k));
#else
    (void)n;
    (void)source;
#endif
}

} // namespace

void PlanGather(const TWordGather& gather, std::size_t stride, TGatherPlan& plan) {
    plan.Gather = gather;
    PlanWide(
        gather.nWords, stride, [&](std::size_t k) { return gather.Source[k]; }, plan);
}

void PlanCopy(std::uint32_t words, std::size_t stride, TGatherPlan& plan) {
    plan.Gather = TWordGather{nullptr, words, nullptr};
    PlanWide(
        words, stride, [](std::size_t k) { return k; }, plan);
}

const TGatherPlan& TCopyPlans::For(std::uint32_t words, std::size_t stride) {
    for (std::uint32_t i = 0; i < m_Held; ++i)
        if (m_Plans[i].Gather.nWords == words && m_Plans[i].Stride == stride) return m_Plans[i];
    std::uint32_t slot = m_Held;
    if (m_Held < kKept) {
        ++m_Held;
    } else {
        slot = m_Next;
        m_Next = (m_Next + 1) % kKept;
    }
    PlanCopy(words, stride, m_Plans[slot]);
    return m_Plans[slot];
}

namespace {

// RunPlan without the loops for single words.
void RunPlanParts(const TGatherPlan& plan, const std::uint16_t* src, std::uint32_t parts,
                  const std::uint16_t* srcEnd, std::uint16_t* dst, const std::uint16_t* dstEnd) {
    const TWordGather& gather = plan.Gather;
    const std::size_t stride = plan.Stride;
    const std::size_t n = gather.nWords;
    std::uint32_t done = 0;
#if VANTREL_X86
    const TVectorPath path = ActiveVectorPath();
    if (path >= TVectorPath::AVX512 && plan.Group > 0 && parts > 0) {
        const std::uint32_t wide = GatherAvx512(plan, src, parts, srcEnd, dst, dstEnd);
        src += std::size_t{wide} * stride;
        dst += std::size_t{wide} * n;
        parts -= wide;
    }
    if (gather.Source != nullptr && path >= TVectorPath::SSSE3 && gather.Masks != nullptr && n > 0 &&
        n <= TWordGather::kShuffleWords && parts > 0) {
        done = BlockParts(stride, n, parts, src, srcEnd, dst, dstEnd);
        if (path >= TVectorPath::AVX2)
            GatherAvx2(gather, src, stride, done, dst);
        else
            GatherSsse3(gather, src, stride, done, dst);
    }
#else
    (void)srcEnd;
    (void)dstEnd;
#endif
    src += std::size_t{done} * stride;
    dst += std::size_t{done} * n;
    parts -= done;
    if (gather.Source != nullptr)
        GatherPortable(gather, src, stride, parts, dst);
    else
        kCopies[n < kCopies.size() ? n : 0](src, stride, static_cast<std::uint32_t>(n), parts, dst);
}

} // namespace

void RunPlan(const TGatherPlan& plan, const std::uint16_t* src, std::uint32_t parts,
             const std::uint16_t* srcEnd, std::uint16_t* dst, const std::uint16_t* dstEnd) {
#if VANTREL_X86
    const std::size_t stride = plan.Stride;
    const auto address = reinterpret_cast<std::uintptr_t>(src);
    if (plan.Gather.nWords == 1 && (plan.Gather.Source == nullptr || plan.Gather.Source[0] == 0) &&
        stride >= 2 && stride <= kWideWords && address % sizeof(std::uint16_t) == 0 && parts > kWideWords &&
        ActiveVectorPath() >= TVectorPath::AVX512) {
        // The first 32 parts the usual way when the line that holds src starts before it: the line
        // of part 32 lies inside the source.
        const std::uint32_t head = address % 64 == 0 ? 0 : static_cast<std::uint32_t>(kWideWords);
        RunPlanParts(plan, src, head, srcEnd, dst, dstEnd);
        const std::uint32_t lined = GatherWordsAvx512(src + std::size_t{head} * stride, stride, parts - head,
                                                      srcEnd, dst + head, dstEnd);
        const std::uint32_t done = head + lined;
        src += std::size_t{done} * stride;
        dst += done;
        parts -= done;
    }
#endif
    RunPlanParts(plan, src, parts, srcEnd, dst, dstEnd);
}

void GatherParts(const TWordGather& gather, const std::uint16_t* src, std::size_t stride, std::uint32_t parts,
                 const std::uint16_t* srcEnd, std::uint16_t* dst, const std::uint16_t* dstEnd) {
    TGatherPlan plan;
    PlanGather(gather, stride, plan);
    RunPlan(plan, src, parts, srcEnd, dst, dstEnd);
}

void CopyParts(const std::uint16_t* src, std::size_t stride, std::uint32_t words, std::uint32_t parts,
               const std::uint16_t* srcEnd, std::uint16_t* dst, const std::uint16_t* dstEnd) {
    TGatherPlan plan;
    PlanCopy(words, stride, plan);
    RunPlan(plan, src, parts, srcEnd, dst, dstEnd);
}

void SplitBits(const std::uint16_t* in, std::uint32_t n, unsigned bit, std::uint16_t* out) {
#if VANTREL_X86
    const TVectorPath path = ActiveVectorPath();
    if (path >= TVectorPath::AVX512) {
        SplitAvx512(in, n, bit, out);
        return;
    }
    if (path >= TVectorPath::AVX2) {
        SplitAvx2(in, n, bit, out);
        return;
    }
    if (path >= TVectorPath::SSE2) {
        SplitSse2(in, n, bit, out);
        return;
    }
#endif
    SplitPortable(in, n, bit, out);
}
