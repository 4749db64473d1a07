// The inner loops of the acquisition path: gathering the permuted words of AD parts, copying
// parts of many frames out of the stream, and splitting TTL words into 0/1 samples.
//
// Each loop has a portable form and, on x86-64, vector forms chosen at run time by a CPU check
// (SSE2 is in every x86-64 CPU; SSSE3, AVX2 and AVX-512 are asked of the CPU), so the library loads and
// runs on any x86-64. The vector forms give word for word what the portable form gives; tests
// force each form in turn and compare. Nothing here allocates.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// The forms of the loops, in ascending order of what they ask of the CPU.
enum class TVectorPath : std::uint8_t { Portable = 0, SSE2 = 1, SSSE3 = 2, AVX2 = 3, AVX512 = 4 };

// The best form this CPU runs.
TVectorPath BestVectorPath();
// The form in use: the best, or the one ForcedVectorPath names.
TVectorPath ActiveVectorPath();
// A form chosen in place of the best (tests compare the forms; the product never sets it): a
// TVectorPath the CPU runs, or kVectorPathNotForced.
inline constexpr std::uint8_t kVectorPathNotForced = 0xFF;
extern std::atomic<std::uint8_t> ForcedVectorPath;

// A permutation of the words of one part, as the gathers use it: word k of the result is word
// Source[k] of the part as it arrives.
struct TWordGather {
    static constexpr std::uint32_t kShuffleWords = 16; // parts up to this size have byte masks
    const std::uint16_t* Source = nullptr;
    std::uint32_t nWords = 0;
    // Byte-shuffle masks of a part of up to 16 words in two 16-byte blocks, block j of the
    // result from block i of the part: M00, M11 (each block from itself), then M01, M10 (each
    // from the other). A mask byte with its high bit set gives 0.
    const std::uint8_t* Masks = nullptr;
};

// Fills the 64 mask bytes for `source` (n words, n at most 16).
void BuildGatherMasks(const std::uint16_t* source, std::uint32_t n, std::array<std::uint8_t, 64>& masks);

// A gather (or a copy, with no permutation) of parts `Stride` words apart, worked out once for
// the widest loops: how many parts one 512-bit vector takes, from a window of how many words,
// and the word permutation that puts them side by side. A call then only runs the loops.
struct TGatherPlan {
    static constexpr std::uint32_t kWideWords = 32; // words of one 512-bit vector
    // All set by the planning (a plan lives on the acquisition path's stack, unfilled until then).
    TWordGather Gather; // Source null: a copy of nWords words a part
    std::size_t Stride;
    std::uint32_t Group;  // parts a vector takes; 0: the widest loops do not apply
    std::uint32_t Window; // words loaded for each vector: 32 or 64
    alignas(64) std::array<std::uint16_t, kWideWords> Index;
};

// The plan for `gather` over parts `stride` words apart.
void PlanGather(const TWordGather& gather, std::size_t stride, TGatherPlan& plan);
// The plan for copies of `words`-word parts `stride` words apart.
void PlanCopy(std::uint32_t words, std::size_t stride, TGatherPlan& plan);
// GatherParts or CopyParts as planned; bounds as for those.
void RunPlan(const TGatherPlan& plan, const std::uint16_t* src, std::uint32_t parts,
             const std::uint16_t* srcEnd, std::uint16_t* dst, const std::uint16_t* dstEnd);

// Copy plans kept for the (words, stride) pairs last asked for: the general path copies the
// same few kinds of parts out of every chunk, and working out a plan costs as much as copying a
// few hundred words. Filled on the acquisition path without allocating.
class TCopyPlans {
public:
    // The plan PlanCopy(words, stride) gives, worked out at the first asking; valid until a later
    // asking for another pair takes its place.
    const TGatherPlan& For(std::uint32_t words, std::size_t stride);

private:
    static constexpr std::uint32_t kKept = 4;
    std::array<TGatherPlan, kKept> m_Plans{};
    std::uint32_t m_Held = 0; // plans worked out
    std::uint32_t m_Next = 0; // the plan a new pair replaces once all are held
};

// Part f (f < parts) is read at src + f x stride and written, permuted, to dst + f x nWords.
// The words from src up to srcEnd may be read, those from dst up to dstEnd written (the vector
// forms read and write whole blocks and keep to these bounds).
void GatherParts(const TWordGather& gather, const std::uint16_t* src, std::size_t stride, std::uint32_t parts,
                 const std::uint16_t* srcEnd, std::uint16_t* dst, const std::uint16_t* dstEnd);

// Part f (f < parts) of `words` words is copied from src + f x stride to dst + f x words, with
// moves of a fixed size for parts of up to 32 words; bounds as for GatherParts.
void CopyParts(const std::uint16_t* src, std::size_t stride, std::uint32_t words, std::uint32_t parts,
               const std::uint16_t* srcEnd, std::uint16_t* dst, const std::uint16_t* dstEnd);

// out[f] := bit `bit` of in[f] (0 or 1), for f < n.
void SplitBits(const std::uint16_t* in, std::uint32_t n, unsigned bit, std::uint16_t* out);
