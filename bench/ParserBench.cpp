// Throughput of the frame parser on the acquisition path, beside memcpy of the same bytes.
//
// A pass parses one chunk of whole frames as the acquisition thread reads it (at most 32678
// bytes) into the board's rings, and the consumer then takes the words out again.
// BM_FastPath/…/0/…: 16 AD channels, no demultiplexing; /1/…: 8 + 8 channels of a two-converter
// module, every frame gathered in list order straight into the ring. BM_GeneralPath: a TTL part
// (8 scanned lines of one port group), 2 counters and 8 AD channels, each part to its own ring
// or queue. The last argument: 0 the vector loops this CPU runs best, 1 the portable loops.
#include "device/ADAPTER_USB.h"
#include "device/BoardUSB.h"
#include "hardware/Board.h"
#include "hardware/BoardFifos.h"
#include "hardware/FrameKernels.h"
#include "hardware/FrameParser.h"
#include "hardware/MODULE_DigitalIO.h"
#include "platform/DeviceInterfaces.h"
#include "platform/sim/SimCardImage.h"
#include "platform/sim/SimKernel.h"
#include "support/HardwareTestHooks.h"

#include "BenchSupport.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::uint32_t kChunkBytes = 32678;
// The general path's frame: one TTL word (8 lines of one group), 2 counters, 8 AD channels.
constexpr std::uint32_t kGeneralFrameWords = 1 + 4 + 8;

std::uint32_t ChunkWords(std::uint32_t frameWords) {
    return kChunkBytes / (2 * frameWords) * frameWords;
}

// The chunk as the acquisition thread holds it: its work memory lies on a 64-byte boundary, and
// no closer to a page boundary than that promises.
class TStream {
public:
    explicit TStream(std::uint32_t words) : m_memory(2 * std::size_t{words}, kLine) {
        for (std::uint32_t i = 0; i < words; ++i)
            data()[i] = static_cast<std::uint16_t>(i * 40503u);
    }
    std::uint16_t* data() { return reinterpret_cast<std::uint16_t*>(m_memory.data()); }

private:
    static constexpr std::size_t kLine = 64;
    bench::TAlignedBuffer m_memory;
};

void BM_Memcpy(benchmark::State& state) {
    bench::Memcpy(state);
}

// Runs the portable loops while it lives, when asked to; else the CPU's best.
class Forms {
public:
    explicit Forms(bool portable) {
        ForceVectorPathForTests(portable ? TVectorPath::Portable : BestVectorPath());
    }
    ~Forms() { ForceVectorPathForTests(BestVectorPath()); }
    Forms(const Forms&) = delete;
    Forms& operator=(const Forms&) = delete;
};

void BM_FastPath(benchmark::State& state) {
    const auto words = static_cast<std::uint32_t>(state.range(0));
    const bool demux = state.range(1) != 0;
    const Forms forms(state.range(2) != 0);
    TFifo ring;
    if (!FifoCreate(&ring, static_cast<std::int32_t>(2 * words))) {
        state.SkipWithError("FifoCreate failed");
        return;
    }
    TParser parser;
    parser.Queue.Append({kPartAD, kToRing, &ring, 32, 16});
    std::int32_t skip = 0;
    SetupDemuxer(parser.Demuxer, {demux, 8, 8, 16, 0, 0}, skip);
    TStream chunk(words);
    std::mutex update;
    for (auto _ : state) {
        if (ParseChunk(parser, chunk.data(), words * 2, update) != 0 ||
            FifoSkip(&ring, static_cast<std::int32_t>(words)) != static_cast<std::int32_t>(words)) {
            state.SkipWithError("the ring refused a chunk");
            break;
        }
        benchmark::ClobberMemory();
    }
    FifoDestroy(&ring);
    bench::SetThroughput(state, std::int64_t{words} * 2);
}

// A board with a digital I/O handler on a simulated box, scanning the lines of one group; its
// queues hold five seconds at the sample rate.
struct DigitalBoard {
    explicit DigitalBoard(std::int32_t sampleRate) {
        sim::Reset();
        plat::BindSetupApi();
        sim::BoxConfig config = sim::PresetBox(1, 2);
        config.registers[31] = sim::RevisionRegister(0x140201);
        sim::AddBox(config);
        Adapters[0] = std::make_unique<TUSBAdapter>();
        (void)Adapters[0]->Open(0, kAdapterKindUsb2); // a failed open fails FinalInit: `ok`
        Boards[0].dwModulIdent = 1;
        Boards[0].dwAlteraRevision = 0x140201;
        Boards[0].nADSampleRate = sampleRate;
        Boards[0].cDigitalIOHandler = MakeOwnedRef<TDigitalIOHandler>(0);
        handler = Boards[0].cDigitalIOHandler.get();
        for (std::int32_t c = 0; c < 8; ++c)
            (void)handler->AddTTLChannelToScanList(c); // not examined: the bench times the parse
        ok = handler->FinalInit() == 0 && handler->GetTTLBurstPartLength() > 0;
    }
    ~DigitalBoard() {
        Boards[0] = TBoard{};
        ResetDeviceLayerForTests();
        sim::Reset();
    }
    TDigitalIOHandler* handler = nullptr;
    bool ok = false;
};

void BM_GeneralPath(benchmark::State& state) {
    const auto words = static_cast<std::uint32_t>(state.range(0));
    const Forms forms(state.range(1) != 0);
    const std::uint32_t frameWords = kGeneralFrameWords;
    const std::uint32_t frames = words / frameWords;
    // Queues of two chunks, as the rings: every destination of a pass stays within the caches,
    // as the reference's does, instead of the queues alone walking through megabytes.
    DigitalBoard board(static_cast<std::int32_t>(2 * frames / 5 + 1));
    const std::uint32_t ttl = board.ok ? board.handler->GetTTLBurstPartLength() : 0;
    if (ttl != 1) {
        state.SkipWithError("not one TTL word per frame: the reference would copy other bytes");
        return;
    }
    TFifo ad;
    TFifo ct;
    if (!FifoCreate(&ad, static_cast<std::int32_t>(16 * frames)) ||
        !FifoCreate(&ct, static_cast<std::int32_t>(8 * frames))) {
        state.SkipWithError("FifoCreate failed");
        return;
    }
    TParser parser;
    parser.Reserve(kChunkBytes);
    parser.Queue.Append({kPartTTL, kToDigital, board.handler, 2 * ttl, ttl});
    parser.Queue.Append({kPartCounter, kToRing, &ct, 8, 4});
    parser.Queue.Append({kPartAD, kToRing, &ad, 16, 8});
    TStream chunk(words);
    std::mutex update;
    for (auto _ : state) {
        parser.nEntry = 0;
        if (ParseChunk(parser, chunk.data(), words * 2, update) != 0) {
            state.SkipWithError("a ring refused a part");
            break;
        }
        FifoSkip(&ad, static_cast<std::int32_t>(8 * frames));
        FifoSkip(&ct, static_cast<std::int32_t>(4 * frames));
        // The consumer drops what the pass wrote, as FifoSkip does for the rings.
        for (std::int32_t c = 0; c < 8; ++c)
            board.handler->Channel(c).cFifo->Skip(frames);
        benchmark::ClobberMemory();
    }
    FifoDestroy(&ad);
    FifoDestroy(&ct);
    bench::SetThroughput(state, std::int64_t{words} * 2);
    state.counters["frames"] = static_cast<double>(frames);
}

BENCHMARK(BM_Memcpy)->Arg(ChunkWords(16))->Arg(ChunkWords(kGeneralFrameWords));
BENCHMARK(BM_FastPath)
    ->Args({ChunkWords(16), 0, 0})
    ->Args({ChunkWords(16), 1, 0})
    ->Args({ChunkWords(16), 1, 1});
BENCHMARK(BM_GeneralPath)
    ->Args({ChunkWords(kGeneralFrameWords), 0})
    ->Args({ChunkWords(kGeneralFrameWords), 1});

} // namespace

int main(int argc, char** argv) {
    return bench::Main(argc, argv,
                       "memcpy makes one copy; a pass parses the chunk into the rings and empties them");
}
