// A fuzz target's fixed run, for the test command: every input of the given corpus folders once
// (the seeds and every input that ever found a fault), then a fixed number of inputs mutated from
// them by a generator with a fixed seed. The inputs are the same on every run, whatever the
// target's coverage or timing does, so the run gives the same answer every time; exploring by
// coverage with fresh seeds is tools/fuzz.sh.
//
//   <target>_replay [--seed S] [--mutations N] [--max-len L] FOLDER...
//
// A fault aborts inside the target (sanitizer or the target's own check); a run without one
// prints its counts and exits 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using TInput = std::vector<std::uint8_t>;

// splitmix64: a small generator whose sequence is fixed by its seed on every platform.
class TGenerator {
public:
    explicit TGenerator(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1; 0 for n 0.
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }

private:
    std::uint64_t m_state;
};

// Values that catch the edges of counts, sizes and signs.
constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x07, 0x0F, 0x10, 0x1F, 0x20,
                                         0x3F, 0x40, 0x7E, 0x7F, 0x80, 0x81, 0xFE, 0xFF};

void Mutate(TInput& in, const std::vector<TInput>& corpus, TGenerator& g, std::size_t maxLen) {
    const std::size_t steps = 1 + g.Below(4);
    for (std::size_t s = 0; s < steps; ++s) {
        switch (g.Below(8)) {
        case 0: // flip a bit
            if (!in.empty()) in[g.Below(in.size())] ^= static_cast<std::uint8_t>(1u << g.Below(8));
            break;
        case 1: // set a byte to any value
            if (!in.empty()) in[g.Below(in.size())] = static_cast<std::uint8_t>(g.Next());
            break;
        case 2: // set a byte to an edge value
            if (!in.empty()) in[g.Below(in.size())] = kInteresting[g.Below(std::size(kInteresting))];
            break;
        case 3: { // insert a few bytes
            const std::size_t n = 1 + g.Below(8);
            const auto at = static_cast<std::ptrdiff_t>(g.Below(in.size() + 1));
            TInput bytes(n);
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(g.Next());
            in.insert(in.begin() + at, bytes.begin(), bytes.end());
            break;
        }
        case 4: { // erase a range
            if (in.empty()) break;
            const std::size_t at = g.Below(in.size());
            const std::size_t n = 1 + g.Below(std::min<std::size_t>(16, in.size() - at));
            in.erase(in.begin() + static_cast<std::ptrdiff_t>(at),
                     in.begin() + static_cast<std::ptrdiff_t>(at + n));
            break;
        }
        case 5: // cut the tail
            in.resize(g.Below(in.size() + 1));
            break;
        case 6: { // copy a range of the input over another place of it
            if (in.size() < 2) break;
            const std::size_t from = g.Below(in.size());
            const std::size_t to = g.Below(in.size());
            const std::size_t n = 1 + g.Below(std::min(in.size() - from, in.size() - to));
            std::memmove(in.data() + to, in.data() + from, n);
            break;
        }
        default: { // splice: the head of this input, the tail of another
            const TInput& other = corpus[g.Below(corpus.size())];
            const std::size_t head = g.Below(in.size() + 1);
            const std::size_t tail = g.Below(other.size() + 1);
            in.resize(head);
            in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(tail), other.end());
            break;
        }
        }
    }
    if (in.size() > maxLen) in.resize(maxLen);
}

void Run(const TInput& in) {
    // The target gets its own copy, so that reading past the input's end is caught.
    const auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(in.size());
    if (!in.empty()) std::memcpy(copy.get(), in.data(), in.size());
    LLVMFuzzerTestOneInput(copy.get(), in.size());
}

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: replay [--seed S] [--mutations N] [--max-len L] FOLDER...\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t seed = 1;
    std::size_t mutations = 0;
    std::size_t maxLen = 4096;
    std::vector<std::filesystem::path> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seed" && hasValue)
            seed = std::strtoull(argv[++i], nullptr, 0);
        else if (arg == "--mutations" && hasValue)
            mutations = std::strtoull(argv[++i], nullptr, 0);
        else if (arg == "--max-len" && hasValue)
            maxLen = std::strtoull(argv[++i], nullptr, 0);
        else if (arg.starts_with("--"))
            Usage();
        else
            folders.emplace_back(arg);
    }
    if (folders.empty()) Usage();

    // Files in name order, so that the corpus and every mutation drawn from it are the same on
    // every run.
    std::vector<std::filesystem::path> files;
    for (const auto& folder : folders)
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<TInput> corpus;
    for (const auto& file : files) {
        std::ifstream stream(file, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        Run(corpus.back());
    }
    std::printf("replayed %zu corpus inputs\n", corpus.size());
    if (corpus.empty()) corpus.emplace_back();

    TGenerator generator(seed);
    for (std::size_t k = 0; k < mutations; ++k) {
        TInput input = corpus[generator.Below(corpus.size())];
        Mutate(input, corpus, generator, maxLen);
        Run(input);
    }
    std::printf("ran %zu mutated inputs (seed %llu)\n", mutations, static_cast<unsigned long long>(seed));
    return 0;
}
